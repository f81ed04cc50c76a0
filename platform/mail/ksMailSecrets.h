#pragma once
// The mail server's password in the desktop's secret store (the Secret
// Service, through libsecret when the build has it). The password is never
// written anywhere else, nor logged.

#include <string>

// True when the build has a secret-store client (the store itself may still
// be unreachable when the session has none running).
bool MailSecretStoreBuiltIn();
// The stored password of the user on the server; false when there is none or
// the store cannot be reached.
bool LookupMailPassword(const std::string& server, const std::string& user, std::string& password);
// Stores the password; false when the store cannot be reached.
bool StoreMailPassword(const std::string& server, const std::string& user, const std::string& password);
