import type { Messages } from './en';

export const it: Messages = {
  dock: {
    home: 'Home',
    browse: 'Sfoglia',
    queue: 'Coda',
    libraries: 'Librerie',
    settings: 'Impostazioni',
    history: 'Cronologia'
  },
  welcome: {
    title: 'Ciao, Collezionista',
    subtitle: 'Il tuo hub musicale personale è pronto.',
    section_library: 'Gestione Libreria',
    body: 'Benvenuto in Zelvic. Inizia aggiungendo una libreria musicale qui sotto.'
  },
  welcome_mobile: {
    title: 'Benvenuto in Zelvic',
    subtitle: "Importa la tua libreria dall'app Desktop.",
    step1_prefix: "Nell'app desktop, vai su",
    step1_target: 'Librerie',
    step1_suffix: '(menu in basso).',
    step2_prefix: 'Clicca su',
    step2_target: 'Gestisci Database',
    step2_suffix: '(in alto a sinistra).',
    step3_prefix: 'Nella sezione',
    step3_section: 'Esporta',
    step3_middle: ', premi',
    step3_action: 'Avvia Server',
    step4: "Quando hai finito, premi il pulsante qui sotto per avviare l'importazione.",
    cta: 'Importa dal Desktop'
  },
  welcome_ssdp: {
    scanning_title: 'Ricerca librerie di rete',
    scanning_body: 'Attendere qualche secondo...',
    found_title: 'Librerie di rete trovate',
    found_body: 'Il contenuto non è ancora stato caricato.',
    found_link: 'Vai alle Librerie per importarle',
    offline_title: 'Dispositivo offline',
    offline_body: 'Connettiti a una rete per scoprire librerie DLNA e altoparlanti.',
    not_found_title: 'Nessuna libreria trovata',
    not_found_body: 'Non hai librerie DLNA. Purtroppo Zelvic necessita di DLNA per la ricerca musicale.',
    help_link: 'Contattaci per assistenza'
  },
  home: {
    latest_random_picks: 'Ultime Scelte Casuali'
  },
  search: {
    placeholder: 'Cerca brano, album, artista.',
    loading: 'Caricamento...'
  }
};
