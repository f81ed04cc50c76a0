#pragma once
// The RSA key pair that protects connection strings: RSA-2048 used with OAEP
// (SHA-256). The public key lives in "001.cfg" and the private key in "002.cfg"
// of the program-data folder, both PEM text readable by the owner only.

#include <memory>
#include <string>
#include <string_view>

#include "platform/crypto/ksCryptoUtils.h"

struct evp_pkey_st;

class TRSAKeyPair {
public:
  static constexpr const char* PublicKeyFileName = "001.cfg";
  static constexpr const char* PrivateKeyFileName = "002.cfg";
  static constexpr int KeyBits = 2048;

  TRSAKeyPair();
  ~TRSAKeyPair();
  TRSAKeyPair(const TRSAKeyPair&) = delete;
  TRSAKeyPair& operator=(const TRSAKeyPair&) = delete;

  // True once a matching pair has been loaded or generated and stored.
  bool Loaded() const { return FLoaded; }

  // Loads the pair from the two files of the folder. False, leaving the pair
  // not loaded, when a file is missing or unreadable, holds no RSA key of at
  // least 2048 bits, or the two keys do not belong together.
  bool LoadKeys(const std::string& folder);
  // Writes the loaded pair to the two files of the folder (mode 0600, each
  // through a temporary file renamed into place). Raises Exception on failure.
  void StoreKeys(const std::string& folder) const;
  // A new random pair, marked loaded.
  void GenerateKeyPair();

  // Start-up: load the pair when both files exist and load; otherwise generate
  // a new pair and store it. A pair that cannot be stored would make whatever
  // it encrypts unreadable after a restart, so then the pair is dropped (not
  // loaded) and the store's Exception is raised.
  void LoadOrCreateKeys(const std::string& folder);

  // Encrypts UTF-8 text of any length into printable (base64) text: the text is
  // cut into pieces that fit one OAEP block each and the blocks are joined.
  // Raises ECipherError when no pair is loaded or encryption fails.
  std::string EncryptString(std::string_view text) const;
  // The reverse; raises ECipherError for text that is not base64, not whole
  // blocks, or was not encrypted with this pair's public key.
  std::string DecryptString(std::string_view cipherText) const;

private:
  struct TKeyDeleter {
    void operator()(evp_pkey_st* key) const;
  };
  using TKeyPtr = std::unique_ptr<evp_pkey_st, TKeyDeleter>;

  void RequireLoaded() const;

  TKeyPtr FPublicKey;
  TKeyPtr FPrivateKey;
  bool FLoaded = false;
};
