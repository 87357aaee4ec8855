#!/usr/bin/env python3
"""-T N: several files at once in worker processes, with a serial run's output.

usage: threads_test.py --brelko PATH --unbrelko PATH

- Several runs over a tree of the shapes that archives hold (failures,
  notices, anomalies, files that are no movie), with a file named twice, a
  symbolic link to a file, a hard link and a missing file among the
  operands: at -T4 and -T0 each gives what -T1 gives, byte for byte
  (stdout, stderr, exit status and every file afterwards), -c included.
- Operands that name one file go to one worker (strace -f shows who opens
  it).
- On a terminal, one progress line for the whole run, erased before each
  file's lines and at the end, never with -q.
- The memory bound: with a --memlimit that holds one of the large movies
  but not two, no two conversions are in flight at once, as the workers'
  own calls show (strace -f); without it they are.
- Interruptions, at -T4 under strace -f, each file judged by the calls of
  the worker that converted it: a SIGINT or SIGTERM injected into one
  worker, or a SIGKILL, ends the run with that signal and starts no further
  file; a SIGTERM sent to the parent alone is passed on to every worker;
  each file is then the whole old movie or the whole new one, as its own
  worker's calls say, and no temporary file stays but where a SIGKILL came
  between its naming and its rename.

Each strace run takes at most a few seconds (the holds are 1.5 s). Exits 1
with one line per difference found; strace's absence skips the last two
groups (exit 77 where nothing else ran).
"""
import argparse
import os
import pty
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

SUPPORT = Path(__file__).resolve().parent.parent / "support"
STRACE = "/usr/bin/strace"
HOLD_MICROSECONDS = 1_500_000
RUN_BOUND = 60  # seconds: only there to end a run that hangs

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(command, cwd, **options):
    return subprocess.run(command, cwd=cwd, capture_output=True, timeout=RUN_BOUND, **options)


def snapshot(root):
    """Every file below root: its bytes, and which files are one (hard links)."""
    files, inodes = {}, {}
    for path in sorted(root.rglob("*")):
        if path.is_symlink():
            files[str(path.relative_to(root))] = ("link", os.readlink(path))
        elif path.is_file():
            status = path.stat()
            files[str(path.relative_to(root))] = ("file", path.read_bytes())
            inodes.setdefault(status.st_ino, []).append(str(path.relative_to(root)))
    return files, sorted(group for group in inodes.values() if len(group) > 1)


def fws_movie(size, seed):
    """An uncompressed movie of `size` bytes: a header and a body that deflate
    cannot shrink much, so that its conversion takes a while."""
    body = random.Random(seed).randbytes(size - 8)
    return b"FWS" + bytes([10]) + size.to_bytes(4, "little") + body


class Tree:
    """The shapes in two folders, with the links and operands around them."""

    def __init__(self, work):
        self.shapes = work / "shapes"
        subprocess.run([sys.executable, str(SUPPORT / "make_archive_shapes.py"), str(self.shapes)],
                       check=True, capture_output=True)
        (self.shapes / "manifest.json").unlink()
        (self.shapes / "manifest.tsv").unlink()

    def make(self, root):
        shutil.copytree(self.shapes, root / "a")
        shutil.copytree(self.shapes, root / "b")
        os.link(root / "a" / "as2-fws-v8.swf", root / "b" / "zz-hard-link.swf")
        os.symlink("a/no-end-fws-v9.swf", root / "named-through-a-link.swf")

    # Operands beside the tree: a file named twice (by the same path, and
    # through the symbolic link), a hard link, a missing file.
    OPERANDS = ["a/no-end-fws-v9.swf", "named-through-a-link.swf", "b/zz-hard-link.swf",
                "a/as2-fws-v8.swf", "missing.swf", "a/no-end-fws-v9.swf"]


def same_output(programs, tree, work):
    commands = [
        ("brelko", ["-v", "-r", "."] + Tree.OPERANDS),
        ("unbrelko", ["-v", "-r", "."] + Tree.OPERANDS),
        ("brelko", ["-t", "-r", "a", "b"]),
        ("unbrelko", ["--format=lzma", "-z", "-r", "b", "a"]),
        ("unbrelko", ["-c", "-r", "a", "missing.swf", "b"]),
        ("brelko", ["-c", "-v"] + Tree.OPERANDS),
        # A listing: its table's header and totals once, its rows in order.
        ("unbrelko", ["-l", "-r", "a", "missing.swf", "b"]),
        ("brelko", ["-l", "-t", "-r", "."] + Tree.OPERANDS),
        ("unbrelko", ["--json", "-t", "-r", "b", "a"]),
    ]
    for program, arguments in commands:
        results = {}
        for threads in ("1", "4", "0"):
            root = work / f"same-{program}-{threads}"
            shutil.rmtree(root, ignore_errors=True)
            root.mkdir()
            tree.make(root)
            done = run([programs[program], f"-T{threads}"] + arguments, root)
            results[threads] = (done.stdout, done.stderr, done.returncode, snapshot(root))
        serial = results["1"]
        what = f"{program} {' '.join(arguments)}"
        check(serial[1] != b"", f"{what}: -T1 says nothing, the tree tests nothing")
        for threads in ("4", "0"):
            for index, part in enumerate(("stdout", "stderr", "exit status", "files after")):
                check(results[threads][index] == serial[index],
                      f"{what}: -T{threads} differs from -T1 in its {part}")


