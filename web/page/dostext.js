// A text member as the system that wrote it showed it: CR LF and lone CR or LF end
// lines, a Ctrl-Z ends the text (DOS editors left their leftovers after it), and under
// a DOS code page the other control bytes are the glyphs a DOS screen drew for them.
import { decodeText } from './deded/index.js';

const DOS_PAGES = new Set(['cp437', 'cp850', 'cp852', 'cp866']);
// Bytes 0x00 to 0x1F, then 0x7F, as the DOS screen font draws them.
const LOW_GLYPHS = ' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼';
const DEL_GLYPH = '⌂';
const CTRL_Z = 0x1a;

// { lines, lineEnds: 'CR LF' | 'LF' | 'CR' | 'mixed' | 'none', end, after }: end is
// the Ctrl-Z's offset or null, after the bytes behind it.
export function dosText(bytes, codePage) {
  const stop = bytes.indexOf(CTRL_Z);
  const text = stop < 0 ? bytes : bytes.subarray(0, stop);
  const ends = new Set();
  const lines = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const byte = text[i];
    if (byte !== 0x0a && byte !== 0x0d) continue;
    const crlf = byte === 0x0d && text[i + 1] === 0x0a;
    ends.add(crlf ? 'CR LF' : byte === 0x0d ? 'CR' : 'LF');
    lines.push(lineText(text.subarray(start, i), codePage));
    if (crlf) i++;
    start = i + 1;
  }
  if (start < text.length || lines.length === 0) lines.push(lineText(text.subarray(start), codePage));
  return {
    lines,
    lineEnds: ends.size === 0 ? 'none' : ends.size === 1 ? [...ends][0] : 'mixed',
    end: stop < 0 ? null : stop,
    after: stop < 0 ? 0 : bytes.length - stop - 1,
  };
}

function lineText(bytes, codePage) {
  if (!DOS_PAGES.has(codePage)) return decodeText(bytes, codePage);
  let text = '';
  let from = 0;
  for (let i = 0; i <= bytes.length; i++) {
    const byte = bytes[i];
    if (i < bytes.length && byte >= 0x20 && byte !== 0x7f) continue;
    text += decodeText(bytes.subarray(from, i), codePage);
    if (i < bytes.length) text += byte === 0x7f ? DEL_GLYPH : byte === 0x09 ? '\t' : LOW_GLYPHS[byte];
    from = i + 1;
  }
  return text;
}
