// Output encryption: the file format byte by byte, the name rules, and whole
// envelopes opened by an independent reader (tests/platform/EnvelopeTool.py,
// python3-cryptography) holding the site's private key.

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/crypto/uDMEncrypt.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The command goes through the shell, so callers quote arguments that hold spaces or special
// characters. Error output is merged into the returned text, which lets a failing assertion show
// the script's own complaint. status receives the result of pclose, 0 when the script ended
// normally with exit code 0.
std::string RunTool(const std::string& arguments, int& status) {
  const std::string command = "/usr/bin/python3 '" +
                              (SourceRoot() / "tests/platform/EnvelopeTool.py").string() + "' " + arguments +
                              " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
    output.append(buffer, got);
  // release() hands the pipe over so that it is closed once, here, where the exit status can be
  // read. The deleter covers only an early exit by exception.
  status = pclose(pipe.release());
  return output;
}

// Single quotes keep the shell from interpreting spaces, '&' and the like. The path itself must
// not contain a single quote.
std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

// Two-key triple DES in ECB mode, without padding, through OpenSSL directly.
std::string DecryptBlocks(const std::string& key, const std::string& data) {
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_des_ede_ecb(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), nullptr),
            1);
  // With padding on, OpenSSL would hold back the last block until a final call, and the closing
  // block with its count would be missing from the result.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(data.size() + 8, '\0');
  int length = 0;
  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Sixteen bytes, 0 to 15, make the two 8-byte DES keys. The first byte is zero, so the key is
// appended byte by byte instead of being taken from a C string.
std::string TestKey() {
  std::string key;
  for (int i = 0; i < 16; ++i)
    key += static_cast<char>(i);
  return key;
}

// Repeatable bytes starting 7, 138, 18. The sequence repeats only after 251 bytes, which is no
// multiple of the 8-byte cipher block, so neighbouring blocks differ and a lost or swapped one
// shows up.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

TEST(DMEncrypt, FileSizesGiveWholeBlocksEndingWithTheCount) {
  struct TCase {
    std::size_t Size;
    std::size_t Encrypted;
  };
  // The encrypted size is (Size / 8 + 1) * 8. A source that already fills its blocks still gets a
  // closing block: 8 bytes become 16, and 0 bytes become 8.
  for (const TCase& c : {TCase{0, 8}, TCase{7, 8}, TCase{8, 16}, TCase{16, 24}}) {
    SCOPED_TRACE(c.Size);
    TTempDir dir;
    const std::string source = Pattern(c.Size);
    WriteFileBytes(dir.File("Report.csv"), source);
    TDMEncrypt encrypt;
    // Fixing the session key is what allows the test to decrypt the file itself.
    encrypt.SetSessionKey(TestKey());
    const std::string target = encrypt.EncryptFile(dir.File("Report.csv"));
    EXPECT_EQ(target, dir.File("Report_csv.enc"));
    const std::string encrypted = ReadFileBytes(target);
    ASSERT_EQ(encrypted.size(), c.Encrypted);
    const std::string plain = DecryptBlocks(TestKey(), encrypted);
    // The last plain byte tells how many bytes of the closing block are data: 7 for a 7-byte file,
    // 0 for 8 or 16 bytes. A reader needs it to cut off the filler.
    EXPECT_EQ(static_cast<std::size_t>(plain.back()), c.Size % 8);
    EXPECT_EQ(plain.substr(0, c.Size), source);
  }
}

