#!/usr/bin/env bash
# Runs a command on a private copy of this machine laid out like Ubuntu with the firefox and
# chromium snaps installed:
#   /snap/bin/firefox, /snap/bin/chromium   symlinks to /usr/bin/snap (our stand-in, snap.sh)
#   /snap/<name>/<revision>/...             the real Debian browsers, under the snaps' paths
#   /usr/bin/firefox, /usr/bin/chromium-browser   Ubuntu's stub scripts
#   no native chromium or firefox-esr on PATH; /snap/bin last on PATH
#   /tmp                                    the machine's own, as Tolvane, the shell and the
#                                           tests see it on Ubuntu: only a snap's processes
#                                           get a /tmp of their own (snap.sh), from
#   /tmp/snap-private-tmp                   the snaps' private /tmp trees (snap.<name>/tmp), a
#                                           folder of this run's own
#   a host name with a "-" in it, as Ubuntu's installer makes them
# Nothing of it reaches the machine itself: it all lives in mount and host-name namespaces of
# its own on a new root of bind mounts, and the run's state is a file system of the namespace
# on an empty folder below /run, removed at the end. Where the machine has no
# /tmp/snap-private-tmp (no snapd), the run makes the empty folder to mount on, as snapd
# would, and the last run to end removes it again.
#   tests/real/snap/enter.sh COMMAND [ARGS...]
# Where mount namespaces cannot be had (not root, or a container that refuses them), COMMAND
# still runs, with TOLVANE_SNAP_UNAVAILABLE saying why, so the tests can skip and say so.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: enter.sh COMMAND [ARGS...]" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
private_base=$(readlink -f /tmp)/snap-private-tmp
made_here=.tolvane-snapsim

if [ "${1:-}" != "--inside" ]; then
  reason=""
  if [ "$(id -u)" != 0 ]; then
    reason="not root: the snap simulation needs to make mount namespaces"
  elif ! unshare -m -u --propagation private true 2>/dev/null; then
    reason="unshare -m -u fails here: mount namespaces are not available"
  fi
  if [ -n "$reason" ]; then
    echo "enter.sh: $reason; running without the simulation" >&2
    TOLVANE_SNAP_UNAVAILABLE="$reason" exec "$@"
  fi
  # Snapd keeps the snaps' private /tmp trees in /tmp/snap-private-tmp, a folder of root's.
  # Each run mounts a folder of its own there, inside its namespace; where the machine has no
  # such folder, the run makes it, marked as the simulation's. Removing a folder also unmounts
  # what other namespaces mounted on it, so every run holds a shared lock on the folder while
  # it runs and the folder goes only with a run that can lock it alone; making, locking and
  # removing it are done one run at a time, under a lock on /tmp.
  exec {one_at_a_time}</tmp
  flock -x "$one_at_a_time"
  if mkdir -m 0700 "$private_base" 2>/dev/null; then
    : >"$private_base/$made_here"
  fi
  if [ -L "$private_base" ] || [ ! -d "$private_base" ] ||
    [ "$(stat -c %u "$private_base")" != 0 ]; then
    echo "enter.sh: $private_base is not a folder of root's; not entering the simulation" >&2
    exit 1
  fi
  exec {in_use}<"$private_base"
  flock -s "$in_use"
  flock -u "$one_at_a_time"
  state=""
  cleanup() {
    # The namespace and its mounts end with its last process; only the empty folder is left.
    if [ -z "$state" ]; then
      :
    elif grep -qF " $state " /proc/self/mountinfo; then
      echo "enter.sh: $state still has mounts; left in place" >&2
    else
      rmdir "$state" || true
    fi
    flock -x "$one_at_a_time"
    exec {in_use}<&-
    if [ -e "$private_base/$made_here" ]; then
      flock -x -n "$private_base" sh -c 'rm -f "$1/$2" && rmdir "$1"' sh "$private_base" \
        "$made_here" 2>/dev/null || true
    fi
  }
  trap cleanup EXIT
  # The run's state: a file system the namespace mounts on this empty folder, ended with it.
  # In root's /run, not in the /tmp that the simulated machine shares with the machine.
  state=$(mktemp -d /run/tolvane-snapsim-XXXXXX)
  set +e
  unshare -m -u --propagation private bash "$here/enter.sh" --inside "$state" "$@" \
    {one_at_a_time}<&- {in_use}<&-
  status=$?
  set -e
  exit "$status"
