#!/usr/bin/env python3
"""Measures brelko and unbrelko against the goals set for their speed and memory.

Big files: for each body kind (text-like, binary-like, incompressible) and
size, makes an FWS file and its CWS (zlib level 6) in a temporary
directory, then, in rounds that alternate the contenders, measures:

  program  brelko / unbrelko, a whole process each, converting in place
  codec    zlib alone in-process on the same body (brelko_codec_bench):
           deflate at brelko's settings, inflate into an exact buffer
           allocated with new[]; for decompression also codec*, the same
           inflate into a block of the programs' own storage
  python   bench/py_convert.py: the same conversion with Python's zlib
  pigz     pigz -z -6 -p 1 on the body alone (pigz -d -z -p 1 for the
           stream), output written to a new file
  fresh    brelko_fresh_memory: a process that only takes and writes the
           fresh memory the conversion holds (a block of the file's size and
           one of the converted body's, from the programs' storage)

Start: the usage-text run of each program and the conversion of a 10 KiB
movie against /bin/true, in alternating pairs (A B A B ...), each run a
file of its own; the ratio is the median of the pairs' ratios. Batch: 2,000
small generated movies compressed and then decompressed, one process per
file, in files per second (checked to come back byte for byte).

Every process is started and timed by brelko_bench_spawn, which also reads
its peak resident memory and its minor page faults. First, the checks that
a well-formed CWS inflates in one call into an exactly sized buffer:
brelko_one_call_check and, where valgrind is installed, unbrelko itself
under callgrind.

Each figure is printed with its target; the last line says whether every
goal was met, and the exit status is 1 when one was missed. The figures
depend on the machine and its load: nothing here is a test.

usage: run.py --build-dir DIR [--deb-link-build DIR] [--quick] [--rounds N]
              [--sizes 1,16,128] [--kinds text,binary,random] [--pairs N]
              [--batch N] [--tmpdir DIR] [--markdown] [--json FILE]
              [--no-callgrind]
"""
import argparse
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

MIB = 1 << 20
KIND_NAMES = {"text": "text-like", "binary": "binary-like", "random": "incompressible"}
SWF_VERSION = 10
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
from swf_samples import binary_like, incompressible, text_like  # noqa: E402

# The goals. Ratios are program time over the other's time (medians).
PIGZ_DECOMPRESS_BELOW = 1.00   # unbrelko strictly faster than pigz -d
PIGZ_COMPRESS_AT_MOST = 1.02   # brelko level with pigz (this machine's noise)
CODEC_FROM_MIB = 16            # the codec goals hold from this size on
CODEC_DECOMPRESS_AT_MOST = 1.10
CODEC_COMPRESS_AT_MOST = 1.03
USAGE_AT_MOST = 1.25           # the usage-text run over /bin/true
SMALL_AT_MOST = 1.50           # the conversion of a small movie over /bin/true
SMALL_MOVIE_BYTES = 10 * 1024
MEMORY_ALLOWANCE_KIB = 1024    # above file + converted body + the image

# ---------------------------------------------------------------- fixtures

GENERATORS = {"text": text_like, "binary": binary_like, "random": incompressible}


def swf(signature, body_length, body):
    return signature + bytes([SWF_VERSION]) + (8 + body_length).to_bytes(4, "little") + body


def make_fixtures(directory, kind, size_mib):
    """Writes NAME.fws.swf, NAME.cws.swf, NAME.body and NAME.body.zz;
    returns their paths and sizes."""
    name = f"{kind}-{size_mib}M"
    body = GENERATORS[kind](size_mib * MIB, seed=size_mib * 131 + len(kind))
    stream = zlib.compress(body, 6)
    paths = {
        "fws": os.path.join(directory, name + ".fws.swf"),
        "cws": os.path.join(directory, name + ".cws.swf"),
        "body": os.path.join(directory, name + ".body"),
        "stream": os.path.join(directory, name + ".body.zz"),
    }
    contents = {
        "fws": swf(b"FWS", len(body), body),
        "cws": swf(b"CWS", len(body), stream),
        "body": body,
        "stream": stream,
    }
    for key, path in paths.items():
        with open(path, "wb") as output:
            output.write(contents[key])
    return {"name": name, "kind": kind, "size_mib": size_mib, "paths": paths,
            "fws_size": len(contents["fws"]), "cws_size": len(contents["cws"])}


