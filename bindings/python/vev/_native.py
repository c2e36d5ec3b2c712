"""libvev through ctypes: the library found and loaded, its records and prototypes.

The layouts follow include/vev.h; ctypes lays the fields out as the C compiler
does, with natural alignment. CDLL releases the GIL for every foreign call.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import sysconfig
from typing import Optional

SONAME = "libvev.so.1"
ENVIRONMENT_VARIABLE = "VEV_LIBRARY"
MAJOR_VERSION = 1

OK = 0
END = 1
SALVAGE_MEMBER = 1
SALVAGE_DAMAGE = 2
OPEN_MAPPED = 0x1


class MemberRecord(ctypes.Structure):
    _fields_ = [
        ("index", ctypes.c_int64),
        ("header_offset", ctypes.c_uint64),
        ("data_offset", ctypes.c_uint64),
        ("packed_size", ctypes.c_uint32),
        ("original_size", ctypes.c_uint32),
        ("crc32", ctypes.c_uint32),
        ("method", ctypes.c_uint16),
        ("file_type", ctypes.c_uint16),
        ("text", ctypes.c_int),
        ("dos_time", ctypes.c_uint32),
        ("attributes", ctypes.c_uint16),
        ("origin_system", ctypes.c_uint8),
        ("flags", ctypes.c_uint8),
        ("continued", ctypes.c_int),
        ("continuation_offset", ctypes.c_uint32),
        ("entry_name_pos", ctypes.c_uint16),
        ("archiver_version", ctypes.c_uint8),
        ("min_extract_version", ctypes.c_uint8),
        ("supported", ctypes.c_int),
        ("name_size", ctypes.c_size_t),
        ("comment_size", ctypes.c_size_t),
        ("name", ctypes.c_char * 512),
        ("comment", ctypes.c_char * 2048),
    ]


class ArchiveInfoRecord(ctypes.Structure):
    _fields_ = [
        ("start_offset", ctypes.c_uint64),
        ("end_offset", ctypes.c_int64),
        ("file_size", ctypes.c_int64),
        ("name", ctypes.c_void_p),
        ("name_size", ctypes.c_size_t),
        ("comment", ctypes.c_void_p),
        ("comment_size", ctypes.c_size_t),
        ("dos_time", ctypes.c_uint32),
        ("origin_system", ctypes.c_uint8),
        ("flags", ctypes.c_uint8),
        ("archiver_version", ctypes.c_uint8),
        ("min_extract_version", ctypes.c_uint8),
    ]


class DamageRecord(ctypes.Structure):
    _fields_ = [
        ("offset", ctypes.c_int64),
        ("length", ctypes.c_int64),
        ("kind", ctypes.c_int),
        ("kind_name", ctypes.c_char_p),
        ("message", ctypes.c_char_p),
    ]


ReadAtFn = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_size_t)
SizeFn = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p)
WriteFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)

_handle_out = ctypes.POINTER(ctypes.c_void_p)
_PROTOTYPES = {
    "vev_version": (ctypes.c_char_p, []),
    "vev_strerror": (ctypes.c_char_p, [ctypes.c_int]),
    "vev_open_path": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_uint, _handle_out]),
    "vev_open_fd": (ctypes.c_int, [ctypes.c_int, ctypes.c_uint, _handle_out]),
    "vev_open_memory": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_size_t, _handle_out]),
    "vev_open_callbacks": (ctypes.c_int, [ReadAtFn, SizeFn, ctypes.c_void_p, _handle_out]),
    "vev_close": (None, [ctypes.c_void_p]),
    "vev_archive_get_info": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(ArchiveInfoRecord)]),
    "vev_next_member": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(MemberRecord)]),
    "vev_rewind": (ctypes.c_int, [ctypes.c_void_p]),
    "vev_read_member": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(MemberRecord), WriteFn, ctypes.c_void_p]),
    "vev_read_member_to_buffer": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(MemberRecord), ctypes.c_void_p,
                                                 ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]),
    "vev_test_member": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(MemberRecord)]),
    "vev_salvage_open_path": (ctypes.c_int, [ctypes.c_char_p, _handle_out]),
    "vev_salvage_open_memory": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_size_t, _handle_out]),
    "vev_salvage_next": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(MemberRecord),
                                        ctypes.POINTER(DamageRecord)]),
}

_MISSING = (
    "The vev module needs libvev (libvev.so.1), the DEDED project's C library: install the "
    "Debian package libvev1 (made by `make package` in the DEDED source tree) or DEDED itself "
    "(`make install`), or set VEV_LIBRARY to the path of a build's libvev.so.1"
)


def _installed_beside() -> Optional[str]:
    """The library of the same install: python3-vev's module in <prefix>/lib/python3/dist-packages
    goes with libvev1's <prefix>/lib/<multiarch>/libvev.so.1, which ld.so may not know yet
    (no ldconfig run, or a root other than /)."""
    here = os.path.dirname(os.path.abspath(__file__))
    packages = os.path.dirname(here)
    multiarch = sysconfig.get_config_var("MULTIARCH") or getattr(sys.implementation, "_multiarch", None)
    if not multiarch or os.path.basename(packages) != "dist-packages":
        return None
    python = os.path.dirname(packages)
    if os.path.basename(python) != "python3":
        return None
    path = os.path.join(os.path.dirname(python), multiarch, SONAME)
    return path if os.path.exists(path) else None


def _candidates() -> list[str]:
    chosen = os.environ.get(ENVIRONMENT_VARIABLE)
    if chosen:
        return [chosen]
    beside = _installed_beside()
    found: Optional[str] = ctypes.util.find_library("vev")
    return ([beside] if beside else []) + [SONAME] + ([found] if found and found != SONAME else [])


def _load() -> ctypes.CDLL:
    failures = []
    for name in _candidates():
        try:
            library = ctypes.CDLL(name)
        except OSError as error:
            failures.append(str(error))
            continue
        for function, (result, arguments) in _PROTOTYPES.items():
            try:
                call = getattr(library, function)
            except AttributeError:
                raise ImportError(f"{name} is not libvev {MAJOR_VERSION}: it has no {function}. {_MISSING}") from None
            call.restype = result
            call.argtypes = arguments
        version = library.vev_version().decode("ascii", "replace")
        if version.split(".")[0] != str(MAJOR_VERSION):
            raise ImportError(f"{name} is libvev {version}; this module needs version {MAJOR_VERSION}.x")
        return library
    where = f" ({ENVIRONMENT_VARIABLE}={os.environ[ENVIRONMENT_VARIABLE]})" if os.environ.get(ENVIRONMENT_VARIABLE) else ""
    raise ImportError(f"libvev not found{where} ({'; '.join(failures)}). {_MISSING}")


lib = _load()


def library_version() -> str:
    return str(lib.vev_version().decode("ascii"))


def strerror(status: int) -> str:
    return str(lib.vev_strerror(status).decode("ascii", "replace"))
