#pragma once
// What the program's start-up does once the session (TQuorinParams) and the
// data module exist, before the login: every layer's hooks are installed on
// them, so the login sequence, the query store, the populations and the
// system values reach the layers that serve them. The interactive program,
// an automation start and the command-line tools all call this one function.

#include "foundation/ksHooks.h"

class TDataModuleSQL;
class TQuorinParams;

// Points the embedded database engine at the installation's configuration
// (PrepareEmbeddedFirebird), then installs on the session: the host interface object's services, the reader
// of the host databases of the host-system INI, the host login's look-ups
// and the data module's session services; on the data module: the query
// list's and the populations' services. dataModule is the program's data
// module (DataModuleSQL: only one exists at a time).
// The hooks go when the returned token goes, which must be before the data
// module and the session; it releases the host interface object on its way.
[[nodiscard]] THooksToken InstallEngineServices(TQuorinParams& params, TDataModuleSQL& dataModule);
// The hooks alone, without preparing the embedded database engine (for a
// process whose engine is set up already).
[[nodiscard]] THooksToken InstallEngineHooks(TQuorinParams& params, TDataModuleSQL& dataModule);
