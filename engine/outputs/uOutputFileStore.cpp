/*
 * Hands a file to the SQL data module when the setting asks for it, raising for a false result as
 * for an exception.
 */
#include "engine/outputs/uOutputFileStore.h"

#include <filesystem>

#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uSQLDM.h"

void StoreOutputFile(const std::string& path) {
  if (!RequiredQuorinParams().StoreFilesInDB) return;
  // The folder is dropped: out/a.csv is stored as a.csv.
  const std::string fileName = std::filesystem::path(path).filename().string();
  bool stored = false;
  try {
    stored = RequiredDataModuleSQL().WriteOutputFileFromFile(fileName, path);
  } catch (const std::exception& e) {
    throw Exception("Error storing output file " + fileName + "\r\n" + e.what());
  }
  if (!stored) throw Exception("Error storing output file " + fileName);
}
