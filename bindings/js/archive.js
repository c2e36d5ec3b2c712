// The main thread's side: archives and members over a worker that holds the decoder.
// Every call is a request to the worker; the archive's bytes stay where they are.
import { checkCodePage, chooseCodePage, decodeText } from './codepages.js';

const STATUS_CODES = {
  0: 'VEV_OK', 1: 'VEV_END', [-1]: 'VEV_E_ARGUMENT', [-2]: 'VEV_E_NO_MEMORY', [-3]: 'VEV_E_OPEN',
  [-4]: 'VEV_E_READ', [-5]: 'VEV_E_NOT_ARCHIVE', [-6]: 'VEV_E_BAD_HEADER', [-7]: 'VEV_E_HEADER_CRC',
  [-8]: 'VEV_E_UNSUPPORTED', [-9]: 'VEV_E_BAD_DATA', [-10]: 'VEV_E_CRC', [-11]: 'VEV_E_WRITE',
  [-12]: 'VEV_E_BUFFER_TOO_SMALL', [-13]: 'VEV_E_CALLBACK', [-14]: 'VEV_E_UNREADABLE',
};

export class VevError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'VevError';
    this.status = status;
    this.code = STATUS_CODES[status] ?? 'VEV_E_UNKNOWN';
  }
}

const errorOf = ({ status, detail, strerror }) =>
  new VevError(status, [strerror, detail].filter(Boolean).join(': '));

// A test's verdict in four words: the CRC, the library, or the bytes themselves.
function verdict(status) {
  if (status === 0) return 'ok';
  if (status === -10) return 'crc_error';
  if (status === -8) return 'unsupported';
  return 'damaged';
}

const DAYS = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

// DOS date in the high 16 bits, time in the low; null for a moment that does not exist.
export function dosDate(dosTime) {
  const date = dosTime >>> 16;
  const time = dosTime & 0xffff;
  const year = 1980 + (date >> 9);
  const month = (date >> 5) & 0x0f;
  const day = date & 0x1f;
  const hour = time >> 11;
  const minute = (time >> 5) & 0x3f;
  const second = (time & 0x1f) * 2;
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  if (month < 1 || month > 12 || day < 1 || day > (month === 2 && !leap ? 28 : DAYS[month - 1]) ||
      hour > 23 || minute > 59 || second > 59)
    return null;
  return new Date(year, month - 1, day, hour, minute, second);
}

// Chunks a stream's worker may send ahead of its reader.
const CREDIT = 4;

// Requests by number; a Node worker is kept alive only while one is pending.
class Channel {
  streams = new Set();   // how to stop each stream the worker may be waiting on

  #port;
  #pending = new Map();
  #next = 1;
  #closed = false;

  constructor(port, serveRead) {
    this.#port = port;
    port.listen((message) => {
      if (message.readAt !== undefined) {
        serveRead(message.readAt, message.count);
        return;
      }
      if (message.workerError !== undefined) {
        this.#failAll(new Error(`the decoder's worker failed: ${message.workerError}`));
        return;
      }
      const request = this.#pending.get(message.id);
      if (request === undefined) return;
      if (!message.final) {
        request.onChunk?.(message.chunk);
        return;
      }
      this.#settle(message.id);
      if (message.error) request.reject(errorOf(message.error));
      else request.resolve(message.result);
    });
  }

  request(message, transfer = [], onChunk = undefined) {
    if (this.#closed) return Promise.reject(new VevError(-1, 'the archive is closed'));
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject, onChunk });
      if (this.#pending.size === 1) this.#port.hold(true);
      this.#port.post({ ...message, id }, transfer);
    });
  }

  #settle(id) {
    this.#pending.delete(id);
    if (this.#pending.size === 0) this.#port.hold(false);
  }

  #failAll(error) {
    for (const [id, request] of this.#pending) {
      this.#settle(id);
      request.reject(error);
    }
  }

  async close() {
    if (this.#closed) return;
    // A worker waiting for a stream's reader would never take the close.
    for (const stop of this.streams) stop();
    try {
      await this.request({ op: 'close' });
    } finally {
      this.#closed = true;
      this.#failAll(new VevError(-1, 'the archive is closed'));
      await this.#port.terminate();
    }
  }
}

function texts(record, codePage) {
  const page = chooseCodePage(codePage, record.nameBytes, record.commentBytes);
  return { name: decodeText(record.nameBytes, page), comment: decodeText(record.commentBytes, page), page };
}

export class Member {
  #channel;
  #kind;
  #record;

  constructor(channel, kind, record, codePage) {
    this.#channel = channel;
    this.#kind = kind;
    this.#record = record;
    const { name, comment, page } = texts(record, codePage);
    this.index = record.index;
    this.name = name;
    this.nameBytes = record.nameBytes;
    this.comment = comment;
    this.commentBytes = record.commentBytes;
    this.codePage = page;
    this.method = record.method;
    this.originalSize = record.originalSize;
    this.packedSize = record.packedSize;
    this.crc32 = record.crc32.toString(16).padStart(8, '0');
    this.dosTime = record.dosTime;
    this.modified = dosDate(record.dosTime);
    this.attributes = record.attributes;
    this.fileType = record.fileType;
    this.text = record.text;
    this.originSystem = record.originSystem;
    this.flags = record.flags;
    this.continued = record.continued;
    this.continuationOffset = record.continuationOffset;
    this.headerOffset = record.headerOffset;
    this.dataOffset = record.dataOffset;
    this.supported = record.supported;
  }

