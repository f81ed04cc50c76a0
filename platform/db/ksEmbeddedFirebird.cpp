#include "platform/db/ksEmbeddedFirebird.h"

#include <firebird/Interface.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/ksAppPaths.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksSysUtils.h"

namespace fs = std::filesystem;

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

// The engine reads the list of its character sets from its own folder of
// them, but loads their modules from "intl" under its root. Each module of
// that folder is copied there (a copy, not a link: the engine refuses a
// module reached through a link), again whenever the engine's own has another
// size or time, as after an upgrade of the engine. Asked after FIREBIRD is
// set: the engine's configuration takes its root at the first question.
void CopyCharSetModules(const fs::path& root) {
  Firebird::IConfigManager* config = Firebird::fb_get_master_interface()->getConfigManager();
  const char* folder = config ? config->getDirectory(Firebird::IConfigManager::DIR_INTL) : nullptr;
  std::error_code ec;
  if (!folder || !*folder || !fs::is_directory(folder, ec)) return;
  const fs::path target = root / "intl";
  if (fs::equivalent(folder, target, ec)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const fs::path& source = entry.path();
    if (source.extension() != ".so" || !entry.is_regular_file(ec)) continue;
    const fs::path copy = target / source.filename();
    const fs::file_time_type time = fs::last_write_time(source, ec);
    if (ec) continue;
    if (fs::is_regular_file(copy, ec) && fs::file_size(copy, ec) == entry.file_size(ec) &&
        fs::last_write_time(copy, ec) == time)
      continue;
    std::string bytes, reason;
    if (!ReadFileBytes(source.string(), bytes, reason))
      throw Exception("The database engine's character-set module cannot be read: " + reason);
    fs::create_directories(target, ec);
    SafeSaveFile(copy.string(), bytes);
    fs::last_write_time(copy, time, ec);
  }
}

} // namespace

void PrepareEmbeddedFirebird() {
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
  CopyCharSetModules(root);
}
