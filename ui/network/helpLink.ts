// Where "Reach out for help" leads: the maker's contact page.
export const HELP_URL = 'https://zelvic.music/contact';
