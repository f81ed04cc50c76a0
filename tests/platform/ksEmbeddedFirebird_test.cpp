// The installation's folder of the embedded engine: made in the program folder
// and kept when there, and an engine pointed at it that holds every character
// set of its modules. The engine takes its folders once per process, so each
// case runs in a process of its own (a re-run of this program).

#include "platform/db/ksEmbeddedFirebird.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/ksSysUtils.h"
#include "platform/db/ksDBConnection.h"
#include "platform/db/ksFirebirdDriver.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class EmbeddedFirebird : public ::testing::Test {
protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("QUORIN_PROGRAM_DIR", Temp.File("program").c_str(), 1);
    Root = Temp.File("program") + "/Firebird";
  }
  TTempDir Temp;
  std::string Root;
};

// Run in a process of its own: a failed expectation exits with 1.
#define EXPECT_IN_OWN_PROCESS(body)                                                                          \
  EXPECT_EXIT(                                                                                               \
      {                                                                                                      \
        body;                                                                                                \
        std::exit(::testing::Test::HasFailure() ? 1 : 0);                                                    \
      },                                                                                                     \
      ::testing::ExitedWithCode(0), "")

} // namespace

TEST_F(EmbeddedFirebird, IsSetUpInTheProgramFolderAndKeptWhenThere) {
  EXPECT_IN_OWN_PROCESS({
    PrepareEmbeddedFirebird();
    EXPECT_EQ(Root, std::getenv("FIREBIRD"));
    EXPECT_EQ(Root + "/lock", std::getenv("FIREBIRD_LOCK"));
    EXPECT_NE(std::string::npos,
              ReadFileBytes(Root + "/firebird.conf").find("\nServerMode = SuperClassic\n"));
    struct stat info {};
    EXPECT_EQ(0, stat((Root + "/lock").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777u);

    // An installation's own configuration stays as it is; a module copy that
    // is not the engine's own is copied again.
    const std::string module = Root + "/intl/libfbintl.so";
    const std::string copied = ReadFileBytes(module);
    EXPECT_LT(100000u, copied.size());
    WriteFileBytes(Root + "/firebird.conf", "ServerMode = SuperClassic\nDefaultDbCachePages = 4096\n");
    WriteFileBytes(module, "not the engine's module");
    PrepareEmbeddedFirebird();
    EXPECT_EQ("ServerMode = SuperClassic\nDefaultDbCachePages = 4096\n",
              ReadFileBytes(Root + "/firebird.conf"));
    EXPECT_TRUE(ReadFileBytes(module) == copied);
  });

  // A program folder that cannot hold the engine's folder is an error.
  EXPECT_IN_OWN_PROCESS({
    WriteFileBytes(Temp.File("file"), "x");
    setenv("QUORIN_PROGRAM_DIR", Temp.File("file").c_str(), 1);
    EXPECT_THROW(PrepareEmbeddedFirebird(), Exception);
  });
}

// The character sets of the engine's modules, not only its built-in ones:
// with the installation's folder as the engine's root they were "not
// installed".
TEST_F(EmbeddedFirebird, TheEngineHoldsTheCharacterSetsOfItsModules) {
  EXPECT_IN_OWN_PROCESS({
    PrepareEmbeddedFirebird();
    TDBConnectParams params;
    params.Database = Temp.File("charsets.fdb");
    params.UserName = "SYSDBA";
    CreateFirebirdDatabase(params);
    params.CharSet = "UTF8";
    auto connection = CreateFirebirdConnection();
    connection->Connect(params);
    connection->ExecSQL("create table T (A varchar(10) character set WIN1252, B varchar(10) character set "
                        "ISO8859_1, C varchar(10) character set DOS437)");
    connection->ExecSQL("insert into T values ('caf\xC3\xA9', 'na\xC3\xAFve', '\xC3\xA7"
                        "a')");
    auto query = connection->OpenQuery("select A, B, C from T");
    EXPECT_EQ("caf\xC3\xA9", query->FieldValue(0).AsString());
    EXPECT_EQ("na\xC3\xAFve", query->FieldValue(1).AsString());
    EXPECT_EQ("\xC3\xA7"
              "a",
              query->FieldValue(2).AsString());
  });
}
