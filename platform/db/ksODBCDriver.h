#pragma once
// ODBC driver over unixODBC. The database is named by a connection string
// ("Driver={PostgreSQL Unicode};Server=...;" or "Driver=SQLite3;Database=...").

#include <memory>

#include "platform/db/ksDBConnection.h"

std::unique_ptr<TDBConnection> CreateODBCConnection();
