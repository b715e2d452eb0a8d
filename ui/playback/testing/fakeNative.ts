// A stand-in for the native player's commands in unit tests: a playlist, a current index, a
// volume, and the log of every call it got.
import type { InvokeFn, NativeTrackItem } from '../clients/native';

export interface FakeNative {
  invoke: InvokeFn;
  calls: Array<[string, Record<string, unknown> | undefined]>;
  names(): string[];
  playlist: NativeTrackItem[];
  current: number;
  volume: number;
  position: number;
  duration: number;
  fail: Partial<Record<string, string>>;
}

export function fakeNative(): FakeNative {
  const fake: FakeNative = {
    calls: [],
    names: () => fake.calls.map(([name]) => name),
    playlist: [],
    current: 0,
    volume: 100,
    position: 0,
    duration: 0,
    fail: {},
    invoke: (async (command: string, args?: Record<string, unknown>) => {
      fake.calls.push([command, args]);
      const failure = fake.fail[command];
      if (failure) throw failure;
      switch (command) {
        case 'set_playlist':
          fake.playlist = [...(args!.tracks as NativeTrackItem[])];
          fake.current = args!.index as number;
          return null;
        case 'add_to_playlist':
          fake.playlist.push(...(args!.tracks as NativeTrackItem[]));
          return null;
        case 'seek_index':
          if ((args!.index as number) >= fake.playlist.length) throw 'Index out of bounds';
          fake.current = args!.index as number;
          return null;
        case 'get_playlist':
          return { tracks: fake.playlist };
        case 'get_current_track': {
          const track = fake.playlist[fake.current];
          return track ? { track, index: fake.current } : { index: -1 };
        }
        case 'get_volume':
          return { volume: fake.volume };
        case 'set_volume':
          fake.volume = args!.volume as number;
          return null;
        case 'get_position':
          return { position: fake.position, duration: fake.duration };
        default:
          return null;
      }
    }) as InvokeFn
  };
  return fake;
}
