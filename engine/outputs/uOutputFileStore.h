#pragma once
// Output files kept in the program database: with the session's datastore on,
// every file an output writes (CSV, MIQUEST CSV and XML files of grids, data
// exports) is stored in KSOUTPUTFILES under its bare file name once it is
// complete, so other machines fetch it from there.

#include <string>

// Stores the file when the datastore is on; nothing otherwise. Raises
// "Error storing output file <name>" with the cause when the store fails.
void StoreOutputFile(const std::string& path);
