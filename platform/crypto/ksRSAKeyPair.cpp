/*
 * Loads, creates, stores and uses an RSA key pair through OpenSSL's EVP calls. Start-up goes
 * through LoadOrCreateKeys, which sets both key slots and the loaded flag together; encryption and
 * decryption refuse to run until that flag is set. Both directions take their padding settings
 * from one helper, so the two cannot drift apart, and both cut their data by the key's block size.
 * OpenSSL objects sit in owning pointers, which free them when an exception leaves a method
 * halfway.
 */
#include "platform/crypto/ksRSAKeyPair.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace {

// Key files are small PEM texts; anything much larger is not one of ours.
constexpr std::uintmax_t MaxKeyFileSize = std::uintmax_t{64} * 1024;

struct TBioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using TBioPtr = std::unique_ptr<BIO, TBioDeleter>;

struct TCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using TCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TCtxDeleter>;

// Raises ECipherError with the library's own reason, leaving its error queue empty.
[[noreturn]] void RaiseOpenSSL(const std::string& what) {
  // A code of 0 means the library queued no error, and the message then goes out without a reason.
  // The queue may be cleared only after this read.
  unsigned long code = ERR_peek_last_error();
  std::string reason;
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    reason = buffer;
  }
  ERR_clear_error();
  throw ECipherError(reason.empty() ? what : what + ": " + reason);
}

// A password callback that refuses: a key file protected by a password is not
// ours, and the library must never prompt on a terminal.
int NoPassword(char*, int, int, void*) {
  return -1;
}

// Checks the size before reading, so an oversized file is never pulled into memory. An empty file
// passes here and is turned down in LoadKeys, where no key can be parsed from it.
bool ReadSmallFile(const std::string& fileName, std::string& content) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) return false;
  std::uintmax_t size = std::filesystem::file_size(fileName, ec);
  if (ec || size > MaxKeyFileSize) return false;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Accepts null, so the result of a failed PEM read can be passed straight in. The lower bound on
// the key size also keeps the piece size in EncryptString positive.
bool IsUsableRSAKey(EVP_PKEY* key) {
  return key && EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) >= 2048;
}

std::string FileIn(const std::string& folder, const char* name) {
  return (std::filesystem::path(folder) / name).string();
}

// The operation must be initialised before its padding and digests can be set. Both digests are
// named because OAEP otherwise defaults to SHA-1; changing either one makes cipher text already
// stored unreadable.
TCtxPtr NewOAEPContext(EVP_PKEY* key, bool encrypt) {
  TCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx) RaiseOpenSSL("Cannot create an RSA context");
  int ok = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
  if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1)
    RaiseOpenSSL("Cannot set up RSA OAEP");
  return ctx;
}

} // namespace

void TRSAKeyPair::TKeyDeleter::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

TRSAKeyPair::TRSAKeyPair() = default;
TRSAKeyPair::~TRSAKeyPair() = default;

bool TRSAKeyPair::LoadKeys(const std::string& folder) {
  // The old pair goes first, so a failed load cannot leave an earlier pair in use.
  FLoaded = false;
  FPublicKey.reset();
  FPrivateKey.reset();

  std::string publicText, privateText;
  if (!ReadSmallFile(FileIn(folder, PublicKeyFileName), publicText) ||
      !ReadSmallFile(FileIn(folder, PrivateKeyFileName), privateText))
    return false;

  // These BIOs read the strings in place without copying, so both texts must outlive them.
  TBioPtr publicBio(BIO_new_mem_buf(publicText.data(), static_cast<int>(publicText.size())));
  TBioPtr privateBio(BIO_new_mem_buf(privateText.data(), static_cast<int>(privateText.size())));
  if (!publicBio || !privateBio) {
    ERR_clear_error();
    return false;
  }
  TKeyPtr publicKey(PEM_read_bio_PUBKEY(publicBio.get(), nullptr, NoPassword, nullptr));
  TKeyPtr privateKey(PEM_read_bio_PrivateKey(privateBio.get(), nullptr, NoPassword, nullptr));
  // The comparison looks at the public parts of both keys. It can also return 0 or a negative
  // number, hence the test for exactly 1.
  bool ok = IsUsableRSAKey(publicKey.get()) && IsUsableRSAKey(privateKey.get()) &&
            EVP_PKEY_eq(publicKey.get(), privateKey.get()) == 1;
  // A failed parse leaves entries in OpenSSL's queue; left there, they could turn up as the reason
  // in a later, unrelated RaiseOpenSSL.
  ERR_clear_error();
  if (!ok) return false;

  FPublicKey = std::move(publicKey);
  FPrivateKey = std::move(privateKey);
  FLoaded = true;
  return true;
}

