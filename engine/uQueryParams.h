#pragma once
// Query parameters ("variables"): the value core that statements and the
// query model work with. A parameter's SQL condition texts, pick lists and
// copies come with the units that build on this one.

#include <memory>
#include <string>
#include <vector>

#include "engine/uQueryEnums.h"
#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"

class TVexaQuery;

// True for the types whose values are a list: Number, Date, Text, Integer
// Date and String Date List.
bool IsListParamType(TParamType paramType);

class TQueryParameter : public TObject {
public:
  explicit TQueryParameter(TVexaQuery* query = nullptr);
  ~TQueryParameter() override;

  std::string Description;
  std::string Field2;
  bool DoNotDelete = false;
  bool Published = true;

  const std::string& GetParamName() const { return FParamName; }
  void SetParamName(const std::string& text);
  TParamType GetParamType() const { return FParamType; }
  // Applies the sort rule of the value list for the new type.
  void SetParamType(TParamType paramType);
  const std::string& GetComparator() const { return FComparator; }
  void SetComparator(const std::string& text);
  const Variant& GetValue1() const { return FValue1; }
  const Variant& GetValue2() const { return FValue2; }
  void SetValue1(const Variant& value);
  void SetValue2(const Variant& value);
  // The value list; list types keep it sorted (case-sensitive) without duplicates.
  const std::vector<std::string>& GetValues() const { return FValues; }
  void SetValues(const std::vector<std::string>& values);
  void AddValue(const std::string& value);
  void ClearValues();
  // Values from stored or portable text; raises "Error parsing " + name +
  // " from portable value" for a text that does not convert.
  void SetValue1FromPortable(const std::string& text);
  void SetValue2FromPortable(const std::string& text);

  virtual std::string GetToken() const;
  // The name without a trailing blank and number ("Practice 2" gives "Practice").
  std::string GetRootName() const;
  std::string GetRootToken() const;
  TVexaQuery* GetOwnerQuery() const { return FQuery; }

private:
  void Changed();
  void ApplySortRule();
  Variant PortableValue(const std::string& text);

  TVexaQuery* FQuery;
  std::string FParamName;
  TParamType FParamType = ptNone;
  std::string FComparator;
  Variant FValue1;
  Variant FValue2;
  std::vector<std::string> FValues;
};

// The parameters of a query, in order. An owning list frees its parameters.
class TQueryParamList {
public:
  explicit TQueryParamList(TVexaQuery* query, bool ownsObjects = true);
  ~TQueryParamList();
  TQueryParamList(const TQueryParamList&) = delete;
  TQueryParamList& operator=(const TQueryParamList&) = delete;

  void Add(TQueryParameter* parameter);
  TQueryParameter& AddNew();
  int GetCount() const { return static_cast<int>(FItems.size()); }
  TQueryParameter* GetItem(int index) const;
  // Ignoring case; none when absent.
  TQueryParameter* FindByName(const std::string& name) const;
  // Takes the parameter out of the list without freeing it.
  void Delete(int index);
  void Clear();
  bool OwnsObjects() const { return FOwnsObjects; }

private:
  TVexaQuery* FQuery;
  bool FOwnsObjects;
  std::vector<TQueryParameter*> FItems;
};
