// The page: opens the archive with the deded package (libvev in a worker), shows its
// members as a tree from the records, tests, extracts and salvages it. Every name is
// decoded once, with the one code page chosen for the whole archive. Archive text only
// ever reaches the page as text nodes, never as markup.
import { CODE_PAGES, decodeText, guessCodePage, open } from './deded/index.js';
import { dosText } from './dostext.js';
import { zipFiles } from './zip.js';

const $ = (id) => document.getElementById(id);
const TEST_HOOK = new URLSearchParams(location.search).has('test');
const SLASH = 0x2f;
const VIEW_LIMIT = 1 << 20;   // bytes of a member shown in the viewer

const page = {
  file: null,
  fileName: null,
  archive: null,
  entries: [],        // { member, found: 'walk' | 'salvage', verdict, reason }
  walkError: null,    // what ended the walk early
  damage: [],         // salvage's damage records
  notArchive: false,
  guess: 'cp437',
  codePage: null,     // null: the guess
  running: null,      // { stopped } while a test or extraction runs
  files: [],
  objectUrls: [],
  zips: new Map(),
  zipping: false,
  viewed: null,
  opening: 0,         // bumped by each open, so that a stale one gives up
};

// What the tests read, with ?test: the last result of each command.
if (TEST_HOOK) window.dededRuns = {};
const record = (command, value) => { if (TEST_HOOK) window.dededRuns[command] = value; };

