#!/usr/bin/env python3
"""Judges brelko and unbrelko, linked as they ship, against their goals of speed and memory.

Every process is started by brelko_bench_spawn, which reads its wall time,
peak resident memory and minor page faults. The contenders:

  new    the programs of this tree
  old    the programs of the baseline commit, built beside it with the same link
  floor  the codec alone, in-process, writing into memory already touched
         (brelko_bench_floor codec), plus everything else a conversion does:
         the programs' entry, driver and Linux layer converting the same
         file with a transform that only fills a block of the converted
         body's size (brelko_bench_floor rest)
  peer   pigz -z -6 -p 1, or pigz -d -z -p 1, on the bare body or stream;
         for LZMA, xz --format=lzma at brelko's settings, or
         xz --format=lzma -d, on the bare body or .lzma file

Big files: text-like, binary-like and incompressible bodies, each size as an
FWS file and its CWS, both directions, in rounds whose order of contenders
is reversed every other round; up to 16 MiB also as a ZWS file (made by
brelko --format=lzma), both directions. A ratio is the median of the rounds'
ratios, shown with its quartiles (q1 median q3). Start: each program with
no file (its usage text on stderr, exit status 2) and on a 10 KiB movie, new, old,
the fully static build (for information) and /bin/true taking turns; a
round's figure is the median of its runs. Several files: one run over a
small, the biggest and another small file, against the biggest alone.
Listing: unbrelko -l -r over a tree of 4,000 small movies (half FWS, half
CWS) against `find -print0 | xargs -0 head -q -c 4096` on the same tree,
in files a second (median of the rounds, warm cache); -l -t -r beside -t -r
for information.

The 1 MiB ZWS rows of unbrelko are judged against xz -d alone (level or
ahead), not against the floor. A goal is met when the median is within its
limit, and within the noise when only the lower quartile is; the last line
says whether all goals were met, and the exit status is 1 when one was
missed. The figures depend on the machine and its load: nothing here is a
test.
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from swf_samples import binary_like, cws, fws, incompressible, text_like

MIB = 1 << 20
KINDS = {"text": ("text-like", text_like), "binary": ("binary-like", binary_like),
         "random": ("incompressible", incompressible)}
PROGRAMS = {"compress": "brelko", "decompress": "unbrelko"}
# The LZMA rows: the program and its arguments, up to this body size.
LZMA_DIRECTIONS = {"lzma-compress": ("brelko", ["--format=lzma"]),
                   "lzma-decompress": ("unbrelko", [])}
LZMA_LARGEST_MIB = 16
LZMA_VERSION = 13  # the lowest version brelko --format=lzma takes

# The goals: limits on ratios of times, and memory above the process image.
NO_SLOWER_THAN_OLD = 1.00
AT_THE_FLOOR = 1.10
PEER_LIMITS = {"decompress": ("<", 1.00), "compress": ("<=", 1.02),
               "lzma-decompress": ("<", 1.00), "lzma-compress": ("<=", 1.02)}
PEER_JUDGED_BELOW = 0.95  # the floor's share of the peer's run that makes the peer a goal
# The 1 MiB ZWS rows are judged against xz -d alone, level or ahead: there
# liblzma's own dictionary takes fresh pages, which the floor's codec run,
# its memory already touched, never pays.
PEER_ALONE_LIMIT = 1.00
# The usage run against /bin/true: the shared liblzma (as Debian wants it)
# is loaded at every start; xz --help takes 1.51 and pigz --help 1.54.
USAGE_OVER_TRUE = 1.30
MEMORY_ALLOWANCE = 6 * MIB  # above the file and the converted body
ZWS_DECODE_ALLOWANCE = 1 * MIB  # above the file, the body and min(dictionary, body)
# The programs keep a file or body of 64 KiB or more in huge pages, which
# it fills whole once it is written (for speed: a 1 MiB run in small pages
# takes 1.3 to 1.6 times as long); the LZMA rows' allowances count those
# two blocks so, and the encoder's body as the larger of the body and the
# LZMA data (incompressible data grow).
HUGE_PAGE = 2 * MIB
# The listing: its files a second against head's reading their first 4 KiB.
LISTING_FILES = 4000
LISTING_OVER_HEAD = 0.5


def in_huge_pages(size):
    """What a block of the programs' holds once written: whole huge pages."""
    return -(-size // HUGE_PAGE) * HUGE_PAGE
SEVERAL_FILES_SLACK = 2 * MIB  # above the biggest file's run alone


def judged_by_peer_alone(row):
    """The 1 MiB ZWS rows: no floor goal, the peer's one always."""
    return row["direction"] == "lzma-decompress" and row["size_mib"] == 1


def quartiles(values):
    if len(values) < 2:
        return (values[0],) * 3
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, median, q3


def round_ratios(numerators, denominators):
    return quartiles([a / b for a, b in zip(numerators, denominators)])


class Run:
    """One process: its command's index, seconds, peak KiB, minor faults and exit status."""

    def __init__(self, line):
        index, seconds, peak_kib, faults, status = line.split()
        self.index, self.seconds = int(index), float(seconds)
        self.peak_kib, self.faults, self.status = int(peak_kib), int(faults), int(status)


class Bench:
    def __init__(self, args, work):
        self.work = work
        self.spawner = os.path.join(args.build, "bench", "brelko_bench_spawn")
        self.floor = os.path.join(args.build, "bench", "brelko_bench_floor")
        self.programs = {"new": args.build, "old": args.baseline, "static": args.static}
        self.pigz = shutil.which("pigz")
        self.xz = shutil.which("xz")
        self.scratch = os.path.join(work, "scratch.swf")

    def program(self, build, which):
        """A build's program, named or by its direction."""
        name = PROGRAMS.get(which, which)
        return os.path.join(self.programs[build], name, name)

    def spawn(self, commands, runs=1, stdout=os.devnull, expect=None):
        """Runs the commands in turn `runs` times; a list of Runs per command.
        `expect` gives each command's exit status (default 0)."""
        line = [self.spawner, "--stdout", stdout, "--runs", str(runs)]
        for index, command in enumerate(commands):
            line += (["--vs"] if index else []) + command
        output = subprocess.run(line, stdout=subprocess.PIPE, text=True, check=True).stdout
        runs_of = [[] for _ in commands]
        for run in map(Run, output.splitlines()):
            if run.status != (expect or [0] * len(commands))[run.index]:
                raise RuntimeError(f"{' '.join(commands[run.index])}: exit status {run.status}")
            runs_of[run.index].append(run)
        return runs_of

    def in_place(self, command, source, expected=None):
        """One run of `command` on a fresh copy of `source`."""
        shutil.copyfile(source, self.scratch)
        os.sync()  # the copy's write-back stays out of the run
        (run,), = self.spawn([command + [self.scratch]])
        if expected and not same_bytes(self.scratch, expected):
            raise RuntimeError(f"{command[0]} converted {source} to other bytes than expected")
        return run

    def codec_seconds(self, source, codec_format=None):
        output = os.path.join(self.work, "codec.out")
        self.spawn([[self.floor, "codec", source] + ([codec_format] if codec_format else [])],
                   stdout=output)
        with open(output) as lines:
            return float(lines.read())

    def peer_command(self, direction, case):
        """The peer's command on the bare body or stream, or None without it."""
        if direction in PROGRAMS:
            flags = ["-z", "-6"] if direction == "compress" else ["-d", "-z"]
            return self.pigz and [self.pigz, *flags, "-p", "1", "-c", case["bare"]]
        if direction == "lzma-compress":
            flags = [f"--lzma1=preset={case['preset']},dict={case['dictionary']}"]
        else:
            flags = ["-d"]
        return self.xz and [self.xz, "--format=lzma", *flags, "-c", case["bare"]]

    def peer_run(self, command):
        output = os.path.join(self.work, "peer.out")
        if os.path.exists(output):
            os.remove(output)
        os.sync()
        (run,), = self.spawn([command], stdout=output)
        return run

    def floor_memory(self, mode, argument):
        output = os.path.join(self.work, "floor.out")
        self.spawn([[self.floor, mode, str(argument)]], stdout=output)
        with open(output) as lines:
            return int(lines.read())


def same_bytes(path, expected):
    with open(path, "rb") as produced, open(expected, "rb") as wanted:
        return produced.read() == wanted.read()


def write(path, data):
    with open(path, "wb") as output:
        output.write(data)
    return path


def body_of(kind, size_mib):
    return KINDS[kind][1](size_mib * MIB, seed=size_mib * 131 + len(kind))


def make_fixture(directory, kind, size_mib):
    """The FWS and CWS files of one body, and the bare body and stream for pigz."""
    name = os.path.join(directory, f"{kind}-{size_mib}M")
    body = body_of(kind, size_mib)
    movie, compressed = fws(body), cws(body)
    header = len(movie) - len(body)
    files = {"fws": write(name + ".fws.swf", movie), "cws": write(name + ".cws.swf", compressed)}
    bare = {"compress": write(name + ".body", body),
            "decompress": write(name + ".zz", compressed[header:])}
    return {
        "name": f"{KINDS[kind][0]} {size_mib} MiB", "size_mib": size_mib,
        "compress": {"source": files["fws"], "target": files["cws"], "bare": bare["compress"],
                     "file": len(movie), "converted_body": len(compressed) - header,
                     "allowance": len(movie) + len(compressed) - header + MEMORY_ALLOWANCE},
        "decompress": {"source": files["cws"], "target": files["fws"], "bare": bare["decompress"],
                       "file": len(compressed), "converted_body": len(body),
                       "allowance": len(compressed) + len(body) + MEMORY_ALLOWANCE},
    }


def make_lzma_fixture(bench, directory, kind, size_mib):
    """The FWS file of one body (version 13) and its ZWS, made by the new
    brelko --format=lzma, and the bare body and .lzma file for xz. The
    dictionary and preset the peer uses are those of the ZWS's header."""
    name = os.path.join(directory, f"{kind}-{size_mib}M-lzma")
    body = body_of(kind, size_mib)
    movie = fws(body, version=LZMA_VERSION)
    files = {"fws": write(name + ".fws.swf", movie), "zws": write(name + ".zws.swf", movie)}
    program, arguments = LZMA_DIRECTIONS["lzma-compress"]
    subprocess.run([bench.program("new", program), *arguments, files["zws"]], check=True)
    with open(files["zws"], "rb") as made:
        zws = made.read()
    header = len(movie) - len(body)
    properties, data = zws[12:17], zws[17:]
    dictionary = struct.unpack("<I", properties[1:])[0]
    bare = {"compress": write(name + ".body", body),
            "decompress": write(name + ".lzma", properties + struct.pack("<Q", len(body)) + data)}
    case = {"name": f"{KINDS[kind][0]} {size_mib} MiB", "size_mib": size_mib}
    case["lzma-compress"] = {
        "label": "--format=lzma", "source": files["fws"], "target": files["zws"],
        "bare": bare["compress"], "codec_format": "lzma", "preset": 6, "dictionary": dictionary,
        "file": len(movie), "converted_body": len(zws) - header,
        "allowance": in_huge_pages(len(movie)) + in_huge_pages(max(len(body), len(zws) - header))
        + bench.floor_memory("lzma-encoder-memory", len(body))}
    case["lzma-decompress"] = {
        "label": "ZWS", "source": files["zws"], "target": files["fws"],
        "bare": bare["decompress"], "file": len(zws), "converted_body": len(body),
        "allowance": in_huge_pages(len(zws)) + in_huge_pages(len(body)) + min(dictionary, len(body))
        + ZWS_DECODE_ALLOWANCE}
    return case


def measure_row(bench, fixture, direction, rounds):
    """Rounds of every contender on one file, the order reversed every other round."""
    case = fixture[direction]
    program, arguments = LZMA_DIRECTIONS.get(direction, (PROGRAMS.get(direction), []))
    runs = {"new": [], "old": [], "rest": [], "peer": []}
    codec = []
    contenders = {
        "new": lambda first: bench.in_place([bench.program("new", program), *arguments],
                                            case["source"], case["target"] if first else None),
        "rest": lambda first: bench.in_place(
            [bench.floor, "rest", str(case["converted_body"]), program, *arguments],
            case["source"]),
        "codec": lambda first: bench.codec_seconds(case["source"], case.get("codec_format")),
    }
    contenders["old"] = lambda first: bench.in_place(
        [bench.program("old", program), *arguments], case["source"],
        case["target"] if first else None)
    peer = bench.peer_command(direction, case)
    if peer:
        contenders["peer"] = lambda first: bench.peer_run(peer)
    for index in range(rounds):
        order = list(contenders) if index % 2 == 0 else list(reversed(contenders))
        for name in order:
            result = contenders[name](index == 0)
            (codec if name == "codec" else runs[name]).append(result)
    seconds = {name: [run.seconds for run in values] for name, values in runs.items()}
    seconds["floor"] = [rest + alone for rest, alone in zip(seconds["rest"], codec)]
    label = case.get("label")
    row = {"direction": direction, "program": program, "size_mib": fixture["size_mib"],
           "name": f"{label} {fixture['name']}" if label else fixture["name"],
           "codec": statistics.median(codec), "allowance_kib": case["allowance"] / 1024,
           "samples": seconds}
    for name, values in seconds.items():
        row[name] = statistics.median(values) if values else None
    for build in ("new", "old"):
        row[build + "_peak_kib"] = max((run.peak_kib for run in runs[build]), default=None)
        row[build + "_faults"] = statistics.median(run.faults for run in runs[build]) \
            if runs[build] else None
    row["new/floor"] = round_ratios(seconds["new"], seconds["floor"])
    if runs["old"]:
        row["new/old"] = round_ratios(seconds["new"], seconds["old"])
        row["old/floor"] = round_ratios(seconds["old"], seconds["floor"])
    if runs["peer"]:
        row["new/peer"] = round_ratios(seconds["new"], seconds["peer"])
        row["floor/peer"] = round_ratios(seconds["floor"], seconds["peer"])
    return row


def measure_start(bench, work, rounds, runs_per_round):
    """For each program: the usage text and a 10 KiB movie, new, old, static and /bin/true."""
    body = text_like(10 * 1024, seed=10)
    movies = {"compress": fws(body), "decompress": cws(body)}
    builds = ("new", "old", "static")
    rows = []
    for direction, movie in movies.items():
        for run_name, with_file in (("usage text", False), (f"{len(movie) / 1024:.1f} KiB movie", True)):
            per_round = {build: [] for build in builds + ("true",)}
            peaks = {build: [] for build in builds}
            for index in range(rounds):
                commands = []
                for build in builds:
                    command = [bench.program(build, direction)]
                    if with_file:
                        directory = os.path.join(work, "start", build)
                        os.makedirs(directory, exist_ok=True)
                        for copy in range(runs_per_round):
                            write(os.path.join(directory, f"{copy}.swf"), movie)
                        command.append(os.path.join(directory, "{}.swf"))
                    commands.append(command)
                if with_file:
                    os.sync()
                status = 0 if with_file else 2
                results = bench.spawn(commands + [["/bin/true"]], runs_per_round,
                                      expect=[status] * len(builds) + [0])
                for build, results_of in zip(builds, results):
                    peaks[build] += [run.peak_kib for run in results_of]
                for build, results_of in zip(per_round, results):
                    per_round[build].append(statistics.median(run.seconds for run in results_of))
            row = {"program": PROGRAMS[direction], "run": run_name, "with_file": with_file,
                   "samples": per_round}
            for build, values in per_round.items():
                row[build] = statistics.median(values)
            for build in builds:
                row[build + "_peak_kib"] = statistics.median(peaks[build])
                row[build + "/true"] = round_ratios(per_round[build], per_round["true"])
            row["new/old"] = round_ratios(per_round["new"], per_round["old"])
            rows.append(row)
    return rows


def measure_several(bench, work, fixture, rounds):
    """Peak memory of one run over a small, the big and a small file (an
    eighth of its size), against the big file alone."""
    directory = os.path.join(work, "small")
    os.makedirs(directory)
    small = [make_fixture(directory, kind, max(1, fixture["size_mib"] // 8))
             for kind in ("text", "binary")]
    rows = []
    for direction in PROGRAMS:
        sources = [small[0][direction]["source"], fixture[direction]["source"],
                   small[1][direction]["source"]]
        copies = [os.path.join(work, f"several-{index}.swf") for index in range(len(sources))]
        alone = os.path.join(work, "alone.swf")
        program = bench.program("new", direction)
        peaks = {"several": [], "alone": []}
        for index in range(rounds):
            for source, copy in zip(sources + sources[1:2], copies + [alone]):
                shutil.copyfile(source, copy)
            os.sync()
            runs = {"several": [program, *copies], "alone": [program, alone]}
            order = list(runs) if index % 2 == 0 else list(reversed(runs))
            for name, (run,) in zip(order, bench.spawn([runs[name] for name in order])):
                peaks[name].append(run.peak_kib)
        rows.append({"program": PROGRAMS[direction],
                     "files": " + ".join(f"{os.path.getsize(path) / MIB:.1f}" for path in sources),
                     "several_kib": statistics.median(peaks["several"]),
                     "alone_kib": statistics.median(peaks["alone"])})
    shutil.rmtree(directory)
    return rows


# ------------------------------------------------------------------ reporting

def measure_listing(bench, work, rounds):
    """Files a second of the listing, of head over their first 4 KiB, and of the checks."""
    from make_sample_swf import movie_body
    tree = os.path.join(work, "listing")
    for index in range(LISTING_FILES):
        folder = os.path.join(tree, f"{index % 40:02d}")
        os.makedirs(folder, exist_ok=True)
        body = movie_body(5 + index % 40)
        write(os.path.join(folder, f"m{index:05d}.swf"), cws(body) if index % 2 else fws(body))
    unbrelko = bench.program("new", "decompress")
    commands = {
        "head -c 4096": ["sh", "-c", f"find {tree} -type f -print0 | xargs -0 head -q -c 4096"],
        "-l -r": [unbrelko, "-l", "-r", tree],
        "-l -t -r": [unbrelko, "-l", "-t", "-r", tree],
        "-t -r": [unbrelko, "-t", "-r", tree],
    }
    seconds = {name: [] for name in commands}
    for _ in range(rounds + 1):  # the first round warms the cache, and is dropped
        for name, command in commands.items():
            begun = time.monotonic()
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            seconds[name].append(time.monotonic() - begun)
    shutil.rmtree(tree)
    return {name: LISTING_FILES / statistics.median(values[1:]) for name, values in seconds.items()}


def ms(seconds):
    return "-" if seconds is None else f"{seconds * 1e3:.1f}"


def spread(triple):
    """A ratio with its quartiles: median (q1-q3)."""
    return "-" if triple is None else f"{triple[1]:.2f} ({triple[0]:.2f}-{triple[2]:.2f})"


def print_table(headers, lines, markdown=False):
    if markdown:
        print("| " + " | ".join(headers) + " |")
        print("|" + "|".join("---" if i == 0 else "--:" for i in range(len(headers))) + "|")
        for line in lines:
            print("| " + " | ".join(line) + " |")
        return
    widths = [max(len(h), *(len(line[i]) for line in lines)) for i, h in enumerate(headers)]
    for line in [headers] + lines:
        print("  ".join(cell.rjust(width) for cell, width in zip(line, widths)))


def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.1f}"


def above(kib, image):
    return None if kib is None else kib - image


def print_big(rows, images):
    headers = ["row", "new ms", "old ms", "floor ms", "codec ms", "peer ms", "new/old",
               "new/floor", "old/floor", "new/peer", "floor/peer", "new MiB", "old MiB",
               "allowed MiB", "new faults", "old faults"]
    lines = [[f"{row['program']} {row['name']}", ms(row["new"]), ms(row["old"]), ms(row["floor"]),
              ms(row["codec"]), ms(row["peer"]), spread(row.get("new/old")),
              spread(row["new/floor"]), spread(row.get("old/floor")), spread(row.get("new/peer")),
              spread(row.get("floor/peer")),
              mib(above(row["new_peak_kib"], images["new", row["program"]])),
              mib(above(row["old_peak_kib"], images["old", row["program"]])),
              mib(row["allowance_kib"]), f"{row['new_faults']:.0f}",
              "-" if row["old_faults"] is None else f"{row['old_faults']:.0f}"] for row in rows]
    print_table(headers, lines)


def print_start(rows):
    headers = ["run", "new ms", "old ms", "static ms", "true ms", "new/true", "new/old",
               "static/true", "new MiB", "old MiB", "static MiB"]
    lines = [[f"{row['program']} {row['run']}", f"{row['new'] * 1e3:.2f}",
              f"{row['old'] * 1e3:.2f}", f"{row['static'] * 1e3:.2f}", f"{row['true'] * 1e3:.2f}",
              spread(row["new/true"]), spread(row["new/old"]), spread(row["static/true"]),
              mib(row["new_peak_kib"]), mib(row["old_peak_kib"]), mib(row["static_peak_kib"])]
             for row in rows]
    print_table(headers, lines)


def print_summary_markdown(big_rows, start_rows, several_rows, images, machine, load):
    """The short table for the README: the judged ratios and memory of each row."""
    print(f"\n{datetime.date.today()}, {machine}, load average {load} at the start.")
    headers = ["row", "new/old", "new/floor", "new/peer", "MiB above image (allowed)"]
    lines = [[f"{row['program']} {row['name']}", spread(row.get("new/old")),
              spread(row["new/floor"]), spread(row.get("new/peer")),
              f"{mib(row['new_peak_kib'] - images['new', row['program']])} "
              f"({mib(row['allowance_kib'])})"] for row in big_rows]
    lines += [[f"{row['program']} {row['run']}", spread(row["new/old"]), "-",
               f"{spread(row['new/true'])} of true" if not row["with_file"] else "-", "-"]
              for row in start_rows]
    lines += [[f"{row['program']} {row['files']} MiB in one run", "-", "-", "-",
               f"{mib(row['several_kib'] - images['new', row['program']])} (alone "
               f"{mib(row['alone_kib'] - images['new', row['program']])})"] for row in several_rows]
    print_table(headers, lines, markdown=True)


class Verdicts:
    def __init__(self):
        self.counts = {"met": 0, "within the noise": 0, "MISSED": 0}

    def ratio(self, text, triple, limit, strict=False):
        def within(value):
            return value < limit if strict else value <= limit
        verdict = "met" if within(triple[1]) else "within the noise" if within(triple[0]) else "MISSED"
        target = f"{'<' if strict else '<='} {limit:.2f}"
        self.record(text, spread(triple), target, verdict)

    def record(self, text, value, target, verdict):
        self.counts[verdict] += 1
        print(f"  {text:<48} {value:>18}  {target:<10} {verdict}")

    def last_line(self):
        total = sum(self.counts.values())
        noise = self.counts["within the noise"]
        noted = f" ({noise} within the noise)" if noise else ""
        if self.counts["MISSED"]:
            return f"{self.counts['MISSED']} of {total} goals MISSED{noted}"
        return f"all {total} goals met{noted}"


def judge(big_rows, start_rows, several_rows, images, baseline, listing=None):
    verdicts = Verdicts()
    print(f"\ngoals: no slower than {baseline}")
    for row in big_rows:
        if "new/old" in row:
            verdicts.ratio(f"{row['program']} {row['name']}: new/old", row["new/old"],
                           NO_SLOWER_THAN_OLD)
    for row in start_rows:
        verdicts.ratio(f"{row['program']} {row['run']}: new/old", row["new/old"], NO_SLOWER_THAN_OLD)
    print("goals: at the floor")
    for row in big_rows:
        if judged_by_peer_alone(row):
            continue
        verdicts.ratio(f"{row['program']} {row['name']}: new/floor", row["new/floor"], AT_THE_FLOOR)
    print(f"goals: ahead of the peer (pigz; xz for LZMA) where the floor is below "
          f"{PEER_JUDGED_BELOW} of its run")
    floor_only = []
    for row in big_rows:
        if "floor/peer" not in row:
            continue
        if judged_by_peer_alone(row):
            verdicts.ratio(f"{row['program']} {row['name']}: new/peer, not the floor",
                           row["new/peer"], PEER_ALONE_LIMIT)
            continue
        if row["floor/peer"][1] >= PEER_JUDGED_BELOW:
            floor_only.append(f"{row['program']} {row['name']} (floor/peer {row['floor/peer'][1]:.2f})")
            continue
        operator, limit = PEER_LIMITS[row["direction"]]
        verdicts.ratio(f"{row['program']} {row['name']}: new/peer", row["new/peer"], limit,
                       strict=operator == "<")
    print("  judged by the floor alone: " + ("; ".join(floor_only) or "none"))
    print("goals: memory above the image, MiB (peak of the rounds)")
    for row in big_rows:
        above = row["new_peak_kib"] - images["new", row["program"]]
        verdicts.record(f"{row['program']} {row['name']}", mib(above), f"<= {mib(row['allowance_kib'])}",
                        "met" if above <= row["allowance_kib"] else "MISSED")
    for row in several_rows:
        image = images["new", row["program"]]
        limit = row["alone_kib"] + SEVERAL_FILES_SLACK / 1024
        verdicts.record(f"{row['program']} {row['files']} MiB in one run",
                        mib(row["several_kib"] - image), f"<= {mib(limit - image)}",
                        "met" if row["several_kib"] <= limit else "MISSED")
    print("goals: the listing, files a second")
    if listing:
        ratio = listing["-l -r"] / listing["head -c 4096"]
        verdicts.record("unbrelko -l -r / head -c 4096", f"{ratio:.2f}",
                        f">= {LISTING_OVER_HEAD:.2f}", "met" if ratio >= LISTING_OVER_HEAD else "MISSED")
    print("goals: start")
    for row in start_rows:
        if not row["with_file"]:
            verdicts.ratio(f"{row['program']} usage text: new/true", row["new/true"], USAGE_OVER_TRUE)
    return verdicts


def machine_description(directory):
    def first(path, test, pick):
        try:
            with open(path) as lines:
                return next(pick(line) for line in lines if test(line))
        except (OSError, StopIteration, IndexError):
            return "unknown"
    model = first("/proc/cpuinfo", lambda l: l.startswith("model name"), lambda l: l.split(":", 1)[1].strip())
    memory = first("/proc/meminfo", lambda l: l.startswith("MemTotal"), lambda l: f"{int(l.split()[1]) / MIB:.0f} GiB")
    huge = first("/sys/kernel/mm/transparent_hugepage/enabled", bool, lambda l: l.split("[")[1].split("]")[0])
    fs = subprocess.run(["stat", "-f", "-c", "%T", directory], stdout=subprocess.PIPE, text=True).stdout.strip()
    return (f"{model}, {os.cpu_count()} CPUs, {memory}, Linux {platform.release()}, transparent huge "
            f"pages {huge}, files on {fs}")


# ----------------------------------------------------------------------- main

def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the bench preset's build")
    parser.add_argument("--baseline", required=True, help="the baseline commit's build, same link")
    parser.add_argument("--baseline-name", default="the baseline", help="how to name it")
    parser.add_argument("--static", required=True, help="the programs linked fully static")
    parser.add_argument("--quick", action="store_true",
                        help="1 and 16 MiB, 5 rounds, 5 start rounds of 5 runs")
    parser.add_argument("--rounds", type=int, help="rounds per row (default 21)")
    parser.add_argument("--sizes", help="body sizes in MiB, comma-separated (default 1,16,128)")
    parser.add_argument("--kinds", default="text,binary,random", help="body kinds, comma-separated")
    parser.add_argument("--formats", default="zlib,lzma",
                        help="the rows' formats, comma-separated: zlib (CWS), lzma (ZWS, bodies "
                             f"up to {LZMA_LARGEST_MIB} MiB)")
    parser.add_argument("--directions", default="compress,decompress",
                        help="compress (brelko), decompress (unbrelko) or both, comma-separated")
    parser.add_argument("--start-runs", type=int, help="runs of each start contender per round (default 20)")
    parser.add_argument("--tmpdir", help="where the files go (default: the system's)")
    parser.add_argument("--markdown", action="store_true", help="also print the README's short table")
    parser.add_argument("--json", help="also write every sample to this file")
    args = parser.parse_args()
    if any(kind not in KINDS for kind in args.kinds.split(",")):
        parser.error(f"kinds are {', '.join(KINDS)}")
    if any(name not in PROGRAMS for name in args.directions.split(",")):
        parser.error(f"directions are {', '.join(PROGRAMS)}")
    if any(name not in ("zlib", "lzma") for name in args.formats.split(",")):
        parser.error("formats are zlib, lzma")
    return args


def main():
    args = parse_arguments()
    sizes = sorted(int(s) for s in (args.sizes or ("1,16" if args.quick else "1,16,128")).split(","))
    rounds = args.rounds or (5 if args.quick else 21)
    start_runs = args.start_runs or (5 if args.quick else 20)
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="brelko-bench-", dir=args.tmpdir) as work:
        bench = Bench(args, work)
        machine = machine_description(work)
        print("machine:", machine)
        load = " ".join(f"{x:.2f}" for x in os.getloadavg())
        print("load average at start: " + load)
        if not bench.pigz:
            print("pigz not found: its columns stay empty and its goals unchecked")
        if not bench.xz:
            print("xz not found: its columns stay empty and its goals unchecked")
        formats = args.formats.split(",")

        print(f"\nstart ({rounds} rounds of {start_runs} runs each)", flush=True)
        start_rows = measure_start(bench, work, rounds, start_runs)
        # The process image: the peak of the run that shows the usage text.
        images = {(build, row["program"]): row[build + "_peak_kib"]
                  for row in start_rows if not row["with_file"] for build in ("new", "old")}

        print(f"\nlisting ({rounds} rounds, {LISTING_FILES} small movies)", flush=True)
        listing = measure_listing(bench, work, rounds)
        for name, rate in listing.items():
            print(f"  {name:<14} {rate:>10.0f} files a second")

        print(f"\nbig files ({rounds} rounds a row)", flush=True)
        big_rows, several_rows = [], []
        for size_mib in sizes:
            for kind in args.kinds.split(","):
                fixture = make_fixture(work, kind, size_mib)
                wanted = args.directions.split(",")
                rows_of = [(fixture, direction) for direction in PROGRAMS
                           if "zlib" in formats and direction in wanted]
                if "lzma" in formats and size_mib <= LZMA_LARGEST_MIB:
                    lzma_fixture = make_lzma_fixture(bench, work, kind, size_mib)
                    rows_of += [(lzma_fixture, direction) for direction in LZMA_DIRECTIONS
                                if direction.removeprefix("lzma-") in wanted]
                for row_fixture, direction in rows_of:
                    row = measure_row(bench, row_fixture, direction, rounds)
                    big_rows.append(row)
                    print(f"  {row['program']:<9} {row['name']:<36} new {ms(row['new'])} ms, old "
                          f"{ms(row['old'])}, floor {ms(row['floor'])}, peer {ms(row['peer'])}",
                          flush=True)
                if size_mib == sizes[-1] and not several_rows:
                    several_rows = measure_several(bench, work, fixture, min(rounds, 5))
                for path in os.listdir(work):
                    if path.startswith(f"{kind}-{size_mib}M"):
                        os.remove(os.path.join(work, path))

    print("\nbig files: medians of the rounds; ratios: median (quartiles) of the rounds' ratios;"
          " MiB: peak above the process image")
    print_big(big_rows, images)
    print("\nstart: medians of the rounds' medians; the fully static build for information")
    print_start(start_rows)
    print("\nseveral files in one run: peak MiB above the image")
    print_table(["run", "files MiB", "several", "biggest alone"],
                [[row["program"], row["files"], mib(row["several_kib"] - images["new", row["program"]]),
                  mib(row["alone_kib"] - images["new", row["program"]])] for row in several_rows])
    print("\nprocess image (peak of the usage-text run), MiB: " + ", ".join(
        f"{build} {program} {mib(kib)}" for (build, program), kib in images.items()))
    verdicts = judge(big_rows, start_rows, several_rows, images, args.baseline_name, listing)
    if args.markdown:
        print_summary_markdown(big_rows, start_rows, several_rows, images, machine, load)
    if args.json:
        with open(args.json, "w") as output:
            json.dump({"machine": machine, "big": big_rows, "start": start_rows,
                       "several": several_rows}, output, indent=1)
    print("load average at end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    print(f"{time.monotonic() - started:.0f} s in all")
    print(verdicts.last_line())
    return 1 if verdicts.counts["MISSED"] else 0


if __name__ == "__main__":
    sys.exit(main())
