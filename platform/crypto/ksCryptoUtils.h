#pragma once
// Building blocks shared by the cipher classes: printable encoding of cipher
// text, random bytes, digests, and writing a secret file that nobody else may read.

#include <string>
#include <string_view>

#include "foundation/ksSysUtils.h"

// A cipher operation that failed: bad key, foreign or damaged cipher text, or a
// failure inside the crypto library.
class ECipherError : public Exception {
public:
  using Exception::Exception;
};

// Standard base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// Strict decoding: any character outside the alphabet, a wrong length or
// misplaced padding raises ECipherError.
std::string Base64Decode(std::string_view text);

// Bytes from the cryptographic random source; raises ECipherError when it fails.
std::string RandomBytes(std::size_t count);

// SHA-256 digest (32 bytes) of the bytes.
std::string Sha256(std::string_view bytes);

// Equal byte strings, compared in a time that does not depend on where they
// differ (only on their length).
bool SameBytesConstantTime(std::string_view a, std::string_view b);

// Writes bytes to a file readable and writable by the owner only (mode 0600):
// the bytes go to a temporary file in the same folder that is synced and
// renamed over the target, so the target is either the old or the new file.
// Raises Exception naming the file on any failure.
void WriteSecretFile(const std::string& fileName, std::string_view bytes);
