"""The library's statuses as exceptions: one class per VEV_E_* code."""
from __future__ import annotations

from typing import Optional

from . import _native


class Error(Exception):
    """A libvev status other than VEV_OK and VEV_END. code is the status, name its C name."""

    code: int = 0
    name: str = ""
    partial: Optional[bytes] = None   # what a failed read produced before it failed

    def __init__(self, message: Optional[str] = None, *, code: Optional[int] = None) -> None:
        if code is not None:
            self.code = code
        if not self.name:
            self.name = _NAMES.get(self.code, f"status {self.code}")
        super().__init__(message if message is not None else _native.strerror(self.code))


class ArgumentError(Error):
    """A record or handle the library refuses, such as a member of another archive."""
    code, name = -1, "VEV_E_ARGUMENT"


class NoMemory(Error):
    code, name = -2, "VEV_E_NO_MEMORY"


class OpenError(Error, OSError):
    """The path cannot be opened, or is no regular file."""
    code, name = -3, "VEV_E_OPEN"


class ReadError(Error):
    """A read failed, or the file ends inside a header or member."""
    code, name = -4, "VEV_E_READ"


class NotAnArchive(Error):
    code, name = -5, "VEV_E_NOT_ARCHIVE"


class BadHeader(Error):
    code, name = -6, "VEV_E_BAD_HEADER"


class HeaderCRCError(Error):
    code, name = -7, "VEV_E_HEADER_CRC"


class Unsupported(Error):
    """A version, encryption, method or file type that the library does not decode."""
    code, name = -8, "VEV_E_UNSUPPORTED"


class BadData(Error):
    code, name = -9, "VEV_E_BAD_DATA"


class CRCError(Error):
    """All the member's bytes were produced, but they do not match its CRC-32."""
    code, name = -10, "VEV_E_CRC"


class WriteError(Error):
    code, name = -11, "VEV_E_WRITE"


class BufferTooSmall(Error):
    code, name = -12, "VEV_E_BUFFER_TOO_SMALL"


class CallbackError(Error):
    """The file object failed while the library read it (the cause is chained)."""
    code, name = -13, "VEV_E_CALLBACK"


class Unreadable(Error):
    """An earlier error ended this archive's walk."""
    code, name = -14, "VEV_E_UNREADABLE"


ERROR_CLASSES: dict[int, type[Error]] = {
    cls.code: cls
    for cls in (ArgumentError, NoMemory, OpenError, ReadError, NotAnArchive, BadHeader, HeaderCRCError, Unsupported,
                BadData, CRCError, WriteError, BufferTooSmall, CallbackError, Unreadable)
}
_NAMES = {code: cls.name for code, cls in ERROR_CLASSES.items()}


def error_for(status: int, context: Optional[str] = None) -> Error:
    text = _native.strerror(status)
    message = f"{context}: {text}" if context else text
    cls = ERROR_CLASSES.get(status)
    return cls(message) if cls is not None else Error(message, code=status)


def check(status: int, context: Optional[str] = None) -> int:
    """status itself when VEV_OK or VEV_END, else raises its exception."""
    if status < 0:
        raise error_for(status, context)
    return status
