// deded in a browser: the decoder runs in a module worker started from this folder.
import { openWith } from './archive.js';

export { Archive, Member, VevError, dosDate } from './archive.js';
export { CODE_PAGES, decodeText, guessCodePage } from './codepages.js';

const host = {
  start() {
    const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    return {
      post: (message, transfer) => worker.postMessage(message, transfer),
      listen(receive) {
        worker.onmessage = (event) => receive(event.data);
        worker.onerror = (event) => receive({ workerError: event.message || 'it did not start' });
      },
      hold() {},
      terminate: () => worker.terminate(),
    };
  },
  // The worker reads a Blob's slices itself, synchronously.
  source: (source) => (source instanceof Blob ? { source: { kind: 'blob', blob: source } } : null),
};

export const open = (source, options) => openWith(host, source, options);
