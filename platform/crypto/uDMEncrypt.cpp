/*
 * Encrypts files for a recipient's public key and packs them into one XML envelope. EncryptFiles
 * drives the work: it reads the site and key, makes and wraps a session key, has EncryptFile write
 * an encrypted file beside each source, and lets WriteEnvelope copy those as base64 into the
 * envelope and delete them. The steps share the session key, wrapped key, site and file list as
 * members, so their order matters: the session key must exist before it is wrapped or used, and
 * the envelope comes last.
 */
#include "platform/crypto/uDMEncrypt.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>

#include "foundation/KsXMLUtilities.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksInputChecks.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BlockSize = 8;
// Two 8-byte DES keys. The cipher reads this many bytes from a bare pointer, so the length of the
// session key has to be checked before it is handed over.
constexpr std::size_t KeySize = 16;
// Source bytes per base64 round: 1024 lines of 57 bytes (76 characters).
constexpr std::size_t LineBytes = 57;
constexpr std::size_t LineChars = 76;
// A full chunk is 1024 * 57 = 58368 bytes and encodes to 77824 characters. Since 57 is a multiple
// of 3, a full chunk ends without "=" padding and the next one can follow it directly.
constexpr std::size_t ChunkLines = 1024;

struct TFileCloser {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

struct TCipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

struct TPKeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// Passes over a file that is missing or cannot be deleted, so clean-up in a catch block does not
// replace the error being reported.
void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

[[noreturn]] void RaiseWriteError(const std::string& path) {
  throw Exception("Error writing file: " + path);
}

// A short write counts as a failure. The output is buffered, so a full disk may show only at the
// flush or close, which the callers check too.
void WriteAll(std::FILE* file, const void* data, std::size_t size, const std::string& path) {
  if (size > 0 && std::fwrite(data, 1, size, file) != size) RaiseWriteError(path);
}

void WriteText(std::FILE* file, std::string_view text, const std::string& path) {
  WriteAll(file, text.data(), text.size(), path);
}

// Key text may be wrapped over several lines, while Base64Decode refuses every character outside
// its alphabet, blanks and line breaks included.
std::string WithoutWhiteSpace(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') result += c;
  return result;
}

} // namespace

void TKsRSAPublicKey::TKeyDeleter::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

TKsRSAPublicKey::TKsRSAPublicKey() = default;
TKsRSAPublicKey::~TKsRSAPublicKey() = default;

void TKsRSAPublicKey::Clear() {
  FKey.reset();
}

void TKsRSAPublicKey::LoadPublicKey(std::string_view derBytes) {
  // Cleared before parsing, so bytes that are refused leave no earlier key loaded.
  Clear();
  const auto* p = reinterpret_cast<const unsigned char*>(derBytes.data());
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(derBytes.size()));
  // The parser moves p past the bytes it used. Comparing it with the end refuses a valid key
  // followed by surplus bytes.
  if (!key || p != reinterpret_cast<const unsigned char*>(derBytes.data()) + derBytes.size()) {
    EVP_PKEY_free(key);
    throw ECipherError("Encryption key kile corrupt");
  }
  FKey.reset(key);
}

std::string TKsRSAPublicKey::EncryptString(std::string_view text) const {
  if (!FKey) throw ECipherError("Encryption key element missing");
  std::unique_ptr<EVP_PKEY_CTX, TPKeyCtxDeleter> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, FKey.get(), nullptr));
  // The first encrypt call has no output buffer and only asks for the size needed; the second does
  // the work and sets the real length. The padding takes at least 11 bytes of the block, so longer
  // text than the key size less 11 fails. The 24 characters WrapSessionKey passes fit easily into
  // the 128 bytes of a 1024-bit key.
  std::size_t outLength = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &outLength, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) <= 0)
    throw ECipherError("RSA encryption failed");
  std::string out(outLength, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) <= 0)
    throw ECipherError("RSA encryption failed");
  out.resize(outLength);
  return Base64Encode(out);
}

