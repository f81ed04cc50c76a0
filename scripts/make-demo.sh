#!/usr/bin/env bash
# Builds the demo setup in DEST: generated general-practice data as an SQLite
# host ("DemoPractice") and an embedded Firebird host ("DemoPracticeFB"), their
# host-system INI files, the program database, the installation settings and
# the local host system's users, and the demo's saved reports registered in the
# program database. See data/demo/README.md.
#
#   scripts/make-demo.sh [--large] [--seed N] [--server] DEST
#
# DEST must be missing or empty. --large makes a few hundred thousand rows
# instead of a few thousand. --server makes the shared setup of a practice:
# the program database and the Firebird host are served by a private Firebird
# server of the setup (DEST/server, on 127.0.0.1 and a free port; DEST/server.sh
# start and DEST/server.sh stop), so that several users in several processes
# work on one setup. The program opens both with the installation's server
# login QUORIN_DEMO, whose generated password is the installation setting
# IBPassword (DEST/program/Installation.ini, mode 0600). The programs are taken from QUORIN_DEMOGEN and
# QUORIN_HOSTADMIN when both are set; otherwise from the Release build in
# BUILD_DIR, by default build-release in the source folder (the build that
# scripts/run-demo.sh makes), brought up to date there.
set -euo pipefail

usage() {
  echo "usage: $0 [--large] [--seed N] [--server] DEST" >&2
  exit 2
}

options=()
server=
while [ $# -gt 0 ]; do
  case $1 in
  --large) options+=(--large); shift ;;
  --server) server=1; shift ;;
  --seed) [ $# -ge 2 ] || usage; options+=(--seed "$2"); shift 2 ;;
  --*) usage ;;
  *) break ;;
  esac
