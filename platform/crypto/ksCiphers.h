#pragma once
// The symmetric ciphers of the data module:
// - TTripleDESCipher: triple-DES (ECB) string encryption keyed from an
//   installation passphrase; it turns a seed text into the identifier key.
// - TRijndaelCipher: the identifier cipher, AES-256 in ECB mode. Equal texts
//   give equal cipher texts, which identifier look-ups rely on.
// - TStringCipher: the reversible cipher for query passwords and user pass
//   keys, AES-256-GCM with a random nonce, so tampering is detected.
// Every cipher text is base64, fit for INI files, query files and SQL.

#include <string>
#include <string_view>

#include "platform/crypto/ksCryptoUtils.h"

class TTripleDESCipher {
public:
  // The key is the first 24 bytes of the passphrase's SHA-256 digest. Raises
  // ECipherError for an empty passphrase.
  explicit TTripleDESCipher(std::string_view passphrase);
  ~TTripleDESCipher();
  TTripleDESCipher(const TTripleDESCipher&) = delete;
  TTripleDESCipher& operator=(const TTripleDESCipher&) = delete;

  // ECB with PKCS#7 padding; the same text always gives the same cipher text.
  std::string EncryptString(std::string_view text) const;
  // Raises ECipherError for text that is not base64, not whole blocks, or whose padding is wrong.
  std::string DecryptString(std::string_view cipherText) const;

private:
  std::string FKey;
};

class TRijndaelCipher {
public:
  TRijndaelCipher() = default;
  ~TRijndaelCipher();
  TRijndaelCipher(const TRijndaelCipher&) = delete;
  TRijndaelCipher& operator=(const TRijndaelCipher&) = delete;

  // The 256-bit key is the SHA-256 digest of the passphrase text.
  void GenerateKey(std::string_view passphrase);
  bool KeySet() const { return !FKey.empty(); }

  // ECB with PKCS#7 padding: a text of up to 15 bytes (an integer identifier)
  // gives 24 characters. Raises ECipherError when no key is set.
  std::string EncryptString(std::string_view text) const;
  // Raises ECipherError when no key is set or the text is not a cipher text.
  std::string DecryptString(std::string_view cipherText) const;

private:
  std::string FKey;
};

// Keys the identifier cipher from a seed (the data authority's name): the seed
// is encrypted with the triple-DES cipher and the resulting text is the
// passphrase from which the identifier key is generated.
void SetIdentifierKey(const TTripleDESCipher& seedCipher, TRijndaelCipher& identifierCipher,
                      std::string_view seed);

class TStringCipher {
public:
  // The key is derived from the passphrase with PBKDF2-HMAC-SHA256. Raises
  // ECipherError for an empty passphrase.
  explicit TStringCipher(std::string_view passphrase);
  ~TStringCipher();
  TStringCipher(const TStringCipher&) = delete;
  TStringCipher& operator=(const TStringCipher&) = delete;

  // A fresh random nonce per call, so equal texts give different cipher texts.
  std::string EncryptString(std::string_view text) const;
  // Raises ECipherError for text that is not ours, was made with another key,
  // or was altered in any way.
  std::string DecryptString(std::string_view cipherText) const;

private:
  std::string FKey;
};