bool LoadCryptSiteKey(TKsCryptSite& site, const std::string& fileName, TKsRSAPublicKey* rsa) {
  // Done before the file is read, so that no failure below leaves the key of an earlier site
  // loaded.
  if (rsa) rsa->Clear();
  std::string bytes;
  if (!ReadFileBytes(fileName, bytes)) throw ECipherError("Encryption key kile corrupt");
  pugi::xml_document document;
  pugi::xml_parse_result parsed;
  try {
    parsed = LoadXMLInput(document, bytes, pugi::parse_default, pugi::encoding_auto, fileName);
  } catch (const EInputFileError&) {
    throw ECipherError("Encryption key kile corrupt");
  }
  if (!parsed) throw ECipherError("Encryption key kile corrupt");
  // Searches the whole tree, so the element may stand at any depth. The name must match exactly,
  // and a prefixed name does not.
  pugi::xml_node keyElement = document.find_node([](pugi::xml_node node) {
    return node.type() == pugi::node_element && std::string_view(node.name()) == "EncryptionKey";
  });
  if (!keyElement) throw ECipherError("Encryption key element missing");

  // The first child element is taken as the site whatever its name; nodes of other types before it
  // are skipped.
  pugi::xml_node siteElement =
      keyElement.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
  // pugixml gives empty strings for a missing node or attribute, so without a site element the
  // three texts are emptied before false is returned.
  site.Name = siteElement.attribute("Name").value();
  site.GUID = siteElement.attribute("GUID").value();
  site.Email = siteElement.attribute("Email").value();
  if (!siteElement) return false;

  pugi::xml_node keyNode = siteElement.next_sibling();
  while (keyNode && keyNode.type() != pugi::node_element)
    keyNode = keyNode.next_sibling();
  if (!keyNode) return false;
  // Only the first child node is looked at; if it is not text or CDATA, such as a nested element,
  // the key counts as empty.
  pugi::xml_node text = keyNode.first_child();
  const std::string keyText = (text && (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata))
                                  ? WithoutWhiteSpace(text.value())
                                  : std::string();
  if (keyText.empty()) throw ECipherError("Encryption key element missing");
  // Without rsa the key text needs to be present but is not decoded or checked.
  if (rsa) {
    std::string der;
    try {
      der = Base64Decode(keyText);
    } catch (const ECipherError&) {
      throw ECipherError("Encryption key kile corrupt");
    }
    if (der.size() > 4097) throw ECipherError("Encryption key kile corrupt");
    rsa->LoadPublicKey(der);
  }
  return true;
}

// Replaces every dot in the name, not only the one before the extension: my.data.csv becomes
// my_data_csv.enc in the same folder.
std::string TDMEncrypt::EncryptedFileName(const std::string& fileName) {
  const fs::path path(fileName);
  std::string name = path.filename().string();
  for (char& c : name)
    if (c == '.') c = '_';
  return (path.parent_path() / (name + ".enc")).string();
}

// Earlier dots do not come back: my_data_csv.enc gives my_data.csv. A name without "_" merely
// loses its ".enc", so README.enc gives README.
std::string TDMEncrypt::DecryptedFileName(const std::string& encryptedName) {
  std::string name = fs::path(encryptedName).filename().string();
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".enc") == 0) name.resize(name.size() - 4);
  const auto underscore = name.rfind('_');
  if (underscore != std::string::npos) name[underscore] = '.';
  return name;
}

void TDMEncrypt::NewSessionKey() {
  FSessionKey = RandomBytes(KeySize);
}

void TDMEncrypt::SetSessionKey(std::string_view key) {
  if (key.size() != KeySize) throw ECipherError("The session key must be 16 bytes");
  FSessionKey.assign(key);
}

// What gets encrypted is the base64 text of the key, not its 16 raw bytes, so the recipient has to
// decode base64 again after the RSA step. Needs a session key and a loaded public key.
std::string TDMEncrypt::WrapSessionKey() {
  return FRSA.EncryptString(Base64Encode(FSessionKey));
}

