#!/usr/bin/env python3
"""Times quorbe-tree's conversion of a small tree and of a large one: the cost per file.

In each paired round, on fresh trees of headers from /usr/include (raw: LF lines, tabs, trailing
blanks) in folders of 1,000: quorbe-tree --no-git with its default jobs converts a tree of
--small files and one of --large files, and so does another build given with --other; dos2unix
then converts the large tree one process per file, one after the other (xargs -n 1), and one
dos2unix process converts it whole (xargs, as many files a process as fit). It prints the
medians with their rounds, the processor time per file (user and system, of every process the
run made), the ratios of the large tree's processor time per file over the small one's, and
dos2unix's times over quorbe-tree's, each with its spread.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree import headers, print_paired_ratio  # noqa: E402
from tree_repository import make_tree  # noqa: E402


def run(command, cwd=None):
    """Runs command; gives its wall seconds and the processor seconds of it and every process it
    waited for."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, cwd=cwd)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tree", default="build-bench/quorbe-tree", help="this build of quorbe-tree")
    parser.add_argument("--other", default="", help="another build to time against (an earlier one)")
    parser.add_argument("--small", type=int, default=1000, help="files in the small tree")
    parser.add_argument("--large", type=int, default=100000, help="files in the large tree")
    parser.add_argument("--rounds", type=int, default=9, help="paired rounds")
    parser.add_argument("--dir", default="/dev/shm", help="where the trees go (a tmpfs, or a disk)")
    parser.add_argument("--no-dos2unix", action="store_true", help="leave dos2unix out")
    args = parser.parse_args()
    builds = {"this build": os.path.abspath(args.tree)}
    if args.other:
        builds["other build"] = os.path.abspath(args.other)
    print("load average %s, %d processors" % (" ".join(open("/proc/loadavg").read().split(" ")[:3]),
                                              len(os.sched_getaffinity(0))))
    sources = headers(2000)
    place = tempfile.mkdtemp(dir=args.dir)
    wall = {}
    cpu = {}

    def note(name, figures):
        wall.setdefault(name, []).append(figures[0])
        cpu.setdefault(name, []).append(figures[1])

    try:
        tree = os.path.join(place, "tree")
        for _ in range(args.rounds):
            for label, program in builds.items():
                for size in (args.small, args.large):
                    make_tree(tree, sources, size, False)
                    note("%s, %d files" % (label, size), run([program, "--no-git", tree]))
            if not args.no_dos2unix:
                make_tree(tree, sources, args.large, False)
                note("dos2unix per file, %d files" % args.large,
                     run(["sh", "-c", "find . -type f -print0 | xargs -0 -n 1 dos2unix -q"], cwd=tree))
                make_tree(tree, sources, args.large, False)
                note("dos2unix one process, %d files" % args.large,
                     run(["sh", "-c", "find . -type f -print0 | xargs -0 dos2unix -q"], cwd=tree))
        print("converting trees in %s, %d paired rounds; wall seconds, processor ms per file" %
              (args.dir, args.rounds))
        for name in wall:
            files = int(name.rsplit(", ", 1)[1].split()[0])
            print("  %-34s %8.3f s  %6.3f ms/file   %s" %
                  (name, statistics.median(wall[name]), 1000 * statistics.median(cpu[name]) / files,
                   " ".join("%.2f" % v for v in wall[name])))
        for label in builds:
            small = [c / args.small for c in cpu["%s, %d files" % (label, args.small)]]
            large = [c / args.large for c in cpu["%s, %d files" % (label, args.large)]]
            print_paired_ratio("%s: processor per file, large / small" % label, large, small)
            walls_small = [w / args.small for w in wall["%s, %d files" % (label, args.small)]]
            walls_large = [w / args.large for w in wall["%s, %d files" % (label, args.large)]]
            print_paired_ratio("%s: wall per file, large / small" % label, walls_large, walls_small)
        if "other build" in builds:
            print_paired_ratio("large tree, other build / this build", wall["other build, %d files" % args.large],
                               wall["this build, %d files" % args.large])
        if not args.no_dos2unix:
            for peer in ("dos2unix per file", "dos2unix one process"):
                print_paired_ratio("%s / this build, %d files" % (peer, args.large),
                                   wall["%s, %d files" % (peer, args.large)], wall["this build, %d files" % args.large])
    finally:
        shutil.rmtree(place)


if __name__ == "__main__":
    main()
