#!/usr/bin/env python3
"""quorbe.exe under Wine never opens a serial or printer port, whatever form its name takes.

Wine opens COMn and LPTn through the links of its prefix's dosdevices folder. Each link is pointed
at a file of this test's own, watched with inotify for any open, for the whole run; every form of
a port name must end with "Cannot find file" and leave every watched file unopened. quorbe-tree.exe
the same: every typed form is refused as neither a file nor a folder, and every such name met in a
tree is skipped as a device name, with nothing opened. The links are put back afterwards.
Usage: windows_device_test.py QUORBE.EXE QUORBE-TREE.EXE
"""
import ctypes
import os
import struct
import subprocess
import sys
import tempfile

IN_OPEN = 0x20
PORTS = ["com%d" % n for n in range(1, 10)] + ["lpt%d" % n for n in range(1, 10)]
NAMES = ["PRN", "COM3", "com2.txt", "Com9.c", "COM7 .TXT", "COM6.TXT.", "sub\\COM5.TXT", "lpt2", "LPT3.TXT",
         "Lpt9.H", "LPT1:", "COM8:", "\\\\.\\COM4", "//./LPT4", "\\??\\LPT5", "\\\\?\\LPT6", "AUX", "aux.c"]
BANNER_END = b"Usage:  QUORBE  Myfile.TXT\r\n\r\n"
# More forms of the ports, typed to quorbe-tree.exe.
TREE_NAMES = NAMES + ["COM3", "com4.txt", "sub\\LPT2.C", "\\\\.\\COM5", "//./LPT3", "\\\\?\\COM6", "CON", "NUL",
                      "conout$", "LPT1:", "\\??\\COM7"]
# Files of a tree whose names Windows opens as devices.
TREE_FILES = ["COM3.TXT", "nul.h", "PRN.ASM", "com1.c", "Com5.H", "com6.txt", "COM9 .TXT", "lpt1.c", "LPT2.TXT",
              "lpt4.asm", "LPT8.BAT", "aux.c", "con.txt", "conout$.h"]


def opened_ports(watch):
    """Gives the names of the watched files opened since the last call."""
    names = []
    while True:
        try:
            events = os.read(watch, 65536)
        except BlockingIOError:
            return names
        at = 0
        while at < len(events):
            _, mask, _, length = struct.unpack_from("iIII", events, at)
            name = events[at + 16:at + 16 + length].rstrip(b"\0").decode()
            if mask & IN_OPEN:
                names.append(name)
            at += 16 + length


def run_tree(tree, arguments, work):
    """Runs quorbe-tree.exe with arguments in work; gives its status, output and errors."""
    result = subprocess.run(["wine", tree] + arguments, cwd=work, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, WINEDEBUG="-all"))
    return result.returncode, result.stdout, result.stderr


def check_tree(tree, work, watch):
    """Runs quorbe-tree.exe on typed ports and on a tree of device names; gives the failures."""
    failures = 0
    # Each typed port is refused alone, before anything is opened: status 2, said on standard error.
    for name in TREE_NAMES:
        status, output, errors = run_tree(tree, ["--check", "--", name], work)
        expected = b"quorbe-tree: %s is neither a file nor a folder\r\n" % name.encode()
        opened = opened_ports(watch)
        passed = status == 2 and output == b"" and errors == expected and not opened
        print("%s quorbe-tree.exe on the typed port %r: status %d, opened %s" % (
            "ok" if passed else "FAILED", name, status, opened or "nothing"))
        failures += not passed
    tree_folder = os.path.join(work, "t")
    os.makedirs(tree_folder)
    for name in TREE_FILES:
        with open(os.path.join(tree_folder, name), "wb") as file:
            file.write(b"a\tb\n")
    for arguments in (["--check", "t"], ["t"]):
        status, output, _ = run_tree(tree, arguments, work)
        expected = b"".join(b"skipped: t\\%s (a device name)\r\n" % name.encode() for name in sorted(TREE_FILES))
        opened = opened_ports(watch)
        passed = status == 0 and output.startswith(expected) and not opened
        print("%s quorbe-tree.exe %s on a tree of device names: status %d, opened %s" % (
            "ok" if passed else "FAILED", " ".join(arguments), status, opened or "nothing"))
        if not passed:
            print("  its output: %r" % output[:400])
        failures += not passed
    return failures


def main(program, tree):
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    devices = os.path.join(prefix, "dosdevices")
    if not os.path.isdir(devices):
        print("no Wine prefix at %s" % prefix)
        return 1
    libc = ctypes.CDLL(None, use_errno=True)
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        ports = os.path.join(scratch, "ports")
        work = os.path.join(scratch, "work")
        os.makedirs(ports)
        os.makedirs(os.path.join(work, "sub"))
        saved = {}
        for port in PORTS:
            link = os.path.join(devices, port)
            saved[port] = os.readlink(link) if os.path.islink(link) else None
            open(os.path.join(ports, port), "wb").close()
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(os.path.join(ports, port), link)
        try:
            watch = libc.inotify_init1(os.O_NONBLOCK)
            if watch < 0 or libc.inotify_add_watch(watch, ports.encode(), IN_OPEN) < 0:
                print("inotify cannot watch %s" % ports)
                return 1
            # A port that Wine itself would open through its link shows here: the watch works.
            with open(os.path.join(devices, "com1"), "rb"):
                pass
            if opened_ports(watch) != ["com1"]:
                print("the watch sees no open through a link")
                return 1
            for name in NAMES:
                result = subprocess.run(["wine", program, name], cwd=work, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, env=dict(os.environ, WINEDEBUG="-all"))
                expected = b"Oops!  Cannot find file " + name.encode() + b"\r\n\a"
                opened = opened_ports(watch)
                passed = result.returncode == 1 and result.stdout.endswith(BANNER_END + expected) and not opened
                print("%s %r: status %d, opened %s" % ("ok" if passed else "FAILED", name, result.returncode,
                                                       opened or "nothing"))
                failures += not passed
                if not passed:
                    print("  its output ended: %r" % result.stdout[-120:])
            failures += check_tree(tree, work, watch)
        finally:
            for port, target in saved.items():
                link = os.path.join(devices, port)
                os.remove(link)
                if target is not None:
                    os.symlink(target, link)
    print("%d passed, %d failed" % (len(NAMES) + 3 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
