#pragma once
// SQL helps: named pick lists of values for query parameters. A fixed help
// holds its items; a dynamic help holds a SELECT run on a host database whose
// rows become items. Each help is a ".kqh" file (or a stored input file) and a
// row of KSSQLHELP. Items are parameters without a query.

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/uQueryEnums.h"
#include "engine/uQueryParams.h"
#include "foundation/ksObjectList.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"

class THostDataBase;
class TDataSet;
class TOutputFunc;

// One value of a help: its name is the display name, its type, values and
// comparator are what a parameter takes from it.
class TSQLHelpItem : public TQueryParameter {
public:
  TSQLHelpItem() : TQueryParameter(nullptr) {}
};

// The type a parameter must take to hold the items: none for no item, the
// item's own type for one, else by the first item's type the list type of
// its kind (Text List, Number List, Date List), SQL Statement, or none.
TParamType CombinedParamType(const std::vector<const TSQLHelpItem*>& items);

// Operations shared by the owning and the non-owning item lists.
template <class TList> class TSQLHelpItemListBase : public TObject {
public:
  int GetCount() const { return FItems.GetCount(); }
  TSQLHelpItem* GetItem(int index) const { return FItems.GetItem(index); }
  TSQLHelpItem* Last() const { return FItems.Last(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // The first item of that name in any case, or -1.
  int IndexOfName(const std::string& name) const {
    for (int i = 0; i < GetCount(); ++i)
      if (SameText(GetItem(i)->GetParamName(), name)) return i;
    return -1;
  }
  // An item at another index than exceptIndex has the name.
  bool NameExists(const std::string& name, int exceptIndex) const {
    for (int i = 0; i < GetCount(); ++i)
      if (i != exceptIndex && SameText(GetItem(i)->GetParamName(), name)) return true;
    return false;
  }
  TParamType CombinedParamType() const {
    std::vector<const TSQLHelpItem*> items;
    for (int i = 0; i < GetCount(); ++i)
      items.push_back(GetItem(i));
    return ::CombinedParamType(items);
  }

protected:
  TList FItems;
};

// The items of one help; frees them.
class TSQLHelpItemList : public TSQLHelpItemListBase<TOwningList<TSQLHelpItem>> {
public:
  int Add(std::unique_ptr<TSQLHelpItem> item) { return FItems.Add(std::move(item)); }
  TSQLHelpItem& AddNew();
  // Frees the own items, then a copy of each source item (values,
  // comparator, name, pick lists).
  template <class TSource> void Assign(const TSource& source) {
    Clear();
    for (int i = 0; i < source.GetCount(); ++i)
      AddNew().Assign(*source.GetItem(i));
  }
  void Clear() { FItems.Clear(); }
  void Delete(int index) { FItems.Delete(index); }
};

// A selection of items of a help, handed from a dialog to its caller; the
// items stay with their help.
class TSQLHelpItemRefList : public TSQLHelpItemListBase<TRefList<TSQLHelpItem>> {
public:
  int Add(TSQLHelpItem& item) { return FItems.Add(&item); }
  void Clear() { FItems.Clear(); }
  void Delete(int index) { FItems.Delete(index); }
};

class TSQLHelp : public TObject {
public:
  TSQLHelp();
  ~TSQLHelp() override;
  TSQLHelp(const TSQLHelp&) = delete;
  TSQLHelp& operator=(const TSQLHelp&) = delete;

  std::string Author;
  std::string GUID;
  double Version = 1.0;
  TDateTime EditDate = NoDate;
  TSQLHelpType SQLHelpType = shtFixed;
  std::string ApplicationVersion;
  TParamType ParamType = ptNone;
  std::string Category;
  std::string Description;
  std::string FormatString;
  int SQLParameter = 1;
  std::string SQLSelectString;
  std::string SQLSelectAllString;
  int SQLHelpID = 0;
  bool Loaded = false;
  bool ItemsLoaded = false;
  TVersionState VersionState = vsAbsent;

  // Resets name, type, category, dynamic fields, items, id and the loaded
  // states; author, GUID, dates, description and the parameter type stay.
  void Clear();
  // Every field but the version state, items as copies; the source is loaded
  // first when asked and not loaded yet.
  void Assign(TSQLHelp& source, bool loadFirst);
  // A copy named "Copy of " + the source's name, new GUID, not registered.
  void MakeCopyOf(TSQLHelp& source);

  const std::string& GetHelpName() const { return FHelpName; }
  // The name becomes a file name: it passes the query names' check (raises
  // otherwise). An existing file is moved to the new name unless only the
  // letter case changes; with moveFile false the files stay where they are
  // (a help read from elsewhere, an edited copy not saved yet).
  void SetHelpName(const std::string& name, bool moveFile = true);
  TSQLHelpItemList& GetItems() { return FItems; }
  const TSQLHelpItemList& GetItems() const { return FItems; }
  THostDataBase& GetHostInfo() { return *FHostInfo; }

  std::string GetFileName() const { return FHelpName + ".kqh"; }
  std::string GetFilePath() const;
  std::string GetZipFileName() const { return FHelpName + "_h.zip"; }

  // The file (or stored file) read; false after a reported failure. A
  // structural fault of the file raises.
  bool Load();
  // A chosen file; false without a report when it is missing.
  bool LoadFromFile(const std::string& path);
  // The header of a repository entry, then the version state against the
  // session's help list (which gives the help the id of its entry).
  bool ReadHeader(pugi::xml_node element);
  // Reads the document's SQLHelp element.
  bool ReadDocument(const pugi::xml_document& document);

  // Registers, then writes the file.
  void Save();
  // Inserts or updates the KSSQLHELP row; failures are reported (code 16).
  bool SaveToDB();
  bool SaveXML();
  bool SaveToFile(const std::string& path);
  void BuildXML(pugi::xml_document& document);
  std::string XMLText();
  // Removes the row and the file.
  void Delete();
  // The header columns of a KSSQLHELP row.
  void ReadFromDataSet(const TDataSet& row);

  // Builds the items of a dynamic help (or of a HOSTUSERS help); raises
  // "Error running dynamic SQL help\r\n..." on failure.
  void LoadDynamicItems();
  void LoadHostUserItems();

  // The session's primary host until one is chosen.
  THostDataBase* GetHostDataBase();
  void SetHostDataBase(THostDataBase* host) { FHostDataBase = host; }
  void SetDBType(const std::string& storageName);

  std::string GetGUIDText() const;
  bool HasGUID() const;
  void NewGUID();
  // Two decimals with "."; reading the texts never touches a file or the
  // program database.
  std::string GetVersionText() const;
  std::string GetEditDateText() const;
  std::string GetVersionInfo() const;
  // A help whose registration row lacks the version (0) or the edit date
  // reads its file and registers again; a list load calls it for each row.
  void RepairHeader();

private:
  void ReadHeaderAttributes(pugi::xml_node root);

  std::string FHelpName;
  TSQLHelpItemList FItems;
  std::unique_ptr<THostDataBase> FHostInfo;
  THostDataBase* FHostDataBase = nullptr;
};

// A list of helps: the session's global list of registered helps, the helps
// published for a parameter, a repository's helps.
class TSQLHelpList : public TObject {
public:
  bool Loaded = false;

  int Add(std::unique_ptr<TSQLHelp> help) { return FItems.Add(std::move(help)); }
  TSQLHelp& AddNew();
  // A loaded copy of the help unless one with its GUID is in the list.
  void AddCopyIfNew(TSQLHelp& help);
  // Copies of the source's helps (not loaded).
  void Assign(TSQLHelpList& source);
  void Reset();
  void Clear() { FItems.Clear(); }
  void Delete(int index) { FItems.Delete(index); }
  TSQLHelp* Last() const { return FItems.Last(); }
  TSQLHelp* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  int IndexOf(const TSQLHelp* help) const { return FItems.IndexOf(help); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  TSQLHelp* FindByGUID(const std::string& guid) const;
  TSQLHelp* FindByName(const std::string& name) const;
  // A help of that name (any case) with another id.
  bool NameExists(const std::string& name, int sqlHelpID) const;
  // Absent, older, same or newer than the list's help of the same GUID,
  // compared in hundredths; the help takes the entry's id.
  TVersionState CompareVersion(TSQLHelp& help) const;
  // By category, then name, in any case.
  void Sort();

  // Headers of every KSSQLHELP row, by category, then name (as stored,
  // character by character); true when a row was read. A failed read is
  // reported (SQLHelpsUnreadText and the database's message) and kept in
  // ReadError.
  bool LoadFromDB();
  // The same read, raising its failure (with SQLHelpsUnreadText first)
  // instead of reporting it.
  void ReadFromDB();
  // Why the last read from the program database failed; empty when it did not.
  std::string ReadError;
  bool LoadFromXML(pugi::xml_node element);
  void SaveToXML(pugi::xml_node element) const;
  // One help (GUID only) per GUID.
  void LoadFromGUIDs(const std::vector<std::string>& guids);

private:
  TOwningList<TSQLHelp> FItems;
};

// The first line of the failure of a list of helps that cannot be read.
inline constexpr const char* SQLHelpsUnreadText = "The SQL helps of the program database cannot be read";

// The versions compared in hundredths: -1, 0 or 1.
int CompareHelpVersions(double a, double b);

// The session's list of registered helps, loaded on first use when the
// program database is connected; none without a data module.
TSQLHelpList* SharedSQLHelpList();
// The session's list of registered helps, read now when it was not: raises
// when it cannot be read (what cannot be read is never taken for absent) or
// there is no session.
TSQLHelpList& ReadSharedSQLHelpList();
// The same list as it stands, never read here: for windows, which read it
// again as a job of their own; none without a data module.
TSQLHelpList* SessionSQLHelpList();

// The helps of a parameter's pick-list GUIDs, found in the session's list
// and loaded; GUIDs that no registered help has are skipped.
void ResolveParameterHelps(const TQueryParameter& parameter, TSQLHelpList& helps);
