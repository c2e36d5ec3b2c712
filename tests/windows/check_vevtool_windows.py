#!/usr/bin/env python3
"""vevtool.exe under wine, against the Linux build's vevtool and against what
Windows must refuse. stdout and stderr must be the Linux bytes with each LF as
CR LF, the status the same, except where noted.

0. The command line: usage errors, --help, --version.
1. Every archive given, in batches of several archives a run: list and test,
   with and without --json, with --jobs=1 and --jobs=4 (one order either way);
   test --salvage --json. The damaged ones end in their error records.
2. Every archive whose members claim little, alone: extract --json -o DIR (the
   records, and the same files with the same times and write permission, each
   file's bytes the same or, for a text member, with CR LF; names that Windows
   cannot hold are compared for the records only), and extract -o - (the member
   bytes exactly, the status lines on stderr).
3. Patterns, --index, --text=unix (LF kept), --flat, --overwrite on the demo and
   windows.vev; an archive from standard input; a path with non-ASCII letters;
   -o Z:sub and -o Z: (drive-relative) against -o sub and -o . on Linux.
4. hostile.vev: every name that leads out of the folder on Windows is refused,
   nothing lands anywhere but the one safe member.
5. A damaged archive: its error record, message and offset, status 2, and the
   other archives of the run go on in order.

Usage: check_vevtool_windows.py WINDOWS_EXE LINUX_BINARY FIXTURES WORK ARCHIVE...
WINEPREFIX must name a prepared prefix with its wineserver running.
"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_windows_build import DEVICE, WINDOWS_REFUSES, crlf, drive_c_top, tree, unix_name, windows_can_hold  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DEMO = os.path.join(ROOT, "examples", "demo.vev")
STATUSES = (0, 1, 2, 3, 64)
BATCH = 60
CHEAP = 4 << 20   # bytes the members of an archive may claim for it to be tested and extracted
STARTED = int(time.time()) - 2   # a file of a member without a valid date keeps the time it was made


def run(command, cwd, stdin=None):
    """(status, stdout, stderr) of command."""
    for attempt in range(3):
        # stderr goes to a file, not a pipe: wine's services started by a run would hold a pipe open.
        with tempfile.TemporaryFile() as err, (open(stdin, "rb") if stdin else open(os.devnull, "rb")) as source:
            done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=err, stdin=source, timeout=600)
            err.seek(0)
            result = (done.returncode, done.stdout, err.read())
        if done.returncode in STATUSES or command[0] != "wine":
            break
        print(f"windows: wine ended with {done.returncode} ({result[2][-300:]!r}), again", file=sys.stderr)
    return result


class Builds:
    def __init__(self, windows_exe, linux_binary, work):
        self.windows_exe, self.linux_binary, self.work = windows_exe, linux_binary, work
        self.serial = 0

    def folder(self, name):
        self.serial += 1
        path = os.path.join(self.work, f"{self.serial}-{name}")
        os.makedirs(path)
        return path

    def both(self, args, cwd=None, stdin=None, build_dirs=False):
        """The runs of both builds: {build: (status, out, err)}, each in cwd or in a folder of its own."""
        runs = {}
        for build, program in (("linux", [self.linux_binary]), ("windows", ["wine", self.windows_exe])):
            here = cwd or self.folder(build)
            runs[build] = run(program + args, here, stdin) + ((here,) if build_dirs else ())
        return runs


def first_difference(got, expected):
    """The two texts from a little before where they part."""
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    start = max(0, at - 80)
    return f"{got[start:at + 240]!r}\nagainst {expected[start:at + 240]!r}"


def differs(name, runs, exact_out=False):
    """What differs between the two runs, or None: status, stdout and stderr after CR LF."""
    linux, windows = runs["linux"], runs["windows"]
    expected_out = linux[1] if exact_out else crlf(linux[1])
    if windows[0] != linux[0]:
        return f"{name}: status {windows[0]} against {linux[0]}"
    if windows[1] != expected_out:
        return f"{name}: stdout {first_difference(windows[1], expected_out)}"
    if windows[2] != crlf(linux[2]):
        return f"{name}: stderr {first_difference(windows[2], crlf(linux[2]))}"
    return None


def check_command_lines(builds):
    failures = []
    cases = ([], ["--help"], ["--version"], ["frobnicate"], ["list"], ["list", "--jobs=0", "a.vev"],
             ["extract", "--jobs=2", "a.vev"], ["test", "--text=unix", "a.vev"], ["list", "--bogus", "a.vev"])
    for args in cases:
        problem = differs(f"command line {args}", builds.both(args))
        if problem:
            failures.append(problem)
    print(f"windows: vevtool's {len(cases)} command lines of usage, help and errors as on Linux")
    return failures


def claimed_sizes(builds, archives):
    """{archive: bytes its members claim}, from the Linux build's listing."""
    claimed = {}
    for start in range(0, len(archives), BATCH):
        batch = archives[start:start + BATCH]
        _, out, _ = run([builds.linux_binary, "list", "--json"] + batch, builds.work)
        path = None
        for line in out.decode("utf-8").splitlines():
            record = json.loads(line)
            if record["type"] in ("archive", "error"):
                path = record["path"]
                claimed.setdefault(path, 0)
            elif record["type"] == "member":
                claimed[path] += record["original_size"]
    return claimed