TEST(DMEncrypt, KnownAnswerAndRandomFiller) {
  TTempDir dir;
  WriteFileBytes(dir.File("row.txt"), "Output row 1234\n");
  TDMEncrypt encrypt;
  encrypt.SetSessionKey(TestKey());
  const std::string first = ReadFileBytes(encrypt.EncryptFile(dir.File("row.txt")));
  const std::string second = ReadFileBytes(encrypt.EncryptFile(dir.File("row.txt")));
  // The text is exactly 16 bytes, so two blocks hold only content and the third holds only filler
  // and the count. That is why the first 16 bytes can be compared with a fixed answer.
  ASSERT_EQ(first.size(), 24u);
  const unsigned char expected[16] = {0x6f, 0xe0, 0x30, 0x1b, 0xd4, 0xe8, 0xe2, 0xb7,
                                      0xba, 0xf0, 0xf4, 0x9b, 0x6f, 0x04, 0xe1, 0xd0};
  EXPECT_EQ(first.substr(0, 16), std::string(reinterpret_cast<const char*>(expected), 16));
  EXPECT_EQ(second.substr(0, 16), first.substr(0, 16));
  // The closing block's filler is random: the same file gives another last block.
  EXPECT_NE(second.substr(16), first.substr(16));
}

TEST(DMEncrypt, NameRules) {
  struct TCase {
    const char* Source;
    const char* Encrypted;
    const char* Listed;
  };
  // Encrypting turns the dots of the file name into underscores and leaves those of the folders
  // alone. The way back drops the folder and restores only the last underscore as a dot, so
  // my_data.old.csv is listed as my_data_old.csv: the original name is not fully recoverable.
  for (const TCase& c : {TCase{"/out/Report.xls", "/out/Report_xls.enc", "Report.xls"},
                         TCase{"/out/my_data.old.csv", "/out/my_data_old_csv.enc", "my_data_old.csv"},
                         TCase{"/out.d/v1.2/a.csv", "/out.d/v1.2/a_csv.enc", "a.csv"}}) {
    EXPECT_EQ(TDMEncrypt::EncryptedFileName(c.Source), c.Encrypted);
    EXPECT_EQ(TDMEncrypt::DecryptedFileName(c.Encrypted), c.Listed);
  }
}

// Gives each test a newly generated key pair: site.ksk is passed to the encrypting side and
// site.pem to the reader. The '&' in the site name checks that it survives being stored in the key
// file and the envelope. Keys and Out are separate folders, so counting the entries of Out sees
// only sources and results.
class DMEncryptEnvelope : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Keys.Path());
    int status = 0;
    const std::string output = RunTool("keygen " + Quoted(Keys.Path().string()) +
                                           " 'North & South Lab' '{0A1B2C3D-0000-4000-8000-00000000ABCD}' "
                                           "'lab@example.org'",
                                       status);
    ASSERT_EQ(status, 0) << output;
  }
  TTempDir Keys;
  TTempDir Out;
};

TEST_F(DMEncryptEnvelope, IndependentReaderOpensEveryFileInOrder) {
  fs::create_directories(Out.Path() / "src.v2");
  const std::string a = (Out.Path() / "src.v2" / "a.csv").string();
  const std::string b = (Out.Path() / "src.v2" / "b.csv").string();
  const std::string c = (Out.Path() / "src.v2" / "my_data.old.csv").string();
  // The three sources cover many blocks, less than one block and no data at all.
  WriteFileBytes(a, Pattern(300000));
  WriteFileBytes(b, "7 bytes");
  WriteFileBytes(c, "");
  TDMEncrypt encrypt;
  TKsCryptSite site;
  std::string envelope;
  encrypt.EncryptFiles({a, b, c}, Keys.File("site.ksk"), site, envelope);
  // The envelope is named after the first source and placed in its folder, whose own dot must not
  // be mistaken for the start of an extension.
  EXPECT_EQ(envelope, (Out.Path() / "src.v2" / "a.enc").string());
  EXPECT_EQ(site.Name, "North & South Lab");
  EXPECT_EQ(site.Email, "lab@example.org");
  // Only the sources and the envelope remain.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Out.Path() / "src.v2"))
    ++entries;
  // Three sources and one envelope: the separate .enc file made for each source must be gone.
  EXPECT_EQ(entries, 4);

  TTempDir opened;
  int status = 0;
  const std::string output = RunTool("open " + Quoted(envelope) + " " + Quoted(Keys.File("site.pem")) + " " +
                                         Quoted(opened.Path().string()),
                                     status);
  ASSERT_EQ(status, 0) << output;
  // The reader prints names in the order it finds them, so this one comparison covers the count,
  // the site's identity, the order and the restored names.
  EXPECT_EQ(output, "Count=3\nKey=North & South "
                    "Lab|{0A1B2C3D-0000-4000-8000-00000000ABCD}\na.csv\nb.csv\nmy_data_old.csv\n");
  EXPECT_EQ(ReadFileBytes(opened.File("a.csv")), Pattern(300000));
  EXPECT_EQ(ReadFileBytes(opened.File("b.csv")), "7 bytes");
  EXPECT_EQ(ReadFileBytes(opened.File("my_data_old.csv")), "");
}

