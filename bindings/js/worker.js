// The decoder's worker in a browser: a module worker that the package starts itself.
import { bytesReader, serve } from './worker-core.js';

// A Blob read by slices, synchronously: FileReaderSync exists in workers only. Each
// read costs the browser milliseconds whatever its size, so reads that go on where the
// last slice ended take large slices; a jump (to the next header) takes a small one.
const STREAM_BYTES = 8 << 20;
const JUMP_BYTES = 64 << 10;

function blobReader(blob) {
  const reader = new FileReaderSync();
  let block = new Uint8Array(0);
  let blockStart = 0;
  return {
    size: blob.size,
    readAt(offset, count) {
      if (offset < blockStart || offset >= blockStart + block.length) {
        const onward = offset === blockStart + block.length;
        const length = Math.max(count, onward ? STREAM_BYTES : JUMP_BYTES);
        block = null;   // the old slice may go before the new one comes
        blockStart = offset;
        block = new Uint8Array(reader.readAsArrayBuffer(blob.slice(offset, offset + length)));
      }
      return block.subarray(offset - blockStart, offset - blockStart + count);
    },
    close() {
      block = null;
    },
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
