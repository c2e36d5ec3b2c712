#!/usr/bin/env python3
"""Fails when a file of the library ends the process, prints, or touches signals or
other process-wide state: what a library must leave to the program that links it.

The library's files are the .cpp and .h files under archive/, members/, listing/,
decode/, platform/ and api/, and app/fatal.*, app/progress.* and
app/string_routines.*, the Windows variants among them. A standard stream named
outside such a call counts too: kept in a variable, it prints all the same.
Comments, string and character literals are blanked before matching, so that
naming a call is no call, nor declaring a function of that name.

Usage: check_library_calls.py ROOT
"""
import os
import re
import sys

LIBRARY_FOLDERS = ("archive", "members", "listing", "decode", "platform", "api")
LIBRARY_APP_FILES = ("fatal", "progress", "string_routines")
EXTENSIONS = (".cpp", ".h")

# Not a member call (a.exit(), p->raise()) nor part of a longer name.
CALL = r"(?<![\w.>])(?:std\s*::\s*|::\s*)?"
STANDARD_STREAM = r"\b(?:std\s*::\s*)?(?:stdout|stderr)\b"
FORBIDDEN = [
    ("ends the process", re.compile(CALL + r"(exit|_exit|_Exit|abort|quick_exit|terminate)\s*\(")),
    ("prints", re.compile(CALL + r"(printf|vprintf|puts|putchar|perror)\s*\(")),
    ("prints", re.compile(CALL + r"(fputs|fprintf|vfprintf|fwrite|putc|fputc|fputws|fwprintf)\s*\([^;]*" + STANDARD_STREAM)),
    ("prints", re.compile(r"\b(std\s*::\s*)?(cout|cerr|clog|wcout|wcerr|wclog)\b")),
    ("touches signals", re.compile(CALL + r"(signal|raise|sigprocmask|pthread_sigmask)\s*\(")),
    ("touches signals", re.compile(r"\b(sigaction)\b")),
    ("touches process-wide state", re.compile(CALL + r"(atexit|at_quick_exit|chdir|fchdir)\s*\(")),
    ("touches process-wide state", re.compile(CALL + r"(setjmp|longjmp|sigsetjmp|siglongjmp|_setjmp|_longjmp)\s*\(")),
    ("touches process-wide state",
     re.compile(CALL + r"(setvbuf|setbuf|freopen)\s*\([^;]*\b(?:std\s*::\s*)?(?:stdout|stderr|stdin)\b")),
]
# A standard stream named anywhere else: kept in a variable, it prints all the same.
STREAM = re.compile(r"\b(?:std\s*::\s*)?(stdout|stderr|stdin)\b")

# A name right before the match makes it a declaration (void exit()), unless it is
# a keyword that an expression follows.
DECLARED = re.compile(r"\b(\w+)[ \t]*[*&]*[ \t]*$")
EXPRESSION_KEYWORDS = {"return", "else", "do", "case", "throw", "co_return", "co_await", "sizeof", "new", "delete"}

RAW_STRING = re.compile(r'R"([^()\\ ]{0,16})\(')


def blank(text):
    """The text with comments and literals turned into spaces, line breaks kept."""
    out = []
    i, n = 0, len(text)

    def keep_lines(piece):
        return "".join(c if c == "\n" else " " for c in piece)

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(keep_lines(text[i:end]))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(keep_lines(text[i:end]))
            i = end
        elif c == "R" and RAW_STRING.match(text, i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delimiter = RAW_STRING.match(text, i).group(1)
            end = text.find(")" + delimiter + '"', i)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(keep_lines(text[i:end]))
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            # A quote after a digit or letter is a digit separator (1'000) or a prefix's end.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(keep_lines(text[i:end]))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def library_files(root):
    for folder, _, names in sorted(os.walk(root)):
        relative = os.path.relpath(folder, root)
        top = relative.split(os.sep)[0]
        for name in sorted(names):
            if not name.endswith(EXTENSIONS):
                continue
            if top in LIBRARY_FOLDERS or (relative == "app" and os.path.splitext(name)[0] in LIBRARY_APP_FILES):
                yield os.path.join(folder, name)


def forbidden_calls(root):
    found = []
    for path in library_files(root):
        with open(path, encoding="utf-8", errors="replace") as source:
            text = blank(source.read())
        # Over the whole text: a call's arguments may run over several lines.
        hits = []
        covered = []   # the stretches of the calls found, whose streams are no news
        for what, pattern in FORBIDDEN:
            for match in pattern.finditer(text):
                before = DECLARED.search(text, max(0, match.start() - 64), match.start())
                if "(" in match.group(0) and before and before.group(1) not in EXPRESSION_KEYWORDS:
                    continue
                number = text.count("\n", 0, match.start()) + 1
                name = re.sub(r"\s+", "", match.group(0).split("(")[0])
                hits.append((number, match.start(), name, what))
                covered.append((match.start(), match.end()))
        for match in STREAM.finditer(text):
            if not any(start <= match.start() < end for start, end in covered):
                number = text.count("\n", 0, match.start()) + 1
                hits.append((number, match.start(), re.sub(r"\s+", "", match.group(0)), "names a standard stream"))
        for number, _, name, what in sorted(hits):
            found.append("%s:%d: %s %s" % (os.path.relpath(path, root), number, name, what))
    return found


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__.strip().splitlines()[-1])
        return 2
    found = forbidden_calls(sys.argv[1])
    for line in found:
        print("library call: " + line)
    if found:
        print("%d forbidden call(s) in the library" % len(found))
        return 1
    print("the library makes no forbidden call")
    return 0


if __name__ == "__main__":
    sys.exit(main())
