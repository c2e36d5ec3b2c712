// The terminal rendering of the program's bytes and the member table read from them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { parseListing, renderTerminal } from '../page/terminal.js';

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
      name: 'notes.txt', nameBytes: bytes('notes.txt'), original: 10892, compressed: 543, ratio: 0.05, modified: '24-12-22 19:33:02',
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
