#!/usr/bin/env bash
# Checks the folder layering of the tracked sources:
#  - a folder includes only its own headers and those of the folders below it
#    (foundation < platform < hostdb < engine < ui < designer, shell < automation:
#    ui/ is the window framework, below every window);
#    tests/, bench/ and tools/ may include any folder;
#  - only platform/ includes the database engines' client headers (sqlite3.h,
#    ibase.h, sql.h, sqlext.h, ...) and OpenSSL's headers; tests/ and bench/
#    may include them to check the drivers against the engines themselves.
# Prints every offending include and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' -- '*.cpp' '*.h' '*.c' '*.hpp' |
  awk '
    BEGIN {
      rank["foundation"] = 0; rank["platform"] = 1; rank["hostdb"] = 2; rank["engine"] = 3
      rank["ui"] = 4; rank["designer"] = 5; rank["shell"] = 5; rank["automation"] = 6
      client = "^(sqlite3\\.h|sqlite3ext\\.h|ibase\\.h|iberror\\.h|firebird/.*|sql\\.h|sqlext\\.h|sqltypes\\.h|sqlucode\\.h|odbcinst\\.h|openssl/.*)$"
      bad = 0
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      header = rest; sub(/^[^<"]*[<"]/, "", header); sub(/[>"].*$/, "", header)
      top = file; sub(/\/.*/, "", top)
      if (header ~ client) {
        if (top != "platform" && top != "tests" && top != "bench") {
          printf "%s:%s: only platform/ includes <%s>\n", file, line, header; bad = 1
        }
        next
      }
      if (!(top in rank) || index(header, "/") == 0) next
      target = header; sub(/\/.*/, "", target)
      if ((target in rank) && rank[target] > rank[top]) {
        printf "%s:%s: %s/ may not include %s/ (%s)\n", file, line, top, target, header; bad = 1
      }
    }
    END {
      if (bad) print "check-layers: a folder includes one above it or an engine client header (see ARCHITECTURE.md, section 1)" > "/dev/stderr"
      exit bad
    }'
