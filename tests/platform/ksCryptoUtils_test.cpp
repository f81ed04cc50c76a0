/*
 * Tests the helpers under the ciphers: Base64 in both directions and its refusals, a SHA-256
 * digest, and the writing of a file that only its owner may read.
 */
#include "platform/crypto/ksCryptoUtils.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

// The last case needs its explicit length because it starts with a zero byte; its text also uses
// both '+' and '/'.
TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xFF\xFE\x3E\x3F", 5), "AP/+Pj8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(text, Base64Encode(bytes));
    EXPECT_EQ(bytes, Base64Decode(text)) << text;
  }
}

TEST(Base64, RefusesTextThatIsNotStrictBase64) {
  // "Zh==" would give "f" like "Zg==", but with unused bits that are not zero; refusing it leaves
  // one accepted text for each byte string.
  const char* cases[] = {"Zg=", "Zm9", "Zm9v\n", "Zm 9", "Z===", "Zm9v!A==", "=Zm9", "Zh==", "Zm9=Zm9v"};
  for (const char* text : cases)
    EXPECT_THROW(Base64Decode(text), ECipherError) << text;
}

TEST(Sha256, KnownDigest) {
  std::string hex;
  char buffer[3];
  // With a signed char the first byte, 0xba, would be widened to ffffffba and cut to "ff" by the
  // buffer.
  for (unsigned char c : Sha256("abc")) {
    snprintf(buffer, sizeof buffer, "%02x", c);
    hex += buffer;
  }
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex);
}

TEST(WriteSecretFile, OwnerOnlyAndReplacesTheOldFile) {
  TTempDir dir;
  const std::string file = dir.File("secret.cfg");
  WriteFileBytes(file, "old contents");
  ::chmod(file.c_str(), 0644);
  // The old file is readable by everyone, so the result must not inherit its mode.
  WriteSecretFile(file, "new");
  EXPECT_EQ("new", ReadFileBytes(file));
  struct stat info;
  ASSERT_EQ(0, ::stat(file.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
  // Only the file itself: the temporary file was renamed, not left behind.
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    ++count;
  EXPECT_EQ(1, count);
  EXPECT_THROW(WriteSecretFile(dir.File("missing/secret.cfg"), "x"), Exception);
}
