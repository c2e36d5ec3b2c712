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

// The name to pass so that the program's name normalisation finds the file as
// written: it appends ".vev" to a last component without a dot and drops one
// final dot, so such names get one more dot.
function argumentFor(fileName) {
  return fileName.endsWith('.') || !fileName.includes('.') ? fileName + '.' : fileName;
}

// Every file below WORK_DIR but the archive itself, as relative paths.
function collectExtracted(FS, archiveIno) {
  const files = [];
  const walk = (dir, prefix) => {
    for (const entry of FS.readdir(dir).sort()) {
      if (entry === '.' || entry === '..') continue;
      const path = dir + '/' + entry;
      const stat = FS.lstat(path);
      if (FS.isDir(stat.mode)) {
        walk(path, prefix + entry + '/');
      } else if (FS.isFile(stat.mode) && stat.ino !== archiveIno) {
        files.push({ path: prefix + entry, data: FS.readFile(path), mtime: stat.mtime.getTime() });
      }
    }
  };
  walk(WORK_DIR, '');
  return files;
}

// Zip time fields hold only the years 1980 to 2099.
function zipTime(ms) {
  const year = new Date(ms).getFullYear();
  return year >= 1980 && year <= 2099 ? ms : undefined;
}

function zipOf(files) {
  if (typeof fflate === 'undefined') importScripts('fflate.js');
  const tree = {};
  for (const file of files) tree[file.path] = [file.data, { mtime: zipTime(file.mtime) }];
  return fflate.zipSync(tree, { level: 6 });
}

self.onmessage = async (event) => {
  const { command, fileName, archive, program } = event.data;
  const sink = createStdoutSink((chunk, ticks) => postMessage({ type: 'output', chunk, ticks }, [chunk.buffer]));
  const started = performance.now();
  let status = null;
  let failure = null;
  let files = [];
  let zip = null;
  let runMs = 0;
  let archiveBack = null;
  try {
    // The page's compiled program, instantiated here; a failure ends the run.
    let failInstance;
    const instanceFailed = new Promise((_, reject) => { failInstance = reject; });
    const module = await Promise.race([instanceFailed, createDeded({
      noInitialRun: true,
      stdout: (byte) => sink.put(byte & 0xFF),
      stderr: () => {},
      print: () => {},
      printErr: () => {},
      instantiateWasm: program ? (imports, receive) => {
        WebAssembly.instantiate(program, imports).then((instance) => receive(instance, program), failInstance);
        return {};
      } : undefined,
    })]);
    const FS = module.FS;
    FS.mkdir(WORK_DIR);
    FS.chdir(WORK_DIR);
    // The file system keeps the archive's bytes as they are, without a copy.
    const archiveFile = FS.open(WORK_DIR + '/' + fileName, 'w');
    FS.write(archiveFile, new Uint8Array(archive), 0, archive.byteLength, 0, true);
    FS.close(archiveFile);
    const archiveNode = FS.lookupPath(WORK_DIR + '/' + fileName).node;
    const archiveStamp = archiveNode.timestamp;
    const archiveIno = archiveNode.id;
    const runStarted = performance.now();
    try {
      status = module.callMain([command, argumentFor(fileName)]);
    } catch (error) {
      failure = String(error && error.message ? error.message : error);
    }
    runMs = performance.now() - runStarted;
    if (command === 'x' && failure === null) {
      files = collectExtracted(FS, archiveIno);
      zip = zipOf(files);
    }
    // The bytes go back to the page unless the run wrote over them.
    const untouched = archiveNode.contents && archiveNode.contents.buffer === archive &&
      archiveNode.timestamp === archiveStamp;
    if (untouched) archiveBack = archive;
  } catch (error) {
    failure = String(error && error.message ? error.message : error);
  }
  sink.flush();
  const stdout = sink.contents();
  const transfer = [stdout.buffer, ...files.map((f) => f.data.buffer)];
  if (zip) transfer.push(zip.buffer);
  if (archiveBack) transfer.push(archiveBack);
  postMessage({
    type: 'done', status, failure, stdout, ticks: sink.ticks, files, zip, archive: archiveBack,
    runMs, totalMs: performance.now() - started,
  }, transfer);
};
