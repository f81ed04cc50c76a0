#pragma once
// Included once by each test program that opens embedded Firebird databases.
// LeakSanitizer's exit-time scan crashes in a process that has loaded the
// embedded engine; AddressSanitizer's other checks stay on.

extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
