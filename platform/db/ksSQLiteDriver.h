#pragma once
// SQLite driver: the database is a file. Dates are kept as ISO texts
// ("yyyy-mm-dd hh:nn:ss") in columns declared DATE, TIME or DATETIME/TIMESTAMP.

#include <memory>
#include <string>

#include "platform/db/ksDBConnection.h"

std::unique_ptr<TDBConnection> CreateSQLiteConnection();
// Makes an empty database file; raises when it cannot (an existing file is kept).
void CreateSQLiteDatabase(const std::string& fileName);
