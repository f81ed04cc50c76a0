#!/usr/bin/env bash
# Builds the Debian package of the programs on Debian 12 (as root or with
# sudo): installs any missing dependency, builds the installed programs in a
# Release build (BUILD_DIR, by default build-release in the source folder,
# the build scripts/run-demo.sh makes), makes the package with CPack's DEB
# generator, checks that it holds the programs, the desktop entry, the icon
# and the metainfo and that the desktop entry and the metainfo pass their
# validators, that it holds the copyright file, the changelog and a manual
# page per program, that lintian finds no error and no hardening tag in it,
# and prints the package's path.
#
#   scripts/package.sh
#
# Install it with apt-get install ./quorin_*.deb (apt fetches what it depends on);
# quorin-setup(1) then makes the demo or an empty practice setup.
set -euo pipefail

if [ $# -gt 0 ]; then
  echo "usage: $0" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}

bash "$root/scripts/install-deps.sh"
# The programs carry the distribution's hardening flags (dpkg-buildflags),
# in a build of their own or in the one scripts/run-demo.sh made.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DQUORIN_DEB_BUILDFLAGS=ON > /dev/null
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF \
    -DQUORIN_DEB_BUILDFLAGS=ON > /dev/null
fi
# CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many compilers run at once.
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" --target quorin quorin-run quorin-demogen quorin-hostadmin \
  package-documents

out=$build/package
rm -f "$out"/*.deb
(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$out" > /dev/null)
debs=("$out"/*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "$0: CPack made no package in $out" >&2; exit 1; }

contents=$(dpkg-deb --contents "$deb")
for f in usr/bin/quorin usr/bin/quorin-run usr/bin/quorin-demogen usr/bin/quorin-hostadmin usr/bin/quorin-setup \
  usr/share/doc/quorin/copyright usr/share/doc/quorin/changelog.gz usr/share/man/man1/quorin.1.gz \
  usr/share/man/man1/quorin-run.1.gz usr/share/man/man1/quorin-demogen.1.gz \
  usr/share/man/man1/quorin-hostadmin.1.gz usr/share/man/man1/quorin-setup.1.gz \
  usr/share/applications/org.kestrin.Quorin.desktop usr/share/icons/hicolor/scalable/apps/org.kestrin.Quorin.svg \
  usr/share/icons/hicolor/256x256/apps/org.kestrin.Quorin.png usr/share/metainfo/org.kestrin.Quorin.metainfo.xml \
  usr/share/dbus-1/interfaces/org.kestrin.Quorin.KsQuorinLib.xml; do
  grep -q " \./$f\$" <<<"$contents" || { echo "$0: $deb lacks /$f" >&2; exit 1; }
done
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
dpkg-deb -x "$deb" "$check"
desktop-file-validate "$check/usr/share/applications/org.kestrin.Quorin.desktop"
appstreamcli validate --no-net "$check/usr/share/metainfo/org.kestrin.Quorin.metainfo.xml" > /dev/null
# Errors and any hardening tag (a program built without the distribution's
# flags; some are only informational) fail the build; warnings are shown.
report=$(lintian --fail-on error --display-info --tag-display-limit 0 "$deb") || {
  printf '%s\n' "$report" >&2
  exit 1
}
grep -v '^[IN]: ' <<<"$report" || true
if grep ': hardening-' <<<"$report" >&2; then
  echo "$0: lintian finds programs in $deb built without the distribution's hardening flags" >&2
  exit 1
fi
echo "Depends: $(dpkg-deb --field "$deb" Depends)"
echo "$deb"
