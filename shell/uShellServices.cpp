/*
 * Wraps the session's SetRepositories hook so that a new list is stored in a session slot before
 * the earlier hook receives it.
 */
#include "shell/uShellServices.h"

#include <utility>

#include "ui/uMailServices.h"

const std::vector<TRepositoryDef>& RepositoryDefs(TQuorinParams& params) {
  return params.Slots.Ensure<TRepositoryDefList>().Items;
}

THooksToken InstallShellServices(TQuorinParams& params) {
  THooksToken token;
  auto previous = params.Services.SetRepositories;
  params.Services.SetRepositories = [previous](TQuorinParams& session,
                                               const std::vector<TRepositoryDef>& list) {
    session.Slots.Ensure<TRepositoryDefList>().Items = list;
    if (previous) previous(session, list);
  };
  // Holds params by reference, so the session must outlive the token.
  token.OnRemove([&params, previous] { params.Services.SetRepositories = previous; });
  token.Join(InstallMailServices());
  return token;
}
