#pragma once
// The SQLite tables the benchmarks fill.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

// Ends the benchmark (exit status 2: it could not run) when an SQLite call
// that fills its tables fails.
inline void CheckSQLite(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(2);
  }
}
