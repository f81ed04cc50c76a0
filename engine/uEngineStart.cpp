#include "engine/uEngineStart.h"

#include "engine/uPopulations.h"
#include "engine/uRepository.h"
#include "engine/uVexaQueryList.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uBespokeData.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uRvnDataService.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksEmbeddedFirebird.h"
#include "platform/hostif/uHostSystemInterface.h"

THooksToken InstallEngineServices(TQuorinParams& params, TDataModuleSQL& dataModule) {
  // Before any database is opened: the engine reads its configuration once.
  PrepareEmbeddedFirebird();
  THooksToken token = InstallEngineHooks(params, dataModule);
  // At the end, before the session goes: the data service's connections
  // close and a bespoke load still running stops.
  token.OnRemove([] {
    BespokeDataDLL().Disconnect();
    RvnDataService().Disconnect();
  });
  return token;
}

THooksToken InstallEngineHooks(TQuorinParams& params, TDataModuleSQL& dataModule) {
  THooksToken token = dataModule.InstallSessionServices(params);
  token.OnRemove([&dataModule, saved = dataModule.Services] { dataModule.Services = saved; });
  // The query list's services find the data module through DataModuleSQL;
  // the session's template-query hook goes with the session's token.
  InstallQueryListServices();
  InstallPopulationServices(dataModule);
  // The configured repositories read at login fill the session's list.
  token.Join(InstallRepositoryServices(params));
  return token;
}