const plural = (count, word, words = `${word}s`) => `${count} ${count === 1 ? word : words}`;
const codePage = () => page.codePage || page.guess;
const nameOf = (bytes) => decodeText(bytes, codePage());
const safeFileName = (text) => text.replace(/[\u0000-\u001f\u007f<>:"/\\|?*]/g, '_');

// A stored path that would land outside the folder it is extracted to: absolute, with
// a drive, or with a ".." component (either separator, as DOS wrote both).
function leavesFolder(bytes) {
  const path = String.fromCharCode(...bytes);
  if (path === '' || /^[/\\]/.test(path) || /^[A-Za-z]:/.test(path)) return true;
  return path.split(/[/\\]/).includes('..');
}

function setStatus(text, { failed = false, detail = '' } = {}) {
  $('status-text').textContent = text;
  $('status-detail').textContent = detail;
  $('status').classList.toggle('failed', failed);
}

const unavailable = (button) => button.disabled || button.getAttribute('aria-disabled') === 'true';

function updateButtons() {
  const usable = page.entries.length > 0;
  for (const id of ['test-button', 'extract-button']) {
    $(id).disabled = page.file === null;
    $(id).setAttribute('aria-disabled', String(page.running !== null || !usable));
  }
  $('stop-button').setAttribute('aria-disabled', String(page.running === null));
  $('zip-button').setAttribute('aria-disabled', String(page.zipping || zipSelection().length === 0));
  $('code-page').disabled = page.file === null;
}

// --- Verdicts ---

// A test's verdict as the page counts it. A member whose data runs past the end of
// the file is partial: what there is of it cannot be whole.
function verdictOf(entry, status) {
  if (status === 'ok') return 'intact';
  if (status === 'unsupported') return 'refused';
  const { dataOffset, packedSize } = entry.member;
  if (dataOffset + packedSize > page.archive.info.fileSize) return 'partial';
  return 'damaged';
}

const VERDICT_STATUS = { [-10]: 'crc_error', [-8]: 'unsupported' };
const statusOf = (error) => (error ? VERDICT_STATUS[error.status] || 'damaged' : 'ok');

const VERDICT_WORDS = {
  intact: 'intact',
  damaged: 'damaged',
  partial: 'partial: cut off by the end of the file',
  refused: 'refused',
};

// "5 members: 2 intact, 1 damaged, …" with every kind counted apart.
function countsSentence(command) {
  const counts = { intact: 0, damaged: 0, partial: 0, refused: 0, untested: 0 };
  for (const entry of page.entries) counts[entry.verdict || 'untested']++;
  const total = page.entries.length;
  const damagedArchive = page.walkError !== null || page.damage.length > 0;
  if (counts.intact === total && !damagedArchive)
    return total === 1 ? `The one member is ${command === 'x' ? 'extracted ' : ''}intact.`
      : `All ${total} members are ${command === 'x' ? 'extracted ' : ''}intact.`;
  const parts = ['intact', 'damaged', 'partial', 'refused', 'untested']
    .filter((kind) => counts[kind] > 0)
    .map((kind) => `${counts[kind]} ${kind === 'untested' ? 'not tested' : kind}`);
  let text = `${plural(total, 'member')}: ${parts.join(', ')}.`;
  if (damagedArchive) text += ` ${archiveDamageSentence()}`;
  return text;
}

function archiveDamageSentence() {
  const stretches = page.damage.filter((d) => d.kind !== 'truncated' || d.length > 0).length;
  const skipped = plural(stretches, 'damaged stretch', 'damaged stretches');
  if (!page.walkError) return `The archive is damaged: salvage skipped ${skipped}.`;
  return `The archive is damaged: its headers end early (${page.walkError.message}); salvage read on past it, skipping ${skipped}.`;
}

// --- Opening and listing ---

async function openArchive(file) {
  const opening = ++page.opening;
  if (page.running) page.running.stopped = true;
  page.running = null;
  await page.archive?.close().catch(() => {});
  Object.assign(page, { file, fileName: file.name || 'ARCHIVE.VEV', archive: null, entries: [], walkError: null,
    damage: [], notArchive: false, codePage: null, viewed: null });
  $('archive-name').textContent = `${page.fileName} (${plural(file.size, 'byte')})`;
  $('viewer').hidden = true;
  releaseDownloads();
  showDamage();
  setStatus(`Reading ${page.fileName} …`);
  updateButtons();
  const started = performance.now();
  let archive;
  try {
    archive = await open(file, { salvage: true });
  } catch (error) {
    if (opening !== page.opening) return;
    page.notArchive = true;
    finishListing(`This file cannot be read as an archive: ${error.message}.`, started, true);
    return;
  }
  if (opening !== page.opening) {
    archive.close();
    return;
  }
  page.archive = archive;
  try {
    for await (const member of archive.members()) page.entries.push({ member, found: 'walk', verdict: null });
  } catch (error) {
    page.walkError = error;
  }
  if (page.walkError) await salvage(archive, opening);
  if (opening !== page.opening) return;
  const names = page.entries.map((e) => e.member.nameBytes);
  page.guess = guessCodePage(...names);
  showCodePages();
  let text;
  if (page.entries.length === 0 && page.walkError) {
    page.notArchive = page.walkError.code === 'VEV_E_NOT_ARCHIVE';
    if (page.notArchive) page.damage = [];
    text = page.notArchive ? 'This is not a VEV archive.' : `The archive cannot be read: ${page.walkError.message}.`;
  } else if (page.walkError) {
    text = `${plural(page.entries.length, 'member')} found. ${archiveDamageSentence()}`;
  } else {
    text = page.entries.length === 0 ? 'The archive holds no members.' : `The archive holds ${plural(page.entries.length, 'member')}.`;
  }
  finishListing(text, started, page.walkError !== null);
}

// Salvage's members and damage: the members the walk gave are kept, the ones past
// where it stopped are added in the order of the file.
async function salvage(archive, opening) {
  const walked = new Set(page.entries.map((e) => e.member.headerOffset));
  try {
    for await (const step of archive.salvage()) {
      if (opening !== page.opening) return;
      if (step.type === 'damage') page.damage.push(step.damage);
      else if (!walked.has(step.member.headerOffset)) page.entries.push({ member: step.member, found: 'salvage', verdict: null });
    }
  } catch (error) {
    page.damage.push({ offset: 0, length: 0, kind: 'salvage', message: `salvage stopped: ${error.message}` });
  }
}

function finishListing(text, started, failed) {
  const elapsed = ((performance.now() - started) / 1000).toFixed(2);
  setStatus(text, { failed, detail: `listed in ${elapsed} s` });
  showTree();
  showDamage();
  showCounts();
  updateButtons();
  record('l', {
    status: $('status-text').textContent,
    codePage: codePage(),
    guess: page.guess,
    members: page.entries.map(entryReport),
    damage: page.damage,
    walkError: page.walkError?.code ?? null,
  });
}

const entryReport = (e) => ({
  name: nameOf(e.member.nameBytes),
  nameBytes: Array.from(e.member.nameBytes),
  originalSize: e.member.originalSize,
  crc32: e.member.crc32,
  found: e.found,
  verdict: e.verdict,
  reason: e.reason ?? null,
});

function showCodePages() {
  const select = $('code-page');
  select.replaceChildren(...CODE_PAGES.map((name) => {
    const option = document.createElement('option');
    option.value = name;
    option.textContent = name === page.guess ? `${name} (guessed)` : name;
    return option;
  }));
  select.value = codePage();
  $('code-page-guess').textContent = `Guessed from the names: ${page.guess}.`;
}

// --- The tree ---

// Folders from the names' bytes, so that the code page changes no folder.
function treeOf(entries) {
  const root = { folders: new Map(), entries: [] };
  for (const entry of entries) {
    const bytes = entry.member.nameBytes;
    let node = root;
    let from = 0;
    for (let at = bytes.indexOf(SLASH); at >= 0; at = bytes.indexOf(SLASH, from)) {
      const part = bytes.subarray(from, at);
      const key = Array.from(part).join(',');
      if (!node.folders.has(key)) node.folders.set(key, { bytes: part, folders: new Map(), entries: [] });
      node = node.folders.get(key);
      from = at + 1;
    }
    node.entries.push({ entry, leaf: bytes.subarray(from) });
  }
  return root;
}

function showTree() {
  const list = $('tree');
  list.replaceChildren(...treeItems(treeOf(page.entries)));
  $('tree-title').textContent = page.entries.length ? `Members (${page.entries.length})` : 'Members';
}

function treeItems(node) {
  const items = [];
  for (const folder of node.folders.values()) {
    const item = document.createElement('li');
    const details = document.createElement('details');
    details.open = true;
    const summary = document.createElement('summary');
    summary.className = 'folder';
    summary.textContent = `${nameOf(folder.bytes)}/`;
    summary.title = summary.textContent;
    const inner = document.createElement('ul');
    inner.append(...treeItems(folder));
    details.append(summary, inner);
    item.append(details);
    items.push(item);
  }
  for (const { entry, leaf } of node.entries) items.push(memberRow(entry, leaf));
  return items;
}

function span(className, text) {
  const element = document.createElement('span');
  element.className = className;
  element.textContent = text;
  return element;
}

function memberRow(entry, leaf) {
  const { member } = entry;
  const item = document.createElement('li');
  const row = document.createElement('button');
  row.type = 'button';
  row.className = 'member';
  row.dataset.index = String(page.entries.indexOf(entry));
  const full = nameOf(member.nameBytes);
  row.title = full;
  const ratio = member.originalSize ? (member.packedSize / member.originalSize).toFixed(3) : '—';
  const when = member.modified ? member.modified.toLocaleString('sv').slice(0, 16) : 'no date';
  row.append(
    span('name', nameOf(leaf)),
    span('size', String(member.originalSize)),
    span('extra packed', String(member.packedSize)),
    span('extra ratio', ratio),
    span('extra date', when),
    span('extra crc', member.crc32.toUpperCase()),
    span('extra method', `m${member.method}`),
    span(`verdict ${entry.verdict || ''}`, entry.verdict ? verdictLabel(entry) : entry.found === 'salvage' ? 'salvaged' : ''),
  );
  row.addEventListener('click', () => view(entry));
  item.append(row);
  return item;
}

function verdictLabel(entry) {
  const mark = entry.verdict === 'intact' ? '✓' : '✗';
  return `${mark} ${entry.verdict}`;
}

function showCounts() {
  const counts = $('counts');
  const tested = page.entries.filter((e) => e.verdict);
  counts.hidden = tested.length === 0;
  counts.replaceChildren(...['intact', 'damaged', 'partial', 'refused'].map((kind) => {
    const item = document.createElement('li');
    item.className = kind;
    item.textContent = `${tested.filter((e) => e.verdict === kind).length} ${kind}`;
    return item;
  }));
}

// --- The damage map ---

function showDamage() {
  const box = $('damage');
  box.hidden = page.damage.length === 0;
  const map = $('damage-map');
  const list = $('damage-list');
  map.replaceChildren();
  list.replaceChildren();
  if (page.damage.length === 0) return;
  const size = Math.max(page.archive?.info.fileSize ?? page.file.size, 1);
  for (const entry of page.entries) {
    const bar = document.createElement('span');
    bar.className = `piece member ${entry.found}`;
    const end = entry.member.dataOffset + entry.member.packedSize;
    placePiece(bar, entry.member.headerOffset, Math.min(end, size) - entry.member.headerOffset, size);
    bar.title = nameOf(entry.member.nameBytes);
    map.append(bar);
  }
  for (const damage of page.damage) {
    const bar = document.createElement('span');
    bar.className = 'piece damaged';
    placePiece(bar, damage.offset, damage.length, size);
    map.append(bar);
    const item = document.createElement('li');
    item.textContent = `${damage.kind} at byte ${damage.offset}, ${plural(damage.length, 'byte')}: ${damage.message}`;
    list.append(item);
  }
  map.setAttribute('aria-label', `The file's ${plural(size, 'byte')}: members, and ${plural(page.damage.length, 'damaged stretch', 'damaged stretches')}`);
}

function placePiece(bar, offset, length, size) {
  bar.style.left = `${(100 * offset) / size}%`;
  bar.style.width = `max(2px, ${(100 * Math.max(length, 0)) / size}%)`;
}

// --- The viewer ---

async function view(entry) {
  page.viewed = entry;
  const { member } = entry;
  $('viewer').hidden = false;
  $('viewer-title').textContent = nameOf(member.nameBytes);
  const facts = [`${plural(member.originalSize, 'byte')}`, `method ${member.method}`, `CRC-32 ${member.crc32.toUpperCase()}`];
  if (member.comment.length) facts.push(`comment: ${decodeText(member.commentBytes, codePage())}`);
  $('viewer-facts').textContent = facts.join(' · ');
  const text = $('viewer-text');
  text.textContent = '';
  text.hidden = !member.text;
  if (!member.text) return;
  const bytes = await readSome(member, VIEW_LIMIT);
  if (page.viewed !== entry) return;
  const shown = dosText(bytes.data, codePage());
  text.textContent = shown.lines.join('\n');
  const notes = [`shown in ${codePage()}`, `line ends ${shown.lineEnds}`];
  if (shown.end !== null) notes.push(`the text ends at a Ctrl-Z at byte ${shown.end}; ${plural(shown.after, 'byte')} after it not shown`);
  if (bytes.data.length < member.originalSize && !bytes.error) notes.push(`the first ${plural(bytes.data.length, 'byte')}`);
  if (bytes.error) notes.push(`reading stopped: ${bytes.error.message}`);
  $('viewer-facts').textContent = `${facts.join(' · ')} · ${notes.join(' · ')}`;
  record('view', { name: $('viewer-title').textContent, text: text.textContent, facts: $('viewer-facts').textContent });
}

// Up to limit bytes of the member; an error keeps what came before it. The bytes go
// straight into one buffer of the recorded size, so that a file is held once.
async function readSome(member, limit = Infinity) {
  let data = new Uint8Array(Math.min(limit, member.originalSize));
  let length = 0;
  let error = null;
  const reader = member.stream().getReader();
  try {
    while (length < limit) {
      const { value, done } = await reader.read();
      if (done) break;
      const room = Math.min(value.length, limit - length);
      if (length + room > data.length) {
        const grown = new Uint8Array(Math.min(limit, 2 * (length + room)));
        grown.set(data.subarray(0, length));
        data = grown;
      }
      data.set(value.subarray(0, room), length);
      length += room;
    }
  } catch (failure) {
    error = failure;
  } finally {
    reader.cancel().catch(() => {});
  }
  return { data: data.subarray(0, length), error };
}

// --- Test and extract ---

async function runCommand(command) {
  if (page.running || !page.archive) return;
  const run = { stopped: false };
  page.running = run;
  releaseDownloads();
  updateButtons();
  const started = performance.now();
  const verb = command === 't' ? 'Testing' : 'Extracting';
  setStatus(`${verb} ${page.fileName} …`);
  for (const entry of page.entries) {
    entry.verdict = null;
    entry.reason = null;
  }
  try {
    if (command === 't') await testAll(run);
    else await extractAll(run);
  } catch (error) {
    if (!run.stopped) setStatus(`The run failed: ${error.message}.`, { failed: true });
  }
  if (page.running !== run) return;
  page.running = null;
  const seconds = ((performance.now() - started) / 1000).toFixed(2);
  if (!run.stopped) {
    const bad = page.entries.some((e) => e.verdict !== 'intact') || page.walkError !== null;
    setStatus(countsSentence(command), { failed: bad, detail: `${command === 't' ? 'test' : 'extraction'} · ${seconds} s` });
  }
  showTree();
  showCounts();
  if (command === 'x') offerDownloads();
  updateButtons();
  record(command, {
    status: $('status-text').textContent,
    elapsedMs: performance.now() - started,
    stopped: run.stopped,
    members: page.entries.map(entryReport),
    files: page.files.map((f) => ({ path: Array.from(f.path), size: f.data.length, verdict: f.verdict })),
  });
}

async function testAll(run) {
  const walked = page.entries.filter((e) => e.found === 'walk');
  const report = await page.archive.test();
  if (run.stopped) return;
  report.results.forEach((result, i) => {
    if (!walked[i]) return;
    walked[i].verdict = verdictOf(walked[i], result.status);
    walked[i].reason = result.error?.message ?? null;
  });
  // What salvage found past the walk's end is read here, one member at a time.
  for (const entry of page.entries) {
    if (run.stopped) return;
    if (entry.verdict) continue;
    if (!entry.member.supported) {
      entry.verdict = 'refused';
      entry.reason = 'not supported';
      continue;
    }
    const { error } = await readSome(entry.member);
    entry.verdict = verdictOf(entry, statusOf(error));
    entry.reason = error?.message ?? null;
  }
}

async function extractAll(run) {
  const files = [];
  for (const entry of page.entries) {
    if (run.stopped) return;
    const { member } = entry;
    if (leavesFolder(member.nameBytes)) {
      entry.verdict = 'refused';
      entry.reason = 'its path leaves the folder';
      continue;
    }
    if (!member.supported) {
      entry.verdict = 'refused';
      entry.reason = 'not supported';
      continue;
    }
    if (member.fileType === 3 || member.nameBytes[member.nameBytes.length - 1] === SLASH) {
      entry.verdict = 'intact';
      continue;
    }
    const { data, error } = await readSome(member);
    entry.verdict = verdictOf(entry, statusOf(error));
    entry.reason = error?.message ?? null;
    files.push({ path: member.nameBytes, data, mtime: member.modified?.getTime() ?? 0, verdict: entry.verdict });
  }
  page.files = files;
}

function stopRun() {
  const run = page.running;
  if (!run) return;
  run.stopped = true;
  page.running = null;
  setStatus('Stopped before the end.', { failed: true });
  // The worker may be deep in one member: it goes, and the archive is opened afresh.
  const file = page.file;
  page.archive?.close().catch(() => {});
  page.archive = null;
  openArchive(file).then(() => setStatus('Stopped before the end; the archive is listed again.', { failed: true }));
}

// --- Downloads ---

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

const baseName = (path) => path.subarray(path.lastIndexOf(SLASH) + 1);

function downloadLink(bytes, name) {
  const link = document.createElement('a');
  link.href = '#';
  link.download = safeFileName(nameOf(baseName(name)));
  // A file's bytes go into a Blob only when its link is followed.
  const prepare = () => {
    if (link.href.endsWith('#')) link.href = keepUrl(new Blob([bytes], { type: 'application/octet-stream' }));
  };
  link.addEventListener('click', prepare);
  link.addEventListener('contextmenu', prepare);
  return link;
}

function offerDownloads() {
  const list = $('file-links');
  for (const file of page.files) {
    const item = document.createElement('li');
    const link = downloadLink(file.data, file.path);
    link.textContent = nameOf(file.path);
    item.append(link, ` (${plural(file.data.length, 'byte')})`);
    if (file.verdict !== 'intact') {
      item.className = 'failed';
      const note = document.createElement('strong');
      note.textContent = ` ✗ ${VERDICT_WORDS[file.verdict]}`;
      item.append(note);
    }
    list.append(item);
  }
  const failed = page.files.filter((f) => f.verdict !== 'intact').length;
  $('include-failed-label').hidden = failed === 0;
  $('include-failed-label').lastChild.textContent = ` with the ${plural(failed, 'damaged file')}`;
  $('downloads').hidden = page.files.length === 0;
  updateZipButton();
}

const zipSelection = () => page.files.filter((f) => $('include-failed').checked || f.verdict === 'intact');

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
      if (page.files !== files) return;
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

async function downloadViewed() {
  const entry = page.viewed;
  if (!entry) return;
  const { data } = await readSome(entry.member);
  const link = downloadLink(data, entry.member.nameBytes);
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}

// --- Code page ---

// Every name on the page is redrawn from its bytes in the new page.
function changeCodePage() {
  page.codePage = $('code-page').value;
  showTree();
  showDamage();
  if (page.files.length) {
    $('file-links').replaceChildren();
    offerDownloads();
  }
  if (page.viewed) view(page.viewed);
  record('l', { ...(window.dededRuns?.l || {}), codePage: codePage(), members: page.entries.map(entryReport) });
}

// --- Wiring ---

function onPress(id, action) {
  $(id).addEventListener('click', () => {
    if (!unavailable($(id))) action();
  });
}

$('file-input').addEventListener('change', (event) => {
  const file = event.target.files[0];
  event.target.value = '';   // choosing the same file again opens it again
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
onPress('test-button', () => runCommand('t'));
onPress('extract-button', () => runCommand('x'));
$('stop-button').addEventListener('click', stopRun);
$('zip-button').addEventListener('click', downloadZip);
$('include-failed').addEventListener('change', updateZipButton);
$('code-page').addEventListener('change', changeCodePage);
$('viewer-download').addEventListener('click', downloadViewed);
setStatus('Choose an archive.');
updateButtons();
