/*
 * Checks that password hashing gives self-describing text that accepts its own password alone, and
 * that damaged text is refused without an exception. Each test makes its text with
 * HashHostPassword and hands it, whole or recut, to CheckHostPassword, so the two functions are
 * tested as a pair.
 */
#include "platform/hostif/uHostPasswords.h"

#include "foundation/ksStringFuncs.h"

#include <gtest/gtest.h>

TEST(HostPasswords, HashChecksOnlyItsOwnPassword) {
  std::string stored = HashHostPassword("correct horse", 1000);
  struct Case {
    const char* Password;
    bool Expected;
  };
  const Case cases[] = {
      {"correct horse", true},
      {"Correct horse", false},
      {"correct horse ", false},
      {"correct hors", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Expected, CheckHostPassword(c.Password, stored)) << c.Password;
}

TEST(HostPasswords, StoredTextCarriesSchemeIterationsAndAFreshSalt) {
  std::string first = HashHostPassword("pässwörd");
  std::string second = HashHostPassword("pässwörd");
  // A search back from position 0 can match only at the very start; 600000 is the count used when
  // the caller passes none.
  EXPECT_EQ(0u, first.rfind("$pbkdf2-sha256$600000$", 0)) << first;
  EXPECT_EQ(std::string::npos, first.find("pässwörd"));
  // A new salt each time: equal passwords never give equal texts.
  EXPECT_NE(first, second);
  EXPECT_TRUE(CheckHostPassword("pässwörd", first));
  EXPECT_TRUE(CheckHostPassword("pässwörd", second));
}

TEST(HostPasswords, MalformedStoredTextsNeverMatch) {
  std::string good = HashHostPassword("pw", 1000);
  // The marker is six characters long, so adding 6 lands just past its closing dollar sign.
  std::string tail = good.substr(good.find("$1000$") + 6); // salt$hash
  const std::string cases[] = {
      "",
      "pw",
      "$pbkdf2-sha256$1000$",
      "pbkdf2-sha256$1000$" + tail,
      "$pbkdf2-sha1$1000$" + tail,
      "$pbkdf2-sha256$0$" + tail,
      "$pbkdf2-sha256$-1000$" + tail,
      "$pbkdf2-sha256$1e3$" + tail,
      "$pbkdf2-sha256$99999999$" + tail,
      "$pbkdf2-sha256$1000$" + tail + "$",
      "$pbkdf2-sha256$1000$!!!!$" + TextAfter(tail, '$'),
      "$pbkdf2-sha256$1000$$" + TextAfter(tail, '$'),
  };
  // Proves the cut tail is intact, so the refusals below come from the altered part.
  ASSERT_TRUE(CheckHostPassword("pw", "$pbkdf2-sha256$1000$" + tail));
  for (const std::string& stored : cases)
    EXPECT_FALSE(CheckHostPassword("pw", stored)) << stored;
}
