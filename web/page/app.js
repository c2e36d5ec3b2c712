// The page: picks the archive, runs the program in a worker per command, shows its
// output as a terminal would and offers the extracted files. Archive text only ever
// reaches the page as textContent, never as markup.
import { Screen, parseListing } from './terminal.js';

const $ = (id) => document.getElementById(id);
const COMMAND_TITLES = { l: 'deded l', t: 'deded t', x: 'deded x' };
const RUNNING_BUTTONS = ['list-button', 'test-button', 'extract-button'];

const page = {
  fileName: null,
  file: null,         // the chosen File
  archive: null,      // its bytes, while no run holds them
  worker: null,       // the run in progress
  finishRun: null,
  members: [],
  sort: { key: null, ascending: true },
  objectUrls: [],
  spareWorker: null,
};

// The program is compiled once for the page; each run instantiates it afresh in its own
// worker. Without it (no streaming compile), the worker loads the program itself.
const compiledProgram = WebAssembly.compileStreaming(fetch('deded.wasm')).catch(() => null);

// The next run's worker, started ahead so that a click need not wait for it. It holds
// no instance until its run begins; an error while it waits is kept for that run.
function startSpareWorker() {
  const worker = new Worker('worker.js');
  worker.onerror = (event) => {
    event.preventDefault();
    worker.failure = event.message || 'the worker failed';
  };
  page.spareWorker = worker;
}

function takeWorker() {
  let worker = page.spareWorker;
  if (!worker || worker.failure) {
    if (worker) worker.terminate();
    worker = new Worker('worker.js');
  }
  startSpareWorker();
  return worker;
}

// What each run printed, for anyone who wants the exact bytes (the browser tests do).
window.dededRuns = {};

function setStatus(text, failed = false) {
  $('status').textContent = text;
  $('status').classList.toggle('failed', failed);
}

function setRunning(running) {
  for (const id of RUNNING_BUTTONS) $(id).disabled = running || page.file === null;
  $('stop-button').disabled = !running;
}

function releaseDownloads() {
  for (const url of page.objectUrls) URL.revokeObjectURL(url);
  page.objectUrls = [];
  $('file-links').replaceChildren();
  $('downloads').hidden = true;
}

// Runs one command in a fresh worker; resolves with the worker's final report.
function runCommand(command, outputElement) {
  const screen = new Screen();
  const started = performance.now();
  outputElement.textContent = '';
  setRunning(true);
  setStatus(`Running ${COMMAND_TITLES[command]} ${page.fileName} …`);
  const progress = [];   // spinner ticks so far, as each part of the output arrived
  let redrawPending = false;
  let finished = false;
  const redraw = () => {
    redrawPending = false;
    if (!finished) outputElement.textContent = screen.text();
  };
  return new Promise((resolve) => {
    const worker = takeWorker();
    page.worker = worker;
    const finish = (report) => {
      finished = true;
      worker.terminate();
      page.worker = null;
      page.finishRun = null;
      report.command = command;
      report.progress = progress;
      report.elapsedMs = performance.now() - started;
      setRunning(false);
      resolve(report);
    };
    page.finishRun = finish;
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'output') {
        screen.write(message.chunk);
        progress.push(message.ticks);
        setStatus(`Running ${COMMAND_TITLES[command]} ${page.fileName} … ${message.ticks} spinner ticks`);
        if (!redrawPending) {
          redrawPending = true;
          requestAnimationFrame(redraw);
        }
        return;
      }
      if (message.archive && page.file === file) page.archive = message.archive;
      const full = new Screen();
      full.write(message.stdout);
      outputElement.textContent = full.text();
      finish(message);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      finish({ status: null, failure: event.message || 'the worker failed', stdout: new Uint8Array(0), files: [] });
    };
    // The archive's bytes are lent to the worker rather than copied, and come back with
    // its report; after a run that ends any other way they are read from the file again.
    const file = page.file;
    const archive = page.archive || file.arrayBuffer();
    page.archive = null;
    Promise.all([compiledProgram, archive]).then(([program, bytes]) => {
      if (finished) return;
      worker.postMessage({ command, fileName: page.fileName, archive: bytes, program }, [bytes]);
    }, (error) => {
      if (!finished) finish({ status: null, failure: `the file could not be read: ${error.message}`, stdout: new Uint8Array(0), files: [] });
    });
  });
}

