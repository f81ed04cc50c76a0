#pragma once
// Encryption of output files for one recipient site. A site is described by
// a key file ("*.ksk": name, GUID, e-mail address and RSA public key). For
// each e-mail a fresh two-key triple-DES one-time key encrypts every file, the
// key is wrapped with the site's public key, and the wrapped key and all
// encrypted files are packed into one XML envelope (".enc").
//
// The envelope's algorithms (two-key triple DES in ECB mode, RSA with
// PKCS #1 v1.5 padding) are those the recipient's tool reads; they are kept
// for that reason only. The one-time key and the padding bytes come from
// OpenSSL's random generator.
//
// Files are streamed: neither a source nor the envelope is ever held in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/ksCryptoUtils.h"

struct evp_pkey_st;

// A recipient site as its key file describes it.
struct TKsCryptSite {
  std::string Name;
  std::string GUID;
  std::string Email;
};

// The site's RSA public key (PKCS #1 RSAPublicKey, DER).
class TKsRSAPublicKey {
public:
  TKsRSAPublicKey();
  ~TKsRSAPublicKey();
  TKsRSAPublicKey(const TKsRSAPublicKey&) = delete;
  TKsRSAPublicKey& operator=(const TKsRSAPublicKey&) = delete;

  bool Loaded() const { return FKey != nullptr; }
  void Clear();
  // Raises ECipherError when the bytes are no RSA public key.
  void LoadPublicKey(std::string_view derBytes);
  // One block of PKCS #1 v1.5 type 2 (random filled) encryption, as base64.
  std::string EncryptString(std::string_view text) const;

private:
  struct TKeyDeleter {
    void operator()(evp_pkey_st* key) const;
  };
  std::unique_ptr<evp_pkey_st, TKeyDeleter> FKey;
};

// Reads a key file into the site (its texts are set before the key is read)
// and, when rsa is given, loads the public key into it. False when the key
// element has no second child (no key loaded). Raises ECipherError
// "Encryption key kile corrupt" for a file that is no XML or whose key bytes
// are no public key, and "Encryption key element missing" when there is no
// "EncryptionKey" element or its second child has no content.
bool LoadCryptSiteKey(TKsCryptSite& site, const std::string& fileName, TKsRSAPublicKey* rsa);

class TDMEncrypt {
public:
  static constexpr const char* EncryptionNamespace = "http://schemas.vexaquorin.org/ksencryption";

  // Encrypts the files for the key file's site into one envelope, returned in
  // envelopePath (the first file's path with extension ".enc"; the caller
  // deletes it after use). Raises Exception "Encryption public key file: <path>
  // missing", "Encryption key element missing" for a key file without a usable
  // key, and the errors of EncryptFile and WriteEnvelope. On any error the
  // files made so far (encrypted files and the envelope) are deleted.
  void EncryptFiles(const std::vector<std::string>& files, const std::string& keyFile, TKsCryptSite& site,
                    std::string& envelopePath);

  // Encrypts one file with the session key into the file EncryptedFileName
  // names (a file of that name is replaced) and returns that path. Raises
  // "Error encrypting file. File: <path> missing".
  std::string EncryptFile(const std::string& fileName);
  // The session key wrapped with the site's public key (base64 text).
  std::string WrapSessionKey();
  // Writes the envelope of the encrypted files to path, deleting each
  // encrypted file once it is written.
  void WriteEnvelope(const std::string& path);

  // Report.xls -> Report_xls.enc, beside the source.
  static std::string EncryptedFileName(const std::string& fileName);
  // The name written into the envelope: Report_xls.enc -> Report.xls (only
  // the last "_" becomes a "." again); no folder.
  static std::string DecryptedFileName(const std::string& encryptedName);

  // A new random 16-byte session key.
  void NewSessionKey();
  void SetSessionKey(std::string_view key);
  const std::string& SessionKey() const { return FSessionKey; }
  TKsRSAPublicKey& RSA() { return FRSA; }

private:
  void RemoveEncryptedFiles();

  std::string FSessionKey;
  std::string FWrappedKey;
  std::vector<std::string> FEncryptedFiles;
  TKsCryptSite FSite;
  TKsRSAPublicKey FRSA;
};
