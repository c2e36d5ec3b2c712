// One run of the program: a fresh module instance in this worker, the archive in its
// in-memory file system, stdout caught byte by byte. The program keeps its state for
// one run only, so the page starts a new worker for every command.
importScripts('deded.js');

const WORK_DIR = '/work';
const PROGRESS_INTERVAL_MS = 50;

// Bytes of stdout, kept whole for the page and streamed to it in chunks.
function createStdoutSink(onChunk) {
  let bytes = new Uint8Array(4096);
  let length = 0;
  let sent = 0;
  let ticks = 0;
  let lastPost = 0;
  return {
    put(byte) {
      if (length === bytes.length) {
        const grown = new Uint8Array(bytes.length * 2);
        grown.set(bytes);
        bytes = grown;
      }
      bytes[length++] = byte;
      // A spinner tick is "(c)" followed by three backspaces.
      if (byte === 8 && length >= 6 && bytes[length - 2] === 8 && bytes[length - 3] === 8 &&
          bytes[length - 4] === 0x29 && bytes[length - 6] === 0x28)
        ticks++;
      const now = performance.now();
      if (now - lastPost >= PROGRESS_INTERVAL_MS) {
        lastPost = now;
        this.flush();
      }
    },
    flush() {
      if (sent === length) return;
      onChunk(bytes.slice(sent, length), ticks);
      sent = length;
    },
    get ticks() { return ticks; },
    contents() { return bytes.slice(0, length); },
  };
}

// The program's file names are bytes, but the file system takes paths as JavaScript
// strings read as UTF-8, which loses every byte that is not UTF-8. So the path
// arguments of the system calls are rewritten on their way in: each byte above 0x7F
// goes as the UTF-8 of the character with that code, and names read from a directory
// come back as the bytes. Every name in the file system is then a string of byte
// codes (a "byte string"), one character per byte of the program's name.
const PATH_ARGUMENTS = {
  ___syscall_open: [0], ___syscall_openat: [1], ___syscall_stat64: [0], ___syscall_lstat64: [0],
  ___syscall_fstatat64: [1], ___syscall_newfstatat: [1], ___syscall_mkdir: [0], ___syscall_mkdirat: [1],
  ___syscall_unlinkat: [1], ___syscall_rmdir: [0], ___syscall_utimensat: [1], ___syscall_chmod: [0],
  ___syscall_fchmodat: [1], ___syscall_access: [0], ___syscall_faccessat: [1], ___syscall_chdir: [0],
  ___syscall_truncate64: [0], ___syscall_renameat: [1, 3], ___syscall_rename: [0, 1],
};
const WITHOUT_PATHS = new Set(['___syscall_dup', '___syscall_dup3', '___syscall_fchmod', '___syscall_fcntl64',
  '___syscall_fstat64', '___syscall_ftruncate64', '___syscall_ioctl', '___syscall_fdatasync',
  '___syscall_fchown32', '___syscall_pipe', '___syscall_poll', '___syscall_getpid']);
const DIRENT_NAME_OFFSET = 19;
const DIRENT_LENGTH_OFFSET = 16;
const SCRATCH_BYTES = 8192;   // a path of the program is at most a few hundred bytes

function createNameBridge() {
  let module = null;
  let scratch = 0;

  // The path at pointer, widened into scratch slot when it holds a byte above 0x7F.
  function widen(pointer, slot) {
    if (!pointer) return pointer;
    const heap = module.HEAPU8;
    let end = pointer;
    let high = false;
    while (heap[end] !== 0) high = heap[end++] > 0x7f || high;
    if (!high) return pointer;
    if (2 * (end - pointer) + 1 > SCRATCH_BYTES) return pointer;
    let out = scratch + slot * SCRATCH_BYTES;
    const start = out;
    for (let i = pointer; i < end; i++) {
      const byte = heap[i];
      if (byte < 0x80) {
        heap[out++] = byte;
      } else {
        heap[out++] = 0xc0 | (byte >> 6);
        heap[out++] = 0x80 | (byte & 0x3f);
      }
    }
    heap[out] = 0;
    return start;
  }

  // The reverse, in place: the name was written from a byte string.
  function narrow(pointer) {
    const heap = module.HEAPU8;
    let out = pointer;
    let i = pointer;
    while (heap[i] !== 0) {
      const byte = heap[i];
      if ((byte === 0xc2 || byte === 0xc3) && (heap[i + 1] & 0xc0) === 0x80) {
        heap[out++] = ((byte & 0x03) << 6) | (heap[i + 1] & 0x3f);
        i += 2;
      } else {
        heap[out++] = heap[i++];
      }
    }
    heap[out] = 0;
  }

  function wrap(name, call) {
    if (PATH_ARGUMENTS[name]) {
      const positions = PATH_ARGUMENTS[name];
      return (...args) => {
        positions.forEach((at, slot) => { args[at] = widen(args[at], slot); });
        return call(...args);
      };
    }
    if (name === '___syscall_getdents64') {
      return (fd, entries, count) => {
        const filled = call(fd, entries, count);
        for (let at = 0; at < filled;) {
          narrow(entries + at + DIRENT_NAME_OFFSET);
          at += module.HEAPU16[(entries + at + DIRENT_LENGTH_OFFSET) >> 1];
        }
        return filled;
      };
    }
    // A call that takes or gives a path this bridge does not know would lose bytes.
    if (name.startsWith('___syscall_') && !WITHOUT_PATHS.has(name))
      throw new Error(`the system call ${name} is not bridged for file names`);
    return call;
  }

  return {
    imports(imports) {
      const bridged = {};
      for (const [space, functions] of Object.entries(imports)) {
        bridged[space] = {};
        for (const [key, value] of Object.entries(functions))
          bridged[space][key] = typeof value === 'function' ? wrap(value.name, value) : value;
      }
      return bridged;
    },
    attach(instance) {
      module = instance;
      scratch = module._malloc(2 * SCRATCH_BYTES);
    },
  };
}

