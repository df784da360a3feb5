// PNG pictures in the page: written with the text chunks the desktop writes
// (tEXt, or zTXt when packed), and read for the recording one carries, the
// packing done by the browser's own CompressionStream ("deflate" is zlib's format).
'use strict';

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const RECORDING_KEY = 'Whorlcraft recording';
// As the desktop reads it: a recording is at most 16 MB, packed or not.
const RECORDING_MOST = 16 * 1024 * 1024;

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes, crc = 0xffffffff) {
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

// `bytes` through `stream`; null once the output passes `most` bytes, read no further.
async function streamThrough(bytes, stream, most = Infinity) {
  const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
  const parts = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > most) {
      reader.cancel();
      return null;
    }
    parts.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) out.set(p, at), (at += p.length);
  return out;
}
const zlibPack = (bytes) => streamThrough(bytes, new CompressionStream('deflate'));
const zlibUnpack = (bytes) => streamThrough(bytes, new DecompressionStream('deflate'), RECORDING_MOST);

// Keywords and texts are Latin-1, as PNG has them.
function latin1(text) {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 0xff;
  return out;
}
function fromLatin1(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return s;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(latin1(type), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
  return out;
}

// `rgba` top row first; `texts` as [{key, text, compressed}].
async function encodePng(rgba, width, height, texts = []) {
  const head = new Uint8Array(13);
  const hv = new DataView(head.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  head.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA, deflate, no filter method, not interlaced
  const parts = [new Uint8Array(PNG_SIGNATURE), chunk('IHDR', head)];
  for (const t of texts) {
    const key = latin1(t.key);
    if (t.compressed) {
      const packed = await zlibPack(latin1(t.text));
      const data = new Uint8Array(key.length + 2 + packed.length);
      data.set(key, 0);
      data.set(packed, key.length + 2);  // the NUL and method 0 between
      parts.push(chunk('zTXt', data));
    } else {
      const text = latin1(t.text);
      const data = new Uint8Array(key.length + 1 + text.length);
      data.set(key, 0);
      data.set(text, key.length + 1);
      parts.push(chunk('tEXt', data));
    }
  }
  const stride = width * 4;
  const raw = new Uint8Array((stride + 1) * height);
  for (let y = 0; y < height; y++) raw.set(rgba.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
  parts.push(chunk('IDAT', await zlibPack(raw)));
  parts.push(chunk('IEND', new Uint8Array(0)));
  const total = parts.reduce((n, p) => n + p.length, 0);
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) out.set(p, at), (at += p.length);
  return out;
}

function isPng(bytes) {
  return bytes.length >= 8 && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

// A text chunk's text after its keyword, unpacked (null past RECORDING_MOST); throws when damaged.
async function chunkText(type, rest) {
  if (type === 'tEXt') return rest.slice();
  if (type === 'zTXt') return zlibUnpack(rest.subarray(1));
  // iTXt: compression flag and method, then a language tag and a translated keyword, each ended by a NUL
  const packed = rest[0] !== 0;
  rest = rest.subarray(2);
  for (let i = 0; i < 2; i++) {
    const end = rest.indexOf(0);
    if (end < 0) throw new Error('no NUL');
    rest = rest.subarray(end + 1);
  }
  return packed ? zlibUnpack(rest) : rest.slice();
}

// The recording a picture carries, as bytes; throws an Error of one line
// naming `name` (as the desktop words it) when there is none or it is damaged.
async function pngRecording(bytes, name) {
  const damaged = new Error(`cannot read ${name}: a damaged PNG picture`);
  const tooLarge = new Error(`cannot read ${name}: its recording is larger than 16 MB, more than a picture's recording may be`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 8; at + 12 <= bytes.length;) {
    const length = view.getUint32(at);
    const type = fromLatin1(bytes.subarray(at + 4, at + 8));
    if (at + 12 + length > bytes.length) throw damaged;
    const data = bytes.subarray(at + 8, at + 8 + length);
    const crc = (crc32(bytes.subarray(at + 4, at + 8 + length)) ^ 0xffffffff) >>> 0;
    if (crc !== view.getUint32(at + 8 + length)) throw damaged;
    at += 12 + length;
    if (type === 'IEND') break;
    if (type !== 'tEXt' && type !== 'zTXt' && type !== 'iTXt') continue;
    const nul = data.indexOf(0);
    if (nul < 0 || fromLatin1(data.subarray(0, nul)) !== RECORDING_KEY) continue;
    // Packed text is not longer than what it unpacks to, so the one bound holds for both.
    if (length > RECORDING_MOST + 128) throw tooLarge;
    let text;
    try {
      text = await chunkText(type, data.subarray(nul + 1));
    } catch (e) {
      throw damaged;
    }
    if (text === null) throw tooLarge;
    return text;
  }
  throw new Error(`${name} is a picture without a recording to replay`);
}
