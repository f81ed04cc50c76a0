/*
 * Makes salted password hashes as text and checks passwords against them. Both directions go
 * through Derive: a check repeats the derivation with the salt, iteration count and hash length
 * read from the stored text, so texts made with different counts can be checked side by side. A
 * malformed text gives false, while a failure of the crypto library raises ECipherError.
 */
#include "platform/hostif/uHostPasswords.h"

#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "platform/crypto/ksCryptoUtils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace {

const std::string Scheme = "pbkdf2-sha256";
constexpr std::size_t SaltLength = 16;
constexpr std::size_t HashLength = 32;
// Stored texts asking for more than this are refused rather than computed.
constexpr int64_t MaxIterations = 10000000;

std::string Derive(const std::string& password, const std::string& salt, int iterations, std::size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw ECipherError("Password hashing failed");
  return out;
}

} // namespace

std::string HashHostPassword(const std::string& password, int iterations) {
  if (iterations < 1) throw ECipherError("Password hashing needs at least one iteration");
  // A fresh salt for each call means the same password gives a different text every time, so two
  // stored texts cannot be compared to see whether passwords are equal.
  std::string salt = RandomBytes(SaltLength);
  std::string hash = Derive(password, salt, iterations, HashLength);
  return "$" + Scheme + "$" + IntToStr(iterations) + "$" + Base64Encode(salt) + "$" + Base64Encode(hash);
}

bool CheckHostPassword(const std::string& password, const std::string& storedHash) {
  // "", scheme, iterations, salt, hash
  std::vector<std::string> parts;
  // Empty parts are kept, so the leading "$" yields an empty parts[0] and a well-formed text gives
  // exactly five parts.
  for (std::size_t from = 0;;) {
    std::size_t at = storedHash.find('$', from);
    parts.push_back(storedHash.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (parts.size() != 5 || !parts[0].empty() || parts[1] != Scheme) return false;
  // At most 8 digits keeps the number below 100000000 before it is converted, and digits alone
  // rule out signs and blanks.
  if (parts[2].empty() || parts[2].size() > 8 ||
      !std::all_of(parts[2].begin(), parts[2].end(), [](char c) { return IsDigitChar(c); }))
    return false;
  int64_t iterations = StrToInt(parts[2]);
  if (iterations < 1 || iterations > MaxIterations) return false;
  std::string salt, expected;
  try {
    salt = Base64Decode(parts[3]);
    expected = Base64Decode(parts[4]);
  } catch (const ECipherError&) {
    return false;
  }
  // Derive makes as many bytes as the stored hash has, so the lower limit matters: a comparison
  // over zero bytes would succeed for any password.
  if (salt.empty() || expected.size() < 16 || expected.size() > 64) return false;
  std::string actual = Derive(password, salt, static_cast<int>(iterations), expected.size());
  return CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}
