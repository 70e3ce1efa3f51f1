#!/usr/bin/env python3
"""Whole-night benchmark of kidsweep against two floors of its file work.

For each file system, world size and mix, writes a fresh world with mkworld
before every run, then times a whole kidsweep night (stdout to /dev/null,
no terminal) and, each on another fresh world on the same file system, two
floor programs:

  floor     bench/floor.cpp: only the file operations the night's lock
            protocol makes, each access to a shared file under its own
            lock hold (the per-access protocol)
  contents  bench/contents.cpp: the night's end state alone, reached with
            one open, one read and one write of each shared file and one
            create and one write of each new file, no locks; in a crowded
            world it also lists each folder it uses once

Prints one table per file system, one row per world: the medians of the
runs (night, floor, contents), the night's ratio to each floor, the system
calls of one night and of one contents run (each counted by strace -c -f
in one more run, not timed), the night's peak RSS and the longest time
each lock file's name stood (a lock hold: from its creation to its deletion
or the move aside that begins its release), as seen by inotify
watches on the world's folders in one more night (the timed nights go
unwatched: the watches would slow them by a third).

Before the first table the contents program's end state is checked against
a real night's on the same world (200 players of the first mix): every
file's bytes and mode, the contents run given the date of the night's log.

    bench/night_bench.py --work DIR [--build build] [--sizes 200,3277,32767]
                         [--mixes worst,typical,typical+crowded] [--runs 5]
                         [--fs disk,tmpfs,bindfs,overlay] [--settle 2]
                         [--compare LABEL=BUILD[,LABEL=BUILD...]] [--no-holds]

--work is a directory of your own (it is filled and emptied). --fs names
where the worlds are written: disk (the file system --work is on), tmpfs,
bindfs (a FUSE mount of a folder in --work), overlay (an overlay mount
whose upper layer is in --work) and sshfs (a folder in --work through an
sshd of the benchmark's own, listening on 127.0.0.1 only); all but disk
are mounted in --work and need root (and bindfs, or sshfs and sshd); one
that cannot be made is skipped with the reason. A mix with "+crowded" puts 40,000 unrelated files in LORD's folder.
Each world is left --settle seconds before the night starts, as a sysop's
files would be: no night starts within two seconds of the world's writing.
--compare times, in every run, the night of each other build named (its
directory holding a built kidsweep) on a fresh world of its own too; the
nights, the floor and the contents program take turns in the order they
start each run; each other build gets columns with its median night and
its ratios to the same two floors. --no-holds leaves out the watched night
(its cells show "-"): on a slow mount it is one more long night per row.
Without strace the night's call count shows "-" and the contents
program's is its own count of its calls (the C library's start-up left
out).

Needs a built tree (kidsweep, mkworld); compiles the floor and contents
programs itself.
"""
import argparse
import ctypes
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

IN_CREATE = 0x100
IN_DELETE = 0x200
IN_MOVED_TO = 0x80
IN_MOVED_FROM = 0x40
END_MARK = "BENCH.END"

libc = ctypes.CDLL(None, use_errno=True)


LOCKS = ("PLAYER.DAX", "VELMAR.USX", "TAKE_KID.DAX", "ORPHAN.DAX", "ORPHAN.CFX")


class HoldWatch:
    """Longest time between the creation of each lock file and the end of
    its name (its deletion, or its release's move aside), in the current
    directory and LORD's and the add-on's folders."""

    def __init__(self, folders):
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.wds = {}
        for folder in folders:
            wd = libc.inotify_add_watch(self.fd, folder.encode(),
                                        IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM)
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
                    # A lock's release moves it aside before it deletes it:
                    # the hold ends when its name goes.
                    elif mask & (IN_DELETE | IN_MOVED_FROM) and (wd, key) in since:
                        held = now - since.pop((wd, key))
                        self.longest[key] = max(self.longest[key], held)

    def finish(self):
        open(os.path.join(self.folder, END_MARK), "w").close()
        self.thread.join(10)
        os.close(self.fd)
        os.unlink(os.path.join(self.folder, END_MARK))
        return self.longest


