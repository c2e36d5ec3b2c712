// The decoder's worker in a browser: a module worker that the package starts itself.
import { bytesReader, serve } from './worker-core.js';

// A Blob read by slices, synchronously: FileReaderSync exists in workers only.
function blobReader(blob) {
  const reader = new FileReaderSync();
  return {
    size: blob.size,
    readAt: (offset, count) => new Uint8Array(reader.readAsArrayBuffer(blob.slice(offset, offset + count))),
    close() {},
  };
}

const handle = serve({
  async instantiate(imports) {
    const response = await fetch(new URL('./dist/vev.wasm', import.meta.url));
    if (!response.ok) throw new Error(`vev.wasm: HTTP ${response.status}`);
    return (await WebAssembly.instantiate(await response.arrayBuffer(), imports)).instance;
  },
  reader: (source) => (source.kind === 'blob' ? blobReader(source.blob) : bytesReader(source.bytes)),
});

self.onmessage = (event) => handle(event.data, (message, transfer) => self.postMessage(message, transfer));