TEST_F(DMEncryptEnvelope, KeyFileWithoutKeyIsRefusedAndLeavesNothing) {
  WriteFileBytes(Keys.File("nokey.ksk"),
                 "<?xml version=\"1.0\"?><K><EncryptionKey><Site Name=\"Lab\" GUID=\"{G}\" "
                 "Email=\"x@example.org\"/></EncryptionKey></K>");
  TKsCryptSite site;
  TKsRSAPublicKey rsa;
  // A missing key gives false rather than an exception, and the site's details are still filled
  // in. The caller has to test the result before using rsa.
  EXPECT_FALSE(LoadCryptSiteKey(site, Keys.File("nokey.ksk"), &rsa));
  EXPECT_EQ(site.Name, "Lab");
  EXPECT_EQ(site.GUID, "{G}");
  EXPECT_FALSE(rsa.Loaded());

  WriteFileBytes(Out.File("a.csv"), "data");
  struct TCase {
    std::string KeyFile;
    std::string Message;
  };
  for (const TCase& c : {TCase{Keys.File("nokey.ksk"), "Encryption key element missing"},
                         TCase{Keys.File("absent.ksk"),
                               "Encryption public key file: " + Keys.File("absent.ksk") + " missing"}}) {
    TDMEncrypt encrypt;
    // Starts non-empty to show that a failed run clears the envelope name instead of leaving an
    // old one to be picked up.
    std::string envelope = "x";
    try {
      encrypt.EncryptFiles({Out.File("a.csv")}, c.KeyFile, site, envelope);
      // ADD_FAILURE records the failure without throwing, so the catch below sees only exceptions
      // from EncryptFiles.
      ADD_FAILURE() << "no error for " << c.KeyFile;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    EXPECT_EQ(envelope, "");
    EXPECT_EQ(Out.EntryCount(), 1);
  }
  WriteFileBytes(Keys.File("broken.ksk"), "<EncryptionKey><Site/>");
  // The inner catch checks the text and rethrows, so that EXPECT_THROW can still check the type.
  EXPECT_THROW(
      {
        try {
          LoadCryptSiteKey(site, Keys.File("broken.ksk"), &rsa);
        } catch (const ECipherError& e) {
          EXPECT_STREQ(e.what(), "Encryption key kile corrupt");
          throw;
        }
      },
      ECipherError);
}

TEST_F(DMEncryptEnvelope, MissingSourceRemovesTheFilesAlreadyEncrypted) {
  WriteFileBytes(Out.File("a.csv"), "first");
  TDMEncrypt encrypt;
  TKsCryptSite site;
  std::string envelope;
  try {
    // The first source exists and the second does not, so the failure comes with a valid file
    // ahead of it in the list. Neither its a_csv.enc nor a partial a.enc may remain.
    encrypt.EncryptFiles({Out.File("a.csv"), Out.File("gone.csv")}, Keys.File("site.ksk"), site, envelope);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Error encrypting file. File: " + Out.File("gone.csv") + " missing");
  }
  EXPECT_FALSE(fs::exists(Out.File("a_csv.enc")));
  EXPECT_FALSE(fs::exists(Out.File("a.enc")));
  EXPECT_EQ(Out.EntryCount(), 1);
}

} // namespace
