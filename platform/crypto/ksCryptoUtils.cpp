/*
 * Supplies the byte-level helpers under the ciphers: strict base64 in both directions, random
 * bytes, SHA-256 and a constant-time comparison, plus the writing of secret files. The functions
 * keep no state between calls. Bad base64 and OpenSSL failures are thrown as ECipherError, a
 * failed save as Exception.
 */
#include "platform/crypto/ksCryptoUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "foundation/ksSafeSave.h"

namespace {

const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for '=' as well, so padding anywhere but at the end of the text is rejected.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void RaiseNotBase64() {
  throw ECipherError("The cipher text is not valid base64 text");
}

} // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string result;
  result.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter: a negative char would be sign-extended and overwrite its neighbours' bits.
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    result += Base64Alphabet[(v >> 18) & 63];
    result += Base64Alphabet[(v >> 12) & 63];
    result += Base64Alphabet[(v >> 6) & 63];
    result += Base64Alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One byte left gives two characters and "==", two give three and "=": the single byte 0x41
  // becomes "QQ==".
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    result += Base64Alphabet[(v >> 18) & 63];
    result += Base64Alphabet[(v >> 12) & 63];
    result += rest == 2 ? Base64Alphabet[(v >> 6) & 63] : '=';
    result += '=';
  }
  return result;
}

std::string Base64Decode(std::string_view text) {
  // Empty text passes and decodes to no bytes; line breaks and blanks are refused, being outside
  // the alphabet.
  if (text.size() % 4 != 0) RaiseNotBase64();
  std::string result;
  result.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      // Padding places count as zero bits, so v always holds 24 bits. "QQ==" gives 0x410000 and
      // yields 0x41, while "QR==" gives 0x411000 and is refused below.
      int value = k < 4 - padding ? Base64Value(text[i + k]) : 0;
      if (value < 0) RaiseNotBase64();
      v = (v << 6) | static_cast<unsigned>(value);
    }
    // Bits below the last full byte must be zero, so each text has one decoding.
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) RaiseNotBase64();
    result += static_cast<char>((v >> 16) & 0xFF);
    if (padding < 2) result += static_cast<char>((v >> 8) & 0xFF);
    if (padding < 1) result += static_cast<char>(v & 0xFF);
  }
  return result;
}

std::string RandomBytes(std::size_t count) {
  std::string result(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(result.data()), static_cast<int>(count)) != 1)
    throw ECipherError("The random number source failed");
  return result;
}

// The time taken depends on the length but not on where the contents differ; unequal lengths
// return at once.
bool SameBytesConstantTime(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Returns the 32 raw digest bytes, not hexadecimal text, so the result can serve directly as a
// key.
std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw ECipherError("SHA-256 digest failed");
  return std::string(reinterpret_cast<char*>(digest), length);
}

// The bytes go to SafeSaveFile unencoded, in its owner-only mode. Its ESafeSaveError is rethrown
// as an Exception that names the file and keeps the reason.
void WriteSecretFile(const std::string& fileName, std::string_view bytes) {
  try {
    SafeSaveFile(fileName, bytes, TSafeMode::OwnerOnly);
  } catch (const ESafeSaveError& e) {
    throw Exception("Cannot write the file " + fileName + ": " + e.Reason());
  }
}