# ------------------------------------------------------------- measuring

class Run:
    """One finished process: wall seconds, peak resident KiB, minor page
    faults and exit status."""

    def __init__(self, seconds, maxrss_kib, faults, status):
        self.seconds, self.maxrss_kib, self.faults, self.status = seconds, maxrss_kib, faults, status


class Spawner:
    """brelko_bench_spawn: starts commands (two in alternation) and reads
    back one Run per process."""

    def __init__(self, path):
        self.path = path

    def runs(self, first, second=None, count=1, stdout=None, expect=(0, 0)):
        command = [self.path] + (["--stdout", stdout] if stdout else []) + ["--runs", str(count)]
        command += first + (["--vs"] + second if second else [])
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, check=True)
        runs, total = {"A": [], "B": []}, None
        for line in result.stdout.splitlines():
            label, *fields = line.split()
            if label == "total":
                total = float(fields[0])
                continue
            runs[label].append(Run(float(fields[0]), int(fields[1]), int(fields[2]), int(fields[3])))
        for label, wanted, who in (("A", expect[0], first), ("B", expect[1], second)):
            for run in runs[label]:
                if run.status != wanted:
                    raise RuntimeError(f"{' '.join(who)} exited with status {run.status}")
        return runs["A"], runs["B"], total

    def one(self, command, stdout=None):
        return self.runs(command, stdout=stdout)[0][0]


class Runner:
    def __init__(self, build_dir, work_dir):
        self.spawner = Spawner(os.path.join(build_dir, "bench", "brelko_bench_spawn"))
        self.codec = os.path.join(build_dir, "bench", "brelko_codec_bench")
        self.fresh = os.path.join(build_dir, "bench", "brelko_fresh_memory")
        self.programs = program_paths(build_dir)
        self.pigz = shutil.which("pigz")
        self.work = os.path.join(work_dir, "work.swf")
        self.output = os.path.join(work_dir, "pigz.out")

    def fresh_copy(self, source):
        # The programs convert in place: each run starts from a copy. Syncing
        # first keeps the previous run's write-back out of this run's time.
        shutil.copyfile(source, self.work)
        os.sync()

    def program(self, direction, fixture, verify):
        self.fresh_copy(fixture["paths"][source_form(direction)])
        run = self.spawner.one([self.programs[direction], self.work])
        if verify:
            check_same(self.work, fixture["paths"][target_form(direction)], "program")
        return run

    def python(self, direction, fixture, verify):
        self.fresh_copy(fixture["paths"][source_form(direction)])
        run = self.spawner.one([sys.executable, os.path.join(HERE, "py_convert.py"), direction,
                                self.work])
        if verify:
            check_same(self.work, fixture["paths"][target_form(direction)], "python")
        return run

    def pigz_run(self, direction, fixture, verify):
        if os.path.exists(self.output):
            os.remove(self.output)
        os.sync()
        if direction == "compress":
            command = [self.pigz, "-z", "-6", "-p", "1", "-c", fixture["paths"]["body"]]
        else:
            command = [self.pigz, "-d", "-z", "-p", "1", "-c", fixture["paths"]["stream"]]
        run = self.spawner.one(command, stdout=self.output)
        if verify:
            with open(self.output, "rb") as produced, open(fixture["paths"]["body"], "rb") as body:
                data = produced.read()
                if direction == "compress":
                    data = zlib.decompress(data)
                if data != body.read():
                    raise RuntimeError("pigz output does not match the body")
        return run

    def fresh_memory(self, direction, fixture):
        """The file and its converted body as fresh memory, in a process of its own."""
        if direction == "compress":
            sizes = (fixture["fws_size"], fixture["cws_size"] - 8, "partial")
        else:
            sizes = (fixture["cws_size"], fixture["fws_size"] - 8, "filled")
        return self.spawner.one([self.fresh] + [str(value) for value in sizes])

    def codec_run(self, direction, fixture, native_storage=False):
        """One iteration in-process: (seconds, minor page faults)."""
        name = "deflate" if direction == "compress" else (
            "inflate-native-storage" if native_storage else "inflate")
        result = subprocess.run(
            [self.codec, "--iterations=1", "--benchmark_format=json",
             f"--benchmark_filter=^{name}/", fixture["paths"][source_form(direction)]],
            stdout=subprocess.PIPE, text=True, check=True)
        (entry,) = json.loads(result.stdout)["benchmarks"]
        if entry.get("error_occurred"):
            raise RuntimeError(f"{entry['name']}: {entry.get('error_message')}")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
        return entry["real_time"] * scale, entry["minor_faults"]