std::string TDMEncrypt::EncryptFile(const std::string& fileName) {
  std::error_code ec;
  if (!fs::is_regular_file(fileName, ec))
    throw Exception("Error encrypting file. File: " + fileName + " missing");
  // Checked before the target is removed, so a call without a usable key leaves an existing
  // encrypted file alone.
  if (FSessionKey.size() != KeySize) throw ECipherError("No session key");
  const std::string target = EncryptedFileName(fileName);
  RemoveQuietly(target);

  TFilePtr in(std::fopen(fileName.c_str(), "rb"));
  if (!in) throw Exception("Error encrypting file. File: " + fileName + " missing");
  TFilePtr out(std::fopen(target.c_str(), "wb"));
  if (!out) RaiseWriteError(target);
  try {
    // ECB takes no initialisation vector, hence the last null. The library's padding is switched
    // off because this method writes a closing block of its own.
    std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_des_ede_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(FSessionKey.data()), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
      throw ECipherError("Triple-DES initialisation failed");

    // The buffer is a multiple of the block size, so a full one leaves nothing pending. The output
    // has room for one block more.
    std::vector<unsigned char> buffer(1 << 20);
    std::vector<unsigned char> encrypted(buffer.size() + BlockSize);
    std::size_t pending = 0; // bytes at the buffer's start not yet encrypted
    // Encrypts whole blocks and moves the 0 to 7 bytes left over to the front, where the next read
    // adds to them. A short read is therefore harmless. For a 20-byte file, 16 bytes are encrypted
    // here and 4 stay pending.
    for (;;) {
      const std::size_t got = std::fread(buffer.data() + pending, 1, buffer.size() - pending, in.get());
      if (got == 0 && std::ferror(in.get())) throw Exception("Error reading file: " + fileName);
      pending += got;
      const bool atEnd = got == 0 || std::feof(in.get());
      std::size_t whole = pending / BlockSize * BlockSize;
      if (whole > 0) {
        int outLength = 0;
        if (EVP_EncryptUpdate(ctx.get(), encrypted.data(), &outLength, buffer.data(),
                              static_cast<int>(whole)) != 1)
          throw ECipherError("Triple-DES encryption failed");
        WriteAll(out.get(), encrypted.data(), static_cast<std::size_t>(outLength), target);
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(whole),
                  buffer.begin() + static_cast<std::ptrdiff_t>(pending), buffer.begin());
        pending -= whole;
      }
      if (atEnd) break;
    }
    // The closing block: the remaining bytes, random filler, and their count.
    unsigned char last[BlockSize];
    // Pending is 0 to 7 here, so 7 to 0 filler bytes complete the block. The 20-byte file ends in
    // 4 data bytes, 3 filler bytes and the count 4, making 24 bytes. A 16-byte file also gets a
    // closing block, with count 0, so the last byte can be read the same way for every length.
    const std::string filler = RandomBytes(BlockSize - 1 - pending);
    std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pending), last);
    std::copy(filler.begin(), filler.end(), last + pending);
    last[BlockSize - 1] = static_cast<unsigned char>(pending);
    int outLength = 0;
    if (EVP_EncryptUpdate(ctx.get(), encrypted.data(), &outLength, last, BlockSize) != 1)
      throw ECipherError("Triple-DES encryption failed");
    OPENSSL_cleanse(last, sizeof last);
    WriteAll(out.get(), encrypted.data(), static_cast<std::size_t>(outLength), target);
    if (std::fflush(out.get()) != 0) RaiseWriteError(target);
    // Released before closing, so a failed close is not followed by a second one from the deleter.
    if (std::fclose(out.release()) != 0) RaiseWriteError(target);
  } catch (...) {
    // Closed before the delete, since some systems refuse to remove an open file.
    out.reset();
    RemoveQuietly(target);
    throw;
  }
  return target;
}

