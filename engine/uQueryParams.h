#pragma once
// Query parameters ("variables"): typed values with a comparator, their texts,
// the SQL conditions and portable forms they are written as, the XML element
// of a query or pick-list file, and the list of a query's parameters.
//
// Types 0 to 22 group as follows: date types Period, Date, Integer Period,
// Integer Date, String Period and String Date; list types Number, Date, Text,
// Integer Date and String Date List; two-value types Period, Integer Range,
// Float Range, Integer Pair, Text Pair, Integer Period, String Period and Text
// Range.

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/uQueryEnums.h"
#include "foundation/ksObjectList.h"
#include "foundation/ksSysUtils.h"
#include "foundation/ksVariants.h"

class TVexaQuery;
class THostDataBase;
class TKsQuery;

// True for the types whose values are a list: Number, Date, Text, Integer
// Date and String Date List.
bool IsListParamType(TParamType paramType);
// Period, Date, Integer Period, Integer Date, String Period and String Date.
bool IsDateParamType(TParamType paramType);
// The types that hold a second value: the periods, ranges and pairs.
bool HasSecondValueParamType(TParamType paramType);

// How a value of the type is written in its portable form (the form of the
// query file and of a command line), for messages: "a whole number, such as
// 140". Number is 1 or 2, for the first or second value.
std::string PortableValueForm(TParamType paramType, int number);

class TQueryParameter : public TObject {
public:
  // A parameter owned by a query, or without one (pick-list items, system values).
  explicit TQueryParameter(TVexaQuery* query = nullptr);
  ~TQueryParameter() override;
  TQueryParameter(const TQueryParameter&) = delete;
  TQueryParameter& operator=(const TQueryParameter&) = delete;

  std::string Description;
  std::string Field2;
  bool DoNotDelete = false;
  bool Published = true;
  // The period of a Preset parameter, set by ComputePresetPeriod.
  TDateTime PeriodStart;
  TDateTime PeriodEnd;

  // --- Copies
  // AssignValue, the name, then the published pick lists.
  void Assign(const TQueryParameter& source);
  // Comparator, then CopyValues; the name is kept.
  void AssignValue(const TQueryParameter& source);
  // Description, type, both values, value list, Field2 and Published.
  void CopyValues(const TQueryParameter& source);
  // Both values to the empty text, value list emptied.
  void ClearValues();
  // Forgets the values read by an SQL Statement parameter's SQL.
  void ResetSQLValues();

  // --- Fields. Each setter tells the owning query when the value changes.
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
  // The value list; list types keep it sorted (case-sensitive) without
  // duplicates, SQL Statement parameters hold their SQL lines here.
  const std::vector<std::string>& GetValues() const { return FValues; }
  void SetValues(const std::vector<std::string>& values);
  void AddValue(const std::string& value);
  // The GUIDs of the pick lists published for this parameter, in order.
  std::vector<std::string>& GetSQLHelpGUIDs() { return FSQLHelpGUIDs; }
  const std::vector<std::string>& GetSQLHelpGUIDs() const { return FSQLHelpGUIDs; }
  // The database an SQL Statement parameter's SQL runs on: by default the
  // session's primary host; none without a session.
  THostDataBase* GetHostDataBase();
  void SetHostDataBase(THostDataBase& host);
  // The session's host of that host-system code (the primary host when none has it).
  void SetDBType(const std::string& storageName);
  // The statement object on the host database, made on first use; raises
  // when there is no host database.
  TKsQuery& GetQuery();
  TVexaQuery* GetOwnerQuery() const { return FQuery; }

  // --- Readers
  virtual std::string GetToken() const;
  // The name without a trailing blank and number ("Practice 2" gives "Practice").
  std::string GetRootName() const;
  std::string GetRootToken() const;
  // The period text for a Preset parameter, else Description.
  std::string GetDescription() const;
  // The type one item of a pick list must have to serve this parameter.
  TParamType HelpItemParamType() const;
  // Display texts of the values by type (integers, floats in the general
  // format, dates in the short date format, text otherwise); raise
  // name + " Value 1 does not contain valid integer" and the like.
  std::string Value1Text() const;
  std::string Value2Text() const;
  // Raise name + " Value 1 does not contain valid date time" (Value 2 alike).
  TDateTime Value1AsDateTime() const;
  TDateTime Value2AsDateTime() const;

  // --- Preset periods, computed from today's date at every call
  void ComputePresetPeriod();
  // The start date, or "between <start> and <end>" for range presets.
  std::string GetPresetText() const;
  // The quoted start date, or quoted start " AND " quoted end; empty for
  // other types.
  std::string GetPresetSQL() const;

