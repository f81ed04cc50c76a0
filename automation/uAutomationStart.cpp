/*
 * Hands the program block two callbacks: one creates the server, reaching for the session bus only
 * when called, and the other registers or unregisters as its flag says, returning 0 or 1.
 */
#include "automation/uAutomationStart.h"

#include "automation/uAutomationReg.h"
#include "automation/uKsQuorinLibServer.h"

TAutomationEntry QuorinAutomationEntry() {
  TAutomationEntry entry;
  entry.CreateServer = [](const TAutomationContext& context) -> std::unique_ptr<IAutomationServer> {
    return std::make_unique<TKsQuorinLibServer>(context, QDBusConnection::sessionBus());
  };
  entry.Register = [](bool registerServer, const std::string& programPath, std::string& message) {
    return registerServer ? RegisterAutomationServer(programPath, message)
                          : UnregisterAutomationServer(message);
  };
  return entry;
}
