/*
 * Wraps OpenSSL's EVP interface in three string ciphers whose results are base64 text. The two ECB
 * ciphers share RunECB and DecryptECB and differ in algorithm and key, while TStringCipher builds
 * its own message of version, nonce, cipher bytes and tag. SetIdentifierKey links the first two:
 * the triple-DES text of a seed becomes the passphrase of the identifier key. Each object holds
 * its key in FKey, which its destructor overwrites.
 */
#include "platform/crypto/ksCiphers.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace {

struct TCipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using TCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxDeleter>;

// OpenSSL's error queue belongs to the thread and outlives the failed call, so it is emptied
// before throwing; a later OpenSSL user on this thread could otherwise take this failure for its
// own.
[[noreturn]] void RaiseCipher(const std::string& message) {
  ERR_clear_error();
  throw ECipherError(message);
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

// A plain fill of memory about to be freed may be optimised away; OPENSSL_cleanse is not. The
// length stays as it was, so a cleansed key is not an empty one.
void Cleanse(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

// One pass of a block cipher in ECB mode with PKCS#7 padding.
std::string RunECB(const EVP_CIPHER* cipher, const std::string& key, std::string_view input, bool encrypt) {
  TCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  // OpenSSL is not told the key's length and reads what the cipher needs: 24 bytes for triple-DES,
  // 32 for AES-256. FKey must be at least that long.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Bytes(key), nullptr, encrypt ? 1 : 0) != 1)
    RaiseCipher("Cannot set up the cipher");
  // Padding adds between one byte and a whole block, so 16 bytes under AES grow to 32; one spare
  // block covers every case.
  std::string output(input.size() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher)), '\0');
  int length = 0, finalLength = 0;
  // Update writes the blocks it can complete and Final adds the last one behind them, hence the
  // offset. When decrypting, Final also checks the padding.
  if (EVP_CipherUpdate(ctx.get(), Bytes(output), &length, Bytes(input), static_cast<int>(input.size())) !=
          1 ||
      EVP_CipherFinal_ex(ctx.get(), Bytes(output) + length, &finalLength) != 1)
    RaiseCipher(encrypt ? "Encryption failed" : "The cipher text cannot be decrypted with this key");
  // Five bytes under AES give length 0 and finalLength 16, so the 21-byte buffer shrinks to 16.
  output.resize(static_cast<std::size_t>(length) + static_cast<std::size_t>(finalLength));
  return output;
}

std::string DecryptECB(const EVP_CIPHER* cipher, const std::string& key, std::string_view cipherText) {
  std::string input = Base64Decode(cipherText);
  std::size_t blockSize = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher));
  // Even an empty text encrypts to one full block of padding, so empty input cannot be a cipher
  // text.
  if (input.empty() || input.size() % blockSize != 0)
    RaiseCipher("The cipher text is not made of whole blocks");
  return RunECB(cipher, key, input, false);
}

void RequirePassphrase(std::string_view passphrase) {
  if (passphrase.empty()) RaiseCipher("The cipher passphrase is empty");
}

// The string cipher's text: version byte, nonce, cipher bytes, tag. The version
// byte is authenticated with the rest, so a later format cannot be mistaken for it.
constexpr char StringCipherVersion = 1;
// OpenSSL's default nonce length for GCM, which is why no call sets it; another size would need
// one.
constexpr std::size_t NonceSize = 12;
constexpr std::size_t TagSize = 16;
// The salt is fixed because every installation that shares query files must
// derive the same key from the same passphrase.
constexpr std::string_view StringCipherSalt = "query password and pass key cipher";
// Part of the key derivation like the salt: another count gives another key, and texts already
// stored would no longer decrypt.
constexpr int StringCipherIterations = 100000;

} // namespace

// ---------------------------------------------------------------------------

TTripleDESCipher::TTripleDESCipher(std::string_view passphrase) {
  RequirePassphrase(passphrase);
  // Triple-DES takes three 8-byte keys, so 24 of the digest's 32 bytes are used.
  FKey = Sha256(passphrase).substr(0, 24);
}

TTripleDESCipher::~TTripleDESCipher() {
  Cleanse(FKey);
}

std::string TTripleDESCipher::EncryptString(std::string_view text) const {
  return Base64Encode(RunECB(EVP_des_ede3_ecb(), FKey, text, true));
}

