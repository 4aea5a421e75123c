#!/usr/bin/env python3
"""quorbe.exe at a console under Wine, driven from the Linux side.

With its standard input a pseudo-terminal, Wine gives the program a console and turns the
terminal's bytes into console key records, so keys reach the program's console key path: y, n,
Up, F1, Escape (which Wine reports with character 0) and Alt+y. What Wine cannot deliver is left
out: the BELs (its console does not pass them on), Ctrl-Break, repeat counts, and Ctrl-C, which
the terminal turns into a signal that ends Wine. Usage: windows_console_test.py QUORBE.EXE
"""
import os
import pty
import select
import sys
import tempfile
import time

SOURCE = b"\tx\n"
CONVERTED = b"        x\r\n"

# name, keys sent one after the other once the question shows, status, answer shown, converted
ROWS = [
    ("small_y", [b"y"], 0, b"Yes", True),
    ("capital_n", [b"N"], 1, b"No", False),
    ("up_is_no_answer", [b"\x1b[A", b"y"], 0, b"Yes", True),
    ("f1_is_no_answer", [b"\x1bOP", b"n"], 1, b"No", False),
    ("escape_aborts", [b"\x1b"], 1, b"Quorbe aborted", False),
    ("alt_y_is_no_yes", [b"\x1by", b"n"], 1, b"No", False),
]


def run(program, directory, keys):
    """Runs the program on READ.ME at a pseudo-terminal, sends the keys; gives status and output."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(directory)
        os.environ["WINEDEBUG"] = "-all"
        os.execvp("wine", ["wine", program, "READ.ME"])
    output = b""
    sent = False
    deadline = time.time() + 30
    while time.time() < deadline:
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                data = os.read(terminal, 4096)
            except OSError:
                break
            if not data:
                break
            output += data
        if not sent and b"(N)o" in output:
            sent = True
            for key in keys:
                # Each key on its own, as a person types: a lone Escape is then Escape.
                time.sleep(0.4)
                os.write(terminal, key)
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    os.close(terminal)
    return os.waitstatus_to_exitcode(status), output


def main():
    program = sys.argv[1]
    passed = failed = 0
    for name, keys, status, answer, converted in ROWS:
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "READ.ME")
            with open(path, "wb") as out:
                out.write(SOURCE)
            got, output = run(program, directory, keys)
            question = output[output.find(b"(N)o"):]
            with open(path, "rb") as result:
                text = result.read()
            problems = []
            if got != status:
                problems.append("status %d, not %d" % (got, status))
            if answer not in question:
                problems.append("no %r after the question: %r" % (answer, question[:200]))
            if text != (CONVERTED if converted else SOURCE):
                problems.append("READ.ME holds %r" % text)
            if sorted(os.listdir(directory)) != ["READ.ME"]:
                problems.append("files left: %s" % sorted(os.listdir(directory)))
            if problems:
                failed += 1
                print("FAILED %s: %s" % (name, "; ".join(problems)))
            else:
                passed += 1
                print("ok %s" % name)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
