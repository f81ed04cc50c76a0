#pragma once
// What the program's windows hook into the session: the repositories the
// settings name are kept for the Repositories menu (the repository layer,
// when present, still receives them).

#include <string>
#include <vector>

#include "foundation/ksHooks.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"

// The repositories of the settings as last read, held in the session's slots.
class TRepositoryDefList : public TObject {
public:
  std::vector<TRepositoryDef> Items;
};

// The session's repository definitions (empty before the settings are read).
const std::vector<TRepositoryDef>& RepositoryDefs(TQuorinParams& params);

// Installs the shell's hooks on the session, after InstallEngineServices;
// they go with the token.
[[nodiscard]] THooksToken InstallShellServices(TQuorinParams& params);
