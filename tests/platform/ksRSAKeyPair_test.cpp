#include "platform/crypto/ksRSAKeyPair.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

unsigned FileMode(const std::string& file) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777u;
}

} // namespace

TEST(RSAKeyPair, FirstStartCreatesOwnerOnlyKeysAndSecondStartDecrypts) {
  TTempDir dir;
  const std::string publicFile = dir.File("001.cfg");
  const std::string privateFile = dir.File("002.cfg");
  // Texts around the size of one block: 190 bytes fill one OAEP block exactly.
  const std::string texts[] = {
      "",
      "Driver={PostgreSQL Unicode};Server=127.0.0.1;Uid=postgres;Pwd=s3cret;",
      "Ren\xC3\xA9 \xE2\x82\xAC",
      std::string(190, 'a'),
      std::string(191, 'b'),
      std::string(1000, 'c') + "end",
  };
  std::vector<std::string> cipherTexts;
  {
    TRSAKeyPair first;
    first.LoadOrCreateKeys(dir.Path().string());
    ASSERT_TRUE(first.Loaded());
    EXPECT_EQ(0600u, FileMode(publicFile));
    EXPECT_EQ(0600u, FileMode(privateFile));
    for (const std::string& text : texts)
      cipherTexts.push_back(first.EncryptString(text));
  }
  const std::string publicBytes = ReadFileBytes(publicFile);
  const std::string privateBytes = ReadFileBytes(privateFile);
  EXPECT_NE(std::string::npos, publicBytes.find("PUBLIC KEY"));
  EXPECT_NE(std::string::npos, privateBytes.find("PRIVATE KEY"));

  TRSAKeyPair second;
  second.LoadOrCreateKeys(dir.Path().string());
  ASSERT_TRUE(second.Loaded());
  EXPECT_EQ(publicBytes, ReadFileBytes(publicFile));
  EXPECT_EQ(privateBytes, ReadFileBytes(privateFile));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(texts[i], second.DecryptString(cipherTexts[i])) << i;
    EXPECT_EQ(std::string::npos, cipherTexts[i].find_first_not_of(
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
  }
  // One block per started 190 bytes, base64 of 256-byte blocks.
  EXPECT_EQ(344u, cipherTexts[3].size());
  EXPECT_EQ(684u, cipherTexts[4].size());
}

TEST(RSAKeyPair, ForeignOrDamagedCipherTextFailsCleanly) {
  TRSAKeyPair keys, other;
  keys.GenerateKeyPair();
  other.GenerateKeyPair();
  const std::string good = keys.EncryptString(std::string(300, 'x'));
  std::string flipped = Base64Decode(good);
  flipped[100] ^= 0x01;
  const std::string halfBlock = Base64Encode(Base64Decode(good).substr(0, 128));
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not base64", "connection string in the clear"},
      {"random block", Base64Encode(std::string(256, '\x5A'))},
      {"one bit changed", Base64Encode(flipped)},
      {"half a block", halfBlock},
      {"other key pair", other.EncryptString("hello")},
  };
  for (const auto& [name, cipherText] : cases)
    EXPECT_THROW(keys.DecryptString(cipherText), ECipherError) << name;
  EXPECT_EQ(std::string(300, 'x'), keys.DecryptString(good));
}

TEST(RSAKeyPair, KeysThatDoNotLoadAreReplaced) {
  TRSAKeyPair a, b;
  a.GenerateKeyPair();
  b.GenerateKeyPair();
  struct Case {
    const char* name;
    std::function<void(const TTempDir&)> prepare;
  };
  const Case cases[] = {
      {"no files", [](const TTempDir&) {}},
      {"private key missing",
       [&](const TTempDir& dir) {
         a.StoreKeys(dir.Path().string());
         std::filesystem::remove(dir.File("002.cfg"));
       }},
      {"private key damaged",
       [&](const TTempDir& dir) {
         a.StoreKeys(dir.Path().string());
         WriteFileBytes(dir.File("002.cfg"), "-----BEGIN PRIVATE KEY-----\nAAAA\n");
       }},
      {"keys of two pairs",
       [&](const TTempDir& dir) {
         a.StoreKeys(dir.Path().string());
         TTempDir other;
         b.StoreKeys(other.Path().string());
         std::filesystem::copy_file(other.File("002.cfg"), dir.File("002.cfg"),
                                    std::filesystem::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    TTempDir dir;
    c.prepare(dir);
    TRSAKeyPair keys;
    EXPECT_FALSE(keys.LoadKeys(dir.Path().string())) << c.name;
    EXPECT_FALSE(keys.Loaded()) << c.name;
    keys.LoadOrCreateKeys(dir.Path().string());
    ASSERT_TRUE(keys.Loaded()) << c.name;
    TRSAKeyPair reloaded;
    ASSERT_TRUE(reloaded.LoadKeys(dir.Path().string())) << c.name;
    EXPECT_EQ("text", reloaded.DecryptString(keys.EncryptString("text"))) << c.name;
  }
}

TEST(RSAKeyPair, NotLoadedOrNotStorable) {
  TRSAKeyPair keys;
  EXPECT_THROW(keys.EncryptString("x"), ECipherError);
  EXPECT_THROW(keys.DecryptString("AAAA"), ECipherError);

  TTempDir dir;
  // A pair that cannot be kept would encrypt texts no later start could read.
  EXPECT_THROW(keys.LoadOrCreateKeys(dir.File("no such folder")), Exception);
  EXPECT_FALSE(keys.Loaded());
  EXPECT_THROW(keys.EncryptString("x"), ECipherError);
}
