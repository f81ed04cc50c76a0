#!/usr/bin/env bash
# Builds Qt's base modules (Core, Gui, Widgets, DBus, PrintSupport, Test and
# the offscreen and X11 platform plugins) with ThreadSanitizer, for
# scripts/tsan.sh. Qt as Debian ships it is not instrumented: its locks,
# atomics and hand-overs between threads are invisible to ThreadSanitizer, so
# either every report inside Qt is silenced (and with it a race of ours on a
# QString or another Qt value our threads share) or Qt's own hand-overs are
# reported by the thousand. Built with ThreadSanitizer, Qt's locks and atomics
# are seen and its values are checked like ours.
#
# The source is Debian's own of the Qt the system has (qt6-base 6.4.2), read
# from the Debian archive and checked against the SHA-256 of its signed source
# description before it is unpacked. The build is kept in <dir>/install and
# made once: a later run finds it and does nothing.
#
#   bash scripts/tsan-qt.sh [dir]     (default build-tsan-qt; TSAN_QT_JOBS, default all cores,
#                                      caps every step of the build, moc's included)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-${TSAN_QT_DIR:-build-tsan-qt}}")
version=6.4.2
tarball=qt6-base_${version}+dfsg.orig.tar.xz
sha256=4f14b89a9463a540fd84a6718b8519a2297119b454ef547721015a9e9019ae9e
url=${TSAN_QT_URL:-http://deb.debian.org/debian/pool/main/q/qt6-base/$tarball}
stamp=$dir/install/.built-$sha256
# The build's jobs, its moc steps' included.
jobs=${TSAN_QT_JOBS:-$(nproc)}
if [ -e "$stamp" ]; then
  exit 0
fi

# The X11 platform plugin's libraries (the others are among scripts/install-deps.sh's).
packages=(libxcb1-dev libx11-xcb-dev libxkbcommon-dev libxkbcommon-x11-dev libxcb-xkb-dev
  libxcb-icccm4-dev libxcb-image0-dev libxcb-keysyms1-dev libxcb-randr0-dev libxcb-render-util0-dev
  libxcb-shape0-dev libxcb-shm0-dev libxcb-sync-dev libxcb-xfixes0-dev libxcb-xinerama0-dev
  libxcb-xinput-dev libxcb-render0-dev libdbus-1-dev libfontconfig1-dev libfreetype-dev
  libglib2.0-dev libpcre2-dev libdouble-conversion-dev libb2-dev libzstd-dev zlib1g-dev
  libpng-dev libharfbuzz-dev libmd4c-dev libmd4c-html0-dev xz-utils curl)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# apt-get, waiting (up to half an hour) while another apt or dpkg holds its
# lock rather than failing at once.
apt_get() {
  local sudo=() waited=0 output
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  while :; do
    if output=$(DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=60 "$@" 2>&1); then
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to acquire|Unable to lock' <<<"$output"; then
      echo "$output" >&2
      return 1
    fi
    if [ "$waited" -ge 1800 ]; then
      echo "$output" >&2
      echo "tsan-qt: another apt or dpkg held its lock for half an hour; nothing was installed" >&2
      return 1
    fi
    echo "tsan-qt: another apt or dpkg holds its lock; waiting" >&2
    sleep 15
    waited=$((waited + 15))
  done
}
if [ ${#missing[@]} -gt 0 ]; then
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}"
fi

# The folder is this script's own: one it did not make, and that holds
# something, is refused rather than have its src, build or install replaced.
marker=$dir/.quorin-tsan-qt
if [ -d "$dir" ] && [ ! -e "$marker" ] && [ -n "$(ls -A "$dir")" ]; then
  echo "tsan-qt: $dir is not empty and was not made by this script; give an empty or new folder" >&2
  exit 1
fi
mkdir -p "$dir"
touch "$marker"
if ! echo "$sha256  $dir/$tarball" | sha256sum -c --status 2>/dev/null; then
  curl -fsSL -o "$dir/$tarball.part" "$url"
  if ! echo "$sha256  $dir/$tarball.part" | sha256sum -c --status; then
    echo "tsan-qt: $url is not the Qt source this script expects (SHA-256 differs); nothing was built" >&2
    rm -f "$dir/$tarball.part"
    exit 1
  fi
  mv "$dir/$tarball.part" "$dir/$tarball"
fi
rm -rf "$dir/src" "$dir/build" "$dir/install"
mkdir -p "$dir/src"
tar -xJf "$dir/$tarball" -C "$dir/src" --strip-components=1

# What the test programs do not use (SQL drivers, networking, OpenGL, the
# concurrency module, the tools beyond moc, rcc and uic) is left out to
# shorten the build.
cmake -S "$dir/src" -B "$dir/build" -G Ninja -Wno-dev \
  -DCMAKE_INSTALL_PREFIX="$dir/install" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DFEATURE_sanitize_thread=ON \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_concurrent=OFF \
  -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_xcb=ON -DFEATURE_dbus_linked=ON \
  -DFEATURE_system_pcre2=ON -DFEATURE_system_zlib=ON -DFEATURE_system_freetype=ON \
  -DFEATURE_system_harfbuzz=ON -DFEATURE_system_png=ON -DFEATURE_system_doubleconversion=ON \
  -DFEATURE_androiddeployqt=OFF -DFEATURE_qmake=OFF -DCMAKE_AUTOGEN_PARALLEL="$jobs" >"$dir/configure.log"
cmake --build "$dir/build" -j "$jobs" >"$dir/build.log"
cmake --install "$dir/build" >"$dir/install.log"
touch "$stamp"
echo "tsan-qt: Qt $version with ThreadSanitizer is in $dir/install"