fi

# --- inside the namespace --------------------------------------------------------------------
state="$2"
shift 2
workdir=$(pwd)
mount -t tmpfs -o mode=0700 tolvane-snapsim-state "$state"
new_root="$state/root"
mkdir "$new_root" "$state/usr-bin" "$state/snap-private-tmp"
mount -t tmpfs -o mode=0755 tolvane-snapsim "$new_root"

for entry in /* /.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  name=${entry#/}
  case "$name" in
    snap) continue ;;
  esac
  if [ -L "$entry" ]; then
    cp -P "$entry" "$new_root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$new_root/$name"
    mount --rbind "$entry" "$new_root/$name"
  else
    touch "$new_root/$name"
    mount --bind "$entry" "$new_root/$name"
  fi
done
# The state came in with /run, new root and all; inside, it is the empty folder the machine has.
umount -l "$new_root$state"

# The snaps' private /tmp trees, where snapd keeps them, on the machine's /tmp.
chmod 0700 "$state/snap-private-tmp"
mount --bind "$state/snap-private-tmp" "$new_root$private_base"

# /usr/bin as Ubuntu has it: the stubs and the snap command over the host's folder, and
# whiteouts (0:0 character devices) hiding the native browsers.
install -m 0755 "$here/snap.sh" "$state/usr-bin/snap"
install -m 0755 "$here/firefox-stub.sh" "$state/usr-bin/firefox"
install -m 0755 "$here/chromium-browser-stub.sh" "$state/usr-bin/chromium-browser"
for native in chromium firefox-esr; do
  mknod "$state/usr-bin/$native" c 0 0
done
mount -t overlay tolvane-snapsim-usr-bin -o "ro,lowerdir=$state/usr-bin:/usr/bin" \
  "$new_root/usr/bin"

# /snap: the snaps' own trees under their revisions, as squashfs mounts show them. Each
# browser's folder is links to the Debian files, and the program itself is bound onto the
# snap's file name, so the process runs as /snap/<name>/<rev>/... like the snap's does.
firefox_rev=7298
chromium_rev=3302
snap_tree() {  # name revision folder-in-snap program-name source-folder source-program
  local folder="$new_root/snap/$1/$2/$3"
  mkdir -p "$folder"
  for file in "$5"/*; do
    ln -s "$file" "$folder/$(basename "$file")"
  done
  rm -f "$folder/$4"
  touch "$folder/$4"
  mount --bind "$5/$6" "$folder/$4"
  ln -s "$2" "$new_root/snap/$1/current"
}
mkdir -p "$new_root/snap/bin"
snap_tree firefox "$firefox_rev" usr/lib/firefox firefox /usr/lib/firefox-esr firefox-esr
snap_tree chromium "$chromium_rev" usr/lib/chromium-browser chrome /usr/lib/chromium chromium
for name in firefox chromium; do
  ln -s /usr/bin/snap "$new_root/snap/bin/$name"
done
hostname tolvane-snap-host

# pivot_root rather than chroot: the snaps' own namespaces are then copies of a true root,
# and /proc shows their programs at /snap/... from outside, as on Ubuntu.
mkdir "$new_root/.old-root"
cd "$new_root"
pivot_root . .old-root
cd /
umount -l /.old-root
rmdir /.old-root
mount -o remount,bind,ro / 2>/dev/null || true

export PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/snap/bin"
export TOLVANE_SNAP_SIMULATION="$firefox_rev $chromium_rev"
unset TMPDIR
cd "$workdir"
exec "$@"
