#pragma once
// The login INI "KsVexaQuorin.ini": the data names the login dialog offers
// and the one it selects. The installation's copy in the program folder
// holds the defaults ([DB] Databases, optionally moved to another file by
// [DB] MappedIniFile); the data name of the last successful login is
// written to the user's own copy in the configuration folder ([DBType]
// Name), which is read first.

#include <string>
#include <vector>

inline constexpr const char* LoginIniName = "KsVexaQuorin.ini";
inline constexpr const char* DefaultDataNames = "Mereline|Premiere";
inline constexpr const char* DefaultSelectedDataName = "Premiere";

class TLoginIni {
public:
  // The installation's copy in the program folder, the user's in the
  // configuration folder.
  TLoginIni();
  TLoginIni(std::string installationFile, std::string userFile);

  const std::string& InstallationFile() const { return FInstallationFile; }
  const std::string& UserFile() const { return FUserFile; }
  // The INI that holds the offered data names: [DB] MappedIniFile of the
  // installation's copy (a bare name is in the program folder), else that
  // copy itself.
  std::string MappedFile() const;
  // [DB] Databases split at "|".
  std::vector<std::string> DataNames() const;
  // [DBType] Name of the user's copy, else of the mapped file.
  std::string SelectedDataName() const;
  // Writes [DBType] Name to the user's copy.
  void WriteSelectedDataName(const std::string& dataName) const;

private:
  std::string FInstallationFile;
  std::string FUserFile;
};
