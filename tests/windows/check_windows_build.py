#!/usr/bin/env python3
"""The Windows build under wine, against the Linux build and against what Windows
must refuse.

0. The command line's errors, and a run with stdout closed.
1. Every archive given: l, t and x by both builds. stdout must be the Linux bytes
   with each LF as CR LF, the status the same; x must leave the same files with
   the same times and write permission, each file's bytes the same or, for a text
   member, with CR LF. Archives whose names Windows cannot hold (':', '\\', device
   names, trailing dots...) are compared for l and t only.
2. hostile.vev: every name that leads out of the folder on Windows is refused
   with "Can't open", nothing lands anywhere but the one safe member.
3. windows.vev: CR LF in text members only, '\\' as separator, names that differ
   in case in one file, attribute words, names in UTF-8 and code page 437.
4. self.vev: members named like the archive itself, in any case, are refused:
   the guard by volume serial and file index.
5. links.vev: a file with other names is replaced by new members and refused to
   a continued one; the other names keep its bytes and time.
6. stdout.vev: the file behind standard output, under either of its names, is
   refused as an output, as on Linux.
7. dirlink.vev: members under a Linux link to a folder outside, which wine shows
   as a reparse point, are refused and nothing lands outside.
8. An archive named 日本.vev: opened by its UTF-8 name from the command line; with
   standard output on a console (a pseudo-terminal, where wine makes one) names
   in UTF-8 and code page 437 are shown as the letters they are, redirected the
   bytes are Linux's.
9. times.vev, extracted in several zones (wine takes the zone from TZ): every
   file's time the Linux build's, across changes of rule, skipped and repeated hours.

Usage: check_windows_build.py WINDOWS_EXE LINUX_BINARY FIXTURES WORK ARCHIVE...
WINEPREFIX must name a prepared prefix with its wineserver running.
"""
import concurrent.futures
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo.vev")
# The part before the first dot, its trailing spaces and dots dropped, names the device.
DEVICE = re.compile(r"^(con|prn|aux|nul|conin\$|conout\$|com[1-9¹²³]|lpt[1-9¹²³])[ .]*(\..*)?$", re.IGNORECASE)
WINDOWS_REFUSES = re.compile(r'[\\:<>"|?*\x00-\x1f]')


def run(command, cwd, env=None):
    for attempt in range(3):
        # stderr goes to a file, not a pipe: wine's services started by a run would
        # hold a pipe open.
        with tempfile.TemporaryFile() as err:
            done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=err,
                                  stdin=subprocess.DEVNULL, timeout=120, env=env)
            # deded prints its banner before anything else: no output at all means
            # that wine itself did not start the program.
            if done.stdout or command[0] != "wine":
                break
            err.seek(0)
            print(f"windows: wine started nothing (status {done.returncode}: {err.read()[-300:]!r}), again",
                  file=sys.stderr)
    return done.returncode, done.stdout