const byteString = (bytes) => {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return text;
};
const stringBytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));

// The name to pass so that the program's name normalisation finds the file as
// written: it appends ".vev" to a last component without a dot and drops one
// final dot, so such names get one more dot.
function argumentFor(fileName) {
  return fileName.endsWith('.') || !fileName.includes('.') ? fileName + '.' : fileName;
}

// Every file below WORK_DIR but the archive itself: its path as bytes and its
// contents as a view of the file system's own buffer, which is handed over without
// a copy. The buffer may be larger than the file, by at most an eighth.
function collectExtracted(FS, archiveIno, transfer) {
  const files = [];
  const walk = (dir, prefix) => {
    for (const entry of FS.readdir(dir).sort()) {
      if (entry === '.' || entry === '..') continue;
      const path = dir + '/' + entry;
      const stat = FS.lstat(path);
      if (FS.isDir(stat.mode)) {
        walk(path, prefix + entry + '/');
      } else if (FS.isFile(stat.mode) && stat.ino !== archiveIno) {
        const node = FS.lookupPath(path).node;
        let data = node.contents instanceof Uint8Array ? node.contents.subarray(0, node.usedBytes) : FS.readFile(path);
        if (transfer.has(data.buffer)) data = data.slice();
        transfer.add(data.buffer);
        files.push({ path: stringBytes(prefix + entry), data, mtime: stat.mtime.getTime() });
      }
    }
  };
  walk(WORK_DIR, '');
  return files;
}

self.onmessage = async (event) => {
  const { command, fileName, archive, program } = event.data;
  const sink = createStdoutSink((chunk, ticks) => postMessage({ type: 'output', chunk, ticks }, [chunk.buffer]));
  const started = performance.now();
  const bridge = createNameBridge();
  const transfer = new Set();
  let status = null;
  let failure = null;
  let files = [];
  let runMs = 0;
  let archiveBack = null;
  try {
    // The page's compiled program (or, without one, the file fetched here) is
    // instantiated with the bridged system calls; a failure ends the run.
    let failInstance;
    const instanceFailed = new Promise((_, reject) => { failInstance = reject; });
    const module = await Promise.race([instanceFailed, createDeded({
      noInitialRun: true,
      stdout: (byte) => sink.put(byte & 0xFF),
      stderr: () => {},
      print: () => {},
      printErr: () => {},
      instantiateWasm: (imports, receive) => {
        const bridged = bridge.imports(imports);
        const made = program ? WebAssembly.instantiate(program, bridged).then((instance) => [instance, program])
          : WebAssembly.instantiateStreaming(fetch('deded.wasm'), bridged).then((r) => [r.instance, r.module]);
        made.then(([instance, compiled]) => receive(instance, compiled), failInstance);
        return {};
      },
    })]);
    bridge.attach(module);
    const FS = module.FS;
    FS.mkdir(WORK_DIR);
    FS.chdir(WORK_DIR);
    // The program opens the archive by the UTF-8 bytes of its name.
    const archivePath = WORK_DIR + '/' + byteString(new TextEncoder().encode(fileName));
    // The file system keeps the archive's bytes as they are, without a copy.
    const archiveFile = FS.open(archivePath, 'w');
    FS.write(archiveFile, new Uint8Array(archive), 0, archive.byteLength, 0, true);
    FS.close(archiveFile);
    const archiveNode = FS.lookupPath(archivePath).node;
    const archiveStamp = archiveNode.timestamp;
    const archiveIno = archiveNode.id;
    const runStarted = performance.now();
    try {
      status = module.callMain([command, argumentFor(fileName)]);
    } catch (error) {
      failure = String(error && error.message ? error.message : error);
    }
    runMs = performance.now() - runStarted;
    // The bytes go back to the page unless the run wrote over them.
    const untouched = archiveNode.contents && archiveNode.contents.buffer === archive &&
      archiveNode.timestamp === archiveStamp;
    if (untouched) {
      archiveBack = archive;
      transfer.add(archive);
    }
    if (command === 'x' && failure === null) files = collectExtracted(FS, archiveIno, transfer);
  } catch (error) {
    failure = String(error && error.message ? error.message : error);
  }
  sink.flush();
  const stdout = sink.contents();
  transfer.add(stdout.buffer);
  postMessage({
    type: 'done', status, failure, stdout, ticks: sink.ticks, files, archive: archiveBack,
    runMs, totalMs: performance.now() - started,
  }, [...transfer]);
};
