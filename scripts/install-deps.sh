#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and quiet; run as root (or through sudo) on Debian 12.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format-14
  # the static checks (scripts/tidy.sh)
  clang-tidy-14
  # the fuzz targets' build (clang with libFuzzer), built and run briefly by scripts/test.sh
  clang libclang-rt-14-dev
  # tests
  libgtest-dev libgmock-dev
  # an independent CSV reader for the file writers' tests
  python3
  # Qt 6 (Widgets, DBus) and its tools
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools libgl-dev
  # SQLite
  libsqlite3-dev sqlite3
  # Firebird 3: client, embedded engine, headers, isql-fb
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
  # kills a process at a chosen write of a database file (the tests of killed drops)
  strace
  # Firebird 3 server for the server tests and the shared demo (its system service stays off)
  firebird3.0-server
  # ODBC: driver manager and drivers (SQLite, PostgreSQL, SQL Server via FreeTDS)
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql tdsodbc
  # PostgreSQL server for the ODBC tests (the tests start their own: its system service stays off)
  postgresql
  # XML, crypto, zip, downloads, workbooks
  libpugixml-dev libxslt1-dev libxml2-dev libssl-dev libzip-dev zlib1g-dev
  libcurl4-openssl-dev libxlsxwriter-dev
  # the mail password in the desktop's secret store; the desktop's mail helpers (xdg-email)
  libsecret-1-dev xdg-utils
  # the loopback web server of the download tests
  libcpp-httplib-dev
  # the independent workbook reader of the tests
  python3-openpyxl
  # the independent envelope reader and the loopback mail server of the mail tests
  python3-cryptography python3-aiosmtpd
  # headless GUI and D-Bus tests (dbus-daemon and dbus-run-session come with dbus)
  xvfb xauth dbus dbus-x11 fonts-dejavu-core
  # xwininfo: the window titles a test reads from a display of its own
  x11-utils
  # the Debian package (scripts/package.sh: dpkg-shlibdeps, file), the
  # validators of its desktop entry and metainfo, its manual pages made from
  # the programs' --help, and its checker
  dpkg-dev file desktop-file-utils appstream help2man lintian
)

# One package query for the whole list: a warm run costs a few milliseconds.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

# The Firebird and PostgreSQL server packages would start and enable their
# system services, servers on ports 3050 and 5432. The tests and the shared
# demo start private servers of their own on 127.0.0.1, so neither service is
# started by the install nor enabled for the next boot. Without a policy of
# the machine's own, a temporary one refuses to start those services during
# the install (and lets every other service start as usual).
new_services=()
for entry in firebird3.0-server:firebird3.0 postgresql:postgresql; do
  if [[ " ${missing[*]} " == *" ${entry%%:*} "* ]]; then new_services+=("${entry#*:}"); fi
done
policy=/usr/sbin/policy-rc.d
made_policy=
if [ ${#new_services[@]} -gt 0 ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Made by install-deps.sh for one install: the database servers are not started.\n%s\nexit 0\n' \
    'case "$1" in firebird* | postgresql*) exit 101 ;; esac' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  made_policy=1
  trap '[ -z "$made_policy" ] || $SUDO rm -f "$policy"' EXIT
fi

$SUDO apt-get update -q >/dev/null
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null

# Whatever the policy, the services end stopped and disabled.
for service in "${new_services[@]}"; do
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now "$service.service" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$service" ]; then
    # A policy of the machine's own that let the service start (0 or 104).
    allowed=101
    [ -n "$made_policy" ] || [ ! -e "$policy" ] || { "$policy" "$service" start >/dev/null 2>&1 && allowed=0 || allowed=$?; }
    if [ "$allowed" -eq 0 ] || [ "$allowed" -eq 104 ]; then
      $SUDO "/etc/init.d/$service" stop >/dev/null 2>&1 || true
    fi
    $SUDO update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
done
