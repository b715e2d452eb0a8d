// A build step for the tag reader: music-metadata builds every format's tag mapper (hundreds of
// upper-cased tag names) for each file it parses, a third of a file's parse. The mappers hold no
// state of a parse, so every parse shares one set.
import type { Plugin } from 'vite';

const COLLECTOR = /\/music-metadata\/lib\/common\/MetadataCollector\.js$/;
const BUILT_PER_PARSE = 'this.tagMapper = new CombinedTagMapper();';

/** The collector's source with one mapper set for all parses; fails if it builds them elsewhere now. */
export function shareTagMappers(code: string): string {
  if (!code.includes(BUILT_PER_PARSE)) throw new Error('music-metadata no longer builds its tag mappers where expected: check whether they still need sharing');
  return `let sharedTagMapper;\n${code.replace(BUILT_PER_PARSE, 'this.tagMapper = (sharedTagMapper ??= new CombinedTagMapper());')}`;
}

export function sharedTagMappers(): Plugin {
  return {
    name: 'zelvic-shared-tag-mappers',
    transform(code, id) {
      return COLLECTOR.test(id.split('?')[0]) ? { code: shareTagMappers(code), map: null } : null;
    }
  };
}
