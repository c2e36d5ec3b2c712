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

const decoder = new TextDecoder('utf-8');

// Bytes of one screen line as text: UTF-8, with the remaining control bytes shown
// as their visible symbols so that nothing in a name can hide.
export function lineText(bytes) {
  return decoder.decode(bytes).replace(/[\u0000-\u001f\u007f]/g,
    (c) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0)));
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

const ascii = (bytes) => String.fromCharCode(...bytes);

// Members from the bytes of `deded l`. A name longer than the column stands on a
// line of its own and the numbers follow on the next line, after 13 spaces.
export function parseListing(stdout) {
  const screen = new Screen();
  screen.write(stdout);
  const lines = screen.byteLines();
  const start = lines.findIndex((line) => ascii(line) === HEADING);
  if (start < 0) return [];
  const members = [];
  let longName = null;
  for (let i = start + 2; i < lines.length; i++) {
    const line = lines[i];
    if (ascii(line) === FOOTER_RULE) break;
    const columns = line.length > NAME_WIDTH ? MEMBER_COLUMNS.exec(ascii(line.subarray(NAME_WIDTH + 1))) : null;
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
      name: lineText(nameBytes.subarray(0, end)),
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
