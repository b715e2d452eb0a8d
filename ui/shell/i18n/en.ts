export const en = {
  dock: {
    home: 'Home',
    browse: 'Browse',
    queue: 'Queue',
    libraries: 'Libraries',
    settings: 'Settings',
    history: 'History'
  },
  welcome: {
    title: 'Hello, Collector',
    subtitle: 'Your personal music hub is ready.',
    section_library: 'Library Management',
    body: 'Welcome to Zelvic. Start by adding a music library below.'
  },
  welcome_mobile: {
    title: 'Welcome to Zelvic',
    subtitle: 'Get ready to import your library from the Desktop app.',
    step1_prefix: 'In the desktop app, go to',
    step1_target: 'Libraries',
    step1_suffix: '(bottom menu).',
    step2_prefix: 'Click',
    step2_target: 'Manage Database',
    step2_suffix: '(top left).',
    step3_prefix: 'In the',
    step3_section: 'Export',
    step3_middle: 'section, press',
    step3_action: 'Start Server',
    step4: 'When done, press the button below to start the import process.',
    cta: 'Import from Desktop'
  },
  welcome_ssdp: {
    scanning_title: 'Discovering network libraries',
    scanning_body: 'Please wait a few seconds...',
    found_title: 'Network libraries found',
    found_body: 'Content has not been loaded yet.',
    found_link: 'Go to Libraries to import them',
    offline_title: 'Device is offline',
    offline_body: 'Please connect to a network to discover DLNA libraries and speakers.',
    not_found_title: 'No libraries found',
    not_found_body: "You appear to have no DLNA libraries. I'm afraid now Zelvic needs DLNA to look for music audio.",
    help_link: 'Reach out for help'
  },
  home: {
    latest_random_picks: 'Latest Random Picks'
  },
  search: {
    placeholder: 'Search for track, album, artist.',
    loading: 'Loading...'
  }
};

/** Every dictionary has the same sections and keys as the English one. */
export type Messages = { [S in keyof typeof en]: { [K in keyof (typeof en)[S]]: string } };