std::string TTripleDESCipher::DecryptString(std::string_view cipherText) const {
  return DecryptECB(EVP_des_ede3_ecb(), FKey, cipherText);
}

// ---------------------------------------------------------------------------

TRijndaelCipher::~TRijndaelCipher() {
  Cleanse(FKey);
}

void TRijndaelCipher::GenerateKey(std::string_view passphrase) {
  // The old key is overwritten first, because assignment may release or reuse its buffer without
  // clearing it.
  Cleanse(FKey);
  FKey = Sha256(passphrase);
}

std::string TRijndaelCipher::EncryptString(std::string_view text) const {
  if (!KeySet()) RaiseCipher("The identifier key is not set");
  return Base64Encode(RunECB(EVP_aes_256_ecb(), FKey, text, true));
}

std::string TRijndaelCipher::DecryptString(std::string_view cipherText) const {
  if (!KeySet()) RaiseCipher("The identifier key is not set");
  return DecryptECB(EVP_aes_256_ecb(), FKey, cipherText);
}

// Relies on the seed cipher being deterministic: the same passphrase and seed give the same
// identifier key in every run. A cipher with a random nonce would make stored identifiers
// impossible to match.
void SetIdentifierKey(const TTripleDESCipher& seedCipher, TRijndaelCipher& identifierCipher,
                      std::string_view seed) {
  identifierCipher.GenerateKey(seedCipher.EncryptString(seed));
}

// ---------------------------------------------------------------------------

TStringCipher::TStringCipher(std::string_view passphrase) {
  RequirePassphrase(passphrase);
  // Sized before the derivation, which writes FKey.size() bytes into it; AES-256 needs 32.
  FKey.assign(32, '\0');
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), Bytes(StringCipherSalt),
                        static_cast<int>(StringCipherSalt.size()), StringCipherIterations, EVP_sha256(),
                        static_cast<int>(FKey.size()), Bytes(FKey)) != 1)
    RaiseCipher("Cannot derive the string cipher key");
}

TStringCipher::~TStringCipher() {
  Cleanse(FKey);
}

std::string TStringCipher::EncryptString(std::string_view text) const {
  std::string header(1, StringCipherVersion);
  std::string nonce = RandomBytes(NonceSize);
  std::string cipher(text.size(), '\0');
  std::string tag(TagSize, '\0');
  TCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int length = 0, finalLength = 0;
  // The update with a null output feeds the header in as authenticated data and must precede the
  // text. The tag can be fetched only after Final.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(FKey), Bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, Bytes(header), static_cast<int>(header.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), Bytes(cipher), &length, Bytes(text), static_cast<int>(text.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(cipher) + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize), tag.data()) != 1)
    RaiseCipher("Encryption failed");
  // A 5-byte text gives 1 + 12 + 5 + 16 = 34 bytes, which is 48 base64 characters. DecryptString
  // cuts the parts at these same offsets.
  return Base64Encode(header + nonce + cipher + tag);
}

std::string TStringCipher::DecryptString(std::string_view cipherText) const {
  std::string input = Base64Decode(cipherText);
  // The shortest message, that of an empty text, has 29 bytes; this check also keeps the
  // subtraction below from wrapping around.
  if (input.size() < 1 + NonceSize + TagSize || input[0] != StringCipherVersion)
    RaiseCipher("The text is not an encrypted string");
  std::string_view all(input);
  std::string_view header = all.substr(0, 1);
  std::string_view nonce = all.substr(1, NonceSize);
  std::string_view cipher = all.substr(1 + NonceSize, all.size() - 1 - NonceSize - TagSize);
  std::string tag(all.substr(all.size() - TagSize));
  std::string text(cipher.size(), '\0');
  TCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int length = 0, finalLength = 0;
  // The tag must be set before Final, which compares it with the one computed from header and
  // cipher bytes.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(FKey), Bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, Bytes(header), static_cast<int>(header.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(text), &length, Bytes(cipher), static_cast<int>(cipher.size())) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(text) + length, &finalLength) != 1) {
    // Update has already written plain text that the tag did not confirm, so it is wiped before
    // the error is raised.
    Cleanse(text);
    RaiseCipher("The encrypted string was altered or made with another key");
  }
  return text;
}
