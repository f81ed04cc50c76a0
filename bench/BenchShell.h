#pragma once
// Shell and credential helpers of the benchmarks that start scripts and
// programs.

#include <openssl/rand.h>

#include <string>

#include "foundation/ksSysUtils.h"

// text as one word for the shell, in single quotes.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A password made for this run only.
inline std::string RandomPassword() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw Exception("No random bytes");
  std::string text;
  for (unsigned char b : bytes)
    text += "0123456789abcdefghijklmnopqrstuvwxyz"[b % 36];
  return text;
}
