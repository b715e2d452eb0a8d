// Tagged audio files generated at test time with ffmpeg (Node only; also used by the end-to-end
// tests and the import benchmark). FLAC files can carry repeated Vorbis comments, which ffmpeg
// cannot write, so those are added to its comment block here.
import { execFile } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import { promisify } from 'node:util';

const run = promisify(execFile);

export type Tags = Record<string, string | number>;

export interface AudioOptions {
  /** ffmpeg's metadata keys (title, artist, album_artist, album, track, disc, date, genre, ...). */
  tags?: Tags;
  seconds?: number;
  rate?: number;
  channels?: number;
  /** White noise instead of a tone: compresses badly, so the audio part is big. */
  noise?: boolean;
  /** A picture embedded as the front cover. */
  cover?: string;
  /** Encoder arguments before the output path (the container follows the extension otherwise). */
  codec?: string[];
}

/** Writes an audio file whose format follows the extension (or `codec`). */
export async function makeAudio(path: string, { tags = {}, seconds = 1, rate = 44100, channels = 2, noise = false, cover, codec = [] }: AudioOptions = {}): Promise<void> {
  const source = noise ? `anoisesrc=duration=${seconds}:sample_rate=${rate}:amplitude=0.5` : `sine=frequency=440:duration=${seconds}:sample_rate=${rate}`;
  const args = ['-v', 'error', '-y', '-f', 'lavfi', '-i', source];
  if (cover) args.push('-i', cover);
  args.push('-map', '0:a', '-ac', String(channels), '-ar', String(rate));
  if (cover) args.push('-map', '1:v', '-c:v', 'copy', '-disposition:v', 'attached_pic', '-metadata:s:v', 'comment=Cover (front)');
  for (const [key, value] of Object.entries(tags)) args.push('-metadata', `${key}=${value}`);
  args.push(...codec, path);
  await run('ffmpeg', args);
}

/** A small PNG picture. */
export async function makeCover(path: string, colour = 'red'): Promise<void> {
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:s=32x32`, '-frames:v', '1', path]);
}

/** A picture of noise, which compresses badly: about 190 KB at 256 pixels a side, 1.4 MB at 700. */
export async function makeNoisyCover(path: string, side = 256): Promise<void> {
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=gray:s=${side}x${side},noise=alls=100:allf=t+u`, '-frames:v', '1', path]);
}

/** MP3 variants: CBR with its Info header (LAME's default), or VBR without any Xing header. */
export const MP3_CBR = ['-c:a', 'libmp3lame', '-b:a', '128k', '-id3v2_version', '3'];
export const MP3_VBR_WITHOUT_XING = ['-c:a', 'libmp3lame', '-q:a', '4', '-write_xing', '0', '-id3v2_version', '3'];
/** AAC in a bare ADTS stream: no header tells its duration. */
export const AAC_ADTS = ['-c:a', 'aac', '-b:a', '96k', '-f', 'adts'];

function u32le(view: DataView, at: number): number {
  return view.getUint32(at, true);
}

