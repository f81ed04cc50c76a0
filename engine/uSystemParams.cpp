/*
 * Keeps one system parameter list per TQuorinParams in its Slots, filled from SystemParamDefs()
 * when SystemParams first finds none there.
 */
#include "engine/uSystemParams.h"

#include <memory>

#include "foundation/ksSystemValues.h"
#include "foundation/uQuorinParams.h"

namespace {

TQueryParamList& ListSlot(TQuorinParams& params) {
  if (TQueryParamList* list = params.Slots.Find<TQueryParamList>()) return *list;
  return params.Slots.Set(std::make_unique<TQueryParamList>(nullptr));
}

} // namespace

std::string TSystemParameter::GetToken() const {
  return "$" + GetParamName();
}

TQueryParamList& SystemParams(TQuorinParams& params) {
  // Looked up before ListSlot, which creates a missing list and would make this test true every
  // time.
  const bool made = params.Slots.Find<TQueryParamList>() != nullptr;
  TQueryParamList& list = ListSlot(params);
  if (!made) BuildSystemParams(params);
  return list;
}

void BuildSystemParams(TQuorinParams& params) {
  // Emptied first so that a rebuild doesn't double the entries; the list object itself stays in
  // its slot.
  ListSlot(params).Clear();
  for (const TSystemParamDef& def : SystemParamDefs())
    AddSystemParam(params, def.Name, def.Description, static_cast<TParamType>(def.ParamType));
}

void AddSystemParam(TQuorinParams& params, const std::string& name, const std::string& description,
                    TParamType paramType) {
  auto parameter = std::make_unique<TSystemParameter>();
  parameter->SetParamName(name);
  parameter->SetParamType(paramType);
  parameter->Description = description;
  // ListSlot adds to the list as it stands, where SystemParams would first fill a missing one.
  ListSlot(params).Add(std::move(parameter));
}
