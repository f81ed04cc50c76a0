#pragma once
// Firebird 3 driver. A plain file path opens the embedded engine;
// "host[/port]:path" reaches a server. Transactions run read committed, with
// record versions and without waiting for locks.

#include <memory>
#include <string>

#include "platform/db/ksDBConnection.h"

std::unique_ptr<TDBConnection> CreateFirebirdConnection();
// Creates a new, empty database (dialect 3, default character set UTF8).
void CreateFirebirdDatabase(const TDBConnectParams& params, int pageSize = 8192);
