"""Stored names and times made readable: code pages and DOS dates."""
from __future__ import annotations

import codecs
import datetime
from typing import Optional

# Archives made on DOS carry names in its code page; newer ones may hold UTF-8.
DEFAULT_CODEPAGE = "cp437"


def check_codepage(codepage: Optional[str]) -> Optional[str]:
    """The codec's own name, so that Member.codepage reads the same however it was spelt."""
    if codepage is None:
        return None
    return codecs.lookup(codepage).name


def _is_utf8(data: bytes) -> bool:
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def choose_codepage(codepage: Optional[str], *texts: bytes) -> str:
    """The page given, else utf-8 when every text is valid UTF-8, else the DOS default."""
    if codepage is not None:
        return codepage
    return "utf-8" if all(_is_utf8(t) for t in texts) else DEFAULT_CODEPAGE


def decode(data: bytes, codepage: str) -> str:
    return data.decode(codepage, "replace")


def dos_datetime(dos_time: int) -> Optional[datetime.datetime]:
    """Date in the high 16 bits, time in the low; None for a moment that does not exist."""
    date, time = dos_time >> 16, dos_time & 0xFFFF
    try:
        return datetime.datetime(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
                                 time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2)
    except ValueError:
        return None
