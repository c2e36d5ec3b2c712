// deded under Node: the decoder runs in a worker_threads worker started from this folder.
import { Blob } from 'node:buffer';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';

import { openWith } from './archive.js';

export { Archive, Member, VevError, dosDate } from './archive.js';
export { CODE_PAGES, decodeText, guessCodePage } from './codepages.js';

const BRIDGE_BYTES = 1 << 20;

// A Blob is read here, the only thread where its async reads can finish, into memory
// that the worker waits on.
function bridge(blob) {
  const control = new SharedArrayBuffer(8);
  const data = new SharedArrayBuffer(BRIDGE_BYTES);
  const word = new Int32Array(control);
  const room = new Uint8Array(data);
  return {
    source: { kind: 'bridge', size: blob.size, control, data },
    async serveRead(offset, count) {
      let length = -1;
      try {
        const bytes = new Uint8Array(await blob.slice(offset, offset + count).arrayBuffer());
        room.set(bytes);
        length = bytes.length;
      } catch {
        // The worker's read fails: VEV_E_CALLBACK.
      }
      word[1] = length;
      Atomics.store(word, 0, 1);
      Atomics.notify(word, 0);
    },
  };
}

const host = {
  start() {
    const worker = new Worker(new URL('./worker-node.js', import.meta.url));
    worker.unref();
    return {
      post: (message, transfer) => worker.postMessage(message, transfer),
      listen(receive) {
        worker.on('message', receive);
        worker.on('error', (error) => receive({ workerError: error.message }));
      },
      hold: (busy) => (busy ? worker.ref() : worker.unref()),
      terminate: () => worker.terminate(),
    };
  },
  source(source) {
    if (typeof source === 'string') return { source: { kind: 'path', path: source } };
    if (source instanceof URL) return { source: { kind: 'path', path: fileURLToPath(source) } };
    // A FileHandle: its descriptor is the process's, so the worker reads it directly.
    if (source && typeof source.fd === 'number' && typeof source.read === 'function')
      return { source: { kind: 'fd', fd: source.fd } };
    if (source instanceof Blob) return bridge(source);
    return null;
  },
};

export const open = (source, options) => openWith(host, source, options);
