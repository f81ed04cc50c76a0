/*
 * Checks that PrepareEmbeddedFirebird builds the engine's folder under the program folder, points
 * the FIREBIRD variables at it and leaves an existing configuration alone. The program folder
 * comes from QUORIN_PROGRAM_DIR, which must be set before the call.
 */
#include "foundation/ksInstallSettings.h"
#include "foundation/ksSysUtils.h"

#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(InstallSettings, EmbeddedFirebirdIsSetUpInTheProgramFolderAndKeptWhenThere) {
  TTempDir temp;
  setenv("QUORIN_PROGRAM_DIR", temp.File("program").c_str(), 1);
  const std::string root = temp.File("program") + "/Firebird";

  PrepareEmbeddedFirebird();
  EXPECT_EQ(root, std::getenv("FIREBIRD"));
  EXPECT_EQ(root + "/lock", std::getenv("FIREBIRD_LOCK"));
  EXPECT_NE(std::string::npos, ReadFileBytes(root + "/firebird.conf").find("\nServerMode = SuperClassic\n"));
  struct stat info {};
  ASSERT_EQ(0, stat((root + "/lock").c_str(), &info));
  // The lock folder is open to its owner only; the mask drops the file type bits.
  EXPECT_EQ(0700u, info.st_mode & 0777u);

  // An installation's own configuration stays as it is.
  WriteFileBytes(root + "/firebird.conf", "ServerMode = SuperClassic\nDefaultDbCachePages = 4096\n");
  PrepareEmbeddedFirebird();
  EXPECT_EQ("ServerMode = SuperClassic\nDefaultDbCachePages = 4096\n",
            ReadFileBytes(root + "/firebird.conf"));

  // A program folder that cannot hold the engine's folder is an error.
  WriteFileBytes(temp.File("file"), "x");
  // A regular file cannot contain a Firebird folder, so creating it fails.
  setenv("QUORIN_PROGRAM_DIR", temp.File("file").c_str(), 1);
  EXPECT_THROW(PrepareEmbeddedFirebird(), Exception);
  // The environment belongs to the whole process, so later tests would otherwise inherit paths
  // into a temporary folder.
  unsetenv("QUORIN_PROGRAM_DIR");
  unsetenv("FIREBIRD");
  unsetenv("FIREBIRD_LOCK");
}
