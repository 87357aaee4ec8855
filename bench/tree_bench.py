#!/usr/bin/env python3
"""The tree rows of the bench: an archive of many small movies, at -T1 and
-T0, against find ... -print0 | xargs -0 -P N -n 250 of the same program.

usage: tree_bench.py --build DIR [--files N] [--rounds N] [--markdown]

The tree holds --files movies (default 4000) in folders of 100, made of the
bench's own sample bodies (scripts/swf_samples.py: text-like, binary-like
and incompressible, most a few KiB, one in fifty 256 KiB to 1 MiB). Each
round works on a fresh copy (not timed); a row gives the median of the
rounds in files a second, with the lowest and highest. brelko -r, unbrelko
-r (on the compressed tree) and -t -r run at -T1 and -T0; N is the number
of processors the bench may run on.

The bound row: a tree of six 16 MiB movies (each needs its file and its
body, 32 MiB) at -T0 with --memlimit a few MiB over one movie's need: the
total resident memory of the program and its workers, sampled every
millisecond, must stay within the budget plus the programs' own images.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import swf_samples

MIB = 1 << 20
PAGE = os.sysconf("SC_PAGE_SIZE")
KINDS = (swf_samples.text_like, swf_samples.binary_like, swf_samples.incompressible)
PER_FOLDER = 100
XARGS_FILES = 250
# What the program and its workers hold beside the movies: each image's
# resident pages and zlib's state.
IMAGE_ALLOWANCE = 4 * MIB


def movie_size(index):
    if index % 50 == 49:
        return (256 << 10) << (index // 50 % 3)
    return 2048 + (index * 7919) % (24 << 10)


def whole_body(data):
    """A movie's body that -t finds whole: an empty frame rectangle, 24
    frames a second, one frame, `data` in one DefineBinaryData tag (a long
    tag header), then the End tag."""
    define_binary_data = 87
    frame_header = bytes([0x00, 0x00, 24, 1, 0])
    tag = ((define_binary_data << 6) | 0x3F).to_bytes(2, "little") + \
        (len(data) + 6).to_bytes(4, "little") + bytes(6) + data
    return frame_header + tag + bytes(2)


def make_tree(root, files):
    """Each movie a slice of one of the sample bodies, made once."""
    pools = [kind(4 * MIB, seed=7 + number) for number, kind in enumerate(KINDS)]
    for index in range(files):
        folder = root / f"d{index // PER_FOLDER:03}"
        folder.mkdir(parents=True, exist_ok=True)
        size = movie_size(index)
        pool = pools[index % len(pools)]
        start = (index * 104729) % (len(pool) - size)
        (folder / f"m{index:05}.swf").write_bytes(
            swf_samples.fws(whole_body(pool[start:start + size])))


def processors():
    return len(os.sched_getaffinity(0))


def timed(command, cwd):
    started = time.monotonic()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=False)
    elapsed = time.monotonic() - started
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)}: exit status {done.returncode}: {done.stderr[-400:]!r}")
    return elapsed


def xargs_command(program, arguments, jobs):
    return ["sh", "-c", f"find tree -name '*.swf' -print0 | xargs -0 -P {jobs} -n {XARGS_FILES} "
            f"{program} {' '.join(arguments)}"]


def measure(source, work, command, rounds):
    """The seconds of each round, each on a fresh copy of `source`."""
    seconds = []
    for _ in range(rounds):
        copy = work / "round"
        shutil.rmtree(copy, ignore_errors=True)
        copy.mkdir()
        shutil.copytree(source, copy / "tree", symlinks=True)
        os.sync()
        seconds.append(timed(command, copy))
    return seconds


def tree_rows(build, work, files, rounds):
    programs = {"brelko": str(build / "brelko" / "brelko"),
                "unbrelko": str(build / "unbrelko" / "unbrelko")}
    plain, compressed = work / "plain", work / "compressed"
    make_tree(plain, files)
    shutil.copytree(plain, compressed)
    subprocess.run([programs["brelko"], "-q", "-r", "-T0", str(compressed)], check=True)
    jobs = processors()
    rows = []
    for program, arguments, source in (("brelko", ["-q"], plain),
                                       ("unbrelko", ["-q"], compressed),
                                       ("unbrelko", ["-q", "-t"], compressed)):
        name = f"{program} {' '.join(arguments[1:] + ['-r'])}".replace("  ", " ")
        for label, command in (
                ("-T1", [programs[program], *arguments, "-r", "-T1", "tree"]),
                ("-T0", [programs[program], *arguments, "-r", "-T0", "tree"]),
                (f"xargs -P {jobs}", xargs_command(programs[program], arguments, jobs))):
            seconds = measure(source, work, command, rounds)
            rates = sorted(files / second for second in seconds)
            rows.append({"row": name, "how": label, "median": statistics.median(rates),
                         "low": rates[0], "high": rates[-1]})
    return rows, jobs


def resident_bytes(pid):
    """The resident memory of `pid` and of its children."""
    total = 0
    pids = [pid]
    try:
        pids += [int(child) for task in os.listdir(f"/proc/{pid}/task")
                 for child in Path(f"/proc/{pid}/task/{task}/children").read_text().split()]
    except OSError:
        return 0
    for each in pids:
        try:
            total += int(Path(f"/proc/{each}/statm").read_text().split()[1]) * PAGE
        except (OSError, IndexError):
            pass
    return total


def bound_row(build, work):
    source = work / "large"
    source.mkdir()
    for index in range(6):
        body = KINDS[index % 2](16 * MIB, seed=1000 + index)
        (source / f"large{index}.swf").write_bytes(swf_samples.fws(whole_body(body)))
    need = 32 * MIB
    budget = need + 8 * MIB
    copy = work / "bound"
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(source, copy)
    process = subprocess.Popen([str(build / "brelko" / "brelko"), "-q", "-r", "-T0",
                                f"--memlimit={budget}", str(copy)])
    peak = 0
    while process.poll() is None:
        peak = max(peak, resident_bytes(process.pid))
        time.sleep(0.001)
    if process.returncode != 0:
        sys.exit(f"the bound row: exit status {process.returncode}")
    return {"budget": budget, "peak": peak, "within": peak <= budget + IMAGE_ALLOWANCE}


def print_rows(rows, bound, files, jobs, markdown):
    header = ["Row", "How", "Files/s (median)", "Lowest", "Highest"]
    lines = [[row["row"], row["how"], f"{row['median']:.0f}", f"{row['low']:.0f}",
              f"{row['high']:.0f}"] for row in rows]
    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for line in lines:
            print("| " + " | ".join(line) + " |")
    else:
        widths = [max(len(cell) for cell in column) for column in zip(header, *lines)]
        for line in [header] + lines:
            print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)))
    print(f"\n{files} movies, {jobs} processors. Bound row: --memlimit={bound['budget'] // MIB} MiB, "
          f"peak {bound['peak'] / MIB:.1f} MiB of the program and its workers: "
          f"{'within' if bound['within'] else 'OVER'} the budget (+{IMAGE_ALLOWANCE // MIB} MiB "
          "for their images)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--files", type=int, default=4000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--markdown", action="store_true")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as temporary:
        work = Path(temporary)
        rows, jobs = tree_rows(arguments.build.resolve(), work, arguments.files, arguments.rounds)
        bound = bound_row(arguments.build.resolve(), work)
    print_rows(rows, bound, arguments.files, jobs, arguments.markdown)
    return 0 if bound["within"] else 1


if __name__ == "__main__":
    sys.exit(main())
