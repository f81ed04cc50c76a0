/*
 * Builds random identifiers and checks the text form they take. CreateGUIDString draws 16 bytes,
 * stamps the version and variant bits into them and prints them in braces; IsGUIDString tests only
 * the shape, so it also accepts other versions.
 */
#include "foundation/ksGUID.h"

#include "foundation/ksSysUtils.h"

#include <cerrno>
#include <sys/random.h>

std::string CreateGUIDString() {
  // The kernel's cryptographic random source (getrandom blocks only until it
  // is first seeded at boot).
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw Exception("Unable to create a GUID: no random data");
    filled += static_cast<std::size_t>(got);
  }
  // Only the top half is replaced: 0xAB becomes 0x4B, so the third group starts with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) result += '-';
    result += kHex[bytes[i] >> 4];
    result += kHex[bytes[i] & 0x0F];
  }
  result += '}';
  return result;
}

bool IsGUIDString(std::string_view s) {
  // The size test comes first, so front and back are not reached on an empty view.
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    char c = s[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}
