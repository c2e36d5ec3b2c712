"""Reads a tar or zip file that vevtool convert wrote, with Python's own modules,
and prints one line per entry for the tests to compare:

  KIND NAME_HEX SIZE CRC32 TIME MODE EXTRA

KIND is d (folder) or f; NAME_HEX the name's bytes. For tar, TIME is the mtime
and MODE the permission bits; EXTRA the pax records' keys. For zip, TIME is the
DOS date and time as YYYY-MM-DDTHH:MM:SS, MODE the external attributes, EXTRA
the UTF-8 flag (utf8 or -), the method and the internal attributes.
"""
import sys
import tarfile
import zipfile
import zlib


def tar_lines(path):
    with tarfile.open(path, encoding="utf-8", errors="surrogateescape") as archive:
        for member in archive:
            name = member.name.encode("utf-8", "surrogateescape")
            if member.isdir():
                name += b"/"
                data = b""
            else:
                data = archive.extractfile(member).read()
            keys = ",".join(sorted(member.pax_headers)) or "-"
            yield "%s %s %d %08X %d %o %s" % (
                "d" if member.isdir() else "f", name.hex(), len(data), zlib.crc32(data),
                int(member.mtime), member.mode, keys)


def zip_lines(path):
    with zipfile.ZipFile(path) as archive:
        if archive.testzip() is not None:
            raise SystemExit("bad CRC in " + archive.testzip())
        for info in archive.infolist():
            utf8 = info.flag_bits & 0x800
            name = info.filename.encode("utf-8" if utf8 else "cp437")
            data = archive.read(info)
            yield "%s %s %d %08X %04d-%02d-%02dT%02d:%02d:%02d %X %s,%d,%d" % (
                "d" if info.is_dir() else "f", name.hex(), len(data), zlib.crc32(data),
                *info.date_time, info.external_attr, "utf8" if utf8 else "-", info.compress_type,
                info.internal_attr)


def main():
    path = sys.argv[1]
    lines = zip_lines(path) if zipfile.is_zipfile(path) else tar_lines(path)
    for line in lines:
        print(line)


main()
