#!/usr/bin/env python3
"""Times quorbe as whole processes against the I/O floor, cat, GNU expand and a pipeline.

Builds a corpus from the C headers under /usr/include (LF lines, tabs, trailing blanks). In each
paired round it times, one after the other:
  - quorbe's first conversion of a fresh copy of the raw headers (the copy is made untimed);
  - quorbe on the converted file again (CR LF lines, no tabs: it converts to itself);
  - the floor: dd bs=20480 from the corpus into a new file, then the removal of that file, the
    same reads and writes that quorbe must make with no conversion;
  - cat, GNU expand and expand | sed | unix2dos into a new file.
Ratios are the median of the round-by-round ratios, with their spread. It then does the same on
a disk directory, where the floor is dd conv=fsync (quorbe syncs its work file). On tmpfs it also
counts the context switches of converting the raw and the converted corpus, and compares the peak
memory of a 128 MiB line with that of 2 MiB of short lines: both are written by the second thread,
so the difference is what a long line costs.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

MIB = 1024 * 1024


def build_corpus(path, size):
    """Fills path with size bytes of the C headers under /usr/include, repeated as needed."""
    headers = []
    for root, _dirs, files in os.walk("/usr/include"):
        headers.extend(os.path.join(root, name) for name in sorted(files) if name.endswith(".h"))
    headers.sort()
    written = 0
    with open(path, "wb") as out:
        while written < size:
            for header in headers:
                try:
                    with open(header, "rb") as source:
                        data = source.read()
                except OSError:
                    continue
                data = data[: size - written]
                out.write(data)
                written += len(data)
                if written >= size:
                    break


def run(command):
    """Runs one shell command with its output discarded; gives its wall time in seconds."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter()
    pid = os.posix_spawn("/bin/sh", ["/bin/sh", "-c", command], os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _pid, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {command}")
    return elapsed


def measured(command, fields):
    """Gives what GNU time measures of command, as integers: the fields are its format letters."""
    if not os.path.exists("/usr/bin/time"):
        return None
    report = os.path.join(tempfile.gettempdir(), f"quorbe-measure-{os.getpid()}")
    run(f"/usr/bin/time -o {report} -f '{' '.join('%' + f for f in fields)}' {command}")
    with open(report) as lines:
        values = [int(v) for v in lines.read().split()[-len(fields):]]
    os.unlink(report)
    return values


# How many paired runs give the peak memory figures.
MEMORY_RUNS = 9


def peak_memory(command):
    """Gives the peak resident memory of command in KiB."""
    values = measured(command, "M")
    return None if values is None else values[0]


def context_switches(command):
    """Gives the context switches of command, voluntary and involuntary together."""
    values = measured(command, "wc")
    return None if values is None else sum(values)


def paired_rounds(quorbe, work, raw, rounds, sync):
    """Times every command once a round; gives the times by name."""
    fresh = os.path.join(work, "fresh.txt")
    converted = os.path.join(work, "converted.txt")
    out = os.path.join(work, "out")
    shutil.copyfile(raw, converted)
    run(f"{quorbe} {converted}")
    fsync = " conv=fsync" if sync else ""
    unix2dos = "unix2dos" if shutil.which("unix2dos") else "sed 's/$/\\r/'"
    commands = {
        "first": f"{quorbe} {fresh}",
        "again": f"{quorbe} {converted}",
        "floor": f"dd if={raw} of={out} bs=20480{fsync} status=none && rm {out}",
        "floor_converted": f"dd if={converted} of={out} bs=20480{fsync} status=none && rm {out}",
        "cat": f"cat {raw} > {out} && rm {out}",
        "expand": f"LC_ALL=C expand {raw} > {out} && rm {out}",
        "pipeline": f"LC_ALL=C expand {raw} | sed 's/[ \\t]*$//' | {unix2dos} > {out} && rm {out}",
    }
    if sync:
        for name in ("cat", "expand", "pipeline"):
            del commands[name]
    times = {name: [] for name in commands}
    for _ in range(rounds):
        shutil.copyfile(raw, fresh)
        os.sync()
        for name, command in commands.items():
            times[name].append(run(command))
        os.unlink(fresh)
    return times


def ratio(times, mine, other):
    return statistics.median(a / b for a, b in zip(times[mine], times[other]))


def spread(times, mine, other):
    ratios = [a / b for a, b in zip(times[mine], times[other])]
    return f"(spread {min(ratios):.2f} to {max(ratios):.2f})"


def report(times, size, where):
    print(f"{where}: {size / MIB:.0f} MiB, {len(times['first'])} paired rounds")
    for name, samples in times.items():
        median = statistics.median(samples)
        print(f"  {name:16} {median:7.3f} s {size / 1e6 / median:7.0f} MB/s   " + " ".join(f"{t:.3f}" for t in samples))
    print("  ratios (median of the round-by-round ratios):")
    print(f"    first conversion / floor            {ratio(times, 'first', 'floor'):5.2f} {spread(times, 'first', 'floor')}")
    print(f"    converted file   / floor            {ratio(times, 'again', 'floor_converted'):5.2f} "
          f"{spread(times, 'again', 'floor_converted')}")
    for other in ("cat", "expand", "pipeline"):
        if other in times:
            print(f"    first conversion / {other:16} {ratio(times, 'first', other):5.2f}")


def report_switches_and_memory(quorbe, work, raw):
    """Prints the context switches of both conversions and the peak memory of a long line."""
    if not os.path.exists("/usr/bin/time"):
        print("  context switches and peak memory need GNU time: apt-get install time")
        return
    fresh = os.path.join(work, "fresh.txt")
    shutil.copyfile(raw, fresh)
    first = context_switches(f"{quorbe} {fresh}")
    again = context_switches(f"{quorbe} {fresh}")
    print(f"  context switches: first conversion {first}, converted file {again}")
    short = os.path.join(work, "short.txt")
    with open(raw, "rb") as source, open(short, "wb") as target:
        target.write(source.read(2 * MIB))
    line = os.path.join(work, "line.txt")
    with open(line, "wb") as target:
        chunk = b"word\tand  blanks \t " * (MIB // 19)
        while target.tell() < 128 * MIB:
            target.write(chunk[: 128 * MIB - target.tell()])
    # Paired runs on fresh copies: one run's peak varies by a few hundred KiB from the next.
    peaks = {"short": [], "line": []}
    for _ in range(MEMORY_RUNS):
        for name, source in (("short", short), ("line", line)):
            # The copy keeps the .txt extension, which quorbe converts without asking.
            copy = source.replace(".txt", "_run.txt")
            shutil.copyfile(source, copy)
            peaks[name].append(peak_memory(f"{quorbe} {copy}"))
            os.unlink(copy)
    differences = [b - a for a, b in zip(peaks["short"], peaks["line"])]
    print(f"  peak resident memory, median of {MEMORY_RUNS} paired runs: 2 MiB of short lines"
          f" {statistics.median(peaks['short'])} KiB, one line of 128 MiB {statistics.median(peaks['line'])} KiB"
          f" (difference {statistics.median(differences)} KiB, spread {min(differences)} to {max(differences)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quorbe", default="build/quorbe", help="the program to time")
    parser.add_argument("--rounds", type=int, default=9, help="paired rounds")
    parser.add_argument("--size", type=int, default=256, help="corpus size in MiB")
    parser.add_argument("--dir", default="/dev/shm", help="a tmpfs directory")
    parser.add_argument("--disk", default=os.path.join(os.getcwd(), "build-bench"),
                        help="a directory on disk, for the run with syncs; empty to skip")
    args = parser.parse_args()
    quorbe = os.path.abspath(args.quorbe)
    print("load average " + " ".join(open("/proc/loadavg").read().split()[:3]))
    size = args.size * MIB
    for where, directory, sync in (("tmpfs", args.dir, False), ("disk, dd with conv=fsync", args.disk, True)):
        if not directory:
            continue
        os.makedirs(directory, exist_ok=True)
        work = tempfile.mkdtemp(prefix="quorbe-bench-", dir=directory)
        try:
            raw = os.path.join(work, "raw.txt")
            build_corpus(raw, size)
            report(paired_rounds(quorbe, work, raw, args.rounds, sync), size, where)
            if not sync:
                report_switches_and_memory(quorbe, work, raw)
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
