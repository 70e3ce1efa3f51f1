#!/usr/bin/env bash
# A worst-mix night on an sshfs mount (to an sshd of this test's own,
# listening on 127.0.0.1 only, mounted as nodes sharing a folder mount it:
# dir_cache=no) ends as the same night on the local disk does, file for
# file, and leaves no lock and no file the FUSE daemon hid for a delete
# (".fuse_hidden..."): sshfs keeps a file deleted before the daemon heard of
# its close under such a name for good, in the folders every look reads.
#   sshfs_night.sh BUILD_DIR
# Exit 77 (skipped) when not root or when sshfs, sshd or /dev/fuse are
# missing.
set -u
build=$(cd "$1" && pwd)
[ "$(id -u)" = 0 ] || { echo "SKIP: the loopback sshd needs root"; exit 77; }
for tool in sshfs /usr/sbin/sshd ssh-keygen python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool not found"; exit 77; }
done
[ -w /dev/fuse ] || { echo "SKIP: no /dev/fuse"; exit 77; }
work=$(mktemp -d /tmp/orphsshfs.XXXXXX)
sshd_pid=
cleanup() {
  mountpoint -q "$work/mnt" && umount -l "$work/mnt"
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
bad() { echo "FAIL $*"; fail=1; }

mkdir -p "$work/under" "$work/mnt" "$work/local" /run/sshd
for key in client host; do ssh-keygen -q -t ed25519 -N "" -f "$work/$key" || exit 1; done
cp "$work/client.pub" "$work/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
Subsystem sftp internal-sftp
EOF
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
opts="port=$port,IdentityFile=$work/client,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null"
opts="$opts,dir_cache=no,BatchMode=yes"
sshfs -o "$opts" "root@127.0.0.1:$work/under" "$work/mnt" 2>"$work/sshfs.log" ||
  { cat "$work/sshd.log" "$work/sshfs.log"; echo "FAIL sshfs could not mount"; exit 1; }

# The same world on both, each night run from its world's folder.
for at in "$work/mnt" "$work/local"; do
  "$build/mkworld" "$at/w" --players 60 --mix worst >/dev/null || bad "mkworld in $at"
  (cd "$at/w" && timeout 300 "$build/kidsweep" >"$work/out" 2>&1) ||
    { cat "$work/out"; bad "the night in $at"; }
done

# Every hidden file goes when its close reaches the daemon, which the
# kernel sends after close() has returned: wait for that, up to 30 s.
hidden() { find "$work/under/w" -name '.fuse_hidden*' | wc -l; }
for _ in $(seq 600); do [ "$(hidden)" = 0 ] && break; sleep 0.05; done
[ "$(hidden)" = 0 ] || bad "$(hidden) files left hidden by sshfs: $(find "$work/under/w" -name '.fuse_hidden*' | head -3)"
left=$(find "$work/under/w" -iname '*.dax' -o -iname '*.usx' -o -iname '*.cfx' | head -3)
[ -z "$left" ] || bad "locks left: $left"
# The queue is gone at the end of a night that finished its transfer.
for f in lord/PLAYER.DAT orphan/ORPHAN.DAT orphan/VELMAR.USR orphan/TAKE_KID.DAT; do
  if [ -e "$work/local/w/$f" ]; then
    cmp -s "$work/under/w/$f" "$work/local/w/$f" || bad "$f differs from the local night's"
  elif [ -e "$work/under/w/$f" ]; then
    bad "$f left, where the local night has none"
  fi
done
mails=$(cd "$work/local/w/lord" && ls MAIL*.DAT 2>/dev/null | wc -l)
[ "$mails" -gt 0 ] || bad "the local night wrote no mail"
for m in $(cd "$work/local/w/lord" && ls MAIL*.DAT); do
  cmp -s "$work/under/w/lord/$m" "$work/local/w/lord/$m" || bad "lord/$m differs from the local night's"
done
[ "$(cd "$work/under/w/lord" && ls | grep -ci '^mail')" = "$mails" ] || bad "mail files other than the local night's"
[ "$fail" = 0 ] && echo "ok   a $mails-letter night on sshfs: as on the local disk, nothing left hidden"
exit "$fail"
