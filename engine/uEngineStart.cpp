#include "engine/uEngineStart.h"

#include "engine/uPopulations.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksInstallSettings.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/hostif/uHostSystemInterface.h"

void InstallEngineServices(TQuorinParams& params, TDataModuleSQL& dataModule) {
  // Before any database is opened: the engine reads its configuration once.
  PrepareEmbeddedFirebird();
  SetHostInterfaceServices(params);
  InstallHostDatabaseReader(params);
  InstallHostLoginServices(params);
  dataModule.InstallSessionServices(params);
  // The query list's services find the data module through DataModuleSQL.
  InstallQueryListServices();
  InstallPopulationServices(dataModule);
}
