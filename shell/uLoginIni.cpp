/*
 * Works out which INI file supplies the offered data names, and reads and writes the selected one.
 * MappedFile is resolved anew on each call, so a changed mapping takes effect at once; nothing is
 * cached but the two paths.
 */
#include "shell/uLoginIni.h"

#include <utility>

#include "foundation/ksAppPaths.h"
#include "foundation/ksIniFiles.h"
#include "foundation/ksStringFuncs.h"

TLoginIni::TLoginIni() : TLoginIni(GetProgramDir() + LoginIniName, GetWindowsDir() + LoginIniName) {}

TLoginIni::TLoginIni(std::string installationFile, std::string userFile)
    : FInstallationFile(std::move(installationFile)), FUserFile(std::move(userFile)) {}

std::string TLoginIni::MappedFile() const {
  const std::string mapped = TIniFile(FInstallationFile).ReadString("DB", "MappedIniFile", "");
  if (mapped.empty()) return FInstallationFile;
  // A value with a slash is used as it stands. A bare "names.ini" beside "/opt/app/x.ini" becomes
  // a file in "/opt/app/".
  if (mapped.find('/') != std::string::npos) return mapped;
  const std::size_t slash = FInstallationFile.rfind('/');
  return FileInFolder(slash == std::string::npos ? "" : FInstallationFile.substr(0, slash + 1), mapped);
}

std::vector<std::string> TLoginIni::DataNames() const {
  std::vector<std::string> names;
  const std::string text = TIniFile(MappedFile()).ReadString("DB", "Databases", DefaultDataNames);
  if (!text.empty()) SplitText(text, '|', names);
  return names;
}

std::string TLoginIni::SelectedDataName() const {
  const TIniFile user(FUserFile);
  // Tests for presence, so an empty name stored by the user still wins over the default.
  if (user.ValueExists("DBType", "Name")) return user.ReadString("DBType", "Name", "");
  return TIniFile(MappedFile()).ReadString("DBType", "Name", DefaultSelectedDataName);
}

void TLoginIni::WriteSelectedDataName(const std::string& dataName) const {
  TIniFile(FUserFile).WriteString("DBType", "Name", dataName);
}
