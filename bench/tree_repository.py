#!/usr/bin/env python3
"""Times quorbe-tree on a tree of which half is clean already, against another build of it.

In each paired round, on fresh copies of a tree of N headers from /usr/include (raw: LF lines,
tabs, trailing blanks) whose every other file is converted beforehand: --check, then the
conversion, by this build and by the other one given (an earlier quorbe-tree), each on its own
copy, the two in turn. It prints the medians, the ratios of the other build's time over this
one's with their spread, and how many files each conversion rewrote (a new inode). With
--check-only it times --check alone, on a tree of N files that repeats the headers as needed
(100,000 files, say).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tree import headers, print_paired_ratio, repeated  # noqa: E402


def make_tree(where, sources, count, clean_half):
    """Copies sources (again and again as needed) into where as count files in folders of 1,000;
    converts every other one first when clean_half is set; gives the paths."""
    if os.path.exists(where):
        shutil.rmtree(where)
    paths = []
    for i in range(count):
        folder = os.path.join(where, "d%d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(folder)
        path = os.path.join(folder, "%d.H" % i)
        shutil.copyfile(sources[i % len(sources)], path)
        paths.append(path)
    return paths


def convert_half(tool, paths):
    """Converts every other file, so that half the tree is clean."""
    half = paths[::2]
    for start in range(0, len(half), 500):
        subprocess.run([tool, "--no-git"] + half[start:start + 500], stdout=subprocess.DEVNULL, check=False)


def timed(command):
    """Runs command once; gives the seconds."""
    return repeated(command, 1)


def inodes(paths):
    """Gives the inode of each path."""
    return [os.stat(path).st_ino for path in paths]


def report(times, names, count):
    """Prints each time's median and its rounds."""
    for name in names:
        median = statistics.median(times[name])
        print("  %-26s %8.3f s  %8.0f files/s   %s" % (name, median, count / median,
                                                       " ".join("%.3f" % v for v in times[name])))


def ratio(times, slower, faster, label):
    """Prints the median and spread of the round-by-round ratios slower / faster."""
    print_paired_ratio(label, times[slower], times[faster])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tree", default="build-bench/quorbe-tree", help="this build of quorbe-tree")
    parser.add_argument("--other", default="", help="another build to time against (an earlier one)")
    parser.add_argument("--files", type=int, default=2000, help="files in the tree")
    parser.add_argument("--rounds", type=int, default=9, help="paired rounds")
    parser.add_argument("--dir", default="/dev/shm", help="where the trees go (a tmpfs, or a disk)")
    parser.add_argument("--check-only", action="store_true", help="time --check alone, on an unconverted tree")
    parser.add_argument("--git", action="store_true",
                        help="with --check-only: commit the tree in a git work tree, ask git, and time git diff "
                             "--check against the empty tree too")
    parser.add_argument("--cpus", default="", help="run the tools on these processors alone (taskset -c)")
    args = parser.parse_args()
    tool = os.path.abspath(args.tree)
    other = os.path.abspath(args.other) if args.other else ""
    print("load average %s, %d processors" % (" ".join(open("/proc/loadavg").read().split(" ")[:3]),
                                              len(os.sched_getaffinity(0))))
    sources = headers(min(args.files, 2000))
    place = tempfile.mkdtemp(dir=args.dir)
    try:
        mine = os.path.join(place, "mine")
        theirs = os.path.join(place, "theirs")
        if args.check_only:
            make_tree(mine, sources, args.files, False)
            pinned = ["taskset", "-c", args.cpus] if args.cpus else []
            git_flag = [] if args.git else ["--no-git"]
            commands = {"--check, this build": pinned + [tool, "--check"] + git_flag + [mine]}
            if other:
                commands["--check, other build"] = pinned + [other, "--check"] + git_flag + [mine]
            if args.git:
                quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "cwd": mine, "check": True}
                subprocess.run(["git", "init", "-q"], **quiet)
                subprocess.run(["git", "add", "-A"], **quiet)
                subprocess.run(["git", "-c", "user.name=bench", "-c", "user.email=bench@example.invalid", "commit",
                                "-q", "-m", "tree"], **quiet)
                empty = subprocess.run(["git", "hash-object", "-t", "tree", "/dev/null"], cwd=mine, check=True,
                                       capture_output=True, text=True).stdout.strip()
                commands["git diff --check"] = pinned + ["git", "-C", mine, "diff", "--check", empty]
            times = {name: [] for name in commands}
            for _ in range(args.rounds):
                for name, command in commands.items():
                    times[name].append(timed(command))
            print("--check of %d files in %s%s%s, %d paired rounds" %
                  (args.files, args.dir, ", a git work tree" if args.git else "",
                   ", processors " + args.cpus if args.cpus else "", args.rounds))
            report(times, list(commands), args.files)
            if other:
                ratio(times, "--check, other build", "--check, this build", "--check, other build / this build")
            if args.git:
                ratio(times, "git diff --check", "--check, this build", "git diff --check / this build")
            return
        names = ["--check, this build", "converting, this build"]
        if other:
            names += ["--check, other build", "converting, other build"]
        times = {name: [] for name in names}
        rewritten = {"this build": [], "other build": []}
        for _ in range(args.rounds):
            trees = [(mine, tool, "this build")] + ([(theirs, other, "other build")] if other else [])
            paths = {}
            for where, _, label in trees:
                paths[label] = make_tree(where, sources, args.files, True)
                convert_half(tool, paths[label])
            for where, program, label in trees:
                times["--check, " + label].append(timed([program, "--check", where]))
            for where, program, label in trees:
                before = inodes(paths[label])
                times["converting, " + label].append(timed([program, where]))
                rewritten[label].append(sum(a != b for a, b in zip(before, inodes(paths[label]))))
        print("tree of %d headers, half of them clean, in %s, %d paired rounds" % (args.files, args.dir, args.rounds))
        report(times, names, args.files)
        for label, counts in rewritten.items():
            if counts:
                print("  files rewritten, %s: %d (of %d; %d would change)" % (label, statistics.median(counts),
                                                                            args.files, args.files // 2))
        if other:
            ratio(times, "--check, other build", "--check, this build", "--check, other build / this build")
            ratio(times, "converting, other build", "converting, this build", "converting, other build / this build")
    finally:
        shutil.rmtree(place)


if __name__ == "__main__":
    main()