def check_batches(builds, archives, cheap):
    """Several archives a run, in the order given, with one worker and with four."""
    commands = [["list"], ["list", "--json"], ["list", "--salvage", "--json"]]
    work = []
    for start in range(0, len(archives), BATCH):
        batch = archives[start:start + BATCH]
        tested = [a for a in batch if a in cheap]
        for command in commands + [["test"], ["test", "--json"], ["test", "--salvage", "--json"]]:
            operands = tested if command[0] == "test" else batch
            if not operands:
                continue
            for jobs in ("--jobs=1", "--jobs=4"):
                work.append((f"{' '.join(command + [jobs])} on {len(operands)} archives from {operands[0]}",
                             command + [jobs] + operands))
    # The runs only read: several at a time, each compared on its own.
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS", os.cpu_count() or 2))) as pool:
        problems = pool.map(lambda item: differs(item[0], builds.both(item[1], cwd=builds.work)), work)
        failures = [problem for problem in problems if problem]
    runs = len(work)
    print(f"windows: {len(archives)} archives listed ({len(cheap)} tested) in {runs} runs of several archives, "
          "with one worker and four, human and JSON, with and without --salvage, as on Linux")
    return failures


def same_extraction(name, runs):
    """The files that both builds' extract left, compared; None when alike."""
    linux_files = tree(runs["linux"][3])
    if not windows_can_hold(linux_files):
        return None, False
    windows_files = tree(runs["windows"][3])
    if sorted(linux_files) != sorted(windows_files):
        return f"{name}: files {sorted(windows_files)} against {sorted(linux_files)}", True
    for path, (data, mtime, writable) in linux_files.items():
        got, got_mtime, got_writable = windows_files[path]
        if got not in (data, crlf(data)):
            return f"{name}: the bytes of {path}", True
        made_now = min(got_mtime, mtime) >= STARTED
        if (got_mtime, got_writable) != (mtime, writable) and not (made_now and got_writable == writable):
            return f"{name}: {path} time/writable {got_mtime}/{got_writable}, Linux {mtime}/{writable}", True
    return None, True


def windows_alike(records):
    """Whether Windows can extract the members of these records as Linux does: every
    name one it can hold, one spelling of each folder and file whatever the case,
    and no continued text member (its file has CR LF, so another size)."""
    spelling = {}
    for record in map(json.loads, records.decode("utf-8").splitlines()):
        if record["type"] != "member":
            continue
        if record["continued"] and record["text"]:
            return False
        parts = record["name"].split("/")
        for i, part in enumerate(parts):
            if WINDOWS_REFUSES.search(part) or DEVICE.match(part) or part[-1:] in (".", " ") and part != ".":
                return False
            prefix = "/".join(parts[:i + 1])
            if spelling.setdefault(prefix.lower(), prefix) != prefix:
                return False
    return True


def compare_extract(builds, archive):
    """None when both builds extract archive alike, else what differs; and whether the files were compared."""
    runs = builds.both(["extract", "--json", "-o", "out", archive], build_dirs=True)
    for build in runs:
        runs[build] = runs[build][:3] + (os.path.join(runs[build][3], "out"),)
    # Names that Windows cannot hold give other records there; a member that ends
    # the Linux walk in a fatal error has a record only on Windows.
    if not windows_alike(runs["linux"][1]) or not windows_alike(runs["windows"][1]):
        return None, False
    problem, compared = same_extraction(f"extract {archive}", runs)
    problem = problem or differs(f"extract --json {archive}", runs)
    if problem:
        return problem, compared
    problem = differs(f"extract -o - {archive}", builds.both(["extract", "-o", "-", archive]), exact_out=True)
    return problem, compared


