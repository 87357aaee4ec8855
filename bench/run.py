#!/usr/bin/env python3
"""Measures brelko and unbrelko against the codec alone and against peers.

For each body kind (text-like, binary-like, incompressible) and size, makes
an FWS file and its CWS (zlib level 6) in a temporary directory, then, in
rounds that alternate the contenders (A B C D A B C D ...), measures:

  program  brelko / unbrelko, a whole process each, converting in place
  codec    zlib alone in-process on the same body (brelko_codec_bench):
           deflate at brelko's settings, inflate into an exact buffer
  python   bench/py_convert.py: the same conversion with Python's zlib
  pigz     pigz -z -6 -p 1 on the body alone (pigz -d -z for the stream),
           output to a new file; skipped when pigz is not installed

Programs and peers are started by brelko_bench_spawn, which reports each
process's wall time and peak resident memory (ru_maxrss). Medians are
printed with the ratios program/codec, program/python and program/pigz
(and best/best, the fastest program run over the fastest codec run),
and the program's peak memory against the file size + converted size +
1 MiB. First, two checks that a well-formed CWS inflates in one call into
an exactly sized buffer: brelko_one_call_check (counting through the
linker's --wrap) and, where valgrind is installed, unbrelko itself under
callgrind.

Nothing here is a test: the figures depend on the machine and its load.

usage: run.py --build-dir DIR [--quick] [--rounds N] [--sizes 1,16,128]
              [--kinds text,binary,random] [--tmpdir DIR] [--markdown]
              [--json FILE] [--no-callgrind]
"""
import argparse
import json
import os
import platform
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

class Runner:
    def __init__(self, build_dir, work_dir):
        self.spawn = os.path.join(build_dir, "bench", "brelko_bench_spawn")
        self.codec = os.path.join(build_dir, "bench", "brelko_codec_bench")
        self.programs = {"compress": os.path.join(build_dir, "brelko", "brelko"),
                         "decompress": os.path.join(build_dir, "unbrelko", "unbrelko")}
        self.pigz = shutil.which("pigz")
        self.work = os.path.join(work_dir, "work.swf")
        self.output = os.path.join(work_dir, "pigz.out")

    def measure(self, command, stdout=None):
        """Runs `command` through the launcher: (seconds, maxrss KiB)."""
        launcher = [self.spawn] + (["--stdout", stdout] if stdout else []) + command
        result = subprocess.run(launcher, stdout=subprocess.PIPE, text=True, check=True)
        seconds, maxrss, status = result.stdout.split()
        if int(status) != 0:
            raise RuntimeError(f"{' '.join(command)} exited with status {status}")
        return float(seconds), int(maxrss)

    def fresh_copy(self, source):
        # The programs convert in place: each run starts from a copy. Syncing
        # first keeps the previous run's write-back out of this run's time.
        shutil.copyfile(source, self.work)
        os.sync()

    def program(self, direction, fixture, verify):
        source = fixture["paths"]["fws" if direction == "compress" else "cws"]
        self.fresh_copy(source)
        seconds, maxrss = self.measure([self.programs[direction], self.work])
        if verify:
            expected = fixture["paths"]["cws" if direction == "compress" else "fws"]
            check_same(self.work, expected, "program")
        return seconds, maxrss

    def python(self, direction, fixture, verify):
        source = fixture["paths"]["fws" if direction == "compress" else "cws"]
        self.fresh_copy(source)
        script = os.path.join(HERE, "py_convert.py")
        seconds, maxrss = self.measure([sys.executable, script, direction, self.work])
        if verify:
            expected = fixture["paths"]["cws" if direction == "compress" else "fws"]
            check_same(self.work, expected, "python")
        return seconds, maxrss

    def pigz_run(self, direction, fixture, verify):
        if os.path.exists(self.output):
            os.remove(self.output)
        os.sync()
        if direction == "compress":
            command = [self.pigz, "-z", "-6", "-p", "1", "-c", fixture["paths"]["body"]]
        else:
            command = [self.pigz, "-d", "-z", "-p", "1", "-c", fixture["paths"]["stream"]]
        seconds, maxrss = self.measure(command, stdout=self.output)
        if verify:
            with open(self.output, "rb") as produced, open(fixture["paths"]["body"], "rb") as body:
                data = produced.read()
                if direction == "compress":
                    data = zlib.decompress(data)
                if data != body.read():
                    raise RuntimeError("pigz output does not match the body")
        return seconds, maxrss

    def codec_run(self, direction, fixture):
        source = fixture["paths"]["fws" if direction == "compress" else "cws"]
        # One file, so one benchmark: deflate/NAME for FWS, inflate/NAME for CWS.
        result = subprocess.run(
            [self.codec, "--iterations=1", "--benchmark_format=json", source],
            stdout=subprocess.PIPE, text=True, check=True)
        (entry,) = json.loads(result.stdout)["benchmarks"]
        if entry.get("error_occurred"):
            raise RuntimeError(f"{entry['name']}: {entry.get('error_message')}")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
        return entry["real_time"] * scale, None


