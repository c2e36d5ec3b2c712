"""Reads VEV archives through libvev, the DEDED project's C library.

    import vev
    with vev.open("demo.vev") as archive:
        for member in archive:
            print(member.name, len(member.read()))

vev.open takes a path, bytes or a binary file object; vev.salvage walks a damaged
archive. Every library status other than success is a vev.Error subclass.
"""
from __future__ import annotations

from ._native import library_version
from ._errors import (ArgumentError, BadData, BadHeader, BufferTooSmall, CallbackError, CRCError, Error,
                      HeaderCRCError, NoMemory, NotAnArchive, OpenError, ReadError, Unreadable, Unsupported,
                      WriteError, ERROR_CLASSES)
from ._archive import (Archive, ArchiveInfo, Damage, Member, MemberResult, SalvageArchive, TestReport, open,
                       salvage)
from ._extract import ExtractError, ExtractResult, UnsafePath
from ._stream import MemberStream

__version__ = "1.0.0"

# Kinds of damage of a salvage walk (Damage.kind).
DAMAGE_HEADER = 1
DAMAGE_DATA = 2
DAMAGE_TRUNCATED = 3
DAMAGE_GARBAGE = 4

__all__ = [
    "open", "salvage", "library_version", "Archive", "SalvageArchive", "ArchiveInfo", "Member", "Damage",
    "MemberResult", "TestReport", "MemberStream", "ExtractResult", "ExtractError", "UnsafePath", "Error",
    "ArgumentError", "NoMemory", "OpenError", "ReadError", "NotAnArchive", "BadHeader", "HeaderCRCError",
    "Unsupported", "BadData", "CRCError", "WriteError", "BufferTooSmall", "CallbackError", "Unreadable",
    "ERROR_CLASSES", "DAMAGE_HEADER", "DAMAGE_DATA", "DAMAGE_TRUNCATED", "DAMAGE_GARBAGE",
]
