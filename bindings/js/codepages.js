// Names and comments as stored are bytes in the code page of the system that made the
// archive; each table gives the characters of bytes 0x80 to 0xFF (ASCII below).
const HIGH_HALVES = {
  cp437: 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ',
  cp850: 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜø£Ø×ƒáíóúñÑªº¿®¬½¼¡«»░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐└┴┬├─┼ãÃ╚╔╩╦╠═╬¤ðÐÊËÈıÍÎÏ┘┌█▄¦Ì▀ÓßÔÒõÕµþÞÚÛÙýÝ¯´­±‗¾¶§÷¸°¨·¹³²■ ',
  cp852: 'ÇüéâäůćçłëŐőîŹÄĆÉĹĺôöĽľŚśÖÜŤťŁ×čáíóúĄąŽžĘę¬źČş«»░▒▓│┤ÁÂĚŞ╣║╗╝Żż┐└┴┬├─┼Ăă╚╔╩╦╠═╬¤đĐĎËďŇÍÎě┘┌█▄ŢŮ▀ÓßÔŃńňŠšŔÚŕŰýÝţ´­˝˛ˇ˘§÷¸°¨˙űŘř■ ',
  cp866: 'АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмноп░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀рстуфхцчшщъыьэюяЁёЄєЇїЎў°∙·√№¤■ ',
  cp1252: '€�‚ƒ„…†‡ˆ‰Š‹Œ�Ž��‘’“”•–—˜™š›œ�žŸ ¡¢£¤¥¦§¨©ª«¬­®¯°±²³´µ¶·¸¹º»¼½¾¿ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ',
};

const utf8 = new TextDecoder('utf-8', { fatal: true });
const utf8Lenient = new TextDecoder('utf-8');

export const CODE_PAGES = [...Object.keys(HIGH_HALVES), 'latin1', 'utf-8'];

function isUtf8(bytes) {
  try {
    utf8.decode(bytes);
    return true;
  } catch {
    return false;
  }
}

export function checkCodePage(codePage) {
  if (codePage !== undefined && !CODE_PAGES.includes(codePage))
    throw new RangeError(`unknown code page ${codePage}: one of ${CODE_PAGES.join(', ')}`);
  return codePage;
}

// The page given, else UTF-8 when every text is valid UTF-8, else the DOS default.
export function chooseCodePage(codePage, ...texts) {
  if (codePage !== undefined) return codePage;
  return texts.every(isUtf8) ? 'utf-8' : 'cp437';
}

// One page for many texts, such as every name of an archive, so that all read alike.
export const guessCodePage = (...texts) => chooseCodePage(undefined, ...texts);

export function decodeText(bytes, codePage) {
  if (codePage === 'utf-8') return utf8Lenient.decode(bytes);
  const high = HIGH_HALVES[codePage];
  let text = '';
  for (const byte of bytes) text += byte < 0x80 || !high ? String.fromCharCode(byte) : high[byte - 0x80];
  return text;
}