def check_same(path, expected, who):
    with open(path, "rb") as produced, open(expected, "rb") as wanted:
        if produced.read() != wanted.read():
            raise RuntimeError(f"{who} produced a different file than expected")


def baseline_rss(runner):
    """Peak memory of each program showing its usage text: the process
    image alone, without any conversion."""
    values = {}
    for direction, program in runner.programs.items():
        samples = []
        for _ in range(5):
            launcher = [runner.spawn, program]
            out = subprocess.run(launcher, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True, check=True).stdout.split()
            samples.append(int(out[1]))
        values[direction] = statistics.median(samples)
    floor = statistics.median(
        int(subprocess.run([runner.spawn, "true"], stdout=subprocess.PIPE, text=True,
                           check=True).stdout.split()[1]) for _ in range(5))
    return values, floor


def callgrind_inflate_calls(runner, work_dir):
    """Runs unbrelko under callgrind on a 1 MiB text-like CWS and counts the
    calls that its body transform makes to inflate, and that its memory
    blocks make to realloc. Returns (inflate calls, reallocs), or None
    when valgrind is not installed."""
    valgrind = shutil.which("valgrind")
    if not valgrind:
        return None
    body = text_like(MIB, seed=5)
    path = os.path.join(work_dir, "callgrind.swf")
    with open(path, "wb") as output:
        output.write(swf(b"CWS", len(body), zlib.compress(body, 6)))
    profile = os.path.join(work_dir, "callgrind.out")
    subprocess.run([valgrind, "--tool=callgrind", "--callgrind-out-file=" + profile,
                    runner.programs["decompress"], path],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    names, counts, caller, callee = {}, {}, None, None

    def function_name(token):
        # "(id) name" on first use, "(id)" afterwards.
        ident, _, name = token.strip().partition(" ")
        if name:
            names[ident] = name
        return names.get(ident, ident)

    with open(profile) as lines:
        for line in lines:
            if line.startswith("fn="):
                caller = function_name(line[3:])
            elif line.startswith("cfn="):
                callee = function_name(line[4:])
            elif line.startswith("calls="):
                key = (caller, callee)
                counts[key] = counts.get(key, 0) + int(line[6:].split()[0])
    inflates = sum(n for (f, c), n in counts.items() if c == "inflate" and "DecompressBody" in f)
    reallocs = sum(n for (f, c), n in counts.items() if c == "realloc" and "MemoryBlock" in f)
    return inflates, reallocs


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
    return (f"{model}, {os.cpu_count()} CPUs (nproc), {memory} RAM, "
            f"Linux {platform.release()}, zlib {zlib.ZLIB_RUNTIME_VERSION}, "
            f"temporary files on {fs}")


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b else "-"


def ms(value):
    return "-" if value is None else f"{value * 1e3:.1f}"


def print_table(rows, markdown):
    headers = ["direction", "body", "MiB", "program ms", "codec ms", "python ms", "pigz ms",
               "prog/codec", "best/best", "prog/python", "prog/pigz", "prog peak MiB",
               "limit MiB", "above image MiB"]
    table = []
    for row in rows:
        table.append([
            row["direction"], KIND_NAMES[row["kind"]], str(row["size_mib"]),
            ms(row["program"]), ms(row["codec"]), ms(row["python"]), ms(row["pigz"]),
            ratio(row["program"], row["codec"]), ratio(row["program_best"], row["codec_best"]),
            ratio(row["program"], row["python"]),
            ratio(row["program"], row["pigz"]),
            f"{row['rss_kib'] / 1024:.1f}", f"{row['limit_kib'] / 1024:.1f}",
            f"{(row['rss_kib'] - row['image_kib']) / 1024:.1f}",
        ])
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


def print_targets(rows):
    print("\ntargets")
    speed_ok = True
    for row in rows:
        if row["size_mib"] < 16:
            continue
        value = row["program"] / row["codec"]
        ok = value <= 1.05
        speed_ok &= ok
        print(f"  time   {row['direction']:<10} {KIND_NAMES[row['kind']]:<15} "
              f"{row['size_mib']:>4} MiB  program/codec {value:.3f}  "
              f"{'met' if ok else 'MISSED (limit 1.05)'}")
    memory_ok = True
    for row in rows:
        ok = row["rss_kib"] <= row["limit_kib"]
        work_ok = row["rss_kib"] - row["image_kib"] <= row["limit_kib"]
        memory_ok &= ok
        print(f"  memory {row['direction']:<10} {KIND_NAMES[row['kind']]:<15} "
              f"{row['size_mib']:>4} MiB  peak {row['rss_kib'] / 1024:.1f} MiB, limit "
              f"{row['limit_kib'] / 1024:.1f} MiB  {'met' if ok else 'MISSED'}"
              f"{'' if ok else ' (met without the process image)' if work_ok else ''}")
    return speed_ok, memory_ok


# ------------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, help="a build of the bench preset")
    parser.add_argument("--quick", action="store_true",
                        help="1 and 16 MiB bodies, 3 rounds (about a minute)")
    parser.add_argument("--rounds", type=int, help="rounds per case (default 5, 3 at 128 MiB)")
    parser.add_argument("--sizes", help="body sizes in MiB, comma-separated (default 1,16,128)")
    parser.add_argument("--kinds", default="text,binary,random",
                        help="body kinds, comma-separated (default text,binary,random)")
    parser.add_argument("--tmpdir", help="where the fixtures go (default: the system's)")
    parser.add_argument("--markdown", action="store_true", help="print the table as markdown")
    parser.add_argument("--json", help="also write every sample to this file")
    parser.add_argument("--no-callgrind", action="store_true",
                        help="skip counting unbrelko's inflate calls under callgrind")
    args = parser.parse_args()

    sizes = [int(s) for s in (args.sizes or ("1,16" if args.quick else "1,16,128")).split(",")]
    kinds = args.kinds.split(",")
    for kind in kinds:
        if kind not in GENERATORS:
            parser.error(f"unknown kind {kind}")

    def rounds_for(size_mib):
        if args.rounds:
            return args.rounds
        return 3 if args.quick or size_mib >= 128 else 5

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="brelko-bench-", dir=args.tmpdir) as work_dir:
        runner = Runner(os.path.abspath(args.build_dir), work_dir)
        print("machine:", machine_description(work_dir))
        check = subprocess.run([os.path.join(os.path.abspath(args.build_dir), "bench",
                                             "brelko_one_call_check")],
                               stdout=subprocess.PIPE, text=True)
        one_call_ok = check.returncode == 0
        print("one inflate call into an exact buffer:",
              check.stdout.strip().splitlines()[-1])
        traced = None if args.no_callgrind else callgrind_inflate_calls(runner, work_dir)
        if traced:
            one_call_ok = one_call_ok and traced == (1, 0)
            print(f"unbrelko under callgrind, 1 MiB text-like body: {traced[0]} inflate call(s), "
                  f"{traced[1]} realloc(s) of its buffers")
        if not runner.pigz:
            print("pigz not found: its column stays empty")
        print("load average at start: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
        images, floor = baseline_rss(runner)
        print(f"process image (usage text shown): brelko {images['compress'] / 1024:.1f} MiB, "
              f"unbrelko {images['decompress'] / 1024:.1f} MiB; launcher floor "
              f"{floor / 1024:.1f} MiB")

        rows, samples = [], []
        for size_mib in sizes:
            for kind in kinds:
                fixture = make_fixtures(work_dir, kind, size_mib)
                for direction in ("compress", "decompress"):
                    times = {"program": [], "codec": [], "python": [], "pigz": []}
                    rss = []
                    for round_index in range(rounds_for(size_mib)):
                        verify = round_index == 0
                        seconds, maxrss = runner.program(direction, fixture, verify)
                        times["program"].append(seconds)
                        rss.append(maxrss)
                        times["codec"].append(runner.codec_run(direction, fixture)[0])
                        times["python"].append(runner.python(direction, fixture, verify)[0])
                        if runner.pigz:
                            times["pigz"].append(runner.pigz_run(direction, fixture, verify)[0])
                    sizes_kib = (fixture["fws_size"] + fixture["cws_size"]) / 1024
                    row = {
                        "direction": direction, "kind": kind, "size_mib": size_mib,
                        "rss_kib": max(rss), "limit_kib": sizes_kib + 1024,
                        "image_kib": images[direction],
                    }
                    for who, values in times.items():
                        row[who] = statistics.median(values) if values else None
                        row[who + "_best"] = min(values) if values else None
                    rows.append(row)
                    samples.append({**row, "samples": times, "rss_samples": rss})
                    print(f"  {direction:<10} {KIND_NAMES[kind]:<15} {size_mib:>4} MiB  "
                          f"program {ms(row['program'])} ms, codec {ms(row['codec'])} ms, "
                          f"ratio {ratio(row['program'], row['codec'])}", flush=True)
                for path in fixture["paths"].values():
                    os.remove(path)

    print()
    print_table(rows, args.markdown)
    speed_ok, memory_ok = print_targets(rows)
    print(f"  one inflate call into an exact buffer: {'met' if one_call_ok else 'MISSED'}")
    print("load average at end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    print(f"\n{time.monotonic() - started:.0f} s in all")
    if args.json:
        with open(args.json, "w") as output:
            json.dump({"machine": machine_description(tempfile.gettempdir()),
                       "image_kib": images, "launcher_floor_kib": floor,
                       "cases": samples}, output, indent=1)
    # Missed targets are reported above; they are findings, not failures.
    del speed_ok, memory_ok
    return 0


if __name__ == "__main__":
    sys.exit(main())
