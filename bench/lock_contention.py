#!/usr/bin/env python3
"""kidsweep beside other nodes: the lock figures of one build.

Runs the built kidsweep on mkworld worlds beside rival programs of the lock
convention (tests/rival/lock_rival.cpp, from --rival-build) and prints one
line per case:

  gate      TRIALS trials of 5 starts released at once on one world: in how
            many more than one night ran, and the bribes charged twice
  long      a rival holding PLAYER.DAX 150 ms with 3 ms gaps, 20 players
  short     a rival holding every lock 2 ms with 1 ms gaps, 1,000 players
  fuse      two rivals spelling the locks in lower case (2 ms holds, 1 ms
            gaps) through a bindfs mount of the world, 300 players; skipped
            without bindfs or FUSE
  folder    as the user nobody, LORD's folder or the add-on's folder not
            writable while its files are: what was written anyway

For the rival cases: the night's seconds, its exit status, the take-overs
it logged, and what was lost: rival increments of PLAYER.DAT's bank field
or of the orphanage total missing afterwards, and the children taken from
the players against the rise of the total.

    bench/lock_contention.py --build build [--rival-build build]
                             [--trials 20] [--work DIR] [--cases gate,long,...]
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

REC = 236
KIDS_AT = 210
BANK_AT = 113
ACCT = 123
GOLD_AT = 95


def world(mkworld, path, players, mix):
    shutil.rmtree(path, ignore_errors=True)
    subprocess.run([mkworld, path, "--players", str(players), "--mix", mix], check=True,
                   stdout=subprocess.DEVNULL)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def sums(root):
    pdat = read(os.path.join(root, "lord", "PLAYER.DAT"))
    n = len(pdat) // REC
    kids = sum(struct.unpack_from("<h", pdat, r * REC + KIDS_AT)[0] for r in range(n))
    bank = sum(struct.unpack_from("<I", pdat, r * REC + BANK_AT)[0] for r in range(n))
    usr = read(os.path.join(root, "orphan", "VELMAR.USR"))
    gold = sum(struct.unpack_from("<I", usr, r * ACCT + GOLD_AT)[0] for r in range(len(usr) // ACCT))
    tot = read(os.path.join(root, "orphan", "ORPHAN.DAT"))
    total = struct.unpack_from("<h", tot, 0)[0] if len(tot) >= 2 else 0
    return kids, bank, gold, total


def log_count(root, text, name="ORPHAN.LOG"):
    return read(os.path.join(root, "orphan", name)).count(text.encode())


def start_together(argv, cwd, n):
    """Forks n children that wait on one pipe, then lets them all go."""
    r, w = os.pipe()
    pids = []
    for _ in range(n):
        pid = os.fork()
        if pid == 0:
            os.close(w)
            os.read(r, 1)
            os.chdir(cwd)
            fd = os.open(os.devnull, os.O_RDWR)
            for i in (0, 1, 2):
                os.dup2(fd, i)
            os.execv(argv[0], argv)
        pids.append(pid)
    os.close(r)
    os.close(w)
    return [os.waitpid(p, 0)[1] for p in pids]


def gate(a, work):
    multi, twice = 0, 0
    root = os.path.join(work, "gate")
    for _ in range(a.trials):
        world(a.mkworld, root, 200, "typical")
        start_together([a.kidsweep], root, 5)
        nights = log_count(root, "Total Kids in Orphanage")
        multi += nights > 1
        # Each night charges every briber once: the bribes beyond one night's.
        bribes = log_count(root, "has bribed.")
        twice += bribes - (bribes // max(nights, 1))
    print(f"gate: {a.trials} trials of 5 starts: more than one night in {multi}; "
          f"bribes charged a second time: {twice}", flush=True)


def rival_night(a, root, players, rivals, options, run_root=None):
    run_root = run_root or root
    before = sums(root)
    procs, results = [], []
    for i in range(rivals):
        res = os.path.join(a.work, f"rival{i}.txt")
        results.append(res)
        procs.append(subprocess.Popen(
            [a.rival, os.path.join(run_root, "lord") + "/", os.path.join(run_root, "orphan") + "/",
             str(i + 1), res] + options, stdout=subprocess.DEVNULL))
    time.sleep(0.2)
    t0 = time.monotonic()
    status = subprocess.run([a.kidsweep], cwd=run_root, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    secs = time.monotonic() - t0
    for p in procs:
        p.send_signal(signal.SIGTERM)
    for p in procs:
        p.wait()
    inc = {"player": 0, "account": 0, "orphan": 0}
    rival_takeovers = 0
    for res in results:
        for line in read(res).decode().splitlines():
            kind = line.split()[0]
            if kind in inc:
                inc[kind] += 1
            elif kind == "takeovers":
                rival_takeovers += int(line.split()[1])
    return before, inc, rival_takeovers, status, secs


def report(name, a, root, players, before, inc, rival_takeovers, status, secs):
    kids, bank, gold, total = sums(root)
    taken = before[0] - kids
    # The total is 16 bits; the rivals' increments wrap it.
    rise = (total - before[3] - inc["orphan"] + 32768) % 65536 - 32768
    lost_bank = inc["player"] - (bank - before[1])
    takeovers = log_count(root, "taken over", "ORPHAN.ERR")
    print(f"{name}: {players} players, night {secs:.2f} s, status {status}; take-overs logged "
          f"{takeovers} (rival's {rival_takeovers}); children taken {taken}, total rose {rise} "
          f"(beyond rival increments); rival bank increments lost {lost_bank} of {inc['player']}, "
          f"rival total increments {inc['orphan']}", flush=True)


def long_holds(a, work):
    root = os.path.join(work, "long")
    world(a.mkworld, root, 20, "worst")
    r = rival_night(a, root, 20, 1, ["--only", "player", "--hold", "150", "--gap", "3"])
    report("long (150 ms holds, 3 ms gaps)", a, root, 20, *r)


def short_holds(a, work):
    root = os.path.join(work, "short")
    world(a.mkworld, root, 1000, "worst")
    r = rival_night(a, root, 1000, 1, ["--hold", "2", "--gap", "1"])
    report("short (2 ms holds, 1 ms gaps)", a, root, 1000, *r)


def fuse(a, work):
    if not shutil.which("bindfs") or not os.access("/dev/fuse", os.W_OK):
        print("fuse: skipped (no bindfs or no usable /dev/fuse)")
        return
    root = os.path.join(work, "fuse")
    mnt = os.path.join(work, "mnt")
    world(a.mkworld, root, 300, "worst")
    os.makedirs(mnt, exist_ok=True)
    if subprocess.run(["bindfs", root, mnt]).returncode != 0:
        print("fuse: skipped (bindfs could not mount)")
        return
    try:
        # The world's configuration names the folders as the mount has them.
        cfg = bytearray(read(os.path.join(root, "ORPHAN.CFG")))
        for off, sub in ((8, "lord"), (89, "orphan")):
            text = (os.path.join(mnt, sub) + "/").encode()
            cfg[off:off + 81] = text[:80].ljust(81, b"\0")
        for p in ("ORPHAN.CFG", "lord/ORPHAN.CFG", "orphan/ORPHAN.CFG"):
            with open(os.path.join(root, p), "wb") as f:
                f.write(cfg)
        r = rival_night(a, root, 300, 2, ["--lower", "--hold", "2", "--gap", "1"], run_root=mnt)
    finally:
        if subprocess.run(["fusermount3", "-u", mnt], stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "-l", mnt], stderr=subprocess.DEVNULL)
    report("fuse (lower-case rivals through bindfs)", a, root, 300, *r)


def folder(a, work):
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("folder: skipped (needs root and setpriv)")
        return
    for sub in ("lord", "orphan"):
        root = os.path.join(work, "folder-" + sub)
        world(a.mkworld, root, 300, "typical")
        for dirpath, dirs, files in os.walk(root):
            os.chown(dirpath, 65534, 65534)
            for f in files:
                os.chown(os.path.join(dirpath, f), 65534, 65534)
        os.chown(os.path.join(root, sub), 0, 0)
        os.chmod(os.path.join(root, sub), 0o755)
        for f in os.listdir(os.path.join(root, sub)):
            os.chmod(os.path.join(root, sub, f), 0o666)
        os.chmod(a.kidsweep, 0o755)
        before = sums(root)
        pdat0 = read(os.path.join(root, "lord", "PLAYER.DAT"))
        usr0 = read(os.path.join(root, "orphan", "VELMAR.USR"))
        st = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                             a.kidsweep], cwd=root, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
        after = sums(root)
        mails = len([f for f in os.listdir(os.path.join(root, "lord")) if f.upper().startswith("MAIL")])
        print(f"folder ({sub}/ not writable, as nobody): status {st}; PLAYER.DAT changed "
              f"{read(os.path.join(root, 'lord', 'PLAYER.DAT')) != pdat0} (children taken "
              f"{before[0] - after[0]}); VELMAR.USR changed "
              f"{read(os.path.join(root, 'orphan', 'VELMAR.USR')) != usr0} (charged "
              f"{before[2] - after[2]}); letters written {mails}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--rival-build", default=None)
    ap.add_argument("--trials", type=int, default=20)
    ap.add_argument("--work", default=None)
    ap.add_argument("--cases", default="gate,long,short,fuse,folder")
    a = ap.parse_args()
    a.kidsweep = os.path.abspath(os.path.join(a.build, "kidsweep"))
    a.mkworld = os.path.abspath(os.path.join(a.build, "mkworld"))
    a.rival = os.path.abspath(os.path.join(a.rival_build or a.build, "tests", "lock_rival"))
    a.work = os.path.abspath(a.work or tempfile.mkdtemp(prefix="orph-locks-"))
    os.makedirs(a.work, exist_ok=True)
    os.chmod(a.work, 0o755)
    cases = {"gate": gate, "long": long_holds, "short": short_holds, "fuse": fuse, "folder": folder}
    for c in a.cases.split(","):
        cases[c](a, a.work)


if __name__ == "__main__":
    sys.exit(main())