def without_leak_check():
    """strace's option that starts a sanitizer build without its leak check,
    which cannot work under ptrace (other builds ignore it)."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return ["-E", f"ASAN_OPTIONS={options}:detect_leaks=0"]


def traced(command, cwd, log, options=(), **run_options):
    """The command under strace -f, which writes each call with its pid."""
    return run([STRACE, "-qq", "-f", "-ttt", "-o", str(log)] + without_leak_check() +
               list(options) + command, cwd, **run_options)


CALL = re.compile(r"^(\d+) +([\d.]+) (\w+)\((.*)")


def calls(log, workers_only=False):
    """Each call of the log: (pid, time, name, its text, with what a resumed
    call returned). The first pid is the parent's, which opens each file to
    read its length field: `workers_only` leaves its calls out."""
    entries, started, parent = [], {}, None
    for line in Path(log).read_text().splitlines():
        found = CALL.match(line)
        if found:
            pid = int(found[1])
            parent = pid if parent is None else parent
            if found[4].endswith("<unfinished ...>"):
                started[pid] = (pid, float(found[2]), found[3], found[4][:-len("<unfinished ...>")].rstrip())
            else:
                entries.append((pid, float(found[2]), found[3], found[4]))
        resumed = re.match(r"^(\d+) +[\d.]+ <\.\.\. (\w+) resumed>(.*)", line)
        if resumed and int(resumed[1]) in started:
            pid, when, name, text = started.pop(int(resumed[1]))
            entries.append((pid, when, name, text + resumed[3]))
    return [entry for entry in entries if not workers_only or entry[0] != parent]


def memory_bound(programs, work):
    root = work / "bound"
    movies = [f"{name}.swf" for name in "abc"]
    # Each needs its file and its converted body, 8 MiB: 12 MiB hold one.
    size = 4 << 20
    # 12 MiB hold one movie, 4 MiB none: each then runs alone.
    for limit, alone in (("12MiB", True), ("4MiB", True), ("0", False)):
        shutil.rmtree(root, ignore_errors=True)
        root.mkdir()
        for seed, name in enumerate(movies):
            (root / name).write_bytes(fws_movie(size, seed))
        log = work / "bound.log"
        done = traced([programs["brelko"], "-T3", f"--memlimit={limit}"] + movies, root, log,
                      ["-e", "trace=openat,renameat"])
        check(done.returncode == 0, f"--memlimit={limit}: exit status {done.returncode}")
        # A file is in flight from its worker's opening of it to its rename.
        spans = {}
        for pid, when, name, text in calls(log, workers_only=True):
            for movie in movies:
                if name == "openat" and f'"{movie}"' in text and "O_RDONLY" in text:
                    spans.setdefault(movie, [when, None, pid])
                if name == "renameat" and f'"{movie}") = 0' in text and movie in spans:
                    spans[movie][1] = when
        if not check(len(spans) == 3 and all(span[1] for span in spans.values()),
                     f"--memlimit={limit}: the log shows no whole conversion of each movie"):
            continue
        ordered = sorted(spans.values())
        overlapping = any(later[0] < earlier[1] for earlier, later in zip(ordered, ordered[1:]))
        if alone:
            check(not overlapping, f"--memlimit={limit}: two conversions in flight at once")
        else:
            check(overlapping, "no limit: the conversions never overlapped, the bound tests nothing")


def one_worker_per_file(programs, work):
    """Operands that name one file (its path again, a symbolic link, a hard
    link) go to one worker, one after the other, whatever else is free."""
    root = work / "one-file"
    root.mkdir()
    for seed, name in enumerate(["movie.swf", "other1.swf", "other2.swf"]):
        (root / name).write_bytes(fws_movie(256 << 10, seed))
    os.link(root / "movie.swf", root / "hard.swf")
    os.symlink("movie.swf", root / "soft.swf")
    names = ["movie.swf", "soft.swf", "other1.swf", "hard.swf", "movie.swf", "other2.swf"]
    log = work / "one-file.log"
    done = traced([programs["brelko"], "-T4", "-v"] + names, root, log, ["-e", "trace=openat"])
    check(done.returncode == 0, f"one file, three names: exit status {done.returncode}")
    openers = {pid for pid, _, _, text in calls(log, workers_only=True)
               if "O_RDONLY" in text and re.search(r'"(movie|soft|hard)\.swf"', text)}
    check(len(openers) == 1, f"one file, three names: opened by {len(openers)} workers")


def on_a_terminal(command, cwd):
    """What the command writes on standard error when that is a terminal,
    and its exit status."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    written = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's other side is gone
            break
        if not chunk:
            break
        written += chunk
    os.close(master)
    return written, process.wait(timeout=RUN_BOUND)


