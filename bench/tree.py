#!/usr/bin/env python3
"""Times quorbe as users run it on a tree: one process per file, and its start-up alone.

Makes N copies of real C headers from /usr/include under a directory on tmpfs (raw: LF lines,
tabs, trailing blanks). In each paired round it converts a fresh copy of the tree for each tool,
one process per file, the tools in turn on every file: quorbe; the floor of a safe replace (bench/safe_replace.c: read, a private
work file, fsync, the names exchanged, the old file removed, the directory synced, and no
conversion or check); dos2unix (the nearest common tool, which syncs nothing); and GNU expand
into a new file followed by mv over the old one. With --disk it does the same in a directory on
disk. Then it times, in paired rounds, many runs of quorbe on a 1-byte file against as many runs
of /bin/true and of the safe replace. Ratios are medians of the round-by-round ratios, with
their spread.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def headers(count):
    """Gives the paths of count C headers from /usr/include, the same ones on every run."""
    found = []
    for root, _dirs, files in os.walk("/usr/include"):
        found.extend(os.path.join(root, name) for name in files if name.endswith(".h"))
    found.sort()
    if not found:
        sys.exit("no headers under /usr/include")
    return [found[i % len(found)] for i in range(count)]


def make_tree(where, sources):
    """Copies the sources into where as 0.H, 1.H, ...; gives the new paths."""
    if os.path.exists(where):
        shutil.rmtree(where)
    os.makedirs(where)
    paths = []
    for i, source in enumerate(sources):
        path = os.path.join(where, "%d.H" % i)
        shutil.copyfile(source, path)
        paths.append(path)
    return paths


def per_file(command, paths):
    """Runs command once per path (the path appended), one after the other; gives the seconds."""
    start = time.perf_counter()
    for path in paths:
        subprocess.run(command + [path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def repeated(command, times):
    """Runs command times times; gives the seconds."""
    start = time.perf_counter()
    for _ in range(times):
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def print_paired_ratio(label, slower, faster):
    """Prints the median and spread of the round-by-round ratios of the times slower / faster."""
    ratios = [s / f for s, f in zip(slower, faster)]
    print("  %-48s %.2fx  (spread %.2f to %.2f)" % (label, statistics.median(ratios), min(ratios), max(ratios)))


def print_ratio(times, other):
    """Prints quorbe's time over other's, the median of the round-by-round ratios and their spread."""
    ratios = [mine / theirs for mine, theirs in zip(times["quorbe"], times[other])]
    print("  quorbe / %-12s %.2f  (spread %.2f to %.2f)" % (other, statistics.median(ratios), min(ratios), max(ratios)))


def interleaved(commands, trees):
    """Runs each command on its own tree, file by file, the commands in turn for every file, so
    that a slow moment of the machine falls on all of them alike; gives each one's seconds."""
    spent = [0.0] * len(commands)
    for i in range(len(trees[0])):
        for k, command in enumerate(commands):
            start = time.perf_counter()
            if command is None:
                path = trees[k][i]
                with open(path + ".new", "wb") as out:
                    subprocess.run(["expand", path], stdout=out, check=False)
                subprocess.run(["mv", path + ".new", path], check=False)
            else:
                subprocess.run(command + [trees[k][i]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               check=False)
            spent[k] += time.perf_counter() - start
    return spent


def tree_rounds(quorbe, floor, sources, work, rounds, where):
    """Converts a fresh copy of the tree in work with each tool, in paired rounds, and prints."""
    names = ["quorbe", "safe replace", "dos2unix", "expand + mv"]
    commands = [[quorbe], [floor], ["dos2unix", "-q"], None]
    times = {name: [] for name in names}
    for _ in range(rounds):
        trees = [make_tree(os.path.join(work, "tree%d" % k), sources) for k in range(len(names))]
        for name, seconds in zip(names, interleaved(commands, trees)):
            times[name].append(seconds)
    print("tree of %d headers in %s, one process per file, %d paired rounds, the tools in turn on each file" %
          (len(sources), where, rounds))
    for name, values in times.items():
        median = statistics.median(values)
        print("  %-12s %7.3f s  %6.0f files/s   %s" % (name, median, len(sources) / median,
                                                      " ".join("%.3f" % v for v in values)))
    for other in ("safe replace", "dos2unix", "expand + mv"):
        print_ratio(times, other)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quorbe", default="build/quorbe", help="the program to time")
    parser.add_argument("--files", type=int, default=2000, help="headers in the tree")
    parser.add_argument("--rounds", type=int, default=9, help="paired rounds")
    parser.add_argument("--starts", type=int, default=1000, help="runs per round of the start-up test")
    parser.add_argument("--safe-replace", default="build-bench/bench/safe_replace", help="the safe-replace floor")
    parser.add_argument("--dir", default="/dev/shm", help="a tmpfs directory")
    parser.add_argument("--disk", default="", help="a directory on disk, for the tree there too")
    args = parser.parse_args()
    quorbe = os.path.abspath(args.quorbe)
    floor = os.path.abspath(args.safe_replace)
    if not os.access(floor, os.X_OK):
        sys.exit("%s is needed: cmake --workflow --preset bench" % floor)
    print("load average %s" % open("/proc/loadavg").read().split(" ", 3)[:3])
    for tool in ("dos2unix", "expand"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed: apt-get install dos2unix coreutils" % tool)
    work = tempfile.mkdtemp(dir=args.dir)
    try:
        sources = headers(args.files)
        for where in [args.dir] + ([args.disk] if args.disk else []):
            place = tempfile.mkdtemp(dir=where)
            try:
                tree_rounds(quorbe, floor, sources, place, args.rounds, where)
            finally:
                shutil.rmtree(place, ignore_errors=True)

        one_byte = os.path.join(work, "ONE.TXT")
        times = {"quorbe": [], "/bin/true": [], "safe replace": []}
        for _ in range(args.rounds):
            with open(one_byte, "wb") as out:
                out.write(b"x")
            times["quorbe"].append(repeated([quorbe, one_byte], args.starts))
            times["/bin/true"].append(repeated(["/bin/true"], args.starts))
            times["safe replace"].append(repeated([floor, one_byte], args.starts))
        print("start-up on a 1-byte file, %d runs a round, %d paired rounds" % (args.starts, args.rounds))
        for name, values in times.items():
            print("  %-12s %.1f us a run" % (name, statistics.median(values) / args.starts * 1e6))
        for other in ("/bin/true", "safe replace"):
            print_ratio(times, other)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
