#include "engine/uQueryParams.h"

#include <algorithm>

#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uHostDBUtils.h"

namespace {

bool IsDateParamType(TParamType t) {
  return t == ptPeriod || t == ptDate || t == ptIntegerPeriod || t == ptIntegerDate || t == ptStringPeriod ||
         t == ptStringDate;
}

} // namespace

bool IsListParamType(TParamType paramType) {
  return paramType == ptNumberList || paramType == ptDateList || paramType == ptTextList ||
         paramType == ptIntegerDateList || paramType == ptStringDateList;
}

// ---------------------------------------------------------------------------
// TQueryParameter

TQueryParameter::TQueryParameter(TVexaQuery* query) : FQuery(query) {}

TQueryParameter::~TQueryParameter() = default;

void TQueryParameter::Changed() {
  if (FQuery) FQuery->Changed();
}

void TQueryParameter::SetParamName(const std::string& text) {
  if (text == FParamName) return;
  Changed();
  FParamName = text;
}

void TQueryParameter::SetComparator(const std::string& text) {
  if (text == FComparator) return;
  Changed();
  FComparator = text;
}

void TQueryParameter::SetParamType(TParamType paramType) {
  if (paramType == FParamType) return;
  Changed();
  FParamType = paramType;
  ApplySortRule();
}

void TQueryParameter::SetValue1(const Variant& value) {
  if (VarToStr(value) != VarToStr(FValue1)) Changed();
  FValue1 = value;
}

void TQueryParameter::SetValue2(const Variant& value) {
  if (VarToStr(value) != VarToStr(FValue2)) Changed();
  FValue2 = value;
}

void TQueryParameter::ApplySortRule() {
  if (!IsListParamType(FParamType)) return;
  std::sort(FValues.begin(), FValues.end());
  FValues.erase(std::unique(FValues.begin(), FValues.end()), FValues.end());
}

void TQueryParameter::SetValues(const std::vector<std::string>& values) {
  FValues = values;
  ApplySortRule();
}

void TQueryParameter::AddValue(const std::string& value) {
  if (IsListParamType(FParamType)) {
    auto it = std::lower_bound(FValues.begin(), FValues.end(), value);
    if (it == FValues.end() || *it != value) FValues.insert(it, value);
  } else {
    FValues.push_back(value);
  }
}

void TQueryParameter::ClearValues() {
  SetValue1(Variant(std::string()));
  SetValue2(Variant(std::string()));
  FValues.clear();
}

Variant TQueryParameter::PortableValue(const std::string& text) {
  if (text.empty()) return Variant::Null();
  switch (FParamType) {
  case ptInteger:
  case ptIntegerRange:
    return Variant(StrToInt(text));
  case ptFloat:
  case ptFloatRange:
    return Variant(StrToFloat(text));
  default:
    break;
  }
  if (IsDateParamType(FParamType)) return IntDateStrToDateVar(text);
  return Variant(text);
}

void TQueryParameter::SetValue1FromPortable(const std::string& text) {
  try {
    if (!text.empty() && IsListParamType(FParamType)) {
      std::vector<std::string> values;
      SplitText(text, '|', values);
      SetValues(values);
      return;
    }
    if (!text.empty() && FParamType == ptSQLStatement) {
      FValues = SplitLines(text);
      return;
    }
    SetValue1(PortableValue(text));
  } catch (const std::exception&) {
    throw Exception("Error parsing " + FParamName + " from portable value");
  }
}

void TQueryParameter::SetValue2FromPortable(const std::string& text) {
  try {
    SetValue2(PortableValue(text));
  } catch (const std::exception&) {
    throw Exception("Error parsing " + FParamName + " from portable value");
  }
}

std::string TQueryParameter::GetToken() const {
  return "$V" + FParamName + "$";
}

std::string TQueryParameter::GetRootName() const {
  const std::string name = Trim(FParamName);
  const std::size_t blank = name.rfind(' ');
  if (blank != std::string::npos && IsNumeric(name.substr(blank + 1))) return Trim(name.substr(0, blank));
  return FParamName;
}

std::string TQueryParameter::GetRootToken() const {
  return "$V" + GetRootName() + "$";
}

// ---------------------------------------------------------------------------
// TQueryParamList

TQueryParamList::TQueryParamList(TVexaQuery* query, bool ownsObjects)
    : FQuery(query), FOwnsObjects(ownsObjects) {}

TQueryParamList::~TQueryParamList() {
  Clear();
}

void TQueryParamList::Add(TQueryParameter* parameter) {
  FItems.push_back(parameter);
}

TQueryParameter& TQueryParamList::AddNew() {
  auto* parameter = new TQueryParameter(FQuery);
  FItems.push_back(parameter);
  return *parameter;
}

TQueryParameter* TQueryParamList::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return FItems[static_cast<std::size_t>(index)];
}

TQueryParameter* TQueryParamList::FindByName(const std::string& name) const {
  for (TQueryParameter* parameter : FItems)
    if (SameText(parameter->GetParamName(), name)) return parameter;
  return nullptr;
}

void TQueryParamList::Delete(int index) {
  if (index < 0 || index >= GetCount()) return;
  FItems.erase(FItems.begin() + index);
}

void TQueryParamList::Clear() {
  while (!FItems.empty()) {
    TQueryParameter* parameter = FItems.back();
    FItems.pop_back();
    if (FOwnsObjects) delete parameter;
  }
}
