#!/usr/bin/env python3
"""Times quorbe-tree on a tree of headers against its peers, in paired rounds.

In each round, on a fresh copy of the tree of N headers from /usr/include (raw: LF lines, tabs,
trailing blanks): quorbe-tree with its default jobs; the same limited to two processors
(taskset -c 0,1); quorbe-tree --jobs 1; quorbe one process per file; dos2unix one process per
file, serially; and quorbe-tree --check on the converted tree against converting it again.
Ratios are medians of the round-by-round ratios, with their spread. --disk does it all on a disk
too.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree import headers, make_tree, per_file, print_paired_ratio, repeated  # noqa: E402


def whole(command):
    """Runs command once; gives the seconds."""
    return repeated(command, 1)


def rounds_in(where, tool, quorbe, sources, rounds):
    """Runs the paired rounds in a tree under where and prints the figures."""
    tree = os.path.join(where, "tree")
    names = ["tree, default jobs", "tree, 2 processors", "tree --jobs 1", "quorbe per file",
             "dos2unix per file", "tree --check, clean", "tree, converted again"]
    times = {name: [] for name in names}
    for _ in range(rounds):
        make_tree(tree, sources)
        times["tree, default jobs"].append(whole([tool, tree]))
        times["tree --check, clean"].append(whole([tool, "--check", tree]))
        times["tree, converted again"].append(whole([tool, tree]))
        make_tree(tree, sources)
        times["tree, 2 processors"].append(whole(["taskset", "-c", "0,1", tool, tree]))
        make_tree(tree, sources)
        times["tree --jobs 1"].append(whole([tool, "--jobs", "1", tree]))
        times["quorbe per file"].append(per_file([quorbe], make_tree(tree, sources)))
        times["dos2unix per file"].append(per_file(["dos2unix", "-q"], make_tree(tree, sources)))
    print("tree of %d headers in %s, %d paired rounds, %d processors" % (len(sources), where, rounds,
                                                                          len(os.sched_getaffinity(0))))
    for name in names:
        median = statistics.median(times[name])
        print("  %-22s %7.3f s  %7.0f files/s   %s" % (name, median, len(sources) / median,
                                                       " ".join("%.3f" % v for v in times[name])))

    def ratio(faster, slower, label):
        print_paired_ratio(label, times[slower], times[faster])

    ratio("tree, default jobs", "dos2unix per file", "files/s, default jobs / dos2unix per file")
    ratio("tree, 2 processors", "dos2unix per file", "files/s, 2 processors / dos2unix per file")
    ratio("tree --jobs 1", "quorbe per file", "files/s, --jobs 1 / quorbe per file")
    ratio("tree --check, clean", "tree, converted again", "files/s, --check / converting, converted tree")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tree", default="build/tree/quorbe-tree", help="the companion to time")
    parser.add_argument("--quorbe", default="build/quorbe", help="quorbe, one process per file")
    parser.add_argument("--files", type=int, default=2000, help="headers in the tree")
    parser.add_argument("--rounds", type=int, default=9, help="paired rounds")
    parser.add_argument("--dir", default="/dev/shm", help="a tmpfs directory")
    parser.add_argument("--disk", default="", help="a directory on disk, for the figures there too")
    args = parser.parse_args()
    for tool in ("dos2unix", "taskset"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed: apt-get install dos2unix util-linux" % tool)
    print("load average %s" % open("/proc/loadavg").read().split(" ", 3)[:3])
    sources = headers(args.files)
    for where in [args.dir] + ([args.disk] if args.disk else []):
        place = tempfile.mkdtemp(dir=where)
        try:
            rounds_in(place, os.path.abspath(args.tree), os.path.abspath(args.quorbe), sources, args.rounds)
        finally:
            shutil.rmtree(place, ignore_errors=True)


if __name__ == "__main__":
    main()
