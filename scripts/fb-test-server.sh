#!/usr/bin/env bash
# A private Firebird server on 127.0.0.1 and a free port, with its own
# configuration (SuperClassic: every connection a thread of one process with
# a page cache of its own, which keeps several users' reports from waiting on one
# another), security database and a generated SYSDBA password; for the
# tests and the shared demo. The system's Firebird service is not used.
#   fb-test-server.sh start FOLDER [PORT]
#                                    prints "127.0.0.1/PORT" once the server accepts connections;
#                                    the SYSDBA password is in FOLDER/sysdba.password (mode 0600);
#                                    a free port is chosen unless one is given
#   fb-test-server.sh halt FOLDER    stops the server and keeps FOLDER: a later start reuses
#                                    its port, password and security database
#   fb-test-server.sh stop FOLDER    stops the server and removes FOLDER
#   fb-test-server.sh sweep FOLDER   stops every server of this script whose folder lies
#                                    under FOLDER (what a test that crashed left running)
# Clients reach a database file as "127.0.0.1/PORT:/path/to/file.fdb".
set -euo pipefail

cmd=${1:-}
dir=${2:-}
want_port=${3:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|halt|stop|sweep FOLDER [PORT]" >&2; exit 2; }

server=/usr/sbin/firebird
etc=$(ls -d /etc/firebird/3* 2>/dev/null | sort -V | tail -n 1)
# The engine reads its character sets' list from its own folder but loads
# their modules from "intl" under its root, where they are copied (the engine
# refuses a module reached through a link).
intl=$(ls -d /usr/lib/*/firebird/3*/intl 2>/dev/null | sort -V | tail -n 1)

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Stops the server whose process id the folder holds, and waits for its end.
halt_server() {
  local pid
  [ -f "$dir/firebird.pid" ] || return 0
  pid=$(cat "$dir/firebird.pid")
  rm -f "$dir/firebird.pid"
  # Only a Firebird server of this folder is stopped.
  if [ -r "/proc/$pid/environ" ] && tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "FIREBIRD=$dir/root"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
    # Not ended within 10 s: killed, and waited for, so that its port is free
    # when this returns.
    echo "The Firebird server of $dir did not end within 10 s: killed" >&2
    kill -9 "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
  fi
}

# The configuration for the port; the security database and the password,
# made once per folder.
prepare() {
  local port=$1 password
  mkdir -p "$dir/root" "$dir/lock"
  chmod 700 "$dir"
  for f in plugins.conf fbintl.conf fbtrace.conf; do
    cp "$etc/$f" "$dir/root/$f"
  done
  if [ -n "$intl" ]; then
    mkdir -p "$dir/root/intl"
    cp "$intl"/*.so "$dir/root/intl/"
  fi
  {
    grep -Eiv '^[[:space:]]*(RemoteServicePort|RemoteBindAddress|SecurityDatabase|RemoteServiceName|ServerMode)[[:space:]]*=' \
      "$etc/firebird.conf"
    echo "RemoteServicePort = $port"
    echo "RemoteBindAddress = 127.0.0.1"
    echo "SecurityDatabase = $dir/security3.fdb"
    echo "ServerMode = SuperClassic"
  } >"$dir/root/firebird.conf"
  printf 'security.db = %s/security3.fdb\n{\n\tRemoteAccess = false\n}\n' "$dir" >"$dir/root/databases.conf"
  # A start that tries another port (the one it chose was taken meanwhile)
  # keeps the security database and the password made for the folder.
  if [ -f "$dir/security3.fdb" ] && [ -s "$dir/sysdba.password" ]; then
    echo "$port" >"$dir/port"
    return 0
  fi
  password=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
  (umask 077 && printf '%s' "$password" >"$dir/sysdba.password")
  # The embedded engine makes the security database; the Srp plugin makes its
  # user table with the first user.
  printf "create database '%s/security3.fdb';\ncreate or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" \
    "$dir" "$password" |
    FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" isql-fb -q -user SYSDBA >"$dir/prepare.log" 2>&1 ||
    { cat "$dir/prepare.log" >&2; return 1; }
  echo "$port" >"$dir/port"
}

start_server() {
  local port=$1
  FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" nohup "$server" </dev/null >>"$dir/firebird.log" 2>&1 &
  echo $! >"$dir/firebird.pid"
  for _ in $(seq 1 100); do
    if ! port_free "$port"; then
      echo "127.0.0.1/$port"
      return 0
    fi
    kill -0 "$(cat "$dir/firebird.pid")" 2>/dev/null || break
    sleep 0.05
  done
  halt_server
  return 1
}

case "$cmd" in
start)
  [ -x "$server" ] || { echo "The Firebird server ($server) is not installed: run scripts/install-deps.sh" >&2; exit 1; }
  [ -n "$etc" ] || { echo "Firebird's configuration folder (/etc/firebird/3.0) is missing" >&2; exit 1; }
  dir=$(mkdir -p "$dir" && cd "$dir" && pwd)
  halt_server
  if [ -f "$dir/port" ]; then
    port=$(cat "$dir/port")
    port_free "$port" || { echo "Port $port of $dir is taken by another program" >&2; exit 1; }
    start_server "$port" && exit 0
  elif [ -n "$want_port" ]; then
    port_free "$want_port" || { echo "Port $want_port is taken by another program" >&2; exit 1; }
    prepare "$want_port"
    start_server "$want_port" && exit 0
  else
    for _ in 1 2 3 4 5 6 7 8; do
      port=$((20000 + RANDOM % 40000))
      port_free "$port" || continue
      prepare "$port"
      start_server "$port" && exit 0
    done
  fi
  echo "The Firebird server did not start; see $dir/firebird.log" >&2
  exit 1
  ;;
halt)
  [ -d "$dir" ] || exit 0
  dir=$(cd "$dir" && pwd)
  halt_server
  ;;
stop)
  [ -d "$dir" ] || exit 0
  dir=$(cd "$dir" && pwd)
  halt_server
  rm -rf "$dir"
  ;;
sweep)
  [ -d "$dir" ] || exit 0
  top=$(cd "$dir" && pwd)
  for pidfile in $(find "$top" -name firebird.pid 2>/dev/null); do
    dir=$(dirname "$pidfile")
    halt_server
  done
  ;;
*)
  echo "usage: $0 start|halt|stop|sweep FOLDER" >&2
  exit 2
  ;;
esac
