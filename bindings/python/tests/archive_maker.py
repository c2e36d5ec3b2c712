"""Small stored archives with any header field, for names and flags that vevpack cannot
give (hostile paths, folders, continued members). The layout is that of the project's
test-support writer, tests/support/archive_writer.cpp."""
from __future__ import annotations

import struct
import zlib
from dataclasses import dataclass, field
from typing import Optional

SIGNATURE = b"\x60\xea"
END_MARKER = SIGNATURE + b"\x00\x00"
DEFAULT_TIME = 0x2A4320A3   # 2001-02-03 04:05:06
FLAG_CONTINUED = 0x08


@dataclass
class Entry:
    name: bytes
    data: bytes = b""
    file_type: int = 0
    dos_time: int = DEFAULT_TIME
    attributes: int = 0x20
    origin_system: int = 2
    flags: int = 0
    continuation_offset: int = 0
    comment: bytes = b""
    crc32: Optional[int] = None   # None: the data's own
    packed_size: Optional[int] = None     # None: the data's size
    original_size: Optional[int] = None   # None: the data's size
    entry_name_pos: Optional[int] = None


@dataclass
class Layout:
    entries: list[Entry] = field(default_factory=list)
    name: bytes = b"TEST.VEV"
    comment: bytes = b""
    dos_time: int = DEFAULT_TIME


def header(e: Entry, packed: int, original: int, crc: int) -> bytes:
    continued = bool(e.flags & FLAG_CONTINUED)
    fixed = 34 if continued else 30
    pos = e.entry_name_pos if e.entry_name_pos is not None else e.name.rfind(b"/") + 1
    body = struct.pack("<BBBBBBBBIIIIHHH", fixed, 6, 1, e.origin_system, e.flags, 0, e.file_type, 0, e.dos_time,
                       packed, original, crc, pos, e.attributes, 0)
    if continued:
        body += struct.pack("<I", e.continuation_offset)
    body += e.name + b"\0" + e.comment + b"\0"
    return SIGNATURE + struct.pack("<H", len(body)) + body + struct.pack("<I", zlib.crc32(body)) + b"\0\0"


def build(layout: Layout) -> bytes:
    main = Entry(layout.name, dos_time=layout.dos_time, attributes=0, comment=layout.comment)
    out = header(main, 0, 0, 0)
    for e in layout.entries:
        crc = zlib.crc32(e.data) if e.crc32 is None else e.crc32
        packed = len(e.data) if e.packed_size is None else e.packed_size
        original = len(e.data) if e.original_size is None else e.original_size
        out += header(e, packed, original, crc) + e.data
    return out + END_MARKER


def archive(*entries: Entry, **main: object) -> bytes:
    return build(Layout(list(entries), **main))  # type: ignore[arg-type]
