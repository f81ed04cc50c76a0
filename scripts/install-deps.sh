#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and quiet; run as root (or through sudo) on Debian 12.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format-14
  # tests
  libgtest-dev libgmock-dev
  # Qt 6 (Widgets, DBus) and its tools
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools libgl-dev
  # SQLite
  libsqlite3-dev sqlite3
  # Firebird 3: client, embedded engine, headers, isql-fb
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
  # ODBC: driver manager and drivers (SQLite, PostgreSQL, SQL Server via FreeTDS)
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql tdsodbc
  # PostgreSQL server for the ODBC tests
  postgresql
  # XML, crypto, zip, downloads, workbooks
  libpugixml-dev libxslt1-dev libxml2-dev libssl-dev libzip-dev zlib1g-dev
  libcurl4-openssl-dev libxlsxwriter-dev
  # the independent workbook reader of the tests
  python3-openpyxl
  # headless GUI and D-Bus tests
  xvfb xauth dbus dbus-x11 fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q >/dev/null
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
