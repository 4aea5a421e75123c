#!/usr/bin/env python3
"""Times quorbe per byte on files of sizes either side of where its second threads start.

In each paired round, for each size given (in bytes; K, M and G suffixes for KiB, MiB and GiB),
a fresh copy of that many bytes of raw /usr/include headers is converted by each build given,
the copies made untimed, the sizes in turn and the builds taking turns at going first; with
--converted the files are converted text, converted once first. It prints each size's median
time per MiB, and for each pair of neighbouring sizes the ratio of their times per byte, the
median of the round-by-round ratios with their spread; with --other, the other build's time over
this one's at each size.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import build_corpus, run  # noqa: E402

MIB = 1024 * 1024


def size_of(text):
    """Gives the bytes a size such as 1G, 1M, 64K or 1048575 stands for."""
    factor = {"K": 1024, "M": MIB, "G": 1024 * MIB}.get(text[-1:].upper(), 1)
    return int(text[:-1] if factor > 1 else text) * factor


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quorbe", default="build-bench/quorbe", help="this build of quorbe")
    parser.add_argument("--other", default="", help="another build to time against")
    parser.add_argument("--sizes", default="1048575,1M,2M,4M,8M,16M,64M", help="the sizes, comma-separated")
    parser.add_argument("--rounds", type=int, default=9, help="paired rounds")
    parser.add_argument("--dir", default="/dev/shm", help="where the files go (a tmpfs, or a disk)")
    parser.add_argument("--converted", action="store_true",
                        help="time converted text (CR LF lines, no tabs), which converts to itself")
    args = parser.parse_args()
    builds = {"this": os.path.abspath(args.quorbe)}
    if args.other:
        builds["other"] = os.path.abspath(args.other)
    sizes = [size_of(text) for text in args.sizes.split(",")]
    print("load average %s" % " ".join(open("/proc/loadavg").read().split(" ")[:3]))
    place = tempfile.mkdtemp(dir=args.dir)
    try:
        corpus = os.path.join(place, "corpus")
        build_corpus(corpus, max(sizes))
        sources = {}
        for size in sizes:
            sources[size] = os.path.join(place, "source-%d.txt" % size)
            with open(corpus, "rb") as whole, open(sources[size], "wb") as part:
                part.write(whole.read(size))
            if args.converted:
                # The file's own conversion, made once by this build, untimed.
                run(f"{builds['this']} {sources[size]}")
        times = {(build, size): [] for build in builds for size in sizes}
        work = os.path.join(place, "WORK.TXT")
        for round_number in range(args.rounds):
            # The builds take turns at going first, so that neither always follows a copy.
            order = list(builds.items())
            if round_number % 2 == 1:
                order.reverse()
            for size in sizes:
                for build, program in order:
                    shutil.copyfile(sources[size], work)
                    times[(build, size)].append(run(f"{program} {work}"))
                    os.unlink(work)
        print("%d paired rounds in %s" % (args.rounds, args.dir))
        for size in sizes:
            line = "  %10d bytes: %7.2f ms per MiB" % (size, 1000 * statistics.median(times[("this", size)]) * MIB / size)
            if args.other:
                ratios = [o / t for o, t in zip(times[("other", size)], times[("this", size)])]
                line += "   other / this %.2f (spread %.2f to %.2f)" % (statistics.median(ratios), min(ratios), max(ratios))
            print(line)
        for smaller, larger in zip(sizes, sizes[1:]):
            ratios = [(b / larger) / (a / smaller) for a, b in zip(times[("this", smaller)], times[("this", larger)])]
            print("  per byte, %d / %d bytes: %.2f (spread %.2f to %.2f)" % (larger, smaller, statistics.median(ratios),
                                                                          min(ratios), max(ratios)))
    finally:
        shutil.rmtree(place)


if __name__ == "__main__":
    main()
