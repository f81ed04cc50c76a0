#!/usr/bin/env bash
# Checks the folder layering of the tracked sources:
#  - a folder includes only its own headers and those of the folders below it
#    (foundation < platform < hostdb < engine < ui < designer < shell <
#    automation: ui/ is the window framework, below every window; designer/
#    holds the designer's windows, shell/ the main window, the explorer and
#    the other windows, and the program's main);
#    tests/, bench/ and tools/ may include any folder;
#  - only platform/ includes the database engines' client headers (sqlite3.h,
#    ibase.h, sql.h, sqlext.h, ...) and OpenSSL's headers; tests/ and bench/
#    may include them to check the drivers against the engines themselves;
#  - no window (designer/, shell/) reads a session's service as a process
#    global (SessionWork(), MainForm, RvnClientDM, ExplorerForm,
#    ProgressDlg()): windows take them from their TShellContext. The program's
#    wiring (shell/uProgramBlock.h and .cpp) may; a declaration of such a
#    global, and a window putting itself there (`ExplorerForm = this;`,
#    clearing it when it is still itself), are no reads;
#  - a window declares its commands as a table (TShellWindow::AddCommands):
#    only the window framework and the windows CONTRIBUTING.md names as
#    still adding theirs one at a time call AddCommand.
# Prints every offending include or read and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

globals=$(git grep -nP '(?<![\w.>:"])(SessionWork\(\)|MainForm\b|RvnClientDM\b|ExplorerForm\b|ProgressDlg\(\))' \
  -- 'designer/*.cpp' 'designer/*.h' 'shell/*.cpp' 'shell/*.h' ':!shell/uProgramBlock.cpp' ':!shell/uProgramBlock.h' |
  grep -vP '^[^:]+:[0-9]+:\s*(//|#\s*include)' |
  grep -vP '^[^:]+:[0-9]+:\s*(extern\s+)?[\w:<>]+\s*[*&]\s*(MainForm|ExplorerForm|RvnClientDM|ProgressDlg\(\))\s*(;|=\s*nullptr;|\{)\s*$' |
  grep -vP '^[^:]+:[0-9]+:\s*(if \((\w+) == this\) \2 = nullptr|(\w+) = this);\s*$' || true)
if [ -n "$globals" ]; then
  echo "$globals" | sed 's/$/  <- a window reads a session service as a global: take it from the TShellContext/'
  echo "check-layers: a window reads a session service as a global (see CONTRIBUTING.md)" >&2
  exit 1
fi

single=$(git grep -nP '\bAddCommand\(' -- 'designer/*.cpp' 'designer/*.h' 'shell/*.cpp' 'shell/*.h' 'ui/*.cpp' \
  'ui/*.h' ':!ui/uShellWindow.cpp' ':!ui/uShellWindow.h' ':!designer/uParamDlg.cpp' ':!shell/uEditRepositoryDlg.cpp' \
  ':!ui/uHelpViewer.cpp' | grep -vP '^[^:]+:[0-9]+:\s*//' || true)
if [ -n "$single" ]; then
  echo "$single" | sed 's/$/  <- a command added on its own: declare the window'"'"'s commands as a TCommandTable/'
  echo "check-layers: a window adds a command outside its command table (see CONTRIBUTING.md)" >&2
  exit 1
fi

git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' -- '*.cpp' '*.h' '*.c' '*.hpp' |
  awk '
    BEGIN {
      rank["foundation"] = 0; rank["platform"] = 1; rank["hostdb"] = 2; rank["engine"] = 3
      rank["ui"] = 4; rank["designer"] = 5; rank["shell"] = 6; rank["automation"] = 7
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
