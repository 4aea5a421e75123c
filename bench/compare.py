#!/usr/bin/env python3
"""Times quorbe against cat, GNU expand and an expand | sed | unix2dos pipeline, as whole processes.

Builds a source-like corpus from the C headers under /usr/include in a tmpfs directory, runs each
command in turn several times, and prints the median MB/s of each with ratios paired run by run,
the time for 16, 64 and 256 MiB, and the peak resident memory of quorbe on a small file and on a
1 GiB file that is a single line.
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


def run(command, shell=False):
    """Runs one command; gives its wall time in seconds."""
    if shell:
        command = ["/bin/sh", "-c", command]
    devnull = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _pid, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {command}")
    os.close(devnull)
    return elapsed


def peak_memory(command):
    """Gives the peak resident memory of command in KiB, as GNU time measures it.

    GNU time forks from a small process of its own; a child of this Python process would
    inherit Python's own peak.
    """
    if not os.path.exists("/usr/bin/time"):
        sys.exit("peak memory needs GNU time: apt-get install time")
    report = os.path.join(tempfile.gettempdir(), f"quorbe-peak-{os.getpid()}")
    run(["/usr/bin/time", "-o", report, "-f", "%M"] + command)
    with open(report) as lines:
        peak = int(lines.read().split()[-1])
    os.unlink(report)
    return peak


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quorbe", default="build/quorbe", help="the program to time")
    parser.add_argument("--runs", type=int, default=9, help="runs of each command")
    parser.add_argument("--dir", default="/dev/shm", help="a tmpfs directory for the files")
    args = parser.parse_args()
    quorbe = os.path.abspath(args.quorbe)
    have_unix2dos = shutil.which("unix2dos") is not None

    work = tempfile.mkdtemp(prefix="quorbe-bench-", dir=args.dir)
    try:
        corpus = os.path.join(work, "corpus.txt")
        out = os.path.join(work, "out")
        raw = os.path.join(work, "raw.txt")
        build_corpus(raw, 256 * MIB)
        first = []
        for _ in range(3):
            shutil.copyfile(raw, corpus)
            first.append(run([quorbe, corpus]))  # a converted file converts to itself from now on
        os.unlink(raw)
        size = os.path.getsize(corpus)
        pipeline = f"LC_ALL=C expand {corpus} | sed 's/[ \\t]*$//' | " + (
            f"unix2dos > {out}" if have_unix2dos else f"sed 's/$/\\r/' > {out}")
        commands = {
            "quorbe": ([quorbe, corpus], False),
            "cat": (f"cat {corpus} > {out}", True),
            "expand": (f"LC_ALL=C expand {corpus} > {out}", True),
            "pipeline": (pipeline, True),
        }
        times = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, (command, shell) in commands.items():
                times[name].append(run(command, shell))

        print(f"corpus: {size / MIB:.1f} MiB of /usr/include headers, {args.runs} runs each, in {args.dir}")
        print(f"{'command':10} {'median s':>9} {'MB/s':>8}")
        for name, samples in times.items():
            median = statistics.median(samples)
            print(f"{name:10} {median:9.3f} {size / 1e6 / median:8.0f}   runs: " + " ".join(f"{t:.3f}" for t in samples))
        print(f"first conversion of the raw headers (LF lines, tabs): median {statistics.median(first):.3f} s")
        print("ratios, median of the run-by-run ratios:")
        for other in ("cat", "expand", "pipeline"):
            ratio = statistics.median(q / o for q, o in zip(times["quorbe"], times[other]))
            print(f"  quorbe / {other:8} {ratio:6.2f}")
        if not have_unix2dos:
            print("  (unix2dos is not installed: the pipeline ends in sed 's/$/\\r/' instead)")

        print("growth, quorbe in place, median seconds:")
        for mib in (16, 64, 256):
            part = os.path.join(work, f"part{mib}.txt")
            with open(corpus, "rb") as source, open(part, "wb") as target:
                for _ in range(mib):
                    target.write(source.read(MIB))
            run([quorbe, part])
            median = statistics.median(run([quorbe, part]) for _ in range(args.runs))
            print(f"  {mib:4} MiB {median:7.3f} s")
            os.unlink(part)

        small = os.path.join(work, "small.txt")
        with open(corpus, "rb") as source, open(small, "wb") as target:
            target.write(source.read(1024))
        small_rss = max(peak_memory([quorbe, small]) for _ in range(3))
        line = os.path.join(work, "line.txt")
        with open(line, "wb") as target:
            chunk = b"word\tand  blanks \t " * (MIB // 19)
            while target.tell() < 1024 * MIB:
                target.write(chunk[: 1024 * MIB - target.tell()])
        line_rss = peak_memory([quorbe, line])
        print("peak resident memory of quorbe:")
        print(f"  1 KiB file            {small_rss:6d} KiB")
        print(f"  1 GiB single line     {line_rss:6d} KiB  (difference {line_rss - small_rss} KiB)")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