function reportStatus(report) {
  window.dededRuns[report.command] = {
    stdout: report.stdout,
    status: report.status,
    failure: report.failure,
    ticks: report.ticks,
    progress: report.progress,
    runMs: report.runMs,
    elapsedMs: report.elapsedMs,
  };
  if (report.failure !== null && report.failure !== undefined) {
    setStatus(`${COMMAND_TITLES[report.command]} stopped: ${report.failure}`, true);
  } else {
    setStatus(`${COMMAND_TITLES[report.command]} ended with exit status ${report.status}` +
      ` (${(report.elapsedMs / 1000).toFixed(2)} s)`, report.status !== 0);
  }
  document.body.dataset.lastRun = report.command;
}

function compareMembers(key, ascending) {
  return (a, b) => {
    const x = a[key];
    const y = b[key];
    const order = typeof x === 'number' ? x - y : x < y ? -1 : x > y ? 1 : 0;
    return ascending ? order : -order;
  };
}

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = String(text);
  if (className) td.className = className;
  return td;
}

function showMembers() {
  const members = page.members.slice();
  if (page.sort.key) members.sort(compareMembers(page.sort.key, page.sort.ascending));
  for (const th of document.querySelectorAll('#members th')) {
    if (th.dataset.key === page.sort.key) th.setAttribute('aria-sort', page.sort.ascending ? 'ascending' : 'descending');
    else th.removeAttribute('aria-sort');
  }
  const body = $('members').tBodies[0];
  body.replaceChildren();
  for (const member of members) {
    const row = body.insertRow();
    cell(row, member.name, 'name');
    cell(row, member.original, 'number');
    cell(row, member.compressed, 'number');
    cell(row, member.ratio.toFixed(3), 'number');
    cell(row, member.modified);
    cell(row, member.crc, 'crc');
    cell(row, member.attributes);
    cell(row, member.type);
    cell(row, member.method, 'number');
  }
}

async function listArchive() {
  const report = await runCommand('l', $('listing-output'));
  reportStatus(report);
  page.members = report.failure ? [] : parseListing(report.stdout);
  showMembers();
}

async function runInPane(command) {
  releaseDownloads();
  $('run-pane').hidden = false;
  $('run-title').textContent = command === 't' ? 'Test' : 'Extract';
  const report = await runCommand(command, $('run-output'));
  reportStatus(report);
  if (command === 'x') offerDownloads(report);
}

function downloadLink(text, fileName, blob) {
  const url = URL.createObjectURL(blob);
  page.objectUrls.push(url);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.textContent = text;
  return link;
}

function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

// Each extracted file under its stored name, and the whole tree as one zip holding
// only the relative paths that extraction created.
function offerDownloads(report) {
  const files = report.files || [];
  window.dededRuns.x.files = files.map((f) => ({ path: f.path, size: f.data.length }));
  if (files.length === 0) return;
  const list = $('file-links');
  for (const file of files) {
    const item = document.createElement('li');
    const link = downloadLink(file.path, baseName(file.path), new Blob([file.data], { type: 'application/octet-stream' }));
    link.dataset.path = file.path;
    item.append(link, ` (${file.data.length} bytes)`);
    list.append(item);
  }
  const zipName = page.fileName.replace(/\.[^.]*$/, '') + '.zip';
  const zipLink = downloadLink('Download all as .zip', zipName, new Blob([report.zip], { type: 'application/zip' }));
  zipLink.id = 'zip-link';
  $('zip-link').replaceWith(zipLink);
  $('downloads').hidden = false;
}

async function openArchive(file) {
  if (page.finishRun) stopRun();
  page.fileName = file.name || 'ARCHIVE.VEV';
  page.file = file;
  page.archive = null;   // a run started before the read ends reads the file itself
  page.archive = await file.arrayBuffer();
  $('archive-name').textContent = `${page.fileName} (${page.archive.byteLength} bytes)`;
  window.dededRuns = {};
  releaseDownloads();
  $('run-pane').hidden = true;
  await listArchive();
}

function stopRun() {
  if (page.finishRun) page.finishRun({ status: null, failure: 'stopped', stdout: new Uint8Array(0), files: [] });
}

$('file-input').addEventListener('change', (event) => {
  const file = event.target.files[0];
  if (file) openArchive(file);
});
const dropZone = $('drop-zone');
dropZone.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('dragging');
});
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('dragging'));
dropZone.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  const file = event.dataTransfer.files[0];
  if (file) openArchive(file);
});
$('list-button').addEventListener('click', () => listArchive());
$('test-button').addEventListener('click', () => runInPane('t'));
$('extract-button').addEventListener('click', () => runInPane('x'));
$('stop-button').addEventListener('click', stopRun);
for (const th of document.querySelectorAll('#members th')) {
  th.addEventListener('click', () => {
    const key = th.dataset.key;
    page.sort = { key, ascending: page.sort.key === key ? !page.sort.ascending : true };
    showMembers();
  });
}
setStatus('Choose an archive.');
startSpareWorker();
