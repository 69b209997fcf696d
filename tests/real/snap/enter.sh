#!/usr/bin/env bash
# Runs a command on a private copy of this machine laid out like Ubuntu with the firefox and
# chromium snaps installed:
#   /snap/bin/firefox, /snap/bin/chromium   symlinks to /usr/bin/snap (our stand-in, snap.sh)
#   /snap/<name>/<revision>/...             the real Debian browsers, under the snaps' paths
#   /usr/bin/firefox, /usr/bin/chromium-browser   Ubuntu's stub scripts
#   no native chromium or firefox-esr on PATH; /snap/bin last on PATH
#   /tmp                                    a folder of this run, holding the snaps' private
#                                           /tmp trees (/tmp/snap-private-tmp/snap.<name>/tmp)
#   a host name with a "-" in it, as Ubuntu's installer makes them
# Nothing of it reaches the machine itself: it all lives in mount and host-name namespaces of
# its own on a new root of bind mounts, and the run's folder is removed at the end.
#   tests/real/snap/enter.sh COMMAND [ARGS...]
# Where mount namespaces cannot be had (not root, or a container that refuses them), COMMAND
# still runs, with TOLVANE_SNAP_UNAVAILABLE saying why, so the tests can skip and say so.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: enter.sh COMMAND [ARGS...]" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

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
  # In the machine's own /tmp, which the new root does not take in: the private /tmp trees
  # and the root's mount point are never seen from inside twice.
  state=$(mktemp -d /tmp/tolvane-snapsim-XXXXXX)
  cleanup() {
    # The namespace and its mounts end with its last process; only plain folders are left.
    if grep -qF " $state" /proc/self/mountinfo; then
      echo "enter.sh: $state still has mounts; left in place" >&2
    else
      rm -rf --one-file-system "$state"
    fi
  }
  trap cleanup EXIT
  set +e
  unshare -m -u --propagation private bash "$here/enter.sh" --inside "$state" "$@"
  status=$?
  set -e
  exit "$status"
fi

# --- inside the namespace --------------------------------------------------------------------
state="$2"
shift 2
workdir=$(pwd)
new_root="$state/root"
mkdir -p "$new_root" "$state/tmp" "$state/usr-bin"
mount -t tmpfs -o mode=0755 tolvane-snapsim "$new_root"

for entry in /* /.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  name=${entry#/}
  case "$name" in
    tmp | snap) continue ;;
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

# A fresh /tmp owned by this run, as sticky and open as the real one.
chmod 1777 "$state/tmp"
mkdir "$new_root/tmp"
mount --bind "$state/tmp" "$new_root/tmp"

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
