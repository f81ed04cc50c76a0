/*
 * Keeps mail passwords in the desktop's secret store when QUORIN_HAVE_LIBSECRET is defined.
 * Otherwise the same three functions just return false, so callers need no build test of their
 * own. A password is found by its server and user together, so a lookup has to pass the same two
 * strings that were used to store it.
 */
#include "platform/mail/ksMailSecrets.h"

#ifdef QUORIN_HAVE_LIBSECRET
#include <libsecret/secret.h>

namespace {

const SecretSchema* MailSchema() {
  // The list of attributes ends at the entry without a name; both names have to match those passed
  // in the calls below.
  static const SecretSchema schema = {"org.vexaquorin.MailServer",
                                      SECRET_SCHEMA_NONE,
                                      {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

} // namespace

bool MailSecretStoreBuiltIn() {
  return true;
}

bool LookupMailPassword(const std::string& server, const std::string& user, std::string& password) {
  GError* error = nullptr;
  // The attribute pairs end with a null pointer, which the library needs to find their end.
  gchar* found = secret_password_lookup_sync(MailSchema(), nullptr, &error, "server", server.c_str(), "user",
                                             user.c_str(), nullptr);
  if (error) g_error_free(error);
  // Null means no such password or a store that failed. The caller's string is left as it was in
  // both cases.
  if (!found) return false;
  // Copied before the library's own buffer is released by the function meant for passwords.
  password = found;
  secret_password_free(found);
  return true;
}

bool StoreMailPassword(const std::string& server, const std::string& user, const std::string& password) {
  GError* error = nullptr;
  const std::string label = "Mail server " + user + "@" + server;
  const gboolean stored =
      secret_password_store_sync(MailSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                 nullptr, &error, "server", server.c_str(), "user", user.c_str(), nullptr);
  // The reason is dropped here; the caller learns only that the password was not kept.
  if (error) g_error_free(error);
  return stored;
}

#else

bool MailSecretStoreBuiltIn() {
  return false;
}

bool LookupMailPassword(const std::string&, const std::string&, std::string&) {
  return false;
}

bool StoreMailPassword(const std::string&, const std::string&, const std::string&) {
  return false;
}

#endif