void TRSAKeyPair::StoreKeys(const std::string& folder) const {
  if (!FLoaded) throw ECipherError("No RSA key pair to store");
  // Runs one PEM writer against a memory BIO and copies the text out, because the buffer belongs
  // to the BIO and goes away with it on return.
  auto pemText = [](auto write) {
    TBioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) RaiseOpenSSL("Cannot write the RSA key");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
  };
  // Both texts are made before either file is touched, so a key that cannot be written as PEM
  // leaves the folder as it was.
  std::string publicText = pemText([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, FPublicKey.get()); });
  std::string privateText = pemText([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, FPrivateKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  WriteSecretFile(FileIn(folder, PublicKeyFileName), publicText);
  WriteSecretFile(FileIn(folder, PrivateKeyFileName), privateText);
}

void TRSAKeyPair::GenerateKeyPair() {
  TCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* generated = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), KeyBits) != 1 ||
      EVP_PKEY_generate(ctx.get(), &generated) != 1)
    RaiseOpenSSL("Cannot generate an RSA key pair");
  // Owned from here on, so the raises below free the generated key.
  TKeyPtr privateKey(generated);
  // The public half on its own, so the two slots hold independent objects.
  TBioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), privateKey.get()) != 1)
    RaiseOpenSSL("Cannot copy the RSA public key");
  TKeyPtr publicKey(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassword, nullptr));
  if (!publicKey) RaiseOpenSSL("Cannot copy the RSA public key");
  // The members change only once both halves exist; a failure above leaves the earlier pair in
  // place.
  FPublicKey = std::move(publicKey);
  FPrivateKey = std::move(privateKey);
  FLoaded = true;
}

void TRSAKeyPair::LoadOrCreateKeys(const std::string& folder) {
  if (LoadKeys(folder)) return;
  GenerateKeyPair();
  try {
    StoreKeys(folder);
  } catch (...) {
    FLoaded = false;
    FPublicKey.reset();
    FPrivateKey.reset();
    throw;
  }
}

void TRSAKeyPair::RequireLoaded() const {
  if (!FLoaded) throw ECipherError("The RSA key pair is not loaded");
}

std::string TRSAKeyPair::EncryptString(std::string_view text) const {
  RequireLoaded();
  TCtxPtr ctx = NewOAEPContext(FPublicKey.get(), true);
  // A 2048-bit key has 256-byte blocks, which leaves pieces of 256 - 64 - 2 = 190 bytes. A text of
  // 400 bytes is cut into 190, 190 and 20 and gives 768 bytes before base64.
  const std::size_t blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(FPublicKey.get()));
  // OAEP with SHA-256 takes two digests and two bytes of each block.
  const std::size_t pieceSize = blockSize - std::size_t{2} * 32 - 2;
  std::string cipher;
  std::size_t offset = 0;
  // The body runs once even for empty text, giving one block that holds nothing; DecryptString
  // refuses cipher text without blocks.
  do {
    std::size_t length = std::min(pieceSize, text.size() - offset);
    // Passed in as the room available and overwritten with the bytes produced, so it is set afresh
    // for each block.
    std::size_t outLength = blockSize;
    std::string block(blockSize, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &outLength,
                         reinterpret_cast<const unsigned char*>(text.data() + offset), length) != 1 ||
        outLength != blockSize)
      RaiseOpenSSL("RSA encryption failed");
    cipher += block;
    offset += length;
  } while (offset < text.size());
  return Base64Encode(cipher);
}

std::string TRSAKeyPair::DecryptString(std::string_view cipherText) const {
  RequireLoaded();
  std::string cipher = Base64Decode(cipherText);
  const std::size_t blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(FPrivateKey.get()));
  if (cipher.empty() || cipher.size() % blockSize != 0)
    throw ECipherError("The cipher text is not made of whole RSA blocks");
  TCtxPtr ctx = NewOAEPContext(FPrivateKey.get(), false);
  std::string text;
  for (std::size_t offset = 0; offset < cipher.size(); offset += blockSize) {
    std::string piece(blockSize, '\0');
    std::size_t outLength = blockSize;
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(piece.data()), &outLength,
                         reinterpret_cast<const unsigned char*>(cipher.data() + offset), blockSize) != 1)
      RaiseOpenSSL("RSA decryption failed");
    // A decrypted piece is shorter than its block; outLength says how much of the buffer is text.
    text.append(piece, 0, outLength);
  }
  return text;
}
