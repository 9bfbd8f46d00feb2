// Test images made by code: a woven-looking pair (the sample slightly shifted and warmer), used
// when the ready-to-test pair is not in the tree, and a text file that is not an image.

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

/** An 8-bit RGB PNG of width × height whose pixel colour is pixel(x, y) → [r, g, b]. */
export function encodePng(width, height, pixel) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let o = 0;
  for (let y = 0; y < height; y++) {
    raw[o++] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      raw[o++] = r; raw[o++] = g; raw[o++] = b;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

function weave(shiftX, shiftY, warm) {
  return (x, y) => {
    const u = x + shiftX;
    const v = y + shiftY;
    const warp = Math.sin((u / 6) * Math.PI) > 0;
    const weft = Math.sin((v / 6) * Math.PI) > 0;
    const shade = (warp !== weft ? 40 : 0) + 12 * Math.sin(u / 23) + 8 * Math.cos(v / 17);
    const clamp = (n) => Math.max(0, Math.min(255, Math.round(n)));
    return [clamp(150 + shade + warm), clamp(70 + shade * 0.6), clamp(60 + shade * 0.5 - warm / 2)];
  };
}

/** Paths of { ref, sample, notImage }: the ready-to-test pair when present, else made here. */
export function fixtures(projectDir, tmpDir) {
  const ready = path.join(projectDir, 'static', 'READYTOTEST');
  const notImage = path.join(tmpDir, 'notes.txt');
  fs.writeFileSync(notImage, 'This is a text file, not a photograph of fabric.\n');
  const r1 = path.join(ready, '1.png');
  const r2 = path.join(ready, '2.png');
  if (fs.existsSync(r1) && fs.existsSync(r2)) return { ref: r1, sample: r2, notImage, source: 'ready-to-test pair' };
  const ref = path.join(tmpDir, 'reference.png');
  const sample = path.join(tmpDir, 'sample.png');
  fs.writeFileSync(ref, encodePng(480, 360, weave(0, 0, 0)));
  fs.writeFileSync(sample, encodePng(480, 360, weave(3, 2, 6)));
  return { ref, sample, notImage, source: 'generated weave pair' };
}

// A small deterministic generator, so the made pictures are the same on every run.
function noise(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return (s / 4294967296 - 0.5) * 4;
  };
}

const clamp8 = (n) => Math.max(0, Math.min(255, Math.round(n)));
export const PRINT_COLOURS = [[30, 40, 110], [200, 40, 40], [230, 200, 60], [40, 140, 70]];

/** Which of the four print colours the 20-pixel tile holding (x, y) has: about 40/25/20/15 %. */
export function printTile(x, y) {
  const h = (Math.imul(Math.floor(x / 20), 73856093) ^ Math.imul(Math.floor(y / 20), 19349663)) >>> 0;
  const u = (Math.imul(h, 2654435761) >>> 0) % 10007 / 10007;
  return u < 0.4 ? 0 : u < 0.65 ? 1 : u < 0.85 ? 2 : 3;
}

/** A four-colour print with a weave texture and noise; `drift` is added to the last colour's blue. */
export function printPng(drift, seed) {
  const n = noise(seed);
  return encodePng(480, 360, (x, y) => {
    const k = printTile(x, y);
    const c = PRINT_COLOURS[k];
    const weave = 3 * Math.sin(x * 0.9) * Math.sin(y * 0.7);
    return [c[0] + weave + n(), c[1] + weave + n(), c[2] + (k === 3 ? drift : 0) + weave + n()].map(clamp8);
  });
}

/** A plain roll whose outer thirds across the width are brighter by the factor `gain`. */
export function rollPng(gain, seed = 4) {
  const n = noise(seed);
  return encodePng(480, 360, (x) => {
    const g = x < 160 || x >= 320 ? gain : 1;
    return [150 * g + n(), 110 * g + n(), 80 * g + n()].map(clamp8);
  });
}