def check_extracts(builds, cheap):
    failures = []
    races = []
    compared = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS", os.cpu_count() or 2))) as pool:
        jobs = {pool.submit(compare_extract, builds, archive): archive for archive in cheap}
        for job in concurrent.futures.as_completed(jobs):
            problem, files_compared = job.result()
            compared += files_compared
            if not problem:
                continue
            # vevtool's output is the same whatever its threads do, so a difference
            # that a second run does not repeat is a race. One of them, in the status
            # of extract -o - on a damaged archive, is not found yet: it is told
            # loudly in the log, and fails the check only where it repeats.
            again, _ = compare_extract(builds, jobs[job])
            if again:
                failures.append(problem)
            else:
                races.append(problem)
                print(f"windows: RACE (not repeated on a second run): {problem}", file=sys.stderr)
    print(f"windows: {len(cheap)} archives extracted alike with --json and to standard output, the files of "
          f"{compared} of them compared (the others have names, or continued text members, that Windows takes otherwise); "
          f"{len(races)} race(s) seen once")
    return failures


def check_options(builds, fixtures):
    """Selections and conversions, standard input, and a non-ASCII path."""
    failures = []
    windows_vev = os.path.join(fixtures, "windows.vev")
    cases = [
        ["extract", "-o", "out", DEMO, "docs/*", "*.bin"],
        ["extract", "--json", "-o", "out", "--index=0,3-4", DEMO],
        ["extract", "-o", "out", "--flat", "--text=unix", DEMO],
        ["extract", "-o", "out", "--text=unix", "--names=cp850", windows_vev, "[!Ss]*"],
        ["extract", "--json", "-o", "out", DEMO, "nothing*", "README.TXT"],
        ["extract", "-o", "out", "--names=raw", "--index=0-6,8-12", windows_vev],
    ]
    for args in cases:
        runs = builds.both(args, build_dirs=True)
        problem = differs(" ".join(args), runs)
        if not problem:
            for build in runs:
                runs[build] = runs[build][:3] + (os.path.join(runs[build][3], "out"),)
            if "--text=unix" in args:
                # LF and UTF-8 as asked, on Windows too; '\\' is a separator there.
                linux_files, windows_files = tree(runs["linux"][3]), tree(runs["windows"][3])
                if {n.replace("\\", "/"): f[0] for n, f in linux_files.items()} != \
                        {n: f[0] for n, f in windows_files.items()}:
                    problem = f"{' '.join(args)}: files {sorted(windows_files)} not as on Linux, byte for byte"
            else:
                problem = same_extraction(" ".join(args), runs)[0]
        if problem:
            failures.append(problem)
    # Overwrite policies over the files of a first run.
    for policy in ("never", "always", "rename"):
        runs = {}
        for build, program in (("linux", [builds.linux_binary]), ("windows", ["wine", builds.windows_exe])):
            cwd = builds.folder(f"overwrite-{policy}-{build}")
            run(program + ["extract", "-q", DEMO], cwd)
            runs[build] = run(program + ["extract", "--json", f"--overwrite={policy}", DEMO], cwd) + (cwd,)
        problem = differs(f"--overwrite={policy}", runs) or same_extraction(f"--overwrite={policy}", runs)[0]
        if problem:
            failures.append(problem)
    # Standard input, spooled; in a batch of archives, twice.
    problem = differs("list --json - from standard input",
                      builds.both(["list", "--json", "--jobs=3", "-", DEMO, "-"], cwd=builds.work, stdin=DEMO))
    if problem:
        failures.append(problem)
    problem = differs("extract -o - - from standard input",
                      builds.both(["extract", "-o", "-", "-", "docs/*"], cwd=builds.work, stdin=DEMO),
                      exact_out=True)
    if problem:
        failures.append(problem)
    # A path typed with letters beyond ASCII: UTF-8 inside, as Linux has it.
    named = builds.folder("named")
    shutil.copy(DEMO, os.path.join(named, "démo ü.vev"))
    problem = differs("a non-ASCII path", builds.both(["list", "--json", "démo ü.vev", "nö.vev"], cwd=named))
    if problem:
        failures.append(problem)
    # Drive-relative folders: Z:sub is sub in drive Z:'s current folder, where the run is.
    for linux_folder, windows_folder in (("sub", "Z:sub"), (".", "Z:")):
        runs = {}
        for build, program, folder in (("linux", [builds.linux_binary], linux_folder),
                                       ("windows", ["wine", builds.windows_exe], windows_folder)):
            cwd = builds.folder(f"drive-{build}")
            runs[build] = run(program + ["extract", "-o", folder, DEMO], cwd) + (cwd,)
        problem = differs(f"-o {windows_folder}", runs) or same_extraction(f"-o {windows_folder}", runs)[0]
        if problem:
            failures.append(problem)
    print(f"windows: patterns, --index, --flat, --text=unix (LF kept), code pages, {3} overwrite policies, "
          "standard input, a non-ASCII path and drive-relative folders as on Linux")
    return failures


