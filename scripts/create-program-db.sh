#!/usr/bin/env bash
# Creates a new program database as an embedded Firebird file and builds its
# tables and procedures from data/programdb/firebird.sql:
#
#   scripts/create-program-db.sh PATH
#
# PATH must not exist yet. isql-fb (firebird3.0-utils) runs the script; set
# FIREBIRD_LOCK to a private folder when other processes use the engine.
# A SQL Server program database is made by running data/programdb/sqlserver.sql
# on an empty database with sqlcmd (sqlcmd -d DATABASE -i sqlserver.sql).
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 PATH" >&2
  exit 2
fi
path=$1
if [ -e "$path" ]; then
  echo "$0: $path already exists" >&2
  exit 1
fi
here=$(cd "$(dirname "$0")/.." && pwd)
schema="$here/data/programdb/firebird.sql"
isql=${ISQL_FB:-isql-fb}

# The path goes into a quoted SQL literal: double its single quotes.
literal=${path//\'/\'\'}
printf "CREATE DATABASE '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;\n" "$literal" | "$isql" -q -b
if ! "$isql" -q -b -ch UTF8 -i "$schema" "$path"; then
  rm -f -- "$path"
  echo "$0: the schema script failed; nothing was kept" >&2
  exit 1
fi