  // --- SQL and readable conditions
  // The values as SQL, with the comparator and a blank in front when asked;
  // maxLength > 0 cuts Text and Text List values. Parts that stand unquoted
  // in SQL are checked first (comparator, numbers, second field) and a
  // failing one raises naming the parameter.
  std::string SQLCondition(bool withComparator, int maxLength);
  // The case-sensitive binary form for code columns: fieldText compared with
  // the values as varbinary(5). Empty for types other than the text types.
  std::string BinaryCondition(const std::string& fieldText) const;
  // The comparator and values as shown in print headers and footers.
  std::string ConditionText() const;
  // The values an SQL Statement parameter's SQL gives, as lines of an IN
  // list (each value and each comma on its own line); run once until
  // ResetSQLValues.
  const std::vector<std::string>& GetSQLStatementValues();

  // --- Stored and portable forms
  std::string GetValue1Stored() const;
  std::string GetValue2Stored() const;
  std::string GetValue1ISOText() const;
  std::string GetValue1Bespoke() const;
  // Values from stored or portable text; raises "Error parsing " + name +
  // " from portable value" for a text that does not convert.
  void SetValue1FromPortable(const std::string& text);
  void SetValue2FromPortable(const std::string& text);
  // Checks a portable text for the first or second value before it is set:
  // empty when the type takes it, else a message naming the parameter, the
  // text (for a list, its first item that is wrong) and the form expected.
  // Numbers and dates must not be empty; texts may be.
  std::string CheckPortableValue(const std::string& text, int number) const;
  // The Parameter element of an external-data request.
  std::string GetPortableXML() const;
  // Type, values, description, comparator, second field and host from the
  // eight parts of an automation value (part 0, the name, is the caller's);
  // false and nothing changed for any other number of parts.
  bool AssignFromParts(const std::vector<std::string>& parts);

  // --- XML element of query and pick-list files. The caller makes and names
  // the element; Load reports false when ParamName is missing.
  void SaveToXML(pugi::xml_node element);
  bool LoadFromXML(pugi::xml_node element);

private:
  void Changed();
  void ApplySortRule();
  Variant PortableValue(const std::string& text) const;
  std::string ValueText(const Variant& value, int number) const;
  std::string SQLStatementText() const;
  // The preset's period from today; single is true for the one-day presets.
  void PresetPeriod(TDateTime& start, TDateTime& end, bool& single) const;

  TVexaQuery* FQuery;
  std::string FParamName;
  TParamType FParamType = ptNone;
  std::string FComparator;
  Variant FValue1;
  Variant FValue2;
  std::vector<std::string> FValues;
  std::vector<std::string> FSQLHelpGUIDs;
  THostDataBase* FHostDataBase = nullptr;
  std::unique_ptr<TKsQuery> FDataQuery;
  std::unique_ptr<std::vector<std::string>> FSQLValues;
};

// The parameters of a query, in order, or without a query the session's
// system parameters. The list owns its parameters and frees them when they
// are deleted or cleared.
class TQueryParamList : public TObject {
public:
  explicit TQueryParamList(TVexaQuery* query);
  ~TQueryParamList() override;
  TQueryParamList(const TQueryParamList&) = delete;
  TQueryParamList& operator=(const TQueryParamList&) = delete;

  TVexaQuery* GetOwnerQuery() const { return FQuery; }

  int Add(std::unique_ptr<TQueryParameter> parameter);
  // A new Text parameter named "Parameter " + (count + 1), appended.
  TQueryParameter& AddNew();
  // The parameter of that name (ignoring case) takes the given one's
  // comparator and values; one is added when there is none. Then sorts.
  void MergeParameter(const TQueryParameter& parameter);
  // Removes and frees the parameter at index.
  void Delete(int index);
  // Takes the parameter at index out of the list and hands it to the caller.
  std::unique_ptr<TQueryParameter> Extract(int index);
  // Removes and frees every parameter whose root name is root (case-sensitive).
  void DeleteByRootName(const std::string& root);
  bool HasRootName(const std::string& root) const;
  // Removes and frees every parameter, last first.
  void Clear();

  int GetCount() const { return FItems.GetCount(); }
  // Raises "List index out of bounds (<index>)".
  TQueryParameter* GetItem(int index) const { return FItems.GetItem(index); }
  TQueryParameter* Last() const { return FItems.Last(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // Names compared ignoring case; none or -1 when absent.
  TQueryParameter* FindByName(const std::string& name) const;
  int IndexOfName(const std::string& name) const;
  // A parameter at another index than exceptIndex has the name.
  bool NameExists(const std::string& name, int exceptIndex) const;
  // Published of this list's parameter of the same name; true when none.
  bool IsPublished(const TQueryParameter& parameter) const;
  // By name, ignoring case.
  void Sort();
  // Sets values from an automation array: each element "name~type~value1~
  // value2~description~comparator~field2~host" names a parameter of the list.
  void AssignFromVariant(const Variant& values);

private:
  void Changed();

  TVexaQuery* FQuery;
  TOwningList<TQueryParameter> FItems;
};

// Parameters that belong to a query's own list, in an order of their own
// (the parameters a statement's INTO VARIABLES fills); nothing is freed.
using TQueryParamRefList = TRefList<TQueryParameter>;
