#!/usr/bin/env python3
"""Fails when a file under a source root includes a header of a folder above its own.

The folders are layered, lowest first: platform, archive, decode, members,
listing, app. A file may include headers of its own folder and of folders below
it; the leaf headers of app/ (the fatal path, the progress tick, the string
routines) may be included from anywhere. Folders not in the order (a second
front end, say) sit above all of them.

Usage: check_folder_order.py ROOT
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"]+)"')
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")
ORDER = ["platform", "archive", "decode", "members", "listing", "app"]
OPEN_TO_ALL = {"app/fatal.h", "app/progress.h", "app/string_routines.h"}


def level(folder):
    return ORDER.index(folder) if folder in ORDER else len(ORDER)


def upward_includes(root):
    found = []
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if not name.endswith(EXTENSIONS):
                continue
            path = os.path.join(folder, name)
            own = os.path.relpath(path, root).split(os.sep)[0]
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target_folder, target = match.groups()
                    header = target_folder + "/" + target
                    if header in OPEN_TO_ALL or target_folder not in ORDER:
                        continue
                    if level(target_folder) > level(own):
                        found.append("%s:%d: %s includes %s" % (os.path.relpath(path, root), number, own, header))
    return found


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__.strip().splitlines()[-1])
        return 2
    found = upward_includes(sys.argv[1])
    for line in found:
        print("upward include: " + line)
    if found:
        return 1
    print("every include keeps the folder order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
