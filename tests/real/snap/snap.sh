#!/bin/sh
# Stand-in for snapd's /usr/bin/snap, installed by enter.sh. Called through /snap/bin/<name>
# (or as `snap run <name>`) it starts that snap's browser the way a strictly confined snap
# runs: in a mount namespace of its own with the snap's private /tmp, HOME moved to
# ~/snap/<name>/<revision>, the hidden entries of the real home and the other snaps' folders
# out of reach, and the snap's environment. Every step execs, so the browser keeps the pid
# that was started, as a snap's does.
set -eu

fail() {
  echo "snap: $*" >&2
  exit 1
}

phase=start
name=$(basename "$0")
if [ "$name" = snap ]; then
  case "${1:-}" in
    run)
      [ $# -ge 2 ] || fail "run needs a snap name"
      name=$2
      shift 2
      ;;
    --confined)
      phase=confined
      name=$2
      shift 2
      ;;
    *) fail "only 'snap run NAME' and /snap/bin/NAME are simulated here" ;;
  esac
fi
[ -L "/snap/$name/current" ] || fail "unknown snap \"$name\""
revision=$(readlink "/snap/$name/current")
# snapd takes the user's home from the password database; here it is the caller's
# SNAP_REAL_HOME when given (a home that differs from Tolvane's $HOME), else $HOME, so tests
# keep to their temporary home.
real_home=${SNAP_REAL_HOME:-$HOME}

if [ "$phase" = start ]; then
  # What `snap run` and snap-confine do before the namespace: the user's snap folders, and
  # the snap's private /tmp below the machine's, shared by every run and kept between runs
  # (here, while the simulated machine lasts: enter.sh gives it a /tmp/snap-private-tmp of
  # its own).
  mkdir -p "$real_home/snap/$name/$revision" "$real_home/snap/$name/common"
  ln -sfn "$revision" "$real_home/snap/$name/current"
  private=/tmp/snap-private-tmp/snap.$name/tmp
  mkdir -p -m 0700 /tmp/snap-private-tmp "/tmp/snap-private-tmp/snap.$name"
  mkdir -p "$private"
  chmod 1777 "$private"
  export SNAP_REAL_HOME="$real_home"
  exec unshare -m --propagation private /bin/sh /usr/bin/snap --confined "$name" "$@"
fi

# --- in the snap's mount namespace -----------------------------------------------------------
private=/tmp/snap-private-tmp/snap.$name/tmp
# The X server's sockets stay reachable (the x11 interface), the rest of /tmp is the snap's.
if [ -d /tmp/.X11-unix ]; then
  mkdir -p "$private/.X11-unix"
  mount --bind /tmp/.X11-unix "$private/.X11-unix"
fi
mount --rbind "$private" /tmp

# The home interface gives the non-hidden entries of the home only; other snaps' folders
# are refused too. An empty read-only folder (or an empty file) stands over each, so nothing
# of them can be read or written.
for entry in "$real_home"/.[!.]* "$real_home"/..?* "$real_home"/snap/*; do
  [ -e "$entry" ] && [ ! -L "$entry" ] || continue
  case "$entry" in
    "$real_home/snap/$name" | "$real_home/.Xauthority") continue ;;  # x11 allows the cookie
  esac
  if [ -d "$entry" ]; then
    mount -t tmpfs -o ro,mode=0755,size=4k snap-refused "$entry"
  else
    mount --bind -o ro /dev/null "$entry"
  fi
done

# The environment of `snap run` and the desktop launchers snaps start through. TMPDIR does
# not survive snap-confine, a setuid program.
unset TMPDIR
export SNAP="/snap/$name/$revision" SNAP_NAME="$name" SNAP_INSTANCE_NAME="$name"
export SNAP_REVISION="$revision" SNAP_ARCH=amd64
export SNAP_DATA="/var/snap/$name/$revision" SNAP_COMMON="/var/snap/$name/common"
export SNAP_USER_DATA="$real_home/snap/$name/$revision"
export SNAP_USER_COMMON="$real_home/snap/$name/common"
export SNAP_REAL_HOME="$real_home"
export HOME="$SNAP_USER_DATA"
export XDG_CONFIG_HOME="$SNAP_USER_DATA/.config" XDG_DATA_HOME="$SNAP_USER_DATA/.local/share"
export XDG_CACHE_HOME="$SNAP_USER_DATA/.cache"
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR/snap.$name"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
fi

case "$name" in
  firefox)
    exec "$SNAP/usr/lib/firefox/firefox" "$@"
    ;;
  chromium)
    # What the chromium snap's launcher sets, besides Debian's wrapper's variables.
    export CHROME_CONFIG_HOME="$SNAP_USER_COMMON"
    export CHROME_DESKTOP=chromium_chromium.desktop
    export CHROME_WRAPPER="$SNAP/bin/chromium.launcher"
    exec "$SNAP/usr/lib/chromium-browser/chrome" "$@"
    ;;
  *) fail "no program known for snap \"$name\"" ;;
esac
