// Turns the front-end build folder into the compressed asset table compiled into the host.
// Usage: node embed-assets.mjs <build-dir> <out-dir>
// Writes <out-dir>/assets.bin (Brotli blobs back to back) and <out-dir>/assets_index.cpp.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [buildDir, outDir] = process.argv.slice(2);
if (!buildDir || !outDir) {
  console.error('usage: embed-assets.mjs <build-dir> <out-dir>');
  process.exit(2);
}

function walk(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) found.push(...walk(full));
    else found.push(full);
  }
  return found;
}

const files = walk(buildDir)
  .map((full) => ({ full, key: '/' + relative(buildDir, full).split(sep).join('/') }))
  .sort((a, b) => Buffer.compare(Buffer.from(a.key), Buffer.from(b.key)));

const blobs = [];
const entries = [];
const hashes = [];
let offset = 0;
for (const { full, key } of files) {
  const raw = readFileSync(full);
  const packed = brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length }
  });
  entries.push({ key, offset, size: packed.length, raw: raw.length });
  blobs.push(packed);
  offset += packed.length;
  if (key.endsWith('.js')) hashes.push(`'sha256-${createHash('sha256').update(raw).digest('base64')}'`);
}

mkdirSync(outDir, { recursive: true });
const blob = Buffer.concat(blobs);
const blobPath = join(outDir, 'assets.bin');
if (!existsSync(blobPath) || Buffer.compare(readFileSync(blobPath), blob) !== 0) writeFileSync(blobPath, blob);

const cstr = (s) => JSON.stringify(s);
const cpp = `// Generated from the front-end build; do not edit.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelvic::generated {
struct AssetIndexEntry { std::string_view key; std::uint32_t offset; std::uint32_t size; std::uint32_t raw_size; };
extern "C" const unsigned char zelvic_asset_blob[];
extern const AssetIndexEntry asset_index[];
extern const std::size_t asset_count;
extern const std::string_view script_hashes[];
extern const std::size_t script_hash_count;

const AssetIndexEntry asset_index[] = {
${entries.map((e) => `    {${cstr(e.key)}, ${e.offset}u, ${e.size}u, ${e.raw}u},`).join('\n')}
};
const std::size_t asset_count = ${entries.length};
const std::string_view script_hashes[] = {
${hashes.map((h) => `    ${cstr(h)},`).join('\n')}
    ""
};
const std::size_t script_hash_count = ${hashes.length};
}  // namespace zelvic::generated
`;
const indexPath = join(outDir, 'assets_index.cpp');
if (!existsSync(indexPath) || readFileSync(indexPath, 'utf8') !== cpp) writeFileSync(indexPath, cpp);
console.log(`embedded ${entries.length} assets, ${offset} bytes compressed`);