def program_paths(build_dir):
    return {"compress": os.path.join(build_dir, "brelko", "brelko"),
            "decompress": os.path.join(build_dir, "unbrelko", "unbrelko")}


def source_form(direction):
    return "fws" if direction == "compress" else "cws"


def target_form(direction):
    return "cws" if direction == "compress" else "fws"


def check_same(path, expected, who):
    with open(path, "rb") as produced, open(expected, "rb") as wanted:
        if produced.read() != wanted.read():
            raise RuntimeError(f"{who} produced a different file than expected")


def measure_big_case(runner, fixture, direction, rounds):
    """Alternating rounds of every contender on one fixture; one table row.
    Each round starts one contender further on, so that none always runs
    first, or always right after the memory-hungry Python run."""
    times = {"program": [], "codec": [], "codec_native": [], "python": [], "pigz": [],
             "fresh": []}
    faults = {"program": [], "codec": [], "codec_native": [], "pigz": []}
    rss = []

    def program(verify):
        run = runner.program(direction, fixture, verify)
        times["program"].append(run.seconds)
        faults["program"].append(run.faults)
        rss.append(run.maxrss_kib)

    def codec(verify, native_storage=False):
        seconds, codec_faults = runner.codec_run(direction, fixture, native_storage)
        who = "codec_native" if native_storage else "codec"
        times[who].append(seconds)
        faults[who].append(codec_faults)

    def pigz(verify):
        run = runner.pigz_run(direction, fixture, verify)
        times["pigz"].append(run.seconds)
        faults["pigz"].append(run.faults)

    contenders = [program, codec]
    if direction == "decompress":
        contenders.append(lambda verify: codec(verify, native_storage=True))
    contenders.append(
        lambda verify: times["python"].append(runner.python(direction, fixture, verify).seconds))
    if runner.pigz:
        contenders.append(pigz)
    contenders.append(
        lambda verify: times["fresh"].append(runner.fresh_memory(direction, fixture).seconds))
    for round_index in range(rounds):
        start = round_index % len(contenders)
        for contender in contenders[start:] + contenders[:start]:
            contender(round_index == 0)
    row = {"direction": direction, "kind": fixture["kind"], "size_mib": fixture["size_mib"],
           "rss_kib": max(rss),
           "allowance_kib": (fixture["fws_size"] + fixture["cws_size"]) / 1024
           + MEMORY_ALLOWANCE_KIB,
           "samples": times, "fault_samples": faults}
    for who, values in times.items():
        row[who] = statistics.median(values) if values else None
    for who, values in faults.items():
        row[who + "_faults"] = statistics.median(values) if values else None
    # Each round's contenders ran back to back, so a round's ratio is
    # measured under one load; their median is what the goals judge.
    for who in ("codec", "codec_native", "pigz", "python"):
        row[who + "_ratio"] = paired_ratio(times["program"], times[who])
    return row


def paired_ratio(programs, others):
    """The median of the ratios of runs made in the same round."""
    if not others:
        return None
    return statistics.median(a / b for a, b in zip(programs, others))


def write_copies(data, directory, count):
    """`count` files 0.swf ... holding `data`, for runs that each need a fresh file."""
    os.makedirs(directory, exist_ok=True)
    for index in range(count):
        with open(os.path.join(directory, f"{index}.swf"), "wb") as output:
            output.write(data)
    os.sync()


def start_pairs(spawner, command, directory, movie, pairs, expect):
    """The command against /bin/true in alternating pairs, after a few
    unrecorded warm-up pairs. `movie` (bytes or None) is copied into a file
    per run, named in the command by "{}"."""
    figures = {}
    for phase, count in (("warm-up", 5), ("counted", pairs)):
        if movie is not None:
            write_copies(movie, os.path.join(directory, phase), count)
        line = [argument.replace("{}", os.path.join(directory, phase, "{}.swf"))
                for argument in command]
        program, true, _ = spawner.runs(line, ["/bin/true"], count, expect=(expect, 0))
    figures["program"] = statistics.median(run.seconds for run in program)
    figures["true"] = statistics.median(run.seconds for run in true)
    figures["ratio"] = statistics.median(a.seconds / b.seconds for a, b in zip(program, true))
    figures["faults"] = statistics.median(run.faults for run in program)
    figures["true_faults"] = statistics.median(run.faults for run in true)
    figures["rss_kib"] = statistics.median(run.maxrss_kib for run in program)
    figures["true_rss_kib"] = statistics.median(run.maxrss_kib for run in true)
    return figures


