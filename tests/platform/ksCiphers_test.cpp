#include "platform/crypto/ksCiphers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A passphrase of the installation setting's form: 68 characters.
const std::string Passphrase = "Quorin test passphrase: 68 characters of letters, digits & marks 012";

} // namespace

// The expected texts were computed with the openssl command-line tool from the
// same passphrase and seed; installations exchange encrypted identifiers, so
// these values may never change.
TEST(IdentifierCipher, KnownCipherTextsForAnAuthority) {
  TTripleDESCipher seedCipher(Passphrase);
  EXPECT_EQ("6E2fbLq/fepxIjYlMockHXB1WpEo/mDQ", seedCipher.EncryptString("NHS Data Authority"));

  TRijndaelCipher identifiers;
  SetIdentifierKey(seedCipher, identifiers, "NHS Data Authority");
  const std::pair<std::string, std::string> cases[] = {
      {"12345", "PSKvHZCGerU/Gkb2uzMTdg=="},
      {"0", "EdFtkv21su244PSWKkxRzw=="},
      {"987654321012345", "wWMFa3yLFR7Vbp/i6KINlg=="},
      {"1234567890123456", "akc6f4kMYeLYxzjVSy0wj9IraUc+wD8R5BJ2yx9733M="},
  };
  for (const auto& [text, cipherText] : cases) {
    EXPECT_EQ(cipherText, identifiers.EncryptString(text));
    // Equal inputs give equal outputs: look-ups by cipher text rely on it.
    EXPECT_EQ(cipherText, identifiers.EncryptString(text));
    EXPECT_EQ(text, identifiers.DecryptString(cipherText));
  }
}

TEST(IdentifierCipher, KeyDependsOnSeedAndPassphrase) {
  TTripleDESCipher seedCipher(Passphrase);
  TTripleDESCipher otherInstallation(Passphrase + "!");
  TRijndaelCipher a, b, c;
  SetIdentifierKey(seedCipher, a, "Authority A");
  SetIdentifierKey(seedCipher, b, "Authority B");
  SetIdentifierKey(otherInstallation, c, "Authority A");
  const std::string cipherText = a.EncryptString("42");
  EXPECT_NE(cipherText, b.EncryptString("42"));
  EXPECT_NE(cipherText, c.EncryptString("42"));
  // Re-keying with the first seed restores the first key (the last key set is in force).
  SetIdentifierKey(seedCipher, b, "Authority A");
  EXPECT_EQ(cipherText, b.EncryptString("42"));
}

TEST(IdentifierCipher, RefusesWhatItCannotDecrypt) {
  TRijndaelCipher identifiers;
  EXPECT_THROW(identifiers.EncryptString("1"), ECipherError); // no key yet
  identifiers.GenerateKey("key text");
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not base64", "12345"},
      {"not whole blocks", Base64Encode(std::string(20, 'x'))},
  };
  for (const auto& [name, cipherText] : cases)
    EXPECT_THROW(identifiers.DecryptString(cipherText), ECipherError) << name;
}

TEST(TripleDESCipher, RoundTripAndRefusals) {
  TTripleDESCipher cipher(Passphrase);
  for (const std::string text : {"", "a", "exactly8", "Ren\xC3\xA9 and a longer text of several blocks"}) {
    const std::string cipherText = cipher.EncryptString(text);
    EXPECT_EQ(cipherText, cipher.EncryptString(text));
    EXPECT_EQ(text, cipher.DecryptString(cipherText));
  }
  EXPECT_THROW(cipher.DecryptString("%%%"), ECipherError);
  EXPECT_THROW(cipher.DecryptString(Base64Encode("123")), ECipherError);
  EXPECT_THROW(TTripleDESCipher(""), ECipherError);
}

// Made with Python's cryptography package: PBKDF2-HMAC-SHA256 of the passphrase,
// nonce 00 01 .. 0B. Query files and the program database keep such texts.
TEST(StringCipher, ReadsTextsOfTheStoredFormat) {
  TStringCipher cipher(Passphrase);
  EXPECT_EQ("P\xC3\xA4ssword 1",
            cipher.DecryptString("AQABAgMEBQYHCAkKCxJds+XJ/YpnaCx+w1O+QdRyGF+akEB3e1iQyQ=="));
}

TEST(StringCipher, RoundTripWithRandomNonce) {
  TStringCipher writer(Passphrase);
  TStringCipher reader(Passphrase); // another start of the program
  for (const std::string& text :
       std::vector<std::string>{"", "masterkey", "Pass key with \xE2\x82\xAC", std::string(5000, 'z')}) {
    const std::string first = writer.EncryptString(text);
    const std::string second = writer.EncryptString(text);
    EXPECT_NE(first, second);
    EXPECT_EQ(text, reader.DecryptString(first));
    EXPECT_EQ(text, reader.DecryptString(second));
  }
  EXPECT_THROW(TStringCipher(""), ECipherError);
}

TEST(StringCipher, TamperedOrForeignTextIsRefused) {
  TStringCipher cipher(Passphrase);
  const std::string bytes = Base64Decode(cipher.EncryptString("secret password"));
  auto flip = [&](std::size_t at) {
    std::string changed = bytes;
    changed[at] ^= 0x20;
    return Base64Encode(changed);
  };
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"plain text", "secret password"},
      {"version byte", flip(0)},
      {"nonce", flip(5)},
      {"cipher bytes", flip(14)},
      {"tag", flip(bytes.size() - 1)},
      {"truncated", Base64Encode(bytes.substr(0, bytes.size() - 1))},
      {"too short", Base64Encode(bytes.substr(0, 20))},
      {"other passphrase", TStringCipher(Passphrase + "x").EncryptString("secret password")},
  };
  for (const auto& [name, cipherText] : cases)
    EXPECT_THROW(cipher.DecryptString(cipherText), ECipherError) << name;
}