void TDMEncrypt::WriteEnvelope(const std::string& path) {
  TFilePtr out(std::fopen(path.c_str(), "wb"));
  if (!out) RaiseWriteError(path);
  std::string head = "<?xml version=\"1.0\"?>\r\n<EncryptedFiles xmlns=\"";
  head += EncryptionNamespace;
  head += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"";
  head += EncryptionNamespace;
  // The count is taken before the loop below empties the list.
  head += " KsEncryption1_0.xsd\">\r\n<Key Name=\"" + XMLEscaped(FSite.Name) + "\" GUID=\"" +
          XMLEscaped(FSite.GUID) + "\">" + XMLEscaped(FWrappedKey) + "</Key>\r\n<Files Count=\"" +
          IntToStr(int64_t(FEncryptedFiles.size())) + "\">\r\n";
  WriteText(out.get(), head, path);

  std::vector<unsigned char> raw(LineBytes * ChunkLines);
  // EVP_EncodeBlock adds a terminating zero byte after the characters, hence the extra one.
  std::vector<unsigned char> encoded(LineChars * ChunkLines + 1);
  std::string lines;
  lines.reserve((LineChars + 2) * ChunkLines);
  // A file leaves the list only after it has been copied and deleted. If writing fails midway, the
  // list still names the rest for RemoveEncryptedFiles.
  for (auto it = FEncryptedFiles.begin(); it != FEncryptedFiles.end();) {
    const std::string encryptedPath = *it;
    // The base64 alphabet has no brackets, so the content cannot end the CDATA section early.
    WriteText(out.get(), "<File Filename=\"" + XMLEscaped(DecryptedFileName(encryptedPath)) + "\"><![CDATA[",
              path);
    TFilePtr in(std::fopen(encryptedPath.c_str(), "rb"));
    if (!in) throw Exception("Error reading file: " + encryptedPath);
    bool firstLine = true;
    for (;;) {
      const std::size_t got = std::fread(raw.data(), 1, raw.size(), in.get());
      if (got == 0) {
        if (std::ferror(in.get())) throw Exception("Error reading file: " + encryptedPath);
        break;
      }
      const int chars = EVP_EncodeBlock(encoded.data(), raw.data(), static_cast<int>(got));
      lines.clear();
      for (int pos = 0; pos < chars; pos += static_cast<int>(LineChars)) {
        // The break goes before a line, not after it, and firstLine carries over between chunks,
        // so no break is doubled or left at the end. A file of 64 bytes encodes to 88 characters,
        // written as lines of 76 and 12.
        if (!firstLine) lines += "\r\n";
        firstLine = false;
        lines.append(reinterpret_cast<const char*>(encoded.data()) + pos,
                     std::min<std::size_t>(LineChars, static_cast<std::size_t>(chars - pos)));
      }
      WriteText(out.get(), lines, path);
    }
    in.reset();
    WriteText(out.get(), "]]></File>\r\n", path);
    RemoveQuietly(encryptedPath);
    it = FEncryptedFiles.erase(it);
  }
  WriteText(out.get(), "</Files>\r\n</EncryptedFiles>\r\n", path);
  if (std::fflush(out.get()) != 0) RaiseWriteError(path);
  if (std::fclose(out.release()) != 0) RaiseWriteError(path);
}

void TDMEncrypt::RemoveEncryptedFiles() {
  for (const auto& file : FEncryptedFiles)
    RemoveQuietly(file);
  FEncryptedFiles.clear();
}

void TDMEncrypt::EncryptFiles(const std::vector<std::string>& files, const std::string& keyFile,
                              TKsCryptSite& site, std::string& envelopePath) {
  // Emptied first and set only at the very end, so after an error the caller holds no path.
  envelopePath.clear();
  std::error_code ec;
  if (!fs::is_regular_file(keyFile, ec))
    throw Exception("Encryption public key file: " + keyFile + " missing");
  if (files.empty()) throw Exception("No files to encrypt");
  // The caller's site may already be filled in when this raises.
  if (!LoadCryptSiteKey(site, keyFile, &FRSA) || !FRSA.Loaded())
    throw ECipherError("Encryption key element missing");
  FSite = site;

  RemoveEncryptedFiles();
  std::string envelope;
  try {
    NewSessionKey();
    FWrappedKey = WrapSessionKey();
    // A file is listed once it is complete; EncryptFile removes its own unfinished output.
    for (const auto& file : files)
      FEncryptedFiles.push_back(EncryptFile(file));
    // For out/Report.xls the envelope is out/Report.enc, while the encrypted file is
    // out/Report_xls.enc.
    envelope = fs::path(files.front()).replace_extension(".enc").string();
    // Written beside and renamed into place: the envelope's name may be that
    // of an encrypted file still to be read (a source "a_csv" has no extension).
    WriteEnvelope(envelope + ".part");
    fs::rename(envelope + ".part", envelope);
  } catch (...) {
    RemoveEncryptedFiles();
    // The name is still empty when the failure came before the envelope was begun.
    if (!envelope.empty()) RemoveQuietly(envelope + ".part");
    OPENSSL_cleanse(FSessionKey.data(), FSessionKey.size());
    throw;
  }
  // The key is wiped from memory on success as well as in the handler above.
  OPENSSL_cleanse(FSessionKey.data(), FSessionKey.size());
  envelopePath = envelope;
}
