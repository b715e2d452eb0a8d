export interface Tile {
  name: string;
  subtitle?: string;
  /** Style classes of its colour. */
  color: string;
  path: string;
}

/** The browse page's two lines of tiles. */
export const BROWSE_TILES: readonly (readonly Tile[])[] = [
  [
    { name: 'Offline', path: '/app/browse/offline', color: 'bg-linear-to-br from-blue-500 to-indigo-600' },
    { name: 'Liked', path: '/app/browse/liked', color: 'bg-linear-to-br from-rose-500 to-pink-600' },
    { name: 'Listen Later', path: '/app/browse/listen-later', color: 'bg-linear-to-br from-emerald-500 to-teal-600' }
  ],
  [
    { name: 'Missing MB tags', path: '/app/browse/missing-mbid', color: 'bg-linear-to-br from-amber-500 to-orange-600' },
    { name: 'Incomplete LPs', path: '/app/browse/incomplete-lps', color: 'bg-linear-to-br from-violet-500 to-purple-600' },
    { name: 'Missing ReleaseType', path: '/app/browse/missing-release-type', color: 'bg-linear-to-br from-cyan-500 to-blue-600' }
  ]
];