done
[ $# -eq 1 ] && [ -n "$1" ] || usage
dest=$1
if [ -e "$dest" ] && [ -n "$(ls -A -- "$dest")" ]; then
  echo "$0: $dest is not empty" >&2
  exit 1
fi

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${QUORIN_DEMOGEN:-}" ] && [ -n "${QUORIN_HOSTADMIN:-}" ]; then
  demogen=$QUORIN_DEMOGEN
  hostadmin=$QUORIN_HOSTADMIN
else
  build=${BUILD_DIR:-$root/build-release}
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF > /dev/null
  cmake --build "$build" -j2 --target quorin-demogen quorin-hostadmin
  demogen=$build/tools/demogen/quorin-demogen
  hostadmin=$build/tools/hostadmin/quorin-hostadmin
fi

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
setup_options=()
if [ -n "$server" ]; then
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    port_free "$port" && break
  done
  setup_options=(--server "127.0.0.1/$port" --server-login QUORIN_DEMO)
fi

# Folders, settings files and both host databases.
"$demogen" "${options[@]}" "${setup_options[@]}" setup "$dest"
dest=$(cd "$dest" && pwd)

# The program database, from the program's schema script, made by an engine
# with the setup's own configuration and lock folder (which the setup command
# made), as every other process on the setup uses them.
FIREBIRD="$dest/program/Firebird" FIREBIRD_LOCK="$dest/program/Firebird/lock" \
  bash "$root/scripts/create-program-db.sh" "$dest/data/Program.fdb"

if [ -n "$server" ]; then
  # The setup's server, and the installation's login on it with the rights on
  # every table, procedure and sequence of both databases and the right to
  # make, change and drop tables (the runs' temporary tables).
  printf '%s\n' '#!/usr/bin/env bash' \
    "# Starts (start) or stops (stop) the demo setup's Firebird server on 127.0.0.1/$port." \
    'case ${1:-} in' \
    "start) exec bash '$root/scripts/fb-test-server.sh' start '$dest/server' ;;" \
    "stop) exec bash '$root/scripts/fb-test-server.sh' halt '$dest/server' ;;" \
    '*) echo "usage: $0 start|stop" >&2; exit 2 ;;' \
    'esac' > "$dest/server.sh"
  chmod 755 "$dest/server.sh"
  bash "$root/scripts/fb-test-server.sh" start "$dest/server" "$port" > /dev/null
  login_password=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
  grants() { # DATABASE
    printf "CONNECT '127.0.0.1/%s:%s';\n" "$port" "$1"
    cat << 'SQL'
SET TERM ^ ;
EXECUTE BLOCK AS DECLARE n VARCHAR(63); BEGIN
  FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO :n DO
    EXECUTE STATEMENT 'GRANT ALL ON "' || n || '" TO USER QUORIN_DEMO';
  FOR SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO :n DO
    EXECUTE STATEMENT 'GRANT EXECUTE ON PROCEDURE "' || n || '" TO USER QUORIN_DEMO';
  FOR SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO :n DO
    EXECUTE STATEMENT 'GRANT USAGE ON SEQUENCE "' || n || '" TO USER QUORIN_DEMO';
END^
SET TERM ; ^
GRANT CREATE TABLE TO USER QUORIN_DEMO;
GRANT ALTER ANY TABLE TO USER QUORIN_DEMO;
GRANT DROP ANY TABLE TO USER QUORIN_DEMO;
COMMIT;
SQL
  }
  # The passwords reach the client through its environment and its input,
  # never a command line.
  {
    printf "CONNECT '127.0.0.1/%s:%s';\n" "$port" "$dest/data/Program.fdb"
    printf "CREATE OR ALTER USER QUORIN_DEMO PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" "$login_password"
    grants "$dest/data/Program.fdb"
    grants "$dest/data/DemoPractice.fdb"
  } | ISC_USER=SYSDBA ISC_PASSWORD=$(cat "$dest/server/sysdba.password") isql-fb -q -b > /dev/null
  install=$dest/program/Installation.ini
  chmod 600 "$install"
  sed -i "s/^IBPassword=.*/IBPassword=$login_password/" "$install"
fi

# The local host system's organisation and users, shared by both data names.
# The passwords are the published demo passwords of data/demo/README.md. The
# first command makes the host database, which the setup's INI names.
ini=$dest/ini/DemoPractice.INI
"$hostadmin" --ini "$ini" --create organisation --name "Riverside Demo Surgery" --code DEMO01 \
  --id-text "Riverside Demo Surgery"
add_user() { # LOGIN PASSWORD OPTIONS...
  local login=$1 password=$2
  shift 2
  printf '%s\n' "$password" | "$hostadmin" --ini "$ini" user "$login" "$@" --password
}
add_user demoadmin 'DemoAdmin-1' --title Mr --forenames Demo --surname Administrator \
  --function "Practice manager" --admin
add_user drdemo 'DemoGP-1' --title Dr --forenames Jo --surname Demo --function GP
add_user nursedemo 'DemoNurse-1' --title Ms --forenames Pat --surname Demo --function "Practice nurse"
add_user formerdemo 'DemoFormer-1' --title Dr --forenames Sam --surname Demo --function Locum --inactive

# The demo's saved reports (data/demo/reports): their catalogue rows in the
# program database and their query files in the query folder, written by the
# program's own query store in a session of the administrator.
QUORIN_PASSWORD='DemoAdmin-1' "$demogen" --user demoadmin register "$dest" "$root/data/demo/reports"

# The demo's reports published (their published flag in the catalogue and in
# their query files: the explorer opens only published reports for running,
# so the setup's end users such as drdemo can run them), and the folder
# repository: every registered report and SQL help
# written in $dest/Repository and listed in the parameter file, so that
# another installation imports them (the program's repositories menu, or the
# automation method ImportRepository).
QUORIN_PASSWORD='DemoAdmin-1' "$demogen" --user demoadmin publish "$dest"

# The demo's users get their rights from the administrator, as a practice's
# users do: the right to use the system and access to the demo's reports.
for user in drdemo nursedemo; do
  QUORIN_PASSWORD='DemoAdmin-1' QUORIN_PROGRAM_DIR="$dest/program" QUORIN_CONFIG_DIR="$dest/config" \
    "$hostadmin" --data-name DemoPractice --user demoadmin rights "$user" --give use-system \
    --give "category:Demo reports"
done

cat > "$dest/demo-env.sh" << EOF
# Environment of a run on the demo setup: . $dest/demo-env.sh
export QUORIN_PROGRAM_DIR='$dest/program'
export QUORIN_CONFIG_DIR='$dest/config'
EOF

cat << EOF

Demo setup made in $dest:
  program/Inifilepath.INI     points at the INI folder
  program/Installation.ini    demo installation settings
  config/BDEAliases.ini       alias DemoPractice of the SQLite host
  ini/DemoPractice.INI        data name DemoPractice: SQLite host data/DemoPractice.db
  ini/DemoPracticeFB.INI      data name DemoPracticeFB: Firebird host data/DemoPractice.fdb
  ini/LocalHostSystem.db      local host system: users demoadmin (administrator), drdemo,
                              nursedemo and formerdemo (inactive); passwords in data/demo/README.md
  data/Program.fdb            program database, with the demo reports in its catalogue
  RedezazUvod/                Queries (the demo reports), Help, Params/params.ini, Keys,
                              Output/<data name>

Environment a run needs (also in $dest/demo-env.sh):
  export QUORIN_PROGRAM_DIR='$dest/program'
  export QUORIN_CONFIG_DIR='$dest/config'
EOF
if [ -n "$server" ]; then
  cat << EOF

Shared setup: data/Program.fdb and data/DemoPractice.fdb are served by the setup's
Firebird server on 127.0.0.1/$port (folder server/); the INI files name them as
127.0.0.1/$port:<file>. The server runs now; stop it with $dest/server.sh stop
and start it again with $dest/server.sh start.
EOF
fi