def small_movie(size):
    body = text_like(size - 8, seed=10)
    return swf(b"FWS", len(body), body)


def measure_start(spawner, programs, work_dir, pairs, label):
    """Rows of the start table for one build's programs."""
    rows = []
    movie = small_movie(SMALL_MOVIE_BYTES)
    compressed = swf(b"CWS", len(movie) - 8, zlib.compress(movie[8:], 6))
    for direction, program in programs.items():
        directory = os.path.join(work_dir, "start", label, direction)
        usage = start_pairs(spawner, [program], directory, None, pairs, expect=2)
        rows.append({"build": label, "name": os.path.basename(program), "run": "usage text",
                     "target": USAGE_AT_MOST, **usage})
        source = movie if direction == "compress" else compressed
        conversion = start_pairs(spawner, [program, "{}"], directory, source, pairs, expect=0)
        rows.append({"build": label, "name": os.path.basename(program),
                     "run": f"{len(source) / 1024:.1f} KiB movie", "target": SMALL_AT_MOST,
                     **conversion})
    return rows


def batch_movies(count, seed):
    """`count` small movies of 200 bytes to 10 KiB, text-like or
    binary-like bodies cut from two larger ones."""
    rng = random.Random(seed)
    sources = [text_like(MIB, seed=seed), binary_like(MIB, seed=seed + 1)]
    movies = []
    for _ in range(count):
        size = rng.randrange(200, 10 * 1024)
        source = rng.choice(sources)
        start = rng.randrange(len(source) - size)
        body = source[start:start + size]
        movies.append(swf(b"FWS", len(body), body))
    return movies


def measure_batch(spawner, programs, work_dir, count):
    """Files per second: every movie compressed, then every one decompressed
    again (which must give it back), one process per file; /bin/true as
    many times for scale."""
    directory = os.path.join(work_dir, "batch")
    os.makedirs(directory)
    movies = batch_movies(count, seed=2000)
    for index, movie in enumerate(movies):
        with open(os.path.join(directory, f"{index}.swf"), "wb") as output:
            output.write(movie)
    os.sync()
    rates = {}
    for direction in ("compress", "decompress"):
        _, _, total = spawner.runs([programs[direction], os.path.join(directory, "{}.swf")],
                                   count=count)
        rates[os.path.basename(programs[direction])] = count / total
        os.sync()
    for index, movie in enumerate(movies):
        with open(os.path.join(directory, f"{index}.swf"), "rb") as result:
            if result.read() != movie:
                raise RuntimeError(f"batch movie {index} did not come back byte for byte")
    _, _, total = spawner.runs(["/bin/true"], count=count)
    rates["/bin/true"] = count / total
    shutil.rmtree(directory)
    return {"files": count, "rates": rates}


