#pragma once
// The session's system parameters: the system values and functions that
// queries write as "$" + name, held as parameters so the designer and the
// variable lists show them beside a query's own.

#include <string>

#include "engine/uQueryParams.h"

class TQuorinParams;

class TSystemParameter : public TQueryParameter {
public:
  TSystemParameter() : TQueryParameter(nullptr) {}
  // "$" + name, without a closing "$".
  std::string GetToken() const override;
};

// The session's list, made and filled on first use.
TQueryParamList& SystemParams(TQuorinParams& params);
// Frees the list's parameters and adds the 33 system values and functions in
// their fixed order.
void BuildSystemParams(TQuorinParams& params);
void AddSystemParam(TQuorinParams& params, const std::string& name, const std::string& description,
                    TParamType paramType);
