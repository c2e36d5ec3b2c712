// The program's stdout as a terminal shows it, and the member table read from the
// listing. Both work on bytes: the program prints bytes, not lines.

const NEWLINE = 0x0a;
const CARRIAGE_RETURN = 0x0d;
const BACKSPACE = 0x08;
const TAB = 0x09;
const SPACE = 0x20;

// A screen of byte cells: a backspace moves the cursor left and the next byte
// overwrites the cell there, as on a terminal.
export class Screen {
  constructor() {
    this.lines = [[]];
    this.row = 0;
    this.col = 0;
  }

  write(bytes) {
    for (const byte of bytes) {
      const line = this.lines[this.row];
      if (byte === NEWLINE) {
        this.row++;
        this.col = 0;
        if (this.row === this.lines.length) this.lines.push([]);
      } else if (byte === CARRIAGE_RETURN) {
        this.col = 0;
      } else if (byte === BACKSPACE) {
        if (this.col > 0) this.col--;
      } else if (byte === TAB) {
        const stop = (Math.floor(this.col / 8) + 1) * 8;
        while (line.length < stop) line.push(SPACE);
        this.col = stop;
      } else {
        while (line.length < this.col) line.push(SPACE);
        line[this.col++] = byte;
      }
    }
  }

  byteLines() {
    const lines = this.lines.map((line) => Uint8Array.from(line));
    if (lines.length > 1 && lines[lines.length - 1].length === 0) lines.pop();
    return lines;
  }

  text() {
    return this.byteLines().map(lineText).join('\n');
  }
}

// Code page 437, the DOS console's characters for the bytes 0x80 to 0xFF.
const CP437_HIGH = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' +
  '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

const utf8 = new TextDecoder('utf-8');

// The length of the valid UTF-8 sequence at bytes[i], or 0 when none starts there.
function utf8Length(bytes, i) {
  const lead = bytes[i];
  if (lead < 0x80) return 1;
  let length;
  let min;
  if (lead >= 0xc2 && lead <= 0xdf) [length, min] = [2, 0x80];
  else if (lead >= 0xe0 && lead <= 0xef) [length, min] = [3, 0x800];
  else if (lead >= 0xf0 && lead <= 0xf4) [length, min] = [4, 0x10000];
  else return 0;
  if (i + length > bytes.length) return 0;
  let code = lead & (0x7f >> length);
  for (let k = 1; k < length; k++) {
    if ((bytes[i + k] & 0xc0) !== 0x80) return 0;
    code = (code << 6) | (bytes[i + k] & 0x3f);
  }
  return code >= min && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? length : 0;
}

function isUtf8(bytes) {
  for (let i = 0; i < bytes.length;) {
    const length = utf8Length(bytes, i);
    if (length === 0) return false;
    i += length;
  }
  return true;
}

const cp437 = (byte) => (byte < 0x80 ? String.fromCharCode(byte) : CP437_HIGH[byte - 0x80]);

// A name as a person reads it: its bytes as UTF-8 where they are valid UTF-8, else
// every byte as code page 437, the way a DOS console shows it.
export function nameText(bytes) {
  return isUtf8(bytes) ? utf8.decode(bytes) : Array.from(bytes, cp437).join('');
}

