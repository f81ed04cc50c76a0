/*
 * Turns a class name into a host system through a fixed table of factories, and installs the two
 * session services that use it. The create service puts the new host in the session's Slots, where
 * GetHostInterface finds it; the release service logs that host out and then empties the slot.
 */
#include "platform/hostif/uHostSystemInterface.h"

#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "platform/hostif/uLocalHostSystem.h"

#include <functional>

namespace {

using THostFactory = std::function<std::unique_ptr<THostSystemInterface>(const std::string& hostIniFileName)>;

struct THostClass {
  const char* ClassName;
  THostFactory Create;
};

// The only classes a host-system INI can name: no code is ever loaded by name.
const std::vector<THostClass>& HostClasses() {
  // Built at the first call, so the table is ready even if it is asked for while other static
  // objects are still being set up.
  static const std::vector<THostClass> classes = {
      {LocalHostSystemClassName,
       [](const std::string& ini) { return std::make_unique<TLocalHostSystem>(ini); }},
      {FakeHostSystemClassName, [](const std::string&) { return std::make_unique<TFakeHostSystem>(); }},
  };
  return classes;
}

} // namespace

std::vector<std::string> GetHostInterfaceClassNames() {
  std::vector<std::string> names;
  for (const THostClass& hostClass : HostClasses())
    names.emplace_back(hostClass.ClassName);
  return names;
}

std::unique_ptr<THostSystemInterface> CreateHostSystemInterface(const std::string& className,
                                                                const std::string& hostIniFileName) {
  // Blanks around the name and its case are ignored. An unknown name gives null, which the create
  // service reports as false.
  for (const THostClass& hostClass : HostClasses())
    if (SameText(Trim(className), hostClass.ClassName)) return hostClass.Create(hostIniFileName);
  return nullptr;
}

void SetHostInterfaceServices(TQuorinParams& params) {
  // Neither service captures anything: each works on the session it is handed, which need not be
  // the params it was installed in.
  params.Services.CreateHostInterface = [](TQuorinParams& session, const std::string& className) {
    std::unique_ptr<THostSystemInterface> host =
        CreateHostSystemInterface(className, session.GetHostINIPath());
    if (!host) {
      // Empties the slot so that a host from an earlier call does not stay in use after an unknown
      // class name.
      session.Slots.Reset<THostSystemInterface>();
      return false;
    }
    session.Slots.Set(std::move(host));
    return true;
  };
  params.Services.ReleaseHostInterface = [](TQuorinParams& session) {
    if (THostSystemInterface* host = GetHostInterface(session)) {
      // A logout that raises is only logged, so the slot is still emptied below and the release
      // goes through.
      try {
        host->Logout();
      } catch (const std::exception& e) {
        KestrinLog().Log("Host interface logout failed", lmOutsideComponent, llWarning, e.what());
      }
    }
    session.Slots.Reset<THostSystemInterface>();
  };
}

THostSystemInterface* GetHostInterface(TQuorinParams& params) {
  return params.Slots.Find<THostSystemInterface>();
}
