// The extracted files as one .zip, built only when asked for. fflate's streaming
// zip entries compress each file and take its CRC; the container is written here,
// because a zip entry's name must be the file's exact bytes and fflate takes names
// as strings, which cannot hold bytes that are not UTF-8.
import { ZipDeflate, ZipPassThrough, deflateSync } from './fflate.mjs';

const SLICE_BYTES = 1 << 20;        // compressed between two looks at the page
const FOLD_BYTES = 16 << 20;        // output handed to a Blob once this much is ready
const SAMPLE_BYTES = 64 << 10;
const FLAG_UTF8_NAME = 0x0800;
const LIMIT_32 = 0xffffffff;

const utf8 = new TextDecoder('utf-8', { fatal: true });

function isUtf8(bytes) {
  try {
    utf8.decode(bytes);
    return true;
  } catch {
    return false;
  }
}

// Zip times are local DOS times from 1980 on.
function dosDateTime(ms) {
  const date = new Date(ms);
  const year = date.getFullYear();
  if (!(year >= 1980 && year <= 2107)) return { time: 0, date: (1 << 5) | 1 };
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// Data that deflate cannot shrink is stored: a sample of it decides.
function compresses(data) {
  if (data.length === 0) return false;
  const sample = data.subarray(0, SAMPLE_BYTES);
  return deflateSync(sample, { level: 1 }).length < sample.length * 0.95;
}

function header(signature, fields, name) {
  const size = fields.reduce((sum, [width]) => sum + width, 4);
  const bytes = new Uint8Array(size + name.length);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, signature, true);
  let at = 4;
  for (const [width, value] of fields) {
    if (width === 2) view.setUint16(at, value, true);
    else view.setUint32(at, value, true);
    at += width;
  }
  bytes.set(name, at);
  return bytes;
}

// Gives the event loop a turn, so that the page stays live while a large zip is made.
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

// files: [{ path: Uint8Array, data: Uint8Array, mtime }]. Resolves with a Blob;
// onProgress(done, total) is told the source bytes done so far.
export async function zipFiles(files, onProgress = () => {}) {
  const total = files.reduce((sum, file) => sum + file.data.length, 0);
  let blob = new Blob([]);
  let pending = [];
  let pendingBytes = 0;
  let offset = 0;
  let done = 0;
  const central = [];
  const emit = (chunk) => {
    pending.push(chunk);
    pendingBytes += chunk.length;
    offset += chunk.length;
    if (pendingBytes >= FOLD_BYTES) {
      blob = new Blob([blob, ...pending]);
      pending = [];
      pendingBytes = 0;
    }
  };
  for (const file of files) {
    const entry = compresses(file.data) ? new ZipDeflate('', { level: 6 }) : new ZipPassThrough('');
    const chunks = [];
    let compressedSize = 0;
    entry.ondata = (error, chunk) => {
      if (error) throw error;
      chunks.push(chunk);
      compressedSize += chunk.length;
    };
    const data = file.data;
    if (data.length === 0) entry.push(data, true);
    for (let at = 0; at < data.length; at += SLICE_BYTES) {
      entry.push(data.subarray(at, at + SLICE_BYTES), at + SLICE_BYTES >= data.length);
      done += Math.min(SLICE_BYTES, data.length - at);
      onProgress(done, total);
      await nextTurn();
    }
    if (offset > LIMIT_32 || compressedSize >= LIMIT_32 || data.length >= LIMIT_32)
      throw new Error('the files are too large for one .zip');
    const flags = (isUtf8(file.path) && file.path.some((b) => b > 0x7f) ? FLAG_UTF8_NAME : 0) |
      ((entry.flag || 0) << 1);
    const when = dosDateTime(file.mtime);
    const common = [[2, flags], [2, entry.compression], [2, when.time], [2, when.date], [4, entry.crc >>> 0],
      [4, compressedSize], [4, data.length], [2, file.path.length], [2, 0]];
    central.push(header(0x02014b50, [[2, 20], [2, 20], ...common, [2, 0], [2, 0], [2, 0], [4, 0], [4, offset]],
      file.path));
    emit(header(0x04034b50, [[2, 20], ...common], file.path));
    for (const chunk of chunks) emit(chunk);
  }
  const directoryStart = offset;
  for (const record of central) emit(record);
  if (files.length > 0xffff || offset > LIMIT_32) throw new Error('the files are too large for one .zip');
  emit(header(0x06054b50, [[2, 0], [2, 0], [2, files.length], [2, files.length], [4, offset - directoryStart],
    [4, directoryStart], [2, 0]], new Uint8Array(0)));
  return new Blob([blob, ...pending], { type: 'application/zip' });
}
