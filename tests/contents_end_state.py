#!/usr/bin/env python3
"""The night benchmark's contents-only program (bench/contents.cpp) leaves
the end state a real night leaves on the same mkworld world: every file's
bytes and mode, the contents run given the date of the night's log.

    tests/contents_end_state.py KIDSWEEP MKWORLD CONTENTS

Each case writes its world anew at the same path before the night and
before the contents run (ORPHAN.CFG names the world's folders), and checks
in the end state that the case reached what it is there for.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The benchmark's code is loaded from the source tree, which gets no
# compiled copy of it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import night_bench  # noqa: E402


def set_total(kids):
    def change(world):
        with open(os.path.join(world, "orphan", "ORPHAN.DAT"), "wb") as f:
            f.write(struct.pack("<h", kids))
    return change


def crowd(world):
    for i in range(50):
        open(os.path.join(world, "lord", f"other{i:02d}.txt"), "w").close()


def log_of(files):
    return files.get(os.path.join("orphan", "ORPHAN.LOG"), (0, b""))[1]


def letters(files):
    return sum(1 for name in files if os.path.basename(name).startswith("MAIL"))


# (case, mkworld's options, the mix the contents program is run for, a
# change to the world before each run, what the end state must show)
CASES = [
    ("the sample world: colour codes, NPCs, unused records, a fund one short",
     [], "worst", None,
     lambda f: b"Took 4 kids from `0Green`2man" in log_of(f) and b"Zed has bribed" in log_of(f)
     and letters(f) == 10),
    ("200 players, worst: every player mailed",
     ["--players", "200", "--mix", "worst"], "worst", None,
     lambda f: letters(f) == 200 and b"New Kids = 600" in log_of(f)),
    ("200 players, typical: bribes charged",
     ["--players", "200", "--mix", "typical"], "typical", None,
     lambda f: log_of(f).count(b"has bribed") == 3 and letters(f) == 4),
    ("200 players, worst, the orphanage 31 short of full: the rest given back",
     ["--players", "200", "--mix", "worst"], "worst", set_total(32767 - 31),
     lambda f: b"Took 1 kids from Player 10\r\n" in log_of(f)
     and b"Gave 2 kids back to Player 10: the Orphanage is full" in log_of(f)
     and b"Gave 3 kids back to Player 199: the Orphanage is full" in log_of(f)
     and b"Total Kids in Orphanage = 32767       New Kids = 31" in log_of(f)
     and letters(f) == 11),
    ("200 players, typical, other files in LORD's folder: listed, left alone",
     ["--players", "200", "--mix", "typical"], "typical+crowded", crowd,
     lambda f: sum(1 for n in f if n.startswith(os.path.join("lord", "other"))) == 50
     and letters(f) == 4),
]


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: contents_end_state.py KIDSWEEP MKWORLD CONTENTS")
    kidsweep, mkworld, contents = (os.path.abspath(p) for p in sys.argv[1:])
    top = tempfile.mkdtemp(prefix="contents_end_state.")
    failed = 0
    try:
        world = os.path.join(top, "w")
        for case, options, mix, change, shows in CASES:
            def make_world():
                shutil.rmtree(world, ignore_errors=True)
                subprocess.run([mkworld, world] + options, check=True, stdout=subprocess.DEVNULL)
                if change:
                    change(world)
            diff = night_bench.end_state_differences(kidsweep, contents, world, make_world, mix)
            if not diff and not shows(night_bench.snapshot(world)):
                diff = ["the end state does not show what the case is for"]
            print(("ok   " if not diff else "FAIL ") + case)
            for d in diff:
                print("       " + d)
            failed += bool(diff)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
