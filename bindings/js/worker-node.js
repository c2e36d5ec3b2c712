// The decoder's worker under Node: a worker_threads worker that the package starts itself.
import { closeSync, fstatSync, openSync, readFileSync, readSync } from 'node:fs';
import { parentPort } from 'node:worker_threads';

import { bytesReader, serve } from './worker-core.js';

// A file by its descriptor, read with pread; a descriptor of a FileHandle stays the caller's.
function fileReader(fd, owned) {
  const info = fstatSync(fd);
  if (!info.isFile()) {
    if (owned) closeSync(fd);
    throw Object.assign(new Error('not a file'), { status: -3 });
  }
  return {
    size: info.size,
    readAt(offset, count) {
      const bytes = new Uint8Array(count);
      return bytes.subarray(0, readSync(fd, bytes, 0, count, offset));
    },
    close() {
      if (owned) closeSync(fd);
    },
  };
}

function pathReader(path) {
  let fd;
  try {
    fd = openSync(path, 'r');
  } catch (error) {
    throw Object.assign(new Error(error.message), { status: -3 });
  }
  return fileReader(fd, true);
}

// A Blob stays on the main thread, whose reads are async only: this thread asks for a
// slice and waits on a shared word until the main thread has put it in shared memory.
function bridgeReader({ size, control, data }) {
  const word = new Int32Array(control);
  const room = new Uint8Array(data);
  return {
    size,
    readAt(offset, count) {
      const n = Math.min(count, room.length);
      Atomics.store(word, 0, 0);
      parentPort.postMessage({ readAt: offset, count: n });
      Atomics.wait(word, 0, 0);
      if (word[1] < 0) throw new Error('the Blob could not be read');
      return room.slice(0, word[1]);
    },
    close() {},
  };
}

const READERS = {
  bytes: (source) => bytesReader(source.bytes),
  path: (source) => pathReader(source.path),
  fd: (source) => fileReader(source.fd, false),
  bridge: bridgeReader,
};

// The glue is built for workers, whose one global it reads is the script's location.
globalThis.self ??= { location: { href: import.meta.url } };

const handle = serve({
  async instantiate(imports) {
    const bytes = readFileSync(new URL('./dist/vev.wasm', import.meta.url));
    return (await WebAssembly.instantiate(bytes, imports)).instance;
  },
  reader: (source) => READERS[source.kind](source),
});

parentPort.on('message', (message) => handle(message, (reply, transfer) => parentPort.postMessage(reply, transfer)));
