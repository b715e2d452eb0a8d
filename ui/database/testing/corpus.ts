// A generated library whose titles read like a real collection's for the search index: a large
// vocabulary drawn with a Zipf-like law (a few words everywhere, most words rare), accented and
// non-Latin words, punctuation, numbers, and albums and artists that repeat their words across
// tracks. Deterministic for a seed. Self-contained (no imports, nothing from outside the
// function), so a benchmark can hand its source to the web page.

export interface CorpusTrack {
  trackId: string;
  albumId: string;
  artistId: string;
  libraryId: string;
  title: string;
  album: string;
  artist: string;
  track: { no: number | null; of: number | null };
}

export interface Corpus {
  tracks: CorpusTrack[];
  /** Distinct lower-case words of the titles, albums and artists. */
  distinctWords: number;
  /** The queries a user types, chosen from the corpus. */
  queries: { common: string; prefix: string; misspelt: string; twoWords: string; artist: string; stopWord: string };
}

export function makeCorpus({
  tracks: trackCount,
  words: vocabularySize = 60_000,
  seed = 1,
  tracksPerAlbum = 10,
  artists: artistCount = 3_000,
  libraryId = 'bench'
}: {
  tracks: number;
  words?: number;
  seed?: number;
  tracksPerAlbum?: number;
  artists?: number;
  libraryId?: string;
}): Corpus {
  let state = seed >>> 0 || 1;
  const random = () => {
    // xorshift32
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state / 4294967296;
  };
  const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)];

  const latin = ['ka', 'lo', 'mi', 'ra', 'ne', 'so', 'tu', 'vi', 'da', 're', 'el', 'an', 'or', 'is', 'um', 'ber', 'lin', 'mar', 'gen', 'tor', 'sha', 'dow', 'light', 'ver', 'ston', 'ri', 'ch', 'al', 'en', 'ing', 'ly', 'ta', 'pe', 'co', 'ba', 'fi', 'gu', 'ho', 'ja', 'ze'];
  const accented = ['é', 'è', 'ü', 'ö', 'ñ', 'ø', 'å', 'ç', 'ã', 'í'];
  const scripts = [
    ['ка', 'ло', 'ми', 'ра', 'не', 'со', 'ту', 'ви', 'да', 'ре'],
    ['κα', 'λο', 'μι', 'ρα', 'νε', 'σο', 'τυ', 'βι'],
    ['カ', 'キ', 'ク', 'サ', 'シ', 'ス', 'タ', 'ナ', 'ハ', 'マ', 'ラ', 'ン']
  ];
  const seen = new Set<string>();
  const vocabulary: string[] = [];
  while (vocabulary.length < vocabularySize) {
    const kind = random();
    let word = '';
    if (kind < 0.04) {
      const script = pick(scripts);
      const syllables = 2 + Math.floor(random() * 3);
      for (let s = 0; s < syllables; s++) word += pick(script);
    } else {
      const syllables = 1 + Math.floor(random() * 4);
      for (let s = 0; s < syllables; s++) word += pick(latin);
      if (kind < 0.14) {
        const at = Math.floor(random() * word.length);
        word = word.slice(0, at) + pick(accented) + word.slice(at + 1);
      }
    }
    if (!seen.has(word)) {
      seen.add(word);
      vocabulary.push(word);
    }
  }
  // Word ranks by frequency 1/(rank + 2.7)^1.07 (Zipf-Mandelbrot: the head is flatter than in
  // prose, as titles hold few function words).
  const cumulative = new Float64Array(vocabulary.length);
  let sum = 0;
  for (let r = 0; r < vocabulary.length; r++) cumulative[r] = sum += 1 / Math.pow(r + 3.7, 1.07);
  const zipf = () => {
    const target = random() * sum;
    let lo = 0;
    let hi = cumulative.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (cumulative[mid] < target) lo = mid + 1;
      else hi = mid;
    }
    return vocabulary[lo];
  };
  const capital = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);
  const phrase = (min: number, max: number) => {
    const n = min + Math.floor(random() * (max - min + 1));
    const parts: string[] = [];
    for (let i = 0; i < n; i++) parts.push(capital(zipf()));
    return parts.join(' ');
  };

  const artistNames: string[] = [];
  const artistSeen = new Set<string>();
  while (artistNames.length < artistCount) {
    const style = random();
    const name = style < 0.2 ? `The ${phrase(1, 2)}` : style < 0.3 ? `DJ ${phrase(1, 1)}` : phrase(1, 3);
    if (!artistSeen.has(name)) {
      artistSeen.add(name);
      artistNames.push(name);
    }
  }
  const suffixes = [' (Live)', ' - Remastered 2011', ' (feat. Guest)', ', Pt. 2', '!', '?', ' [Demo]', ' (Radio Edit)'];

  const tracks: CorpusTrack[] = [];
  const albumCount = Math.ceil(trackCount / tracksPerAlbum);
  for (let a = 0; a < albumCount; a++) {
    // Popular artists have more albums.
    const artistIndex = Math.min(artistNames.length - 1, Math.floor(Math.pow(random(), 2) * artistNames.length));
    const artist = artistNames[artistIndex];
    const album = random() < 0.05 ? `${phrase(1, 3)} ${1960 + Math.floor(random() * 64)}` : phrase(1, 4);
    for (let n = 1; n <= tracksPerAlbum && tracks.length < trackCount; n++) {
      let title = phrase(1, 5);
      if (random() < 0.12) title += pick(suffixes);
      tracks.push({
        trackId: `track-${a}-${n}`,
        albumId: `album-${a}`,
        artistId: `artist-${artistIndex}`,
        libraryId,
        title,
        album,
        artist: random() < 0.08 ? `${artist} & ${pick(artistNames)}` : artist,
        track: { no: n, of: tracksPerAlbum }
      });
    }
  }

  // Tracks per word, to pick queries by how much of the library they reach.
  const tracksOf = new Map<string, number>();
  const artistTracks = new Map<string, number>();
  for (const t of tracks) {
    const words = new Set<string>();
    for (const text of [t.title, t.album, t.artist])
      for (const w of text.toLowerCase().split(/[\n\r\p{Z}\p{P}]+/u)) if (w) words.add(w);
    for (const w of words) tracksOf.set(w, (tracksOf.get(w) ?? 0) + 1);
    artistTracks.set(t.artist, (artistTracks.get(t.artist) ?? 0) + 1);
  }
  const plain = (w: string) => /^[a-z]+$/.test(w);
  const nearest = (share: number, accept: (w: string) => boolean) => {
    let best = vocabulary[0];
    let bestGap = Infinity;
    for (const w of vocabulary) {
      if (!accept(w)) continue;
      const gap = Math.abs((tracksOf.get(w) ?? 0) / tracks.length - share);
      if (gap < bestGap) [best, bestGap] = [w, gap];
    }
    return best;
  };
  // A word of everyday titles reaches a few in a hundred tracks ("love"); a three-letter prefix
  // somewhat more; the stop word of the collection ("the") a quarter of it.
  const common = nearest(0.05, (w) => plain(w) && w.length >= 4);
  const prefixes = new Map<string, number>();
  for (const [w, n] of tracksOf) if (plain(w) && w.length >= 4) prefixes.set(w.slice(0, 3), (prefixes.get(w.slice(0, 3)) ?? 0) + n);
  let prefix = '';
  let prefixGap = Infinity;
  for (const [p, n] of prefixes) {
    const gap = Math.abs(n / tracks.length - 0.07);
    if (gap < prefixGap) [prefix, prefixGap] = [p, gap];
  }
  const ten = vocabulary.find((w) => w.length === 10 && plain(w)) ?? vocabulary[0];
  let artist = artistNames[0];
  let most = 0;
  for (const [name, n] of artistTracks) {
    if (n > most && !/^(The|DJ) |&/.test(name)) [artist, most] = [name, n];
  }
  return {
    tracks,
    distinctWords: tracksOf.size,
    queries: {
      common,
      prefix,
      // Two letters swapped in the middle: two edits away.
      misspelt: ten.slice(0, 4) + ten[5] + ten[4] + ten.slice(6),
      twoWords: `${nearest(0.03, plain)} ${nearest(0.01, (w) => plain(w) && w !== common)}`,
      artist,
      stopWord: vocabulary.find(plain) ?? vocabulary[0]
    }
  };
}