def unix_name(raw):
    """A Linux file name as Windows would spell it: UTF-8 if it is, else code page 437."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("cp437")


def tree(root):
    """{relative path: (bytes, mtime, writable)} of every file under root."""
    files = {}
    for folder, _, names in os.walk(os.fsencode(root)):
        for name in names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            relative = unix_name(os.path.relpath(path, os.fsencode(root)))
            with open(path, "rb") as f:
                files[relative] = (f.read(), int(info.st_mtime), bool(info.st_mode & stat.S_IWUSR))
    return files


def windows_can_hold(paths):
    folded = set()
    for path in paths:
        for part in path.split("/"):
            if WINDOWS_REFUSES.search(part) or DEVICE.match(part) or (part not in (".",) and part[-1:] in (".", " ")):
                return False
        if path.lower() in folded:
            return False
        folded.add(path.lower())
    return True


def crlf(data):
    return data.replace(b"\n", b"\r\n")


def same_files(files, linux_files):
    """Whether two trees hold the same names, each with the same bytes or with CR LF."""
    return sorted(files) == sorted(linux_files) and all(files[name][0] in (data, crlf(data))
                                                        for name, (data, _, _) in linux_files.items())


def compare_archive(index, archive, windows_exe, linux_binary, work):
    """None when both builds agree on archive, else what differs; and whether x was compared."""
    place = os.path.join(work, "corpus", str(index))
    for command in ("l", "t", "x"):
        runs = {}
        for build, program in (("linux", linux_binary), ("windows", windows_exe)):
            cwd = os.path.join(place, command, build)
            os.makedirs(cwd)
            runs[build] = run(([] if build == "linux" else ["wine"]) + [program, command, archive], cwd)
        (linux_status, linux_out), (windows_status, windows_out) = runs["linux"], runs["windows"]
        if command == "x":
            linux_files = tree(os.path.join(place, "x", "linux"))
            if not windows_can_hold(linux_files):
                return None, False
            windows_files = tree(os.path.join(place, "x", "windows"))
            if sorted(linux_files) != sorted(windows_files):
                return f"x: files {sorted(linux_files)} against {sorted(windows_files)}", True
            for name, (data, mtime, writable) in linux_files.items():
                got, got_mtime, got_writable = windows_files[name]
                if got not in (data, crlf(data)):
                    return f"x: the bytes of {name}", True
                if (got_mtime, got_writable) != (mtime, writable):
                    return f"x: {name} time/writable {got_mtime}/{got_writable}, Linux {mtime}/{writable}", True
        if windows_status != linux_status or windows_out != crlf(linux_out):
            return f"{command}: status {windows_status} against {linux_status}, stdout\n{windows_out!r}\n" \
                   f"against\n{crlf(linux_out)!r}", command == "x"
    shutil.rmtree(place)
    return None, True


def check_corpus(archives, windows_exe, linux_binary, work):
    failures = []
    compared_x = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS", os.cpu_count() or 2))) as pool:
        jobs = {pool.submit(compare_archive, i, a, windows_exe, linux_binary, work): a for i, a in enumerate(archives)}
        for job in concurrent.futures.as_completed(jobs):
            # Any difference fails, even one that a second run would not repeat: deded
            # is deterministic, so such a difference is a race to find.
            problem, x_compared = job.result()
            compared_x += x_compared
            if problem:
                failures.append(f"{jobs[job]}: {problem}")
    print(f"windows: {len(archives) - len(failures)} of {len(archives)} archives listed, tested and extracted "
          f"alike, {len(archives) - compared_x} of them only listed and tested (names that Windows cannot hold)")
    return failures


def check_command_lines(windows_exe, linux_binary, work):
    failures = []
    for args in ([], ["l"], ["q", "x"], ["x", "no such archive"]):
        cwd = os.path.join(work, "command-line")
        os.makedirs(cwd, exist_ok=True)
        linux = run([linux_binary] + args, cwd)
        windows = run(["wine", windows_exe] + args, cwd)
        if windows != (linux[0], crlf(linux[1])):
            failures.append(f"command line {args}: {windows!r} against {linux!r}")
    return failures


def check_closed_stdout(windows_exe, linux_binary, work):
    """With stdout closed, no console text lands in a file and the loss is reported."""
    failures = []
    results = {}
    for build, program in (("linux", [linux_binary]), ("windows", ["wine", windows_exe])):
        cwd = os.path.join(work, "closed-stdout", build)
        os.makedirs(cwd)
        with open(os.path.join(work, f"closed-stdout-{build}.err"), "w+b") as err:
            status = subprocess.run(program + ["x", DEMO], cwd=cwd, stdin=subprocess.DEVNULL, stderr=err,
                                    preexec_fn=lambda: os.close(1), timeout=120).returncode
            err.seek(0)
            results[build] = (status, err.read(), tree(cwd))
    (linux_status, _, linux_files), (status, message, files) = results["linux"], results["windows"]
    if status != linux_status or not message.startswith(b"deded: standard output: "):
        failures.append(f"closed stdout: status {status} against {linux_status}, stderr {message!r}")
    if not same_files(files, linux_files):
        failures.append(f"closed stdout: files {sorted(files)} differ from Linux's")
    print("windows: with stdout closed the files are as on Linux and the loss is reported")
    return failures


def drive_c_top():
    return sorted(os.listdir(os.path.join(os.environ["WINEPREFIX"], "drive_c")))


def check_hostile(windows_exe, fixtures, work, names):
    failures = []
    for command in ("x", "e"):
        outer = os.path.join(work, "hostile-" + command)
        cwd = os.path.join(outer, "run")
        os.makedirs(cwd)
        before = drive_c_top()
        status, out = run(["wine", windows_exe, command, os.path.join(fixtures, "hostile.vev")], cwd)
        for name in names:
            if f"Can't open {name}\r\n".encode("latin-1") not in out:
                failures.append(f"hostile {command}: {name!r} not refused")
        if status != 1 or not out.endswith(b"    1 file(s)\r\n\r\nFound    %d error(s)!\r\n" % len(names)):
            failures.append(f"hostile {command}: status {status}, output ends {out[-80:]!r}")
        if sorted(os.listdir(outer)) != ["run"] or sorted(tree(cwd)) != ["safe.txt"] or drive_c_top() != before:
            failures.append(f"hostile {command}: files {sorted(tree(outer))}, drive C {drive_c_top()}")
    print(f"windows: {len(names)} hostile names refused by x and e, nothing written outside")
    return failures


def check_archive_guard(windows_exe, fixtures, work):
    """Members named like the archive, in any case, never overwrite it."""
    cwd = os.path.join(work, "guard")
    os.makedirs(cwd)
    shutil.copy(os.path.join(fixtures, "self.vev"), cwd)
    with open(os.path.join(cwd, "self.vev"), "rb") as f:
        before = f.read()
    status, out = run(["wine", windows_exe, "x", "self.vev"], cwd)
    with open(os.path.join(cwd, "self.vev"), "rb") as f:
        after = f.read()
    print("windows: members named like the archive, in either case, refused")
    if status != 1 or b"Can't open self.vev\r\n" not in out or b"Can't open SELF.VEV\r\n" not in out \
            or after != before or os.listdir(cwd) != ["self.vev"]:
        return [f"guard: status {status}, archive {'unchanged' if after == before else 'changed'}\n{out!r}"]
    return []


def link_count(path):
    return os.lstat(path).st_nlink


def check_hard_links(windows_exe, linux_binary, fixtures, work):
    """Names that share a file with notes.txt, outside, are never written through."""
    failures = []
    runs = {}
    for build, program in (("linux", [linux_binary]), ("windows", ["wine", windows_exe])):
        outer = os.path.join(work, "links", build)
        cwd = os.path.join(outer, "run")
        notes = os.path.join(outer, "notes.txt")
        os.makedirs(cwd)
        with open(notes, "wb") as f:
            f.write(b"notes")
        os.utime(notes, (1000000000, 1000000000))
        for name in ("out.bin", "out.txt", "part"):
            os.link(notes, os.path.join(cwd, name))
        status, out = run(program + ["x", os.path.join(fixtures, "links.vev")], cwd)
        with open(notes, "rb") as f:
            kept = (f.read(), int(os.stat(notes).st_mtime), link_count(notes))
        if kept != (b"notes", 1000000000, 2) or not os.path.samefile(notes, os.path.join(cwd, "part")) \
                or link_count(os.path.join(cwd, "out.bin")) != 1 or link_count(os.path.join(cwd, "out.txt")) != 1:
            failures.append(f"links {build}: notes.txt {kept}, names {sorted(os.listdir(cwd))}")
        runs[build] = (status, out, tree(cwd))
    (linux_status, linux_out, linux_files), (status, out, files) = runs["linux"], runs["windows"]
    if (status, out) != (linux_status, crlf(linux_out)) or b"Can't open part\r\n" not in out:
        failures.append(f"links: status {status} against {linux_status}, stdout\n{out!r}")
    if not same_files(files, linux_files):
        failures.append(f"links: files {sorted(files)} differ from Linux's")
    print("windows: hard links at output names replaced, refused to a continued member, the file itself kept")
    return failures


def check_folder_links(windows_exe, fixtures, work):
    """A folder link in the extraction folder is never followed."""
    outer = os.path.join(work, "dirlink")
    cwd = os.path.join(outer, "run")
    outside = os.path.join(outer, "outside")
    os.makedirs(cwd)
    os.makedirs(os.path.join(outside, "sub"))
    os.symlink("../outside", os.path.join(cwd, "linked"))
    status, out = run(["wine", windows_exe, "x", os.path.join(fixtures, "dirlink.vev")], cwd)
    failures = []
    for name in ("linked/inner.txt", "linked/sub/deep.txt", "linked\\back.txt"):
        if f"Can't open {name}\r\n".encode() not in out:
            failures.append(f"dirlink: {name!r} not refused")
    if status != 1 or sorted(tree(outside)) != [] or sorted(os.listdir(cwd)) != ["linked", "next"]:
        failures.append(f"dirlink: status {status}, outside {sorted(tree(outside))}, run {sorted(os.listdir(cwd))}")
    print("windows: members under a link to a folder outside refused, nothing written there")
    return failures


ESCAPE = re.compile(rb"\x1b\[[?0-9;]*[A-Za-z]")
SPINNER = re.compile(rb"\([|/\\-]\)\x08\x08\x08")


def check_console(windows_exe, linux_binary, fixtures, work):
    """A name beyond ASCII on the command line, and on a console the text as letters."""
    failures = []
    cwd = os.path.join(work, "console")
    os.makedirs(cwd)
    shutil.copy(os.path.join(fixtures, "windows.vev"), os.path.join(cwd, "日本.vev"))
    for command in ("l", "t"):
        linux = run([linux_binary, command, "日本.vev"], cwd)
        redirected = run(["wine", windows_exe, command, "日本.vev"], cwd)
        if redirected != (linux[0], crlf(linux[1])) or linux[0] != 0:
            failures.append(f"console {command} redirected: {redirected!r} against {linux!r}")
        # wine gives a program started on a terminal a console, which it draws there
        # in UTF-8, with its own moves of the cursor: only the letters are compared.
        shown = subprocess.run(["script", "-qec", f"wine {windows_exe} {command} 日本.vev", "/dev/null"], cwd=cwd,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=120,
                               env=dict(os.environ, LANG="C.UTF-8")).stdout
        letters = "".join(ESCAPE.sub(b"", shown).decode("utf-8", "replace").split())
        # The spinner draws over itself with backspaces, and the verdict over the spinner.
        linux_text = SPINNER.sub(b"", linux[1])
        expected = "".join("".join(unix_name(line).split()) for line in linux_text.split(b"\n"))
        if letters != expected:
            failures.append(f"console {command}: shows {letters!r}\nagainst {expected!r}")
    print("windows: a UTF-8 archive name opened, names shown on a console as letters, redirected as bytes")
    return failures


ZONES = ("Europe/Berlin", "America/New_York", "Australia/Sydney", "Europe/London", "America/Los_Angeles",
         "Pacific/Auckland", "UTC")


def check_zones(windows_exe, linux_binary, fixtures, work):
    """File times by the zone's rules for their year, as the Linux build sets them."""
    failures = []
    for zone in ZONES:
        files = {}
        for build, program in (("linux", [linux_binary]), ("windows", ["wine", windows_exe])):
            cwd = os.path.join(work, "zones", zone.replace("/", "-"), build)
            os.makedirs(cwd)
            status, _ = run(program + ["x", os.path.join(fixtures, "times.vev")], cwd, env=dict(os.environ, TZ=zone))
            files[build] = (status, {name: mtime for name, (_, mtime, _) in tree(cwd).items()})
        if files["windows"] != files["linux"] or files["linux"][0] != 0 or len(files["linux"][1]) != 20:
            differ = sorted(n for n in files["linux"][1] if files["linux"][1][n] != files["windows"][1].get(n))
            failures.append(f"zones {zone}: status {files['windows'][0]}, times of {differ} differ: "
                            f"{[(files['windows'][1].get(n), files['linux'][1][n]) for n in differ]}")
    print(f"windows: file times in {len(ZONES)} zones as on Linux, across changes of rule and summer time")
    return failures


