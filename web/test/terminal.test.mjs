// The terminal rendering of the program's bytes and the member table read from them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { lineSegments, nameText, parseListing, parseRun, renderTerminal } from '../page/terminal.js';

const bytes = (text) => Uint8Array.from(Buffer.from(text, 'latin1'));

describe('renderTerminal', () => {
  const cases = [
    ['a verdict overwrites the spinner', 'Testing x (|)\b\b\b(/)\b\b\bCRC OK\n', 'Testing x CRC OK'],
    ['a short verdict leaves the rest of the spinner', 'a (|)\b\b\bX\n', 'a X|)'],
    ['a backspace stops at the first column', '\b\b\bab\n', 'ab'],
    ['a carriage return goes back to the first column', 'abc\rX\n', 'Xbc'],
    ['a tab moves to the next multiple of eight', 'ab\tc\n', 'ab      c'],
    ['the last line need not end', 'one\ntwo', 'one\ntwo'],
    ['empty lines stay', 'a\n\nb\n', 'a\n\nb'],
    ['other control bytes are shown as their symbols', 'bell\x07 esc\x1b[31m del\x7f\n', 'bell\u2407 esc\u241b[31m del\u2421'],
  ];
  for (const [what, input, expected] of cases) {
    test(what, () => assert.equal(renderTerminal(bytes(input)), expected));
  }

  test('names are UTF-8, one byte per cell', () => {
    assert.equal(renderTerminal(Uint8Array.from(Buffer.from('caf\u00e9 (|)\b\b\bOK\n'))), 'caf\u00e9 OK)');
  });
});

const HEAD = 'Processing archive: A.VEV\n' +
  'Filename       Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n' +
  '------------ ---------- ---------- ----- ----------------- -------- -----------\n';
const FOOT = '------------ ---------- ---------- ----- -----------------\n' +
  '     2 files       1234        567 0.459 01-02-03 04:05:06\n';

describe('parseListing', () => {
  test('reads every column of a member line', () => {
    const members = parseListing(bytes(HEAD +
      'notes.txt         10892        543 0.050 24-12-22 19:33:02 967EF58D A--W T+1   \n' + FOOT));
    assert.deepEqual(members, [{
      name: 'notes.txt', original: 10892, compressed: 543, ratio: 0.05, modified: '24-12-22 19:33:02',
      modifiedKey: '2024-12-22 19:33:02', crc: '967EF58D', attributes: 'A--W', type: 'text', inFolder: true,
      method: 1, flags: '',
    }]);
  });

  test('takes a long name from its own line, keeps inner spaces and flags', () => {
    const members = parseListing(bytes(HEAD +
      'a name longer than twelve\n' +
      '                   1111        109 0.098 85-01-01 00:00:00 DA46662E     *B 2GVX\n' +
      'twelve chars        300        300 1.000 01-02-03 04:05:06 66105445 A--R D 9   \n' + FOOT));
    assert.deepEqual(members.map((m) => [m.name, m.modifiedKey, m.attributes, m.type, m.inFolder, m.method, m.flags]), [
      ['a name longer than twelve', '1985-01-01 00:00:00', '', 'binary', false, 2, 'encrypted, continued'],
      ['twelve chars', '2001-02-03 04:05:06', 'A--R', 'D', false, 9, ''],
    ]);
  });

  test('a listing cut short by a fatal error gives the members before it', () => {
    const members = parseListing(bytes(HEAD +
      'first.txt          1701        133 0.078 01-02-03 04:05:06 4ED53885 A--W T 1   \n' +
      '\nCan\'t read file or unexpected end of file\n'));
    assert.deepEqual(members.map((m) => m.name), ['first.txt']);
  });

  test('output without a heading has no members', () => {
    assert.deepEqual(parseListing(bytes('DEDED 1.0\n\nCan\'t open X.vev\n')), []);
  });
});

describe('names and bytes as text', () => {
  const cases = [
    ['UTF-8 as UTF-8', 'caf\xc3\xa9/\xe2\x82\xac.txt', 'café/€.txt'],
    ['Latin-1 as code page 437', 'caf\xe9.txt', 'cafΘ.txt'],
    ['one byte outside UTF-8 makes the whole name code page 437', '\xc3\xa9 \xe9', '├⌐ Θ'],
    ['overlong and surrogate forms are not UTF-8', '\xc0\xaf \xed\xa0\x80', '└» φáÇ'],
    ['plain ASCII stays', 'READ.ME', 'READ.ME'],
  ];
  for (const [what, input, expected] of cases) test(what, () => assert.equal(nameText(bytes(input)), expected));

  test('terminal pieces give back every byte: controls and bytes outside UTF-8 as symbols', () => {
    const line = bytes('a\xe9\x01\xc3\xa9\xe2\x82\x7f');
    const segments = lineSegments(line);
    assert.deepEqual(segments, [{ text: 'a' }, { text: 'Θ', byte: 0xe9 }, { text: '\u2401', byte: 1 }, { text: 'é' },
      { text: 'Γ', byte: 0xe2 }, { text: 'é', byte: 0x82 }, { text: '\u2421', byte: 0x7f }]);
    const back = segments.flatMap((s) => (s.byte !== undefined ? [s.byte] : [...Buffer.from(s.text)]));
    assert.deepEqual(back, [...line]);
  });
});

describe('parseRun', () => {
  const run = (text, status) => parseRun(bytes(text), status).members.map((m) => [Buffer.from(m.name).toString('latin1'), m.verdict, m.reason]);
  const TICK = '(|)\b\b\b';
  test('verdicts, refusals and names with spaces of their own', () => {
    assert.deepEqual(run('DEDED 1.0\nProcessing archive: A.VEV\n' +
      `Extracting two  spaces.txt            ${TICK}CRC OK\n` +
      `Extracting BIN.DAT                    Binary file!  ${TICK}CRC error!\n` +
      'Unsupported method: 7, Skipped new.bin\n' +
      'x/y.txt                   doesn\'t exist, Skipped x/y.txt\n' +
      'Can\'t open /abs.txt\n    2 file(s)\n\nFound     4 error(s)!\n', 1), [
      ['two  spaces.txt', 'ok', ''],
      ['BIN.DAT', 'crc', 'CRC error'],
      ['new.bin', 'skipped', 'Unsupported method: 7'],
      ['x/y.txt', 'skipped', 'x/y.txt                   doesn\'t exist'],
      ['/abs.txt', 'unopened', "can't be written here"],
    ]);
  });

  test('a fatal message ends the run, and the member it broke is cut', () => {
    const parsed = parseRun(bytes(`Testing    a.txt                      ${TICK}${TICK}\nBad Huffman code\n`), 1);
    assert.deepEqual(parsed.members.map((m) => m.verdict), ['cut']);
    assert.equal(parsed.fatal, 'Bad Huffman code');
    // The archive that cannot be opened is no member.
    assert.deepEqual(parseRun(bytes('DEDED 1.0\n\nCan\'t open X.VEV\n'), 1), { members: [], fatal: 'Can\'t open X.VEV' });
    assert.equal(parseRun(bytes('    0 file(s)\n\nFound     1 error(s)!\n'), 1).fatal, null);
  });
});
