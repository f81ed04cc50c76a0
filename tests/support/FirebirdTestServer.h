#pragma once
// Firebird test programs built a second time for the server (compile
// definition QUORIN_TEST_FB_SERVER, label fbserver) reach every Firebird test
// database through the private server that scripts/test.sh starts instead of
// the embedded engine: QUORIN_FB_SERVER holds its address ("127.0.0.1/PORT")
// and QUORIN_FB_PASSWORD the SYSDBA password. The server runs on this machine,
// so a database is a file of the test's folder named as "ADDRESS:/path".

#include <cstdlib>
#include <filesystem>
#include <string>

inline bool FirebirdTestsUseServer() {
#ifdef QUORIN_TEST_FB_SERVER
  return true;
#else
  return false;
#endif
}

inline std::string FirebirdServerAddress() {
  const char* value = std::getenv("QUORIN_FB_SERVER");
  return value ? value : "";
}

inline std::string FirebirdServerPassword() {
  const char* value = std::getenv("QUORIN_FB_PASSWORD");
  return value ? value : "";
}

// Whether the tests can reach their Firebird databases; the reason to skip when not.
inline bool FirebirdTestServerAvailable(std::string& reason) {
  if (!FirebirdTestsUseServer() || !FirebirdServerAddress().empty()) return true;
  reason = "QUORIN_FB_SERVER is not set (scripts/test.sh starts a private Firebird server; "
           "scripts/fb-test-server.sh starts one by hand)";
  return false;
}

// The name under which the tests open a Firebird database file.
inline std::string FirebirdTestDatabase(const std::string& file) {
  if (!FirebirdTestsUseServer()) return file;
  return FirebirdServerAddress() + ":" + std::filesystem::absolute(file).string();
}

// The login the tests use; the embedded engine checks no password.
inline std::string FirebirdTestUser() {
  return "SYSDBA";
}
inline std::string FirebirdTestPassword() {
  return FirebirdTestsUseServer() ? FirebirdServerPassword() : "";
}