/** Adds comments (repeated keys allowed) to the Vorbis comment block of a FLAC file. */
export async function addVorbisComments(path: string, comments: [string, string][]): Promise<void> {
  const file = new Uint8Array(await readFile(path));
  if (new TextDecoder().decode(file.subarray(0, 4)) !== 'fLaC') throw new Error(`not a FLAC file: ${path}`);
  const blocks: { type: number; data: Uint8Array }[] = [];
  let at = 4;
  for (;;) {
    const header = file[at];
    const length = (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    blocks.push({ type: header & 0x7f, data: file.subarray(at + 4, at + 4 + length) });
    at += 4 + length;
    if (header & 0x80) break;
  }
  const audio = file.subarray(at);
  const encoder = new TextEncoder();
  let vendor = encoder.encode('zelvic fixtures');
  const entries: Uint8Array[] = [];
  const existing = blocks.findIndex((b) => b.type === 4);
  if (existing >= 0) {
    const data = blocks[existing].data;
    const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    const vendorLength = u32le(view, 0);
    vendor = data.slice(4, 4 + vendorLength);
    let p = 4 + vendorLength;
    const n = u32le(view, p);
    p += 4;
    for (let i = 0; i < n; i++) {
      const len = u32le(view, p);
      entries.push(data.slice(p + 4, p + 4 + len));
      p += 4 + len;
    }
  }
  for (const [key, value] of comments) entries.push(encoder.encode(`${key}=${value}`));
  const size = 4 + vendor.length + 4 + entries.reduce((sum, e) => sum + 4 + e.length, 0);
  const block = new Uint8Array(size);
  const view = new DataView(block.buffer);
  view.setUint32(0, vendor.length, true);
  block.set(vendor, 4);
  let p = 4 + vendor.length;
  view.setUint32(p, entries.length, true);
  p += 4;
  for (const entry of entries) {
    view.setUint32(p, entry.length, true);
    block.set(entry, p + 4);
    p += 4 + entry.length;
  }
  if (existing >= 0) blocks[existing] = { type: 4, data: block };
  else blocks.splice(1, 0, { type: 4, data: block });

  const parts: Uint8Array[] = [encoder.encode('fLaC')];
  blocks.forEach((b, i) => {
    const last = i === blocks.length - 1 ? 0x80 : 0;
    parts.push(Uint8Array.of(last | b.type, (b.data.length >> 16) & 0xff, (b.data.length >> 8) & 0xff, b.data.length & 0xff), b.data);
  });
  parts.push(audio);
  await writeFile(path, Buffer.concat(parts));
}

/** Bytes that no tag reader takes for audio, under an audio name. */
export async function makeBroken(path: string): Promise<void> {
  await writeFile(path, Buffer.from('this is not audio at all, only text that pretends to be a file\n'.repeat(8)));
}

/** Embedded lyrics of the tagged fixture, and what is stored of them. */
export const FIXTURE_LYRICS = '\n  First verse\nSecond line\n\nLast verse  \n';
export const STORED_LYRICS = 'First verse\nSecond line\n\nLast verse';

/** MusicBrainz ids of the fully tagged fixture. */
export const MB = {
  track: '0c1d2e3f-0000-4000-8000-000000000001',
  recording: '0c1d2e3f-0000-4000-8000-000000000002',
  release: '0c1d2e3f-0000-4000-8000-000000000003',
  group: '0c1d2e3f-0000-4000-8000-000000000004',
  band: '0c1d2e3f-0000-4000-8000-000000000005',
  singer: '0c1d2e3f-0000-4000-8000-000000000006',
  guest: '0c1d2e3f-0000-4000-8000-000000000007'
} as const;

/**
 * A FLAC track tagged as a MusicBrainz-tagged release would be: two artists with their ids,
 * disc 2 of 2, lyrics and a front cover.
 */
export async function makeTaggedFlac(
  path: string,
  cover: string,
  { seconds = 2, noise = false, title = 'Song One', trackNo = 3, trackId = MB.track as string } = {}
): Promise<void> {
  await makeAudio(path, {
    seconds,
    noise,
    cover,
    tags: { title, album: 'Record', album_artist: 'Band', artist: 'Singer & Guest', track: `${trackNo}/9`, disc: '2/2', date: '2001', genre: 'Rock' }
  });
  await addVorbisComments(path, [
    ['ARTISTS', 'Singer'],
    ['ARTISTS', 'Guest'],
    ['MUSICBRAINZ_TRACKID', MB.recording],
    ['MUSICBRAINZ_RELEASETRACKID', trackId],
    ['MUSICBRAINZ_ALBUMID', MB.release],
    ['MUSICBRAINZ_RELEASEGROUPID', MB.group],
    ['MUSICBRAINZ_ALBUMARTISTID', MB.band],
    ['MUSICBRAINZ_ARTISTID', MB.singer],
    ['MUSICBRAINZ_ARTISTID', MB.guest],
    ['LABEL', 'Label Records'],
    ['RELEASETYPE', 'album'],
    ['LYRICS', FIXTURE_LYRICS]
  ]);
}
