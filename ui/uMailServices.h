#pragma once
// The windows' side of the mail layer (platform/mail): the server's password
// is asked for in a box of the program's own when the secret store has none,
// and mail is sent off the window thread, its end told back on it.

#include <QObject>
#include <functional>
#include <string>

#include "foundation/ksHooks.h"
#include "platform/mail/uKsMAPI.h"

// Installs the password box on the shared mail sender; removed with the token.
[[nodiscard]] THooksToken InstallMailServices();

// Sends or shows the message through the shared mail sender on a thread of
// its own; done runs on context's thread afterwards (not when context has
// gone) with the error text, empty when all went well.
void SendMailInBackground(QObject* context, const TMailMessage& message, TMailMode mode,
                          std::function<void(const std::string& error, TMailOutcome outcome)> done);
