import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { shareTagMappers, sharedTagMappers } from './sharedTagMappers';

const installed = join(dirname(createRequire(import.meta.url).resolve('music-metadata')), 'common', 'MetadataCollector.js');
const transform = sharedTagMappers().transform as (code: string, id: string) => { code: string } | null;

describe('sharedTagMappers', () => {
  it('makes the installed collector build its tag mappers once for all parses', () => {
    const shared = transform(readFileSync(installed, 'utf8'), `${installed}?v=1`)!.code;
    expect(shared).not.toContain('new CombinedTagMapper();');
    expect(shared.match(/sharedTagMapper \?\?= new CombinedTagMapper\(\)/g)).toHaveLength(1);
    expect(shared.startsWith('let sharedTagMapper;\n')).toBe(true);
  });

  it('fails where the library builds them some other way now, and leaves other modules alone', () => {
    expect(() => shareTagMappers('export class MetadataCollector {}')).toThrow(/no longer builds its tag mappers/);
    expect(transform('this.tagMapper = new CombinedTagMapper();', '/ui/node_modules/music-metadata/lib/common/Other.js')).toBeNull();
  });
});