// Characters that a browser does not take in a downloaded file's name.
export function safeFileName(text) {
  return text.replace(/[\u0000-\u001f\u007f<>:"/\\|?*]/g, '_');
}

// Bytes of one screen line as pieces of text: { text } for a run of valid UTF-8
// without control bytes, { text, byte } for one byte that is shown by a symbol:
// a control byte as its control picture, a byte outside UTF-8 as code page 437
// reads it. The bytes can be had back from the pieces, whatever they were.
export function lineSegments(bytes) {
  const segments = [];
  let runStart = 0;
  const endRun = (at) => {
    if (at > runStart) segments.push({ text: utf8.decode(bytes.subarray(runStart, at)) });
  };
  for (let i = 0; i < bytes.length;) {
    const byte = bytes[i];
    const length = byte < 0x20 || byte === 0x7f ? 0 : utf8Length(bytes, i);
    if (length > 0) {
      i += length;
      continue;
    }
    endRun(i);
    const text = byte < 0x20 ? String.fromCharCode(0x2400 + byte) : byte === 0x7f ? '\u2421' : cp437(byte);
    segments.push({ text, byte });
    runStart = ++i;
  }
  endRun(bytes.length);
  return segments;
}

export function lineText(bytes) {
  return lineSegments(bytes).map((segment) => segment.text).join('');
}

export function renderTerminal(bytes) {
  const screen = new Screen();
  screen.write(bytes);
  return screen.text();
}

// The member columns of a listing line after the 12-column name and its space.
const MEMBER_COLUMNS = new RegExp(
  '^ *(\\d+) +(\\d+) (\\d+\\.\\d{3}) (\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) ([0-9A-F]{8}) ' +
  '(.{4})(.)(.)(.)(\\d+)(.)(.)(.)$');
const NAME_WIDTH = 12;
const HEADING = 'Filename       Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX';
const FOOTER_RULE = '------------ ---------- ---------- ----- -----------------';
const TYPE_NAMES = { B: 'binary', T: 'text' };

// Bytes as a string of byte codes, for matching with regular expressions.
function latin1(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 4096) text += String.fromCharCode(...bytes.subarray(i, i + 4096));
  return text;
}

// Members from the bytes of `deded l`. A name longer than the column stands on a
// line of its own and the numbers follow on the next line, after 13 spaces.
export function parseListing(stdout) {
  const screen = new Screen();
  screen.write(stdout);
  const lines = screen.byteLines();
  const start = lines.findIndex((line) => latin1(line) === HEADING);
  if (start < 0) return [];
  const members = [];
  let longName = null;
  for (let i = start + 2; i < lines.length; i++) {
    const line = lines[i];
    if (latin1(line) === FOOTER_RULE) break;
    const columns = line.length > NAME_WIDTH ? MEMBER_COLUMNS.exec(latin1(line.subarray(NAME_WIDTH + 1))) : null;
    if (!columns) {
      longName = line;
      continue;
    }
    let nameBytes = line.subarray(0, NAME_WIDTH);
    if (longName !== null && nameBytes.every((b) => b === SPACE)) nameBytes = longName;
    longName = null;
    let end = nameBytes.length;
    while (end > 0 && nameBytes[end - 1] === SPACE) end--;
    const [, original, compressed, ratio, modified, crc, attributes, , type, inFolder, method, encrypted, , continued] =
      columns;
    const year = Number(modified.slice(0, 2));
    members.push({
      name: nameText(nameBytes.subarray(0, end)),
      original: Number(original),
      compressed: Number(compressed),
      ratio: Number(ratio),
      modified,
      modifiedKey: (year >= 80 ? '19' : '20') + modified,
      crc,
      attributes: attributes.trim(),
      type: TYPE_NAMES[type] || type,
      inFolder: inFolder === '+',
      method: Number(method),
      flags: [encrypted.trim() ? 'encrypted' : '', continued.trim() ? 'continued' : ''].filter(Boolean).join(', '),
    });
  }
  return members;
}

// What a run of `deded t` or `deded x` says about each member, read from its bytes:
// { members: [{ name, verdict, reason }], fatal }. name is the bytes printed
// for the member (its output path for x), verdict one of ok, crc (failed its check),
// cut (the run ended inside it), skipped and unopened. fatal is the message that
// ended the run (the last line, when the exit status tells of one that is not the
// count of errors).
const MEMBER_LINE = /^(Testing    |Extracting )([\s\S]*?) *(  Binary file!)?  ((?:\([|/\-\\]\)\x08\x08\x08)*)(CRC OK|CRC error!)?$/;
const SKIPPED_LINE = /^(Unsupported version: \d+, |File is password encrypted, |Unsupported method: \d+, |Unsupported file type: \d+, |[\s\S]* doesn't exist, |[\s\S]* bad size, )Skipped ([\s\S]*)$/;
const CANT_OPEN_LINE = /^Can't open ([\s\S]*)$/;
const ERRORS_LINE = /^Found +\d+ error\(s\)!$/;

export function parseRun(stdout, status) {
  const lines = [];
  let start = 0;
  for (let i = 0; i <= stdout.length; i++) {
    if (i === stdout.length || stdout[i] === NEWLINE) {
      if (i > start || i < stdout.length) lines.push(stdout.subarray(start, i));
      start = i + 1;
    }
  }
  const members = [];
  let fatal = null;
  const last = lines.length - 1;
  lines.forEach((line, index) => {
    const text = latin1(line);
    const bytesOf = (part) => Uint8Array.from(part, (c) => c.charCodeAt(0));
    let match;
    if ((match = MEMBER_LINE.exec(text))) {
      const verdict = match[5] === 'CRC OK' ? 'ok' : match[5] ? 'crc' : 'cut';
      members.push({ name: bytesOf(match[2]), verdict, reason: verdict === 'crc' ? 'CRC error' : '' });
    } else if ((match = SKIPPED_LINE.exec(text))) {
      members.push({ name: bytesOf(match[2]), verdict: 'skipped', reason: match[1].replace(/, $/, '').trim() });
    } else if (index === last && status !== 0 && !ERRORS_LINE.test(text)) {
      fatal = text;
    } else if ((match = CANT_OPEN_LINE.exec(text))) {
      members.push({ name: bytesOf(match[1]), verdict: 'unopened', reason: "can't be written here" });
    }
  });
  return { members, fatal };
}