def windows_name(path):
    """path on wine's drive Z:, for a command line."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def check_stdout_guard(windows_exe, linux_binary, fixtures, work):
    """With standard output on log (second name twin), no member is written on it."""
    failures = []
    logs = {}
    launcher = os.path.join(os.path.dirname(windows_exe), "run_with_stdout.exe")
    windows_command = f"{windows_name(windows_exe)} x stdout.vev"
    for build, command in (("linux", [linux_binary, "x", "stdout.vev"]),
                           ("windows", ["wine", launcher, "log", windows_command])):
        cwd = os.path.join(work, "stdout", build)
        os.makedirs(cwd)
        shutil.copy(os.path.join(fixtures, "stdout.vev"), cwd)
        log = os.path.join(cwd, "log")
        open(log, "wb").close()
        os.link(log, os.path.join(cwd, "twin"))
        with open(log, "r+b") as out, open(os.path.join(work, f"stdout-{build}.err"), "wb") as err:
            status = subprocess.run(command, cwd=cwd, stdout=out if build == "linux" else subprocess.DEVNULL,
                                    stderr=err, stdin=subprocess.DEVNULL, timeout=120).returncode
        with open(log, "rb") as f:
            logs[build] = (status, f.read())
        if not os.path.samefile(log, os.path.join(cwd, "twin")) or tree(cwd).get("next", (b"",))[0] != b"member next\n":
            failures.append(f"stdout {build}: twin replaced or next not extracted")
    (linux_status, linux_log), (status, log) = logs["linux"], logs["windows"]
    if (status, log) != (linux_status, crlf(linux_log)) or status != 1 \
            or log.count(b"Can't open log\r\n") != 2 or b"Can't open twin\r\n" not in log:
        failures.append(f"stdout: status {status} against {linux_status}, log\n{log!r}")
    print("windows: the file behind standard output, under either name, refused as an output")
    return failures


def check_windows_members(windows_exe, linux_binary, fixtures, work):
    failures = []
    archive = os.path.join(fixtures, "windows.vev")
    runs = {}
    for build, program in (("linux", [linux_binary]), ("windows", ["wine", windows_exe])):
        cwd = os.path.join(work, "members", build)
        os.makedirs(cwd)
        runs[build] = run(program + ["x", archive], cwd)
    got = tree(os.path.join(work, "members", "windows"))
    linux = tree(os.path.join(work, "members", "linux"))
    same = [name for name in got if name.lower() == "same.txt"]
    expected = {
        "text.txt": b"line one\r\nline two\r\n\r\nend\r\n",
        "binary.bin": b"a\nb\r\nc\x1a\n",
        "ok/inner.txt": b"member ok\\inner.txt\n",
        "café.txt": "member café.txt\n".encode("utf-8"),
        "été.txt": b"member \x82t\x82.txt\n",
        "FOREIGN.BIN": b"member Foreign.bin\n",
    }
    # Large text members, past the stream's buffer: every line end converted.
    for name in ("big-stored.txt", "big-packed.txt"):
        plain = linux.get(name, (b"",))[0]
        expected[name] = crlf(plain)
        if len(plain) < 300000 or b"\r" in plain:
            failures.append(f"members: Linux's {name} is not the plain text it should be")
    for name, data in expected.items():
        if got.get(name, (None,))[0] != data:
            failures.append(f"members: {name} holds {got.get(name, (None,))[0]!r}, expected {data!r}")
    if len(same) != 1 or got[same[0]][0] != b"member SAME.TXT\n":
        failures.append(f"members: names that differ in case gave {same}")
    if runs["windows"][0] != 0:
        failures.append(f"members: status {runs['windows'][0]}\n{runs['windows'][1]!r}")
    if got.get("readonly.txt", (0, 0, True))[2] or not got.get("hidden.txt", (0, 0, False))[2] \
            or not got.get("FOREIGN.BIN", (0, 0, False))[2]:
        failures.append("members: read-only applied wrongly")
    for name in ("text.txt", "summer.txt", "readonly.txt"):
        if name in got and name in linux and got[name][1] != linux[name][1]:
            failures.append(f"members: {name} time {got[name][1]}, Linux {linux[name][1]}")
    attributes = windows_attributes(os.path.join(work, "members", "windows"), ["hidden.txt", "readonly.txt"])
    if attributes is not None and attributes != {"hidden.txt": "AH", "readonly.txt": "AR"}:
        failures.append(f"members: attributes {attributes}")
    print("windows: text members in CR LF, binary ones exact, '\\' a separator, one file for names "
          "differing in case, names in UTF-8 and code page 437, times and attributes"
          + ("" if attributes is not None else " (hidden not readable here)"))
    return failures


def windows_attributes(folder, names):
    """The attribute letters that Windows's own attrib shows for each name, or None."""
    found = {}
    for name in names:
        status, out = run(["wine", "cmd", "/c", "attrib", name], folder)
        line = out.decode("latin-1").strip()
        if status != 0 or not line.lower().endswith(name) or ":" not in line:
            return None
        found[name] = "".join(line[:line.index(":") - 1].split())
    return found