PROGRESS = re.compile(rb"\r(\d+) of (\d+) files, [\d.]+ MiB\x1b\[K")


def progress_line(programs, work):
    """On a terminal, one progress line for the whole run (files written of
    files found, their bytes), erased before each file's lines and at the
    end: without it, what is left is what a pipe gets. Never with -q."""
    root = work / "progress"
    root.mkdir()
    for index in range(8):
        (root / f"m{index}.swf").write_bytes(fws_movie(64 << 10, index))
    (root / "no-movie.swf").write_bytes(b"nothing")
    # No notice comes here, so -q writes the same lines.
    copy = work / "progress-copy"
    shutil.copytree(root, copy)
    piped = run([programs["brelko"], "-T1", "-r", "."], copy)
    serial = piped.stderr.replace(b"\n", b"\r\n")
    for quiet in ([], ["-q"]):
        shutil.rmtree(copy)
        shutil.copytree(root, copy)
        # Each rename held for 0.4 s: the run takes some 1.6 s, past the
        # second after which the line is shown.
        written, status = on_a_terminal(
            [STRACE, "-qq", "-f", "-o", "/dev/null", "-e", "trace=renameat", "-e",
             "inject=renameat:delay_enter=400000"] + without_leak_check() +
            [programs["brelko"], "-T2", "-r", "."] + quiet, copy)
        check(status == piped.returncode, f"progress {quiet}: exit status {status}")
        shown = PROGRESS.findall(written)
        if quiet:
            check(not shown, "-q: a progress line was shown")
        else:
            check(shown and all(total == b"9" for _, total in shown),
                  f"no progress line of 9 files: {written[:300]!r}")
            last = list(PROGRESS.finditer(written))[-1:] or None
            check(last and written[last[0].end():].startswith(b"\r\x1b[K"),
                  "the last progress line is not erased")
        # Each message starts on a line of its own, the progress line erased.
        starts = [match.start() for match in re.finditer(rb"brelko: ", written)]
        check(all(start == 0 or written[:start].endswith((b"\r\n", b"\r\x1b[K"))
                  for start in starts), f"progress {quiet}: a message written over the line")
        plain = PROGRESS.sub(b"", written).replace(b"\r\x1b[K", b"")
        check(plain == serial, f"progress {quiet}: the lines differ from -T1's: {plain!r}")


def interrupted_runs():
    """(what, strace options, the signal the run ends by, files, the signal
    sent to the parent, whether only b.swf's calls are traced)."""
    names = [f"{letter}.swf" for letter in "abcdefgh"]
    held = ["-e", f"inject=renameat:delay_enter={HOLD_MICROSECONDS}"]
    only_b = ["-P", "{root}/b.swf"]
    return [
        # strace counts calls per process: each worker gets the signal as it
        # renames, as a terminal's would reach them all; they hold it until
        # the rename is done.
        ("SIGINT at each worker's rename", ["-e", "inject=renameat:signal=SIGINT:when=1"],
         signal.SIGINT, names[:4], None, False),
        # Nothing holds SIGKILL: each movie stays the old one, beside its new
        # file.
        ("SIGKILL at each worker's rename", ["-e", "inject=renameat:signal=SIGKILL:when=1"],
         signal.SIGKILL, names[:4], None, False),
        # Into one worker only, before it holds anything: the parent passes a
        # termination signal on to the others.
        ("SIGTERM into b's worker", only_b + ["-e", "inject=openat:signal=SIGTERM:when=1"],
         signal.SIGTERM, names[:4], None, True),
        ("SIGKILL into b's worker", only_b + ["-e", "inject=openat:signal=SIGKILL:when=1"],
         signal.SIGKILL, names[:4], None, True),
        # Sent to the parent alone while every worker is held at its rename,
        # with four more files handed out behind them.
        ("SIGTERM to the parent", held, signal.SIGTERM, names, signal.SIGTERM, False),
        ("SIGINT to the parent", held, signal.SIGINT, names, signal.SIGINT, False),
    ]


