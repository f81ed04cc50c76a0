#pragma once
// The data dictionary of one database: its tables, views and stored
// procedures as its own catalogue lists them, merged with the descriptions and
// table categories users keep in the program database (KSTABLES, one row per
// relation; KSFIELDS, one row per field). A relation's field list is read on
// first use, from the catalogue's column descriptions (no rows are fetched)
// or the procedure's parameters.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ksObjectList.h"
#include "foundation/ksSysUtils.h"
#include "platform/db/ksDBConnection.h"

class TClientDataSet;
class TDataSet;
class THostDataBase;

enum TRelationType : uint8_t { rtTable = 0, rtView = 1, rtStoredProc = 2, rtUnknown = 3 };

class TVexaDBRelation : public TObject {
public:
  explicit TVexaDBRelation(THostDataBase* host);
  ~TVexaDBRelation() override;
  TVexaDBRelation(const TVexaDBRelation&) = delete;
  TVexaDBRelation& operator=(const TVexaDBRelation&) = delete;

  // The name under which KSTABLES keeps the relation (the catalogue name
  // when it has no row).
  std::string TableName;
  // The table category; 0 when none is known. A negative id is looked up by
  // table name at the next category look-up.
  int64_t CategoryID = 0;
  TRelationType RelationType = rtUnknown;
  bool HasFields = false;

  THostDataBase* GetHost() const { return FHost; }
  // Columns ID, FieldName, FieldType, Description, Outfield; open once populated.
  TClientDataSet& GetFieldList() { return *FFieldList; }

  // The relation's rows: an empty dataset for a plain relation.
  virtual TDataSet& GetDataSet();
  virtual bool CheckHasFields();
  virtual std::vector<TIndexDef> GetIndexDefs();
  virtual const std::vector<std::string>& GetSourceText();
  virtual void SetRelationName(const std::string& name);
  // Fills the field list when it is not open yet; raises "Error populating
  // field description data: " or "Error populating field data: " + message.
  virtual void PopulateFields();

  // The name of the relation's table category; empty when none.
  std::string GetCategoryName();
  // Read from KSTABLES once when no row gave it; kept until Refresh.
  const std::string& GetDescription();
  void SetDescription(const std::string& text);
  const std::string& GetRelationName() const { return FRelationName; }
  // TableName + "." + each field name; an error is reported (code 58) and
  // leaves the list empty.
  const std::vector<std::string>& GetFieldNames();
  // A KSTABLES row: TABLENAME, CATEGORYID, TABDESCRIPTION.
  void LoadFromDataSet(const TDataSet& row);
  // The field list made anew and filled, the description and category read again.
  void Refresh();
  // Back to the state of a relation just found in the catalogue (its name
  // kept): what was read of it is read again on the next use.
  virtual void Forget();
  // SaveTableInfo then SaveFieldInfo; nothing unless the field list was populated.
  void SaveToDB();
  // Failures are reported with code 33 (KSTABLES) and 32 (KSFIELDS).
  void SaveTableInfo();
  void SaveFieldInfo();

  // Category name, then table name; both ignoring case.
  static int CompareByCategory(TVexaDBRelation& a, TVexaDBRelation& b);
  static int CompareByName(const TVexaDBRelation& a, const TVexaDBRelation& b);

protected:
  // Upper-cased field name -> description, from KSFIELDS.
  std::unordered_map<std::string, std::string> ReadFieldDescriptions();
  // An empty, closed field list with its five columns.
  void MakeFieldList();

  THostDataBase* FHost;
  std::string FRelationName;
  std::unique_ptr<TClientDataSet> FFieldList;
  std::unique_ptr<std::vector<std::string>> FSourceText;
  bool FOpened = false;

private:
  std::string FDescription;
  bool FDescriptionLoaded = false;
  std::vector<std::string> FFieldNames;
  std::unique_ptr<TClientDataSet> FEmptyDataSet;
};

// A table or a view.
class TVexaTable : public TVexaDBRelation {
public:
  explicit TVexaTable(THostDataBase* host);
  ~TVexaTable() override;

  // The relation's rows, opened on first use (at most 20 on a remote host).
  TDataSet& GetDataSet() override;
  std::vector<TIndexDef> GetIndexDefs() override;
  // The view's definition where the host's kind keeps it; else empty.
  const std::vector<std::string>& GetSourceText() override;
  void SetRelationName(const std::string& name) override;
  void CloseDataSet();

private:
  std::unique_ptr<TDataSet> FDataSet;
};

class TVexaStoredProc : public TVexaDBRelation {
public:
  explicit TVexaStoredProc(THostDataBase* host);
  ~TVexaStoredProc() override;

  std::vector<std::string> InputNames;
  std::vector<std::string> InputTypes;
  std::vector<std::string> OutputNames;
  std::vector<std::string> OutputTypes;

  bool CheckHasFields() override;
  void Forget() override;
  // The procedure's source, read once.
  const std::vector<std::string>& GetSourceText() override;
  // Inputs first (IDs from 0, Outfield false), then outputs (IDs from 0 again).
  void PopulateFields() override;
  // Input parameters plus output fields.
  int GetParamCount() const { return static_cast<int>(InputNames.size() + OutputNames.size()); }
};

// The dictionary of one database, in catalogue order until sorted.
class TDBRelationList : public TObject {
public:
  explicit TDBRelationList(THostDataBase* host);
  ~TDBRelationList() override;
  TDBRelationList(const TDBRelationList&) = delete;
  TDBRelationList& operator=(const TDBRelationList&) = delete;

  THostDataBase* GetHost() const { return FHost; }
  void Add(std::unique_ptr<TVexaDBRelation> relation);
  // Empties the list; the relations stay valid (for the windows and
  // statements that hold them) until the list itself is freed.
  void Clear();
  TVexaDBRelation* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // The first relation whose TableName equals name ignoring case; none otherwise.
  TVexaDBRelation* FindByName(const std::string& name) const;
  // The catalogue's names; raises "Error retrieving table names\r\n" + message.
  void ReadCatalogue(std::vector<std::string>& tables, std::vector<std::string>& procedures,
                     std::vector<std::string>& views);
  // Reads the catalogue and merges the KSTABLES rows; raises "Error
  // populating Database relation lis\r\n" + message, keeping what was built.
  // A relation still in the catalogue keeps its object (read afresh on its
  // next use); one that is gone stays valid, out of the list, until the list
  // is freed.
  void Refresh();
  void SortByCategory();
  void SortByName();

private:
  void MergeTableInfo(TDataSet& rows, std::vector<std::string>& tables, std::vector<std::string>& procedures,
                      std::vector<std::string>& views);
  void Index(TVexaDBRelation* relation);
  void Reindex();

  THostDataBase* FHost;
  TOwningList<TVexaDBRelation> FItems;
  std::vector<std::unique_ptr<TVexaDBRelation>> FRetired;
  // Kind + upper-cased catalogue name -> relation of the last reading, during a refresh.
  std::unordered_map<std::string, std::unique_ptr<TVexaDBRelation>> FPrevious;
  // Upper-cased TableName -> first relation of that name.
  std::unordered_map<std::string, TVexaDBRelation*> FByName;
};