def main():
    windows_exe, linux_binary, fixtures, work = sys.argv[1:5]
    archives = sys.argv[5:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(fixtures, "hostile-names.txt"), encoding="latin-1", newline="\n") as listing:
        names = listing.read().split("\n")[:-1]
    # One check a command line, closed stdout, a hostile name, an archive, the guard, windows.vev,
    # hard links, the stdout guard, folder links, a zone, the console.
    checks = 4 + 1 + len(names) + len(archives) + 5 + len(ZONES) + 1
    failures = check_command_lines(windows_exe, linux_binary, work)
    failures += check_closed_stdout(windows_exe, linux_binary, work)
    failures += check_hostile(windows_exe, fixtures, work, names)
    failures += check_archive_guard(windows_exe, fixtures, work)
    failures += check_windows_members(windows_exe, linux_binary, fixtures, work)
    failures += check_hard_links(windows_exe, linux_binary, fixtures, work)
    failures += check_stdout_guard(windows_exe, linux_binary, fixtures, work)
    failures += check_folder_links(windows_exe, fixtures, work)
    failures += check_zones(windows_exe, linux_binary, fixtures, work)
    failures += check_console(windows_exe, linux_binary, fixtures, work)
    failures += check_corpus(archives, windows_exe, linux_binary, work)
    for failure in failures:
        print("FAILED", failure)
    failed = min(len(failures), checks)
    print(f"windows: {checks - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