  // All the bytes, checked against the CRC-32: a VevError when they do not check.
  async bytes() {
    const { bytes } = await this.#channel.request({ op: 'read', kind: this.#kind, record: this.#record });
    return bytes;
  }

  // The bytes as the worker decodes them; the stream errors where bytes() would throw.
  // Where memory can be shared (Node, and pages that are cross-origin isolated) the
  // worker waits while the reader is CREDIT chunks behind, and stops when cancelled;
  // elsewhere it decodes on and the chunks wait in the stream.
  stream() {
    const credit = typeof SharedArrayBuffer === 'function' ? new Int32Array(new SharedArrayBuffer(8)) : null;
    let wake = null;
    let ended = false;
    const grant = (count) => {
      if (!credit) return;
      Atomics.add(credit, 0, count);
      Atomics.notify(credit, 0);
    };
    const stop = () => {
      if (!credit) return;
      Atomics.store(credit, 1, 1);
      Atomics.notify(credit, 0);
    };
    grant(CREDIT);
    return new ReadableStream({
      start: (controller) => {
        const finish = (end) => {
          if (ended) return;
          ended = true;
          this.#channel.streams.delete(stop);
          end();
          wake?.();
        };
        this.#channel.streams.add(stop);
        this.#channel.request({ op: 'read', kind: this.#kind, record: this.#record, stream: true, credit }, [],
          (chunk) => {
            if (ended) return;
            controller.enqueue(chunk);
            wake?.();
          })
          .then(() => finish(() => controller.close()), (error) => finish(() => controller.error(error)));
      },
      // One more chunk may come for each one read; pull waits for it, or for the end.
      pull: () => {
        if (ended) return undefined;
        grant(1);
        return new Promise((resolve) => { wake = resolve; });
      },
      cancel: () => {
        ended = true;
        this.#channel.streams.delete(stop);
        stop();
      },
    });
  }
}

export class Archive {
  #channel;
  #codePage;
  #openError;

  constructor(channel, info, openError, codePage) {
    this.#channel = channel;
    this.#codePage = codePage;
    this.#openError = openError ? errorOf(openError) : null;
    const { name, comment } = texts(info, codePage);
    this.info = { ...info, name, comment, modified: dosDate(info.dosTime) };
  }

  // The members in the order of the archive; a damaged header ends the walk with a VevError.
  async *members() {
    if (this.#openError) throw this.#openError;
    for (let start = 0; ;) {
      const { records, done } = await this.#channel.request({ op: 'list', start });
      for (const record of records) yield new Member(this.#channel, 'walk', record, this.#codePage);
      start += records.length;
      if (done) return;
    }
  }

  // Every member decoded and checked: its verdict, and the error that ended the walk, if any.
  async test() {
    if (this.#openError) throw this.#openError;
    const results = [];
    let error = null;
    for (let start = 0; ;) {
      let batch;
      try {
        batch = await this.#channel.request({ op: 'list', start, test: true });
      } catch (walkError) {
        if (!(walkError instanceof VevError)) throw walkError;
        error = walkError;
        break;
      }
      for (const record of batch.records) {
        const status = verdict(record.status);
        results.push({
          member: new Member(this.#channel, 'walk', record, this.#codePage),
          status,
          error: status === 'ok' ? null : new VevError(record.status, record.statusText),
        });
      }
      start += batch.records.length;
      if (batch.done) break;
    }
    return { ok: error === null && results.every((r) => r.status === 'ok'), results, error };
  }

  // The walk that skips what is damaged: members whose headers are trustworthy, and
  // the stretches skipped. It holds a copy of the archive in the worker while open.
  async *salvage() {
    for (let start = 0; ;) {
      const { steps, done } = await this.#channel.request({ op: 'salvage', start });
      for (const step of steps) {
        if (step.member) yield { type: 'member', member: new Member(this.#channel, 'salvage', step.member, this.#codePage) };
        else yield { type: 'damage', damage: step.damage };
      }
      start += steps.length;
      if (done) return;
    }
  }

  close() {
    return this.#channel.close();
  }
}

function copyOf(source) {
  if (source instanceof ArrayBuffer) return new Uint8Array(source.slice(0));
  if (ArrayBuffer.isView(source)) return new Uint8Array(source.buffer, source.byteOffset, source.byteLength).slice();
  return null;
}

// host: start() gives the worker's port; source(s) describes what only this platform reads.
export async function openWith(host, source, options = {}) {
  const codePage = checkCodePage(options.codePage);
  const bytes = copyOf(source);
  const described = bytes ? { source: { kind: 'bytes', bytes }, transfer: [bytes.buffer] } : host.source(source);
  if (!described) throw new TypeError('open() takes a Blob, an ArrayBuffer, a typed array, or under Node a path or FileHandle');
  const channel = new Channel(host.start(), described.serveRead);
  try {
    const { info, openError } = await channel.request(
      { op: 'open', source: described.source, salvage: Boolean(options.salvage) }, described.transfer);
    return new Archive(channel, info, openError, codePage);
  } catch (error) {
    await channel.close().catch(() => {});
    throw error;
  }
}