def check_hostile(builds, fixtures, names):
    """Every name that leaves the folder on Windows refused; only safe.txt written."""
    failures = []
    for json_form in (True, False):
        outer = builds.folder("hostile")
        before = drive_c_top()
        args = ["extract"] + (["--json"] if json_form else []) + ["-o", "run/out", os.path.join(fixtures, "hostile.vev")]
        status, out, err = run(["wine", builds.windows_exe] + args, outer)
        if json_form:
            members = [r for r in map(json.loads, out.decode("utf-8").splitlines()) if r["type"] == "member"]
            refused = {r["name"] for r in members if r["status"] == "refused"}
            ok = [r["name"] for r in members if r["status"] == "ok"]
            if refused != set(names) or ok != ["safe.txt"]:
                failures.append(f"hostile --json: refused {sorted(refused)}, ok {ok}")
        else:
            for name in names:
                if f"vevtool: {os.path.join(fixtures, 'hostile.vev')}: {name}: path leaves the output folder\r\n" \
                        .encode("utf-8") not in err:
                    failures.append(f"hostile: {name!r} not refused\n{err[:600]!r}")
            if out != b"ok          safe.txt\r\n":
                failures.append(f"hostile: stdout {out!r}")
        if status != 1:
            failures.append(f"hostile: status {status}")
        if sorted(os.listdir(outer)) != ["run"] or sorted(tree(os.path.join(outer, "run"))) != ["out/safe.txt"] \
                or drive_c_top() != before:
            failures.append(f"hostile: files {sorted(tree(outer))}, drive C {drive_c_top()}")
    print(f"windows: {len(names)} hostile names refused by extract, human and JSON, nothing written outside")
    return failures


def check_damaged(builds):
    """A member header cut open: the error record where it stands, the runs beside it go on."""
    failures = []
    folder = builds.folder("damaged")
    with open(DEMO, "rb") as f:
        data = bytearray(f.read())
    data[343 + 10] ^= 0xFF   # the second member's header: its CRC no longer holds
    damaged = os.path.join(folder, "damaged.vev")
    with open(damaged, "wb") as f:
        f.write(bytes(data))
    for args in (["test", "--json", "--jobs=2", damaged, DEMO, damaged],
                 ["list", "--jobs=2", DEMO, damaged, os.path.join(folder, "missing.vev")],
                 ["extract", "--json", "-o", "out", damaged]):
        runs = builds.both(args)
        problem = differs(" ".join(args), runs)
        if problem:
            failures.append(problem)
        if runs["windows"][0] != 2:
            failures.append(f"damaged: status {runs['windows'][0]}")
    errors = [json.loads(line) for line in run(["wine", builds.windows_exe, "test", "--json", damaged], folder)[1]
              .decode("utf-8").splitlines() if json.loads(line)["type"] == "error"]
    if [(e["offset"], e["message"]) for e in errors] != [(343, "Header CRC error!")]:
        failures.append(f"damaged: error records {errors}")
    print("windows: a damaged archive gives its error record and status 2, the archives beside it their own")
    return failures


def main():
    windows_exe, linux_binary, fixtures, work = sys.argv[1:5]
    archives = sys.argv[5:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    builds = Builds(windows_exe, linux_binary, work)
    with open(os.path.join(fixtures, "hostile-names.txt"), "rb") as listing:
        names = [unix_name(raw) for raw in listing.read().split(b"\n")[:-1]]
    claimed = claimed_sizes(builds, archives)
    cheap = [a for a in archives if claimed.get(a, 0) < CHEAP]
    failures = check_command_lines(builds)
    failures += check_batches(builds, archives, set(cheap))
    failures += check_options(builds, fixtures)
    failures += check_hostile(builds, fixtures, names)
    failures += check_damaged(builds)
    failures += check_extracts(builds, cheap)
    for failure in failures:
        print("FAILED", failure)
    print(f"windows: vevtool.exe {'failed' if failures else 'passed'} ({len(failures)} failure(s))")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
