#include "foundation/ksInstallSettings.h"

#include "foundation/ksAppPaths.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksSysUtils.h"

#include <cstdlib>
#include <filesystem>
#include <string>

std::string InstallSetting(const std::string& key, const std::string& def) {
  TIniFile ini(FileInFolder(GetProgramDir(), "Installation.ini"));
  return ini.ReadString("Installation", key, def);
}

namespace {

// The engine's client library reads its folders from the environment at its
// first attach. A session's start sets them; the next session of the same
// setup finds them set and leaves the environment as it is, so that no other
// thread meets it changing.
void SetEnvironment(const char* name, const std::string& value) {
  const char* now = std::getenv(name);
  if (now && value == now) return;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): a session's start, before its database work
  setenv(name, value.c_str(), 1);
}

} // namespace

void PrepareEmbeddedFirebird() {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(GetProgramDir()) / "Firebird";
  const fs::path lock = root / "lock";
  std::error_code ec;
  fs::create_directories(lock, ec);
  if (!fs::is_directory(lock))
    throw Exception("The embedded database engine's folder cannot be made: " + lock.string());
  // Lock files of this installation only.
  fs::permissions(lock, fs::perms::owner_all, fs::perm_options::replace, ec);
  const fs::path conf = root / "firebird.conf";
  if (!fs::exists(conf, ec))
    SafeSaveFile(conf.string(), "# Made by the installation: one embedded database is opened by several\n"
                                "# processes of this installation at once, their locks kept in \"lock\".\n"
                                "ServerMode = SuperClassic\n"
                                "UdfAccess = None\n");
  SetEnvironment("FIREBIRD", root.string());
  SetEnvironment("FIREBIRD_LOCK", lock.string());
}
