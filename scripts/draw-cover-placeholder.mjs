#!/usr/bin/env node
// Draws the interface's placeholder cover, ui/static/default-album-cover-250.png: a white pair
// of beamed notes on a violet gradient, 250 by 250, smoothed by 4x4 samples per pixel.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { join } from 'node:path';

const SIZE = 250;
const SAMPLES = 4;
const top = [139, 92, 246]; // violet
const bottom = [91, 33, 182];

// Shapes in a 0..1 square.
const ellipse = (cx, cy, rx, ry, angle) => (x, y) => {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const dx = x - cx;
  const dy = y - cy;
  const u = (dx * c + dy * s) / rx;
  const v = (-dx * s + dy * c) / ry;
  return u * u + v * v <= 1;
};
const rect = (x0, y0, x1, y1) => (x, y) => x >= x0 && x <= x1 && y >= y0 && y <= y1;
// The beam: a band between two sloped lines.
const beam = (x0, x1, yAt0, yAt1, thickness) => (x, y) => {
  if (x < x0 || x > x1) return false;
  const yTop = yAt0 + ((yAt1 - yAt0) * (x - x0)) / (x1 - x0);
  return y >= yTop && y <= yTop + thickness;
};
const shapes = [
  ellipse(0.355, 0.69, 0.085, 0.062, -0.35),
  ellipse(0.615, 0.63, 0.085, 0.062, -0.35),
  rect(0.415, 0.3, 0.445, 0.68),
  rect(0.675, 0.24, 0.705, 0.62),
  beam(0.415, 0.705, 0.3, 0.24, 0.07)
];
const inNote = (x, y) => shapes.some((shape) => shape(x, y));

const raw = Buffer.alloc(SIZE * (1 + SIZE * 3));
for (let py = 0; py < SIZE; py++) {
  const row = py * (1 + SIZE * 3);
  raw[row] = 0; // no filter
  for (let px = 0; px < SIZE; px++) {
    let covered = 0;
    for (let sy = 0; sy < SAMPLES; sy++)
      for (let sx = 0; sx < SAMPLES; sx++) if (inNote((px + (sx + 0.5) / SAMPLES) / SIZE, (py + (sy + 0.5) / SAMPLES) / SIZE)) covered++;
    const share = covered / (SAMPLES * SAMPLES);
    const t = (px + py) / (2 * (SIZE - 1));
    for (let c = 0; c < 3; c++) {
      const background = top[c] + (bottom[c] - top[c]) * t;
      raw[row + 1 + px * 3 + c] = Math.round(background + (255 - background) * share);
    }
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
};
const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bits per sample
header[9] = 2; // RGB
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0))
]);
const out = join(import.meta.dirname, '../ui/static/default-album-cover-250.png');
writeFileSync(out, png);
console.log(`wrote ${out} (${png.length} bytes)`);
