// Downloads over https from servers of the test's own on 127.0.0.1, each with
// a throw-away self-signed certificate made for the run: the peer must be
// trusted and must carry the address's name.

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/net/ksDownload.h"
#include "tests/support/TestSupport.h"

namespace {

struct TFreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TFreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct TCloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};

void AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(nullptr, extension) << value;
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// An owner-only PEM file written through the callback.
template <class TWrite> void WritePEM(const std::string& path, TWrite write) {
  std::unique_ptr<FILE, TCloseFile> file(std::fopen(path.c_str(), "wb"));
  ASSERT_NE(nullptr, file) << path;
  ASSERT_EQ(0, chmod(path.c_str(), 0600));
  ASSERT_EQ(1, write(file.get())) << path;
}

// A self-signed certificate for the subject alternative names (as
// "IP:127.0.0.1" or "DNS:host"), valid from now for a day, and its key: the
// files name.crt and name.key in folder.
void MakeCertificate(const TTempDir& folder, const std::string& name, const std::string& altNames) {
  std::unique_ptr<EVP_PKEY, TFreeKey> key(EVP_EC_gen("P-256"));
  ASSERT_NE(nullptr, key);
  std::unique_ptr<X509, TFreeCertificate> certificate(X509_new());
  X509* cert = certificate.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, subject);
  X509_set_pubkey(cert, key.get());
  AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExtension(cert, NID_ext_key_usage, "serverAuth");
  AddExtension(cert, NID_subject_alt_name, altNames.c_str());
  ASSERT_LT(0, X509_sign(cert, key.get(), EVP_sha256()));
  WritePEM(folder.File(name + ".crt"), [&](FILE* file) { return PEM_write_X509(file, cert); });
  WritePEM(folder.File(name + ".key"), [&](FILE* file) {
    return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// An https server on 127.0.0.1 and a port of the system's choosing, serving
// one file with the certificate and key of those files.
class TTLSServer {
public:
  TTLSServer(const std::string& certificatePath, const std::string& keyPath)
      : FServer(certificatePath.c_str(), keyPath.c_str()) {
    FServer.Get("/index.kqr", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("index body", "application/octet-stream");
    });
    Port = FServer.bind_to_any_port("127.0.0.1");
    if (Port > 0) FThread = std::thread([this] { FServer.listen_after_bind(); });
  }
  ~TTLSServer() {
    FServer.stop();
    if (FThread.joinable()) FThread.join();
  }
  bool IsValid() const { return FServer.is_valid() && Port > 0; }
  std::string URL(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(Port) + "/index.kqr";
  }
  int Port = 0;

private:
  httplib::SSLServer FServer;
  std::thread FThread;
};

class DownloadTLSTest : public ::testing::Test {
protected:
  void SetUp() override {
    // TTempDir is made by mkdtemp: owner-only.
    ASSERT_EQ(0700u, static_cast<unsigned>(std::filesystem::status(Keys.Path()).permissions() &
                                           std::filesystem::perms::all));
    ASSERT_NO_FATAL_FAILURE(MakeCertificate(Keys, "loopback", "IP:127.0.0.1"));
    ASSERT_NO_FATAL_FAILURE(MakeCertificate(Keys, "elsewhere", "DNS:files.example.org"));
  }
  // The failure of a download to the target, or "" when it succeeded.
  std::string Failure(const std::string& url, const std::string& caBundle) {
    TDownloadSettings settings;
    settings.CABundle = caBundle;
    settings.ConnectTimeout = 10;
    try {
      DownloadFile(url, Target(), settings);
    } catch (const EDownloadError& e) {
      return e.what();
    }
    return "";
  }
  std::string Target() const { return Into.File("index.kqr"); }

  TTempDir Keys;
  TTempDir Into;
};

TEST_F(DownloadTLSTest, ThePeerMustBeTrustedAndCarryTheAddressName) {
  TTLSServer loopback(Keys.File("loopback.crt"), Keys.File("loopback.key"));
  TTLSServer elsewhere(Keys.File("elsewhere.crt"), Keys.File("elsewhere.key"));
  ASSERT_TRUE(loopback.IsValid());
  ASSERT_TRUE(elsewhere.IsValid());

  const struct {
    const char* Name;
    std::string URL;
    std::string CABundle;
    const char* Reason; // empty: the download succeeds
  } cases[] = {
      {"not trusted", loopback.URL("127.0.0.1"), "", "SSL certificate problem: self-signed certificate"},
      {"another certificate trusted", loopback.URL("127.0.0.1"), Keys.File("elsewhere.crt"),
       "SSL certificate problem: self-signed certificate"},
      {"trusted, made for another name", elsewhere.URL("127.0.0.1"), Keys.File("elsewhere.crt"),
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"trusted through the CA bundle", loopback.URL("127.0.0.1"), Keys.File("loopback.crt"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Target());
    const std::string failure = Failure(c.URL, c.CABundle);
    if (c.Reason[0] == 0) {
      EXPECT_EQ("", failure);
      EXPECT_EQ("index body", ReadFileBytes(Target()));
      EXPECT_EQ(1, Into.EntryCount());
    } else {
      EXPECT_EQ("Download of " + c.URL + " failed: " + c.Reason, failure);
      EXPECT_EQ(0, Into.EntryCount());
    }
  }

  // A failed download over a file already there leaves that file alone.
  WriteFileBytes(Target(), "older");
  EXPECT_NE("", Failure(loopback.URL("127.0.0.1"), ""));
  EXPECT_EQ("older", ReadFileBytes(Target()));
  EXPECT_EQ(1, Into.EntryCount());
}

} // namespace