CROWD = 40000


def fresh_world(mkworld, path, players, mix, settle):
    shutil.rmtree(path, ignore_errors=True)
    base, _, crowded = mix.partition("+")
    subprocess.run([mkworld, path, "--players", str(players), "--mix", base],
                   check=True, stdout=subprocess.DEVNULL)
    if crowded:
        lord = os.path.join(path, "lord")
        for i in range(CROWD):
            open(os.path.join(lord, f"other{i:05d}.txt"), "w").close()
    time.sleep(settle)


FS_NAMES = {0xEF53: "ext4", 0x01021994: "tmpfs", 0x58465342: "xfs", 0x9123683E: "btrfs",
            0x65735546: "FUSE", 0x794C7630: "overlay"}


def fs_type(path):
    """The file system's name, from statfs's magic number."""
    buf = ctypes.create_string_buffer(120)
    if libc.statfs(path.encode(), buf) != 0:
        return "?"
    magic = struct.unpack_from("l", buf, 0)[0] & 0xFFFFFFFF
    return FS_NAMES.get(magic, hex(magic))


class Mount:
    """A place to write worlds: the disk --work is on, or a mount made in
    --work for the run (removed at the end)."""

    def __init__(self, kind, work):
        self.kind, self.path, self.undo, self.why_not = kind, None, [], None
        top = os.path.join(work, kind)
        shutil.rmtree(top, ignore_errors=True)
        os.makedirs(top)
        try:
            if kind == "disk":
                self.path = top
            elif kind == "tmpfs":
                self._mount(["mount", "-t", "tmpfs", "-o", "size=4g", "tmpfs", top], top)
            elif kind == "bindfs":
                under, mnt = os.path.join(top, "under"), os.path.join(top, "mnt")
                os.makedirs(under)
                os.makedirs(mnt)
                if not shutil.which("bindfs"):
                    raise OSError("bindfs is not installed")
                self._mount(["bindfs", "--no-allow-other", under, mnt], mnt)
            elif kind == "overlay":
                parts = {n: os.path.join(top, n) for n in ("lower", "upper", "work", "mnt")}
                for d in parts.values():
                    os.makedirs(d)
                opts = "lowerdir={lower},upperdir={upper},workdir={work}".format(**parts)
                self._mount(["mount", "-t", "overlay", "overlay", "-o", opts, parts["mnt"]],
                            parts["mnt"])
            elif kind == "sshfs":
                self._sshfs(top)
            else:
                raise OSError("unknown file system kind " + kind)
        except OSError as e:
            self.why_not = str(e)

    def _mount(self, argv, at):
        if os.geteuid() != 0:
            raise OSError("mounting needs root")
        r = subprocess.run(argv, capture_output=True, text=True)
        if r.returncode != 0:
            raise OSError((r.stderr or r.stdout).strip() or "mount failed")
        self.path = at
        self.undo.append(at)

    def _sshfs(self, top):
        """sshfs to an sshd of our own on 127.0.0.1 (a free port, keys made
        here), mounted as nodes sharing a folder must mount it: with the
        directory cache off (with it on, sshfs answers from its own cache
        for up to 20 s and no node sees another's files in time)."""
        for tool in ("sshfs", "/usr/sbin/sshd", "ssh-keygen"):
            if not shutil.which(tool):
                raise OSError(tool + " is not installed")
        if os.geteuid() != 0:
            raise OSError("the loopback sshd needs root")
        under, mnt = os.path.join(top, "under"), os.path.join(top, "mnt")
        os.makedirs(under)
        os.makedirs(mnt)
        for key in ("client", "host"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                            os.path.join(top, key)], check=True)
        shutil.copy(os.path.join(top, "client.pub"), os.path.join(top, "authorized_keys"))
        with socket.socket() as so:
            so.bind(("127.0.0.1", 0))
            port = so.getsockname()[1]
        conf = os.path.join(top, "sshd_config")
        with open(conf, "w") as f:
            f.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {top}/host\n"
                    f"AuthorizedKeysFile {top}/authorized_keys\nPermitRootLogin prohibit-password\n"
                    "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                    f"StrictModes no\nPidFile {top}/sshd.pid\nSubsystem sftp internal-sftp\n")
        os.makedirs("/run/sshd", exist_ok=True)
        self.sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            with socket.socket() as so:
                if so.connect_ex(("127.0.0.1", port)) == 0:
                    break
            time.sleep(0.05)
        opts = (f"port={port},IdentityFile={top}/client,StrictHostKeyChecking=no,"
                "UserKnownHostsFile=/dev/null,dir_cache=no,BatchMode=yes")
        self._mount(["sshfs", "-o", opts, f"root@127.0.0.1:{under}", mnt], mnt)

    def title(self):
        t = fs_type(self.path)
        if self.kind == "bindfs":
            return f"bindfs (FUSE) over {fs_type(os.path.dirname(self.path))}"
        if self.kind == "sshfs":
            return f"sshfs to sshd on 127.0.0.1, over {fs_type(os.path.dirname(self.path))}"
        if self.kind == "overlay":
            return f"overlay, upper layer on {fs_type(os.path.dirname(self.path))}"
        return t

    def close(self):
        for at in reversed(self.undo):
            subprocess.run(["umount", at], capture_output=True)
        if getattr(self, "sshd", None):
            self.sshd.terminate()
            self.sshd.wait(10)


