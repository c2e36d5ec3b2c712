// The page: picks the archive, runs the program in a worker per command, shows its
// output as a terminal would and offers the extracted files. Archive text only ever
// reaches the page as text nodes, never as markup.
import { Screen, lineSegments, nameText, parseListing, parseRun, safeFileName } from './terminal.js';
import { zipFiles } from './zip.js';

const $ = (id) => document.getElementById(id);
const COMMAND_BUTTONS = { l: 'list-button', t: 'test-button', x: 'extract-button' };
const TEST_HOOK = new URLSearchParams(location.search).has('test');

const page = {
  fileName: null,
  file: null,         // the chosen File
  archive: null,      // its bytes, while no run holds them
  notArchive: false,  // the listing found no archive in the file
  running: false,
  finishRun: null,
  members: [],
  sort: { key: null, ascending: true },
  files: [],          // the last extraction's files, with their verdicts
  objectUrls: [],
  zips: new Map(),    // built .zip files by whether the failed files are in them
  zipping: false,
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

// What each run printed, for the browser tests, which load the page with ?test.
if (TEST_HOOK) window.dededRuns = {};

const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

function setStatus(text, { failed = false, detail = '' } = {}) {
  $('status-text').textContent = text;
  $('status-detail').textContent = detail;
  $('status').classList.toggle('failed', failed);
}

// Buttons that are busy stay focusable (aria-disabled) so that the focus stays on
// the one that was pressed; without an archive they are plainly disabled.
const unavailable = (button) => button.disabled || button.getAttribute('aria-disabled') === 'true';

function updateButtons() {
  for (const [command, id] of Object.entries(COMMAND_BUTTONS)) {
    const button = $(id);
    button.disabled = page.file === null;
    button.setAttribute('aria-disabled', String(page.running));
    button.hidden = command !== 'l' && page.notArchive;
  }
  $('stop-button').setAttribute('aria-disabled', String(!page.running));
  $('zip-button').setAttribute('aria-disabled', String(page.zipping || zipSelection().length === 0));
}

// The screen's lines into element: text as text nodes, each byte shown by a symbol
// in a span that names the byte, so that the bytes can be read back from the page.
function showScreen(element, screen) {
  const fragment = document.createDocumentFragment();
  let text = '';
  screen.byteLines().forEach((line, index) => {
    if (index > 0) text += '\n';
    for (const segment of lineSegments(line)) {
      if (segment.byte === undefined) {
        text += segment.text;
        continue;
      }
      if (text) fragment.append(text);
      text = '';
      const span = document.createElement('span');
      const hex = segment.byte.toString(16).toUpperCase().padStart(2, '0');
      span.className = 'byte';
      span.dataset.byte = hex;
      span.title = `byte ${hex}`;
      span.textContent = segment.text;
      fragment.append(span);
    }
  });
  if (text) fragment.append(text);
  element.replaceChildren(fragment);
}

// Runs one command in a fresh worker; resolves with the worker's final report.
function runCommand(command, outputElement) {
  const screen = new Screen();
  const started = performance.now();
  outputElement.replaceChildren();
  page.running = true;
  updateButtons();
  setStatus(`Running deded ${command} on ${page.fileName} …`);
  const progress = [];   // spinner ticks so far, as each part of the output arrived
  let redrawPending = false;
  let finished = false;
  const redraw = () => {
    redrawPending = false;
    if (!finished) showScreen(outputElement, screen);
  };
  return new Promise((resolve) => {
    const worker = takeWorker();
    const finish = (report) => {
      finished = true;
      worker.terminate();
      page.finishRun = null;
      report.command = command;
      report.progress = progress;
      report.elapsedMs = performance.now() - started;
      page.running = false;
      updateButtons();
      resolve(report);
    };
    page.finishRun = finish;
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'output') {
        screen.write(message.chunk);
        progress.push(message.ticks);
        setStatus(`Running deded ${command} on ${page.fileName} … ${message.ticks} spinner ticks`);
        if (!redrawPending) {
          redrawPending = true;
          requestAnimationFrame(redraw);
        }
        return;
      }
      if (message.archive && page.file === file) page.archive = message.archive;
      const full = new Screen();
      full.write(message.stdout);
      showScreen(outputElement, full);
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

// The program's last words, said for someone who does not read them every day.
function describeFatal(message) {
  if (/ is not an VEV archive$/.test(message)) return 'This is not a VEV archive.';
  if (/^Can't open /.test(message)) return 'The archive could not be opened.';
  if (message === "Can't read file or unexpected end of file") return 'The archive ends too early: it is cut short or damaged.';
  if (['Bad header', 'Header CRC error!', 'Invalid comment header'].includes(message))
    return `The archive is damaged: a header cannot be read (${message}).`;
  if (message === 'Bad Huffman code') return `The compressed data is damaged (${message}).`;
  if (message === 'Out of memory') return 'The program ran out of memory.';
  if (message === "Can't write file. Disk full?") return 'A file could not be written: no room left.';
  return `The program stopped: ${message}`;
}

const SKIP_KINDS = [
  [/^Unsupported (version|method|file type)/, 'unsupported'],
  [/^File is password encrypted/, 'password encrypted'],
  [/doesn't exist$/, 'the file they continue is missing'],
  [/bad size$/, 'the file they continue has another size'],
];
const skipKind = (reason) => (SKIP_KINDS.find(([pattern]) => pattern.test(reason)) || [null, reason])[1];

const FAILED = new Set(['crc', 'cut', 'unopened']);

// A few sentences on a run of t or x, from what it printed about each member; the
// listing tells how many members a run that stopped early did not reach.
function describeMembers(command, run) {
  const count = (test) => run.members.filter(test).length;
  const ok = count((m) => m.verdict === 'ok');
  const failed = count((m) => FAILED.has(m.verdict));
  const skipped = count((m) => m.verdict === 'skipped');
  const total = Math.max(run.members.length, run.fatal ? page.members.length : 0);
  const unreached = total - run.members.length;
  const sentences = [];
  if (failed === 0 && skipped === 0 && unreached === 0) {
    const verb = command === 'x' ? 'extracted intact' : 'intact';
    if (total === 0 && !run.fatal) sentences.push('The archive holds no members.');
    else if (total === 1) sentences.push(`The one member ${command === 'x' ? 'was' : 'is'} ${verb}.`);
    else if (total > 1) sentences.push(`All ${total} members ${command === 'x' ? 'were' : 'are'} ${verb}.`);
  } else {
    if (failed > 0) sentences.push(`${failed} of ${plural(total, 'member')} failed their check.`);
    if (skipped > 0) {
      const kinds = [...new Set(run.members.filter((m) => m.verdict === 'skipped').map((m) => skipKind(m.reason)))];
      const subject = skipped === total ? plural(skipped, 'member') : failed > 0 ? String(skipped) : `${skipped} of ${plural(total, 'member')}`;
      sentences.push(`${subject} ${skipped === 1 ? 'was' : 'were'} skipped: ${kinds.join(', ')}.`);
    }
    if (ok > 0) sentences.push(`${ok} ${ok === 1 ? 'is' : 'are'} intact.`);
    if (unreached > 0) sentences.push(`${unreached} ${unreached === 1 ? 'was' : 'were'} not reached.`);
  }
  if (run.fatal) {
    const cut = run.members.find((m) => m.verdict === 'cut');
    sentences.push(`The run stopped${cut ? ` at ${nameText(cut.name)}` : ''}. ${describeFatal(run.fatal)}`);
  }
  return sentences.join(' ');
}

function reportStatus(report, run) {
  if (TEST_HOOK) {
    window.dededRuns[report.command] = {
      stdout: report.stdout,
      status: report.status,
      failure: report.failure,
      ticks: report.ticks,
      progress: report.progress,
      runMs: report.runMs,
      elapsedMs: report.elapsedMs,
    };
  }
  const seconds = `${(report.elapsedMs / 1000).toFixed(2)} s`;
  if (report.failure !== null && report.failure !== undefined) {
    const text = report.failure === 'stopped' ? 'Stopped before the end.' : `The run failed: ${report.failure}.`;
    setStatus(text, { failed: true, detail: `deded ${report.command} · ${seconds}` });
  } else {
    let text;
    if (report.command === 'l') {
      const listed = page.members.length;
      if (!run.fatal) text = listed === 0 ? 'The archive holds no members.' : `The archive holds ${plural(listed, 'member')}.`;
      else text = (listed > 0 ? `Listed ${plural(listed, 'member')}, then stopped. ` : '') + describeFatal(run.fatal);
    } else {
      text = describeMembers(report.command, run);
    }
    setStatus(text, { failed: report.status !== 0, detail: `deded ${report.command} · exit status ${report.status} · ${seconds}` });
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
    cell(row, member.modified, 'date');
    cell(row, member.crc, 'crc');
    cell(row, member.attributes);
    cell(row, member.type);
    cell(row, member.method, 'number');
  }
}

async function listArchive() {
  const report = await runCommand('l', $('listing-output'));
  const run = parseRun(report.stdout, report.status);
  page.members = report.failure ? [] : parseListing(report.stdout);
  page.notArchive = !report.failure && run.fatal !== null && page.members.length === 0 &&
    / is not an VEV archive$/.test(run.fatal);
  updateButtons();
  showMembers();
  reportStatus(report, run);
}

// The members that failed, named under the run's output.
function showFailures(run) {
  const failed = run.members.filter((m) => FAILED.has(m.verdict));
  $('run-failures').hidden = failed.length === 0;
  $('run-failures').textContent = failed.length === 0 ? '' :
    `Failed: ${failed.map((m) => nameText(m.name)).join(', ')}`;
}

async function runInPane(command) {
  releaseDownloads();
  $('run-pane').hidden = false;
  $('run-title').textContent = command === 't' ? 'Test' : 'Extract';
  $('run-failures').hidden = true;
  const report = await runCommand(command, $('run-output'));
  const run = parseRun(report.stdout, report.status);
  reportStatus(report, run);
  if (!report.failure) showFailures(run);
  if (command === 'x') offerDownloads(report, run);
}

function releaseDownloads() {
  for (const url of page.objectUrls) URL.revokeObjectURL(url);
  page.objectUrls = [];
  page.files = [];
  page.zips.clear();
  $('file-links').replaceChildren();
  $('zip-status').textContent = '';
  $('include-failed').checked = false;
  $('downloads').hidden = true;
}

function keepUrl(blob) {
  const url = URL.createObjectURL(blob);
  page.objectUrls.push(url);
  return url;
}

const baseName = (path) => path.subarray(path.lastIndexOf(0x2f) + 1);
const pathKey = (bytes) => String.fromCharCode(...bytes).replace(/ +$/, '');

const VERDICT_NOTES = {
  crc: 'failed its CRC check',
  cut: 'incomplete: the run stopped in this file',
};

// Each extracted file under its name, with the member's verdict. A file's bytes go
// into a Blob only when its link is followed.
function offerDownloads(report, run) {
  const verdicts = new Map();
  for (const member of run.members) verdicts.set(pathKey(member.name), member.verdict);
  page.files = (report.files || []).map((file) => ({ ...file, verdict: verdicts.get(pathKey(file.path)) || 'ok' }));
  if (TEST_HOOK) {
    window.dededRuns.x.files = page.files.map((f) => ({ path: Array.from(f.path), size: f.data.length, verdict: f.verdict }));
  }
  const list = $('file-links');
  for (const file of page.files) {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = '#';
    link.download = safeFileName(nameText(baseName(file.path)));
    link.textContent = nameText(file.path);
    const prepare = () => {
      if (link.href.endsWith('#')) link.href = keepUrl(new Blob([file.data], { type: 'application/octet-stream' }));
    };
    // Before the browser follows the link or offers its menu for it.
    link.addEventListener('click', prepare);
    link.addEventListener('contextmenu', prepare);
    item.append(link, ` (${plural(file.data.length, 'byte')})`);
    if (FAILED.has(file.verdict)) {
      item.className = 'failed';
      const note = document.createElement('strong');
      note.textContent = ` ✗ ${VERDICT_NOTES[file.verdict] || 'failed'}`;
      item.append(note);
    }
    list.append(item);
  }
  const failed = page.files.filter((f) => FAILED.has(f.verdict)).length;
  $('include-failed-label').hidden = failed === 0;
  $('include-failed-label').lastChild.textContent = ` with the ${plural(failed, 'failed file')}`;
  $('downloads').hidden = page.files.length === 0;
  updateZipButton();
}

const zipSelection = () =>
  page.files.filter((f) => $('include-failed').checked || !FAILED.has(f.verdict));

function updateZipButton() {
  const chosen = zipSelection().length;
  $('zip-button').textContent = chosen === page.files.length ? `Download all ${plural(chosen, 'file')} as .zip`
    : chosen === 0 ? 'No intact files for a .zip' : `Download the ${plural(chosen, 'intact file')} as .zip`;
  updateButtons();
}

// Builds the .zip on the first request (and again only when the choice of files
// changes), then hands it to the browser as a download.
async function downloadZip() {
  if (unavailable($('zip-button'))) return;
  const withFailed = $('include-failed').checked;
  const files = page.files;
  let url = page.zips.get(withFailed);
  if (!url) {
    page.zipping = true;
    updateButtons();
    const status = $('zip-status');
    try {
      const blob = await zipFiles(zipSelection(), (done, total) => {
        status.textContent = `Making the .zip … ${total ? Math.floor((100 * done) / total) : 100} %`;
      });
      if (page.files !== files) return;   // a new run has begun
      url = keepUrl(blob);
      page.zips.set(withFailed, url);
      status.textContent = `The .zip is ready (${plural(blob.size, 'byte')}).`;
    } catch (error) {
      status.textContent = `The .zip could not be made: ${error.message}`;
      return;
    } finally {
      page.zipping = false;
      updateButtons();
    }
  }
  const link = document.createElement('a');
  link.href = url;
  link.download = safeFileName(page.fileName.replace(/\.[^.]*$/, '') + '.zip');
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}

async function openArchive(file) {
  if (page.finishRun) stopRun();
  page.fileName = file.name || 'ARCHIVE.VEV';
  page.file = file;
  page.notArchive = false;
  page.archive = null;   // a run started before the read ends reads the file itself
  page.archive = await file.arrayBuffer();
  $('archive-name').textContent = `${page.fileName} (${plural(page.archive.byteLength, 'byte')})`;
  if (TEST_HOOK) window.dededRuns = {};
  releaseDownloads();
  $('run-pane').hidden = true;
  await listArchive();
}

function stopRun() {
  if (page.finishRun) page.finishRun({ status: null, failure: 'stopped', stdout: new Uint8Array(0), files: [] });
}

function onPress(id, action) {
  $(id).addEventListener('click', () => {
    if (!unavailable($(id))) action();
  });
}

$('file-input').addEventListener('change', (event) => {
  const file = event.target.files[0];
  // Choosing the same file again opens it again.
  event.target.value = '';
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
onPress('list-button', listArchive);
onPress('test-button', () => runInPane('t'));
onPress('extract-button', () => runInPane('x'));
$('stop-button').addEventListener('click', stopRun);
$('zip-button').addEventListener('click', downloadZip);
$('include-failed').addEventListener('change', updateZipButton);
for (const th of document.querySelectorAll('#members th')) {
  th.querySelector('button').addEventListener('click', () => {
    const key = th.dataset.key;
    page.sort = { key, ascending: page.sort.key === key ? !page.sort.ascending : true };
    showMembers();
  });
}
setStatus('Choose an archive.');
updateButtons();
startSpareWorker();
