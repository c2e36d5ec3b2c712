// The decoder's side of the worker: one archive, libvev in WebAssembly, every call
// synchronous. The host gives the wasm and the archive's reader, which reads
// synchronously too (FileReaderSync, fs.readSync or a wait on the main thread).
import createVev from './dist/vev.js';

const OK = 0;
const END = 1;
const E_ARGUMENT = -1;
const E_NO_MEMORY = -2;
const E_CALLBACK = -13;
const BATCH = 256;
// A test's batch ends after this much data too: between batches the worker's event
// loop runs, and with it the collector that frees the slices read so far.
const TEST_BATCH_BYTES = 16 << 20;

// An ArrayBuffer's bytes, copied to the worker.
export function bytesReader(bytes) {
  return {
    size: bytes.length,
    readAt: (offset, count) => bytes.subarray(offset, offset + count),
    close() {},
  };
}

// Blocks until the reader has room for more than sent chunks; false once it cancelled.
function waitForReader(credit, sent) {
  for (;;) {
    if (Atomics.load(credit, 1) !== 0) return false;
    const granted = Atomics.load(credit, 0);
    if (sent < granted) return true;
    Atomics.wait(credit, 0, granted);
  }
}

export function serve(host) {
  let reader = null;
  let failure = null;   // what the reader threw, said instead of VEV_E_CALLBACK
  let sink = null;
  let startFailed;
  const failed = new Promise((_, reject) => { startFailed = reject; });
  const moduleArg = {
    // The host loads the wasm from the package's own folder, for bundlers to see.
    instantiateWasm(imports, done) {
      host.instantiate(imports).then((instance) => done(instance), startFailed);
      return {};
    },
    readAt(_source, offset, buffer, count) {
      try {
        let done = 0;
        while (done < count) {
          const bytes = reader.readAt(offset + done, count - done);
          if (bytes.length === 0) break;
          vev.HEAPU8.set(bytes, buffer + done);
          done += bytes.length;
        }
        return done;
      } catch (error) {
        failure = error;
        return -1;
      }
    },
    size: () => reader.size,
    write(_sink, bytes, count) {
      return sink(vev.HEAPU8.subarray(bytes, bytes + count)) ? 0 : 1;
    },
  };
  let vev = null;
  let scratch = 0;   // 32 doubles for the calls' fields, then room for a status
  const handles = { walk: null, salvage: null };
  const places = { walk: 0, salvage: 0 };   // how many records each walk has given
  let walkError = null;   // where the walk stopped, told again to the next call there
  let salvageBytes = 0;

  const fields = () => new Float64Array(vev.HEAPU8.buffer, scratch, 32);
  const bytesAt = (address, size) => vev.HEAPU8.slice(address, address + size);
  const cString = (address) => {
    const heap = vev.HEAPU8;
    let end = address;
    while (heap[end] !== 0) end++;
    return new TextDecoder().decode(heap.subarray(address, end));
  };

  class Failure extends Error {
    constructor(status, detail) {
      super(detail);
      this.status = status;
    }
  }
  const check = (status) => {
    if (status < 0) {
      const error = new Failure(status, status === E_CALLBACK && failure ? String(failure.message || failure) : '');
      failure = null;
      throw error;
    }
    return status;
  };

  function member(f, at) {
    return {
      index: f[at], headerOffset: f[at + 1], dataOffset: f[at + 2], packedSize: f[at + 3],
      originalSize: f[at + 4], crc32: f[at + 5], method: f[at + 6], fileType: f[at + 7],
      text: f[at + 8] !== 0, dosTime: f[at + 9], attributes: f[at + 10], originSystem: f[at + 11],
      flags: f[at + 12], continued: f[at + 13] !== 0, continuationOffset: f[at + 14],
      entryNamePos: f[at + 15], archiverVersion: f[at + 16], minExtractVersion: f[at + 17],
      supported: f[at + 18] !== 0, nameBytes: bytesAt(f[at + 19], f[at + 20]),
      commentBytes: bytesAt(f[at + 21], f[at + 22]),
    };
  }

  function openWalk() {
    const statusAt = scratch + 32 * 8;
    const handle = vev._vj_open(1, statusAt);
    check(vev.HEAP32[statusAt >> 2]);
    handles.walk = handle;
  }

  function info(handle) {
    check(vev._vj_info(handle, scratch));
    const f = fields();
    return {
      startOffset: f[0], endOffset: f[1], fileSize: f[2], nameBytes: bytesAt(f[3], f[4]),
      commentBytes: bytesAt(f[5], f[6]), dosTime: f[7], originSystem: f[8], flags: f[9],
      archiverVersion: f[10], minExtractVersion: f[11],
    };
  }

  // The salvage walk needs the archive in memory: the C API salvages from memory only.
  function openSalvage() {
    const size = reader.size;
    salvageBytes = vev._malloc(Math.max(size, 1));
    if (salvageBytes === 0) check(E_NO_MEMORY);
    if (moduleArg.readAt(1, 0, salvageBytes, size) !== size) check(E_CALLBACK);
    const statusAt = scratch + 32 * 8;
    handles.salvage = vev._vj_salvage_open(salvageBytes, size, statusAt);
    check(vev.HEAP32[statusAt >> 2]);
  }

  // Moves a walk to the record numbered start: from the first one again when it is
  // behind, since two iterations may share the handle.
  function seek(kind, start, step) {
    if (places[kind] > start) {
      check(vev._vev_rewind(handles[kind]));
      places[kind] = 0;
      walkError = null;
    }
    if (kind === 'walk' && walkError !== null) throw walkError;
    while (places[kind] < start) {
      if (step() === END) return false;
    }
    return true;
  }

  function walkStep() {
    const status = check(vev._vj_next(handles.walk, scratch));
    if (status === OK) places.walk++;
    return status;
  }

  function salvageStep() {
    const status = check(vev._vj_salvage_next(handles.salvage, scratch));
    if (status === OK) places.salvage++;
    return status;
  }

  function list({ start, test }) {
    const records = [];
    let status = OK;
    let tested = 0;
    try {
      if (!seek('walk', start, walkStep)) return { records, done: true };
      while (records.length < BATCH && tested < TEST_BATCH_BYTES) {
        status = walkStep();
        if (status === END) break;
        const record = member(fields(), 0);
        if (test) {
          record.status = readMember('walk', record, 0);
          record.statusText = cString(vev._vev_strerror(record.status));
          tested += record.packedSize;
        }
        records.push(record);
      }
    } catch (error) {
      // The records before a damaged header are good: they go first, the error after.
      if (error instanceof Failure) walkError = error;
      if (records.length === 0) throw error;
      return { records, done: false };
    }
    return { records, done: status === END };
  }

  function salvage({ start }) {
    if (handles.salvage === null) openSalvage();
    const steps = [];
    let status = OK;
    if (!seek('salvage', start, salvageStep)) return { steps, done: true };
    while (steps.length < BATCH) {
      status = salvageStep();
      if (status === END) break;
      const f = fields();
      if (f[0] === 1) {
        steps.push({ member: member(f, 1) });
      } else {
        steps.push({ damage: { offset: f[1], length: f[2], kind: cString(f[4]), message: cString(f[5]) } });
      }
    }
    return { steps, done: status === END };
  }

  // Status of the read or test; the bytes go to sink (a function) when one is given.
  function readMember(kind, record, into) {
    const f = fields();
    const values = [record.index, record.headerOffset, record.dataOffset, record.packedSize,
      record.originalSize, record.crc32, record.method, record.dosTime];
    values.forEach((v, i) => { f[i] = v; });
    const name = vev._malloc(record.nameBytes.length + 1);
    vev.HEAPU8.set(record.nameBytes, name);
    sink = into || null;
    try {
      return vev._vj_read(handles[kind], scratch, name, record.nameBytes.length, into ? 1 : 0);
    } finally {
      sink = null;
      vev._free(name);
    }
  }

  const operations = {
    open({ source, salvage }) {
      reader = host.reader(source);
      let openError = null;
      try {
        openWalk();
      } catch (error) {
        if (!salvage) throw error;
        openError = { status: error.status, detail: error.message };
        openSalvage();
      }
      return { info: info(handles.walk ?? handles.salvage), openError };
    },
    list,
    salvage,
    read({ kind, record, stream, credit }, reply) {
      const bytes = stream ? null : new Uint8Array(record.originalSize);
      let length = 0;
      let sent = 0;
      const status = check(readMember(kind, record, (chunk) => {
        if (!stream) {
          bytes.set(chunk, length);
          length += chunk.length;
          return true;
        }
        const copy = chunk.slice();
        length += copy.length;
        reply({ chunk: copy }, [copy.buffer]);
        return credit ? waitForReader(credit, ++sent) : true;
      }));
      return stream ? { length, status } : { bytes, status };
    },
    close() {
      for (const kind of ['walk', 'salvage']) {
        if (handles[kind] !== null) vev._vev_close(handles[kind]);
        handles[kind] = null;
      }
      if (salvageBytes) vev._free(salvageBytes);
      salvageBytes = 0;
      reader?.close();
      reader = null;
      return {};
    },
  };

  const ready = Promise.race([createVev(moduleArg), failed]).then((m) => {
    vev = m;
    scratch = vev._malloc(32 * 8 + 8);
  });

  return async function handle(message, post) {
    const { id, op } = message;
    try {
      await ready;
    } catch (error) {
      post({ id, error: { status: E_CALLBACK, detail: `no decoder: ${error.message || error}`, strerror: '' }, final: true });
      return;
    }
    const reply = (body, transfer) => post({ id, ...body }, transfer);
    try {
      const body = operations[op](message, reply);
      const transfer = body.bytes ? [body.bytes.buffer] : [];
      post({ id, result: body, final: true }, transfer);
    } catch (error) {
      const status = error instanceof Failure ? error.status : (error.status ?? E_ARGUMENT);
      const detail = error instanceof Failure ? error.message : String(error.message || error);
      post({ id, error: { status, detail, strerror: cString(vev._vev_strerror(status)) }, final: true });
    }
  };
}