def parent_pid(log, within):
    """The parent's pid, once four workers are held at their renames."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        if log.exists():
            lines = log.read_text().splitlines()
            if sum(" renameat(" in line for line in lines) >= 4:
                return int(lines[0].split()[0])
        time.sleep(0.05)
    return None


def interrupts(programs, work):
    size = 64 << 10
    for what, options, ending, names, sent, only_b in interrupted_runs():
        root = work / "interrupt"
        shutil.rmtree(root, ignore_errors=True)
        root.mkdir()
        before = {name: fws_movie(size, seed) for seed, name in enumerate(names)}
        for name, data in before.items():
            (root / name).write_bytes(data)
        log = work / "interrupt.log"
        log.unlink(missing_ok=True)
        command = [STRACE, "-qq", "-f", "-ttt", "-o", str(log), "-e",
                   "trace=openat,linkat,renameat"] + without_leak_check()
        command += [option.replace("{root}", str(root)) for option in options]
        command += [programs["brelko"], "-T4"] + [str(root / name) for name in names]
        started = time.monotonic()
        process = subprocess.Popen(command, cwd=root, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        if sent is not None:
            parent = parent_pid(log, RUN_BOUND)
            if check(parent is not None, f"{what}: the workers never reached their renames"):
                os.kill(parent, sent)
        process.communicate(timeout=RUN_BOUND)
        check(time.monotonic() - started < 10, f"{what}: took more than 10 s")
        # strace ends as its program did, or exits with 128 + the signal.
        check(process.returncode in (-ending, 128 + ending),
              f"{what}: ended with {process.returncode}, not by {ending.name}")
        judge_files(what, root, log, before, ending, only_b)


def judge_files(what, root, log, before, ending, only_b):
    """Each file as its own worker's calls say it must be: renamed, the new
    movie; not, the old one. Where only b's calls are traced, the others
    must be whole, old or new."""
    entries = calls(log, workers_only=True)
    for name, data in before.items():
        opened = {pid for pid, _, call, text in entries
                  if call == "openat" and f'{name}"' in text and "O_RDONLY" in text}
        renamed = any(call == "renameat" and f'"{name}") = 0' in text
                      for _, _, call, text in entries)
        now = (root / name).read_bytes()
        new = run_reference(data)
        if only_b and name != "b.swf":
            check(now in (data, new), f"{what}: {name} is neither the old movie nor the new one")
        elif renamed:
            check(now == new, f"{what}: {name} renamed, yet not the new movie")
        else:
            check(now == data, f"{what}: {name} never renamed, yet not the old movie")
        check(len(opened) <= 1, f"{what}: {name} opened by two workers")
    started = sorted({name for name in before for _, _, call, text in entries
                      if call == "openat" and f'{name}"' in text})
    # Sent to the parent while four were held at their renames, with four
    # more handed out behind them: none of those may start.
    if len(before) > 4:
        check(len(started) == 4, f"{what}: files started after the signal: {started}")
    leftovers = sorted(path.name for path in root.iterdir() if path.name.startswith("."))
    if ending == signal.SIGKILL and not only_b:
        check(len(leftovers) <= len(before) and
              len({leftover.split(".")[1] for leftover in leftovers}) == len(leftovers),
              f"{what}: more than one temporary file of a movie: {leftovers}")
    else:
        check(leftovers == [], f"{what}: temporary files stay: {leftovers}")


def run_reference(data):
    """The CWS that brelko makes of an FWS movie: zlib's level 6 stream."""
    return b"CWS" + data[3:8] + zlib.compress(data[8:], 6)


def strace_works():
    if not Path(STRACE).exists():
        return False
    probe = subprocess.run([STRACE, "-qq", "-o", "/dev/null", "/bin/true"], capture_output=True)
    return probe.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--brelko", required=True)
    parser.add_argument("--unbrelko", required=True)
    arguments = parser.parse_args()
    programs = {"brelko": str(Path(arguments.brelko).resolve()),
                "unbrelko": str(Path(arguments.unbrelko).resolve())}
    with tempfile.TemporaryDirectory() as temporary:
        work = Path(temporary)
        same_output(programs, Tree(work), work)
        if strace_works():
            memory_bound(programs, work)
            one_worker_per_file(programs, work)
            progress_line(programs, work)
            interrupts(programs, work)
        else:
            print("strace cannot trace here: the bound and the interrupts are not checked")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
