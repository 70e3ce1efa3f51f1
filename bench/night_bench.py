#!/usr/bin/env python3
"""Whole-night benchmark of kidsweep against the floor of its file work.

For each world size and mix, writes a fresh world with mkworld before every
run, then times a whole kidsweep night (stdout to /dev/null, no terminal)
and, on another fresh world, the floor program (bench/floor.cpp: only the
file operations the night must make). Prints one table row per world:
median night and floor of the runs, their ratio, the night's peak RSS and,
for each lock of the night, the longest time its lock file existed in one
piece (a lock hold), as seen by inotify watches on the world's folders.

    bench/night_bench.py [--build build] [--sizes 200,3277,32767]
                         [--mixes worst,typical] [--runs 5] [--work DIR]

Needs a built tree (kidsweep, mkworld); compiles the floor program itself.
"""
import argparse
import ctypes
import os
import shutil
import statistics
import struct
import subprocess
import sys
import threading
import time

IN_CREATE = 0x100
IN_DELETE = 0x200
IN_MOVED_TO = 0x80
END_MARK = "BENCH.END"

libc = ctypes.CDLL(None, use_errno=True)


LOCKS = ("PLAYER.DAX", "VELMAR.USX", "TAKE_KID.DAX", "ORPHAN.DAX", "ORPHAN.CFX")


class HoldWatch:
    """Longest time between the creation and the deletion of each lock
    file, in the current directory and LORD's and the add-on's folders."""

    def __init__(self, folders):
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.wds = {}
        for folder in folders:
            wd = libc.inotify_add_watch(self.fd, folder.encode(), IN_CREATE | IN_DELETE | IN_MOVED_TO)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch " + folder)
            self.wds[wd] = folder
        self.folder = folders[0]
        self.longest = {name: 0.0 for name in LOCKS}
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        since = {}
        done = False
        while not done:
            data = os.read(self.fd, 65536)
            now = time.perf_counter()
            pos = 0
            while pos < len(data):
                wd, mask, _cookie, length = struct.unpack_from("iIII", data, pos)
                name = data[pos + 16:pos + 16 + length].rstrip(b"\0").decode(errors="replace")
                pos += 16 + length
                key = name.upper()
                if name == END_MARK and self.wds.get(wd) == self.folder:
                    done = True
                elif key in self.longest:
                    if mask & (IN_CREATE | IN_MOVED_TO):
                        since[(wd, key)] = now
                    elif mask & IN_DELETE and (wd, key) in since:
                        held = now - since.pop((wd, key))
                        self.longest[key] = max(self.longest[key], held)

    def finish(self):
        open(os.path.join(self.folder, END_MARK), "w").close()
        self.thread.join(10)
        os.close(self.fd)
        os.unlink(os.path.join(self.folder, END_MARK))
        return self.longest


def fresh_world(mkworld, path, players, mix):
    shutil.rmtree(path, ignore_errors=True)
    subprocess.run([mkworld, path, "--players", str(players), "--mix", mix],
                   check=True, stdout=subprocess.DEVNULL)


LAUNCH = None


def timed(argv, cwd):
    """Runs argv through the launcher; returns (seconds, peak RSS in KiB,
    exit status)."""
    out = subprocess.run([LAUNCH] + argv, cwd=cwd, check=True, capture_output=True, text=True)
    secs, kib, status = out.stdout.split()
    return float(secs), int(kib), int(status)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--sizes", default="200,3277,32767")
    ap.add_argument("--mixes", default="worst,typical")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default="/tmp/orph-night-bench")
    a = ap.parse_args()

    src = os.path.dirname(os.path.abspath(__file__))
    build = os.path.abspath(a.build)
    kidsweep = os.path.join(build, "kidsweep")
    mkworld = os.path.join(build, "mkworld")
    floor = os.path.join(build, "bench_floor")
    global LAUNCH
    LAUNCH = os.path.join(build, "bench_launch")
    for name, out in (("floor.cpp", floor), ("launch.cpp", LAUNCH)):
        subprocess.run(["c++", "-O2", "-std=c++20", os.path.join(src, name), "-o", out], check=True)
    os.makedirs(a.work, exist_ok=True)
    world = os.path.join(a.work, "w")

    print("| players | mix | night (s) | floor (s) | ratio | peak RSS (MiB) | longest hold (s): "
          + " | ".join(LOCKS) + " |")
    print("|---:|---|---:|---:|---:|---:|" + "---:|" * len(LOCKS))
    for size in [int(s) for s in a.sizes.split(",")]:
        for mix in a.mixes.split(","):
            nights, floors, rss = [], [], 0
            holds = {name: 0.0 for name in LOCKS}
            for _ in range(a.runs):
                fresh_world(mkworld, world, size, mix)
                watch = HoldWatch([world, os.path.join(world, "lord"), os.path.join(world, "orphan")])
                t, kib, status = timed([kidsweep], world)
                for name, held in watch.finish().items():
                    holds[name] = max(holds[name], held)
                if status != 0:
                    sys.exit(f"kidsweep ended with status {status} on {size} {mix}")
                nights.append(t)
                rss = max(rss, kib)
                fresh_world(mkworld, world, size, mix)
                t, _kib, status = timed([floor, world], world)
                if status != 0:
                    sys.exit(f"floor ended with status {status}")
                floors.append(t)
            n, f = statistics.median(nights), statistics.median(floors)
            cells = " | ".join(f"{holds[name]:.3f}" for name in LOCKS)
            print(f"| {size:,} | {mix} | {n:.3f} | {f:.3f} | {n / f:.2f} | {rss / 1024:.1f} | {cells} |",
                  flush=True)
    shutil.rmtree(world, ignore_errors=True)


if __name__ == "__main__":
    main()