LAUNCH = None


def timed(argv, cwd):
    """Runs argv through the launcher; returns (seconds, peak RSS in KiB,
    exit status)."""
    out = subprocess.run([LAUNCH] + argv, cwd=cwd, check=True, capture_output=True, text=True)
    secs, kib, status = out.stdout.split()
    return float(secs), int(kib), int(status)


def strace_calls(argv, cwd, counts):
    """The system calls of one run of argv (children included), from
    strace -c -f; None without strace. Stops the benchmark when the run
    fails. counts is the file strace writes its table into."""
    if not shutil.which("strace"):
        return None
    r = subprocess.run(["strace", "-c", "-f", "-o", counts] + argv, cwd=cwd,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit(f"{argv[0]} ended with status {r.returncode} under strace")
    with open(counts) as f:
        lines = f.read().splitlines()
    os.unlink(counts)
    for line in reversed(lines):
        fields = line.split()
        # "100.00  0.012345  1  12345  123 total": the calls are the fourth.
        if fields and fields[-1] == "total":
            return int(fields[3])
    sys.exit("no total in strace's table for " + argv[0])


def contents_argv(contents, world, mix, today=None):
    """The contents program's command line for a world of the mix: a
    crowded world's folders are listed once."""
    argv = [contents, world]
    if "+crowded" in mix:
        argv.append("--list")
    if today:
        argv += ["--today", today]
    return argv


def snapshot(world):
    """Every file below world: {relative path: (mode, bytes)}."""
    files = {}
    for folder, dirs, names in os.walk(world):
        dirs.sort()
        for name in names:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            with open(path, "rb") as f:
                files[os.path.relpath(path, world)] = (st.st_mode, f.read())
    return files


def night_date(world):
    """The date of the night's first log line, as YYYY-MM-DD ("MM/DD/YY : "
    after the log's two header lines); None when there is no such line."""
    try:
        with open(os.path.join(world, "orphan", "ORPHAN.LOG"), "rb") as f:
            lines = f.read().split(b"\r\n")
    except OSError:
        return None
    if len(lines) < 3 or len(lines[2]) < 11 or lines[2][8:11] != b" : ":
        return None
    mm, dd, yy = lines[2][:8].decode().split("/")
    return f"20{yy}-{mm}-{dd}"


def differences(got, want):
    """What differs between two snapshots, one text per file."""
    out = []
    for name in sorted(set(got) | set(want)):
        if name not in got:
            out.append(f"{name}: missing")
        elif name not in want:
            out.append(f"{name}: not made by the night")
        elif got[name][0] != want[name][0]:
            out.append(f"{name}: mode {got[name][0]:o}, the night's {want[name][0]:o}")
        elif got[name][1] != want[name][1]:
            a, b = got[name][1], want[name][1]
            at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            out.append(f"{name}: {len(a)} bytes, the night's {len(b)}; first difference at byte {at}")
    return out


def end_state_differences(kidsweep, contents, world, make_world, mix="worst"):
    """Runs a night and the contents program, each on a world make_world()
    writes at the same path (the configuration names its folders), the
    contents program given the date of the night's log; returns what
    differs between the two end states (empty when they are the same)."""
    make_world()
    r = subprocess.run([kidsweep], cwd=world, stdin=subprocess.DEVNULL, capture_output=True)
    if r.returncode != 0:
        return [f"the night ended with status {r.returncode}: {r.stderr.decode(errors='replace')}"]
    today = night_date(world)
    if today is None:
        return ["the night left no dated line in ORPHAN.LOG"]
    night = snapshot(world)
    make_world()
    r = subprocess.run(contents_argv(contents, world, mix, today), cwd=world,
                       stdin=subprocess.DEVNULL, capture_output=True)
    if r.returncode != 0:
        return [f"contents ended with status {r.returncode}: {r.stderr.decode(errors='replace')}"]
    return differences(snapshot(world), night)


def compile_bench(src, name, out):
    """Compiles a program of the benchmark, its C++ run-time linked in as
    kidsweep's is: loading the shared one would cost each run some 0.6 ms
    that the night does not pay."""
    subprocess.run(["c++", "-O2", "-std=c++20", "-static-libstdc++", "-static-libgcc",
                    os.path.join(src, name), "-o", out], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--sizes", default="200,3277,32767")
    ap.add_argument("--mixes", default="worst,typical")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--fs", default="disk")
    ap.add_argument("--settle", type=float, default=2.0)
    ap.add_argument("--work", required=True)
    ap.add_argument("--compare", default="")
    ap.add_argument("--no-holds", action="store_true")
    a = ap.parse_args()
    others = []
    for item in filter(None, a.compare.split(",")):
        label, _, path = item.partition("=")
        if not path:
            sys.exit("--compare takes LABEL=BUILD")
        if label in ("", "floor", "contents"):
            sys.exit("--compare: a build's label must be other than \"floor\" or \"contents\"")
        others.append((label, os.path.join(os.path.abspath(path), "kidsweep")))

    src = os.path.dirname(os.path.abspath(__file__))
    build = os.path.abspath(a.build)
    kidsweep = os.path.join(build, "kidsweep")
    mkworld = os.path.join(build, "mkworld")
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    floor = os.path.join(work, "bench_floor")
    contents = os.path.join(work, "bench_contents")
    global LAUNCH
    LAUNCH = os.path.join(work, "bench_launch")
    for name, out in (("floor.cpp", floor), ("contents.cpp", contents), ("launch.cpp", LAUNCH)):
        compile_bench(src, name, out)

    checked = False
    for kind in a.fs.split(","):
        m = Mount(kind, work)
        try:
            if m.why_not:
                print(f"\n### {kind}: skipped ({m.why_not})\n", flush=True)
                continue
            if not checked:
                check_contents(m.path, a, kidsweep, mkworld, contents)
                checked = True
            print(f"\n### {m.title()}\n", flush=True)
            table(m.path, a, kidsweep, mkworld, floor, contents, others)
        finally:
            m.close()
            shutil.rmtree(os.path.join(work, kind), ignore_errors=True)


def check_contents(where, a, kidsweep, mkworld, contents):
    """The contents program's end state against a night's, on 200 players
    of the first mix; the benchmark stops when they differ."""
    world = os.path.join(where, "w")
    mix = a.mixes.split(",")[0]
    diff = end_state_differences(kidsweep, contents, world,
                                 lambda: fresh_world(mkworld, world, 200, mix, 0), mix)
    shutil.rmtree(world, ignore_errors=True)
    if diff:
        sys.exit("the contents program's end state is not the night's (200 players, "
                 f"{mix}):\n  " + "\n  ".join(diff))
    print(f"contents program: the night's end state on 200 players, {mix.replace('+', ', ')}"
          " (every file's bytes and mode)", flush=True)


def table(where, a, kidsweep, mkworld, floor, contents, others=()):
    world = os.path.join(where, "w")
    nights = [("", kidsweep)] + list(others)
    extra_head = "".join(f" {label} night (s) | {label} / floor | {label} / contents |"
                         for label, _ in others)
    print("| players | mix | night (s) | floor (s) | contents (s) | night / floor |"
          " night / contents |" + extra_head + " night calls | contents calls |"
          " peak RSS (MiB) | longest hold (s): " + " | ".join(LOCKS) + " |")
    print("|---:|---|---:|---:|---:|---:|---:|" + "---:|---:|---:|" * len(others)
          + "---:|---:|---:|" + "---:|" * len(LOCKS), flush=True)
    counts = os.path.join(where, "strace.counts")
    for size in [int(s) for s in a.sizes.split(",")]:
        for mix in a.mixes.split(","):
            programs = [(label, [program]) for label, program in nights]
            programs += [("floor", [floor, world]), ("contents", contents_argv(contents, world, mix))]
            times = {label: [] for label, _ in programs}
            rss = 0
            for run in range(a.runs):
                # The nights and the floors take turns at going first, so
                # that none is always timed in the same part of a run.
                turn = run % len(programs)
                for label, argv in programs[turn:] + programs[:turn]:
                    fresh_world(mkworld, world, size, mix, a.settle)
                    t, kib, status = timed(argv, world)
                    if status != 0:
                        sys.exit(f"{argv[0]} ended with status {status} on {size} {mix}")
                    times[label].append(t)
                    if label == "":
                        rss = max(rss, kib)
            # The calls of one night and one contents run, counted in runs
            # of their own: strace slows a run many times over.
            fresh_world(mkworld, world, size, mix, a.settle)
            night_calls = strace_calls([kidsweep], world, counts)
            fresh_world(mkworld, world, size, mix, a.settle)
            c_argv = contents_argv(contents, world, mix)
            contents_calls = strace_calls(c_argv, world, counts)
            if contents_calls is None:
                out = subprocess.run(c_argv, cwd=world, check=True, capture_output=True, text=True)
                contents_calls = int(out.stdout.split()[0])
            # The holds come from one more night, watched: a watch on the
            # folders wakes the watcher at every create and delete, which
            # slows the night by a third, so the timed nights go unwatched.
            if a.no_holds:
                cells = " | ".join("-" for _ in LOCKS)
            else:
                fresh_world(mkworld, world, size, mix, a.settle)
                watch = HoldWatch([world, os.path.join(world, "lord"), os.path.join(world, "orphan")])
                _t, _kib, status = timed([kidsweep], world)
                holds = watch.finish()
                if status != 0:
                    sys.exit(f"kidsweep ended with status {status} on {size} {mix}")
                cells = " | ".join(f"{holds[name]:.3f}" for name in LOCKS)
            med = {label: statistics.median(ts) for label, ts in times.items()}
            n, f, c = med[""], med["floor"], med["contents"]
            extra = "".join(f" {med[label]:.4f} | {med[label] / f:.2f} | {med[label] / c:.2f} |"
                            for label, _ in others)
            calls = "-" if night_calls is None else f"{night_calls:,}"
            print(f"| {size:,} | {mix.replace('+', ', ')} | {n:.4f} | {f:.3f} | {c:.4f} |"
                  f" {n / f:.2f} | {n / c:.1f} |{extra} {calls} | {contents_calls:,} |"
                  f" {rss / 1024:.1f} | {cells} |", flush=True)
    shutil.rmtree(world, ignore_errors=True)


if __name__ == "__main__":
    main()
