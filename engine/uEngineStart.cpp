#include "engine/uEngineStart.h"

#include "engine/uPopulations.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"
#include "platform/hostif/uHostSystemInterface.h"

void InstallEngineServices(TQuorinParams& params, TDataModuleSQL& dataModule) {
  // The query list's services reach the data module through the global.
  if (DataModuleSQL != &dataModule) throw Exception("The data module is not the program's data module");
  SetHostInterfaceServices(params);
  InstallHostDatabaseReader(params);
  InstallHostLoginServices(params);
  dataModule.InstallSessionServices(params);
  InstallQueryListServices();
  InstallPopulationServices(dataModule);
}
