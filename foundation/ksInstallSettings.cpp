/*
 * Looks up one installation value by opening Installation.ini afresh on each call, keeping nothing
 * between calls.
 */
#include "foundation/ksInstallSettings.h"

#include "foundation/ksAppPaths.h"
#include "foundation/ksIniFiles.h"

#include <string>

std::string InstallSetting(const std::string& key, const std::string& def) {
  TIniFile ini(FileInFolder(GetProgramDir(), "Installation.ini"));
  return ini.ReadString("Installation", key, def);
}