def callgrind_counts(programs, work_dir, length_field_right):
    """Runs unbrelko under callgrind on a 1 MiB text-like CWS and counts its
    calls to inflate and to its block storage (new blocks and resizes).
    Returns (inflate calls, storage calls), or None without valgrind."""
    valgrind = shutil.which("valgrind")
    if not valgrind:
        return None
    body = text_like(MIB, seed=5)
    path = os.path.join(work_dir, "callgrind.swf")
    with open(path, "wb") as output:
        output.write(swf(b"CWS", len(body) if length_field_right else 0, zlib.compress(body, 6)))
    profile = os.path.join(work_dir, "callgrind.out")
    subprocess.run([valgrind, "--tool=callgrind", "--callgrind-out-file=" + profile,
                    programs["decompress"], path],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    names, calls, callee = {}, {}, None

    def function_name(token):
        # "(id) name" on first use, "(id)" afterwards.
        ident, _, name = token.strip().partition(" ")
        if name:
            names[ident] = name
        return names.get(ident, ident)

    with open(profile) as lines:
        for line in lines:
            if line.startswith("fn="):
                function_name(line[3:])
            elif line.startswith("cfn="):
                callee = function_name(line[4:])
            elif line.startswith("calls="):
                calls[callee] = calls.get(callee, 0) + int(line[6:].split()[0])
    inflates = sum(n for name, n in calls.items() if name == "inflate")
    storage = sum(n for name, n in calls.items() if name.startswith("PosixBlockStorage::Resize"))
    return inflates, storage


def one_call_checks(build_dir, programs, work_dir, use_callgrind):
    """The one-call property, counted two ways; True when it holds."""
    check = subprocess.run([os.path.join(build_dir, "bench", "brelko_one_call_check")],
                           stdout=subprocess.PIPE, text=True)
    print("one inflate call into an exact buffer (brelko_one_call_check):",
          check.stdout.strip().splitlines()[-1])
    holds = check.returncode == 0
    if not use_callgrind:
        return holds
    exact = callgrind_counts(programs, work_dir, length_field_right=True)
    if exact is None:
        print("valgrind not found: unbrelko itself not traced")
        return holds
    # The control: without a length field the output must grow, and the
    # counts must show it, or they are not counting anything.
    control = callgrind_counts(programs, work_dir, length_field_right=False)
    # Two blocks (the file and the inflated body), neither resized.
    exact_holds = exact == (1, 2)
    control_holds = control[0] > 1 and control[1] > 2
    print(f"unbrelko under callgrind, 1 MiB text-like body: {exact[0]} inflate call(s), "
          f"{exact[1]} storage call(s) (2 blocks made, none resized: "
          f"{'holds' if exact_holds else 'FAILED'}); with no length field {control[0]} and "
          f"{control[1]} ({'grows' if control_holds else 'CONTROL FAILED'})")
    return holds and exact_holds and control_holds


# -------------------------------------------------------------- reporting

def machine_description(tmpdir):
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        fs = subprocess.run(["stat", "-f", "-c", "%T", tmpdir], stdout=subprocess.PIPE,
                            text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        fs = "unknown"
    memory = "unknown"
    try:
        with open("/proc/meminfo") as meminfo:
            memory = f"{int(meminfo.readline().split()[1]) / MIB:.0f} GiB"
    except (OSError, ValueError, IndexError):
        pass
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as thp:
            huge = thp.read().split("[")[1].split("]")[0]
    except (OSError, IndexError):
        huge = "unknown"
    return (f"{model}, {os.cpu_count()} CPUs (nproc), {memory} RAM, "
            f"Linux {platform.release()}, transparent huge pages: {huge}, "
            f"zlib {zlib.ZLIB_RUNTIME_VERSION}, temporary files on {fs}")


def figure(value):
    return "-" if value is None else f"{value:.2f}"


def ms(value, digits=1):
    return "-" if value is None else f"{value * 1e3:.{digits}f}"


def count(value):
    return "-" if value is None else f"{value:.0f}"


def print_rows(headers, table, markdown):
    if markdown:
        print("| " + " | ".join(headers) + " |")
        print("|" + "|".join("---" if i < 2 else "--:" for i in range(len(headers))) + "|")
        for line in table:
            print("| " + " | ".join(line) + " |")
        return
    widths = [max(len(h), *(len(line[i]) for line in table)) for i, h in enumerate(headers)]
    print("  ".join(h.rjust(w) for h, w in zip(headers, widths)))
    for line in table:
        print("  ".join(c.rjust(w) for c, w in zip(line, widths)))


def print_big_table(rows, images, markdown):
    headers = ["direction", "body", "MiB", "program ms", "codec ms", "codec* ms", "pigz ms",
               "python ms", "fresh ms", "prog/codec", "prog/codec*", "prog/pigz", "prog/python",
               "prog faults", "codec faults", "codec* faults", "pigz faults",
               "above image MiB", "allowance MiB"]
    table = []
    for row in rows:
        table.append([
            row["direction"], KIND_NAMES[row["kind"]], str(row["size_mib"]),
            ms(row["program"]), ms(row["codec"]), ms(row["codec_native"]), ms(row["pigz"]),
            ms(row["python"]), ms(row["fresh"]),
            figure(row["codec_ratio"]), figure(row["codec_native_ratio"]),
            figure(row["pigz_ratio"]), figure(row["python_ratio"]),
            count(row["program_faults"]), count(row["codec_faults"]),
            count(row["codec_native_faults"]), count(row["pigz_faults"]),
            f"{(row['rss_kib'] - images[row['direction']]) / 1024:.1f}",
            f"{row['allowance_kib'] / 1024:.1f}",
        ])
    print_rows(headers, table, markdown)


def print_start_table(rows, markdown):
    headers = ["build", "program", "run", "program ms", "/bin/true ms", "ratio (pairs)",
               "target", "prog faults", "true faults", "peak MiB"]
    table = [[row["build"], row["name"], row["run"], ms(row["program"], 2), ms(row["true"], 2),
              f"{row['ratio']:.2f}", f"<= {row['target']:.2f}", count(row["faults"]),
              count(row["true_faults"]), f"{row['rss_kib'] / 1024:.1f}"] for row in rows]
    print_rows(headers, table, markdown)


def print_batch(batch, markdown):
    headers = ["batch of small movies", "files", "files per second"]
    table = [[who, str(batch["files"]), f"{rate:.0f}"] for who, rate in batch["rates"].items()]
    print_rows(headers, table, markdown)


class Verdicts:
    """Every goal checked, printed with its figure and target."""

    def __init__(self):
        self.checked = 0
        self.missed = 0

    def check(self, text, value, target, ok):
        self.checked += 1
        self.missed += 0 if ok else 1
        print(f"  {text:<58} {value:>8}  target {target:<8} {'met' if ok else 'MISSED'}")
        return ok


def judge(verdicts, big_rows, start_rows, images, one_call_ok):
    print("\ngoals")
    for row in big_rows:
        name = f"{row['direction']} {KIND_NAMES[row['kind']]} {row['size_mib']} MiB"
        if row["pigz"] is not None:
            value = row["pigz_ratio"]
            if row["direction"] == "decompress":
                met = verdicts.check(f"ahead of pigz: {name}", f"{value:.3f}",
                                     f"< {PIGZ_DECOMPRESS_BELOW:.2f}",
                                     value < PIGZ_DECOMPRESS_BELOW)
            else:
                met = verdicts.check(f"level with pigz: {name}", f"{value:.3f}",
                                     f"<= {PIGZ_COMPRESS_AT_MOST:.2f}",
                                     value <= PIGZ_COMPRESS_AT_MOST)
            if not met:
                print(f"    behind pigz by {ms(row['program'] - row['pigz'])} ms (medians); "
                      f"the fresh memory alone, in a process of its own: {ms(row['fresh'])} ms")
        if row["size_mib"] >= CODEC_FROM_MIB:
            value = row["codec_ratio"]
            limit = (CODEC_DECOMPRESS_AT_MOST if row["direction"] == "decompress"
                     else CODEC_COMPRESS_AT_MOST)
            verdicts.check(f"close to the codec: {name}", f"{value:.3f}", f"<= {limit:.2f}",
                           value <= limit)
    for row in start_rows:
        if row["build"] != "measured":
            continue
        verdicts.check(f"start: {row['name']} {row['run']} over /bin/true",
                       f"{row['ratio']:.3f}", f"<= {row['target']:.2f}",
                       row["ratio"] <= row["target"])
    for row in big_rows:
        name = f"{row['direction']} {KIND_NAMES[row['kind']]} {row['size_mib']} MiB"
        above = row["rss_kib"] - images[row["direction"]]
        verdicts.check(f"memory above the image: {name}", f"{above / 1024:.1f}",
                       f"<= {row['allowance_kib'] / 1024:.1f}", above <= row["allowance_kib"])
    verdicts.check("one inflate call into an exact buffer", "yes" if one_call_ok else "no",
                   "yes", one_call_ok)


# ------------------------------------------------------------------- main

def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, help="a build of the bench preset")
    parser.add_argument("--deb-link-build",
                        help="a build of the programs linked as the .deb links them: their "
                             "start is measured too, for information")
    parser.add_argument("--quick", action="store_true",
                        help="1 and 16 MiB bodies, 3 rounds, 100 pairs (about two minutes)")
    parser.add_argument("--rounds", type=int,
                        help="rounds per case (default 11 at 1 MiB, 5 at 16, 3 at 128)")
    parser.add_argument("--sizes", help="body sizes in MiB, comma-separated (default 1,16,128)")
    parser.add_argument("--kinds", default="text,binary,random",
                        help="body kinds, comma-separated (default text,binary,random)")
    parser.add_argument("--pairs", type=int, help="pairs per start figure (default 300)")
    parser.add_argument("--batch", type=int, default=2000, help="movies in the batch row")
    parser.add_argument("--tmpdir", help="where the fixtures go (default: the system's)")
    parser.add_argument("--markdown", action="store_true", help="print the tables as markdown")
    parser.add_argument("--json", help="also write every sample to this file")
    parser.add_argument("--no-callgrind", action="store_true",
                        help="skip counting unbrelko's calls under callgrind")
    args = parser.parse_args()
    for kind in args.kinds.split(","):
        if kind not in GENERATORS:
            parser.error(f"unknown kind {kind}")
    return args


def main():
    args = parse_arguments()
    build_dir = os.path.abspath(args.build_dir)
    sizes = [int(s) for s in (args.sizes or ("1,16" if args.quick else "1,16,128")).split(",")]
    kinds = args.kinds.split(",")
    pairs = args.pairs or (100 if args.quick else 300)

    def rounds_for(size_mib):
        # Small cases are quick and noisy: more rounds.
        if args.rounds:
            return args.rounds
        if size_mib < 16:
            return 7 if args.quick else 11
        return 3 if args.quick or size_mib >= 128 else 5

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="brelko-bench-", dir=args.tmpdir) as work_dir:
        runner = Runner(build_dir, work_dir)
        print("machine:", machine_description(work_dir))
        print("load average at start: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
        one_call_ok = one_call_checks(build_dir, runner.programs, work_dir,
                                      not args.no_callgrind)
        if not runner.pigz:
            print("pigz not found: its column stays empty and its goals unchecked")

        print("\nstart (alternating pairs with /bin/true)", flush=True)
        start_rows = measure_start(runner.spawner, runner.programs, work_dir, pairs, "measured")
        if args.deb_link_build:
            start_rows += measure_start(runner.spawner,
                                        program_paths(os.path.abspath(args.deb_link_build)),
                                        work_dir, pairs, "as in the .deb")
        images = {direction: next(row["rss_kib"] for row in start_rows
                                  if row["build"] == "measured" and row["run"] == "usage text"
                                  and row["name"] == os.path.basename(path))
                  for direction, path in runner.programs.items()}
        batch = measure_batch(runner.spawner, runner.programs, work_dir, args.batch)

        print("\nbig files", flush=True)
        big_rows = []
        for size_mib in sizes:
            for kind in kinds:
                fixture = make_fixtures(work_dir, kind, size_mib)
                for direction in ("compress", "decompress"):
                    row = measure_big_case(runner, fixture, direction, rounds_for(size_mib))
                    big_rows.append(row)
                    print(f"  {direction:<10} {KIND_NAMES[kind]:<15} {size_mib:>4} MiB  "
                          f"program {ms(row['program'])} ms, codec {ms(row['codec'])} ms, "
                          f"pigz {ms(row['pigz'])} ms", flush=True)
                for path in fixture["paths"].values():
                    os.remove(path)

    print("\nbig files: medians; ratios are medians of each round's ratio; codec* is inflate "
          "into a block of the programs' own storage")
    print_big_table(big_rows, images, args.markdown)
    print("\nstart: medians; the ratio is the median of the pairs' ratios")
    print_start_table(start_rows, args.markdown)
    print()
    print_batch(batch, args.markdown)
    print(f"\nprocess image (peak of the usage-text run): brelko {images['compress'] / 1024:.1f} "
          f"MiB, unbrelko {images['decompress'] / 1024:.1f} MiB")
    verdicts = Verdicts()
    judge(verdicts, big_rows, start_rows, images, one_call_ok)
    print("load average at end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    print(f"{time.monotonic() - started:.0f} s in all")
    if args.json:
        with open(args.json, "w") as output:
            json.dump({"machine": machine_description(tempfile.gettempdir()), "images_kib": images,
                       "big": big_rows, "start": start_rows, "batch": batch}, output, indent=1)
    if verdicts.missed:
        print(f"{verdicts.missed} of {verdicts.checked} goals MISSED")
        return 1
    print(f"all {verdicts.checked} goals met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
