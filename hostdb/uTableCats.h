#pragma once
// Table categories: groups of the data dictionary's relations, each with a
// name and an icon, read from the program database's KSTABLECATEGORIES. Which
// categories the explorer's database tree shows is this workstation's choice,
// kept in "Tablecats.ini" in the user's configuration folder (one section per
// category name, key "Selected", true when absent).

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ksObjectList.h"
#include "foundation/ksSysUtils.h"

class TDataSet;
class TVexaDBRelation;

class TTableCat {
public:
  int64_t CategoryID = 0;
  std::string CategoryName;
  int ImageIndex = 0;
  bool Selected = true;

  // A KSTABLECATEGORIES row (CATEGORYID, CATEGORYNAME trimmed, IMAGEINDEX).
  void ReadFromDataSet(const TDataSet& row);
};

class TTableCatList : public TObject {
public:
  TTableCatList() = default;
  // Saves the selection (a failure is logged), then frees the categories.
  ~TTableCatList() override;
  TTableCatList(const TTableCatList&) = delete;
  TTableCatList& operator=(const TTableCatList&) = delete;

  // The selection file: "Tablecats.ini" in the user's configuration folder.
  static std::string SelectionFileName();

  // Replaces the list by the program database's categories in name order,
  // then reads the selection. A read error is reported (code 6) and keeps
  // the categories read so far.
  void LoadFromDB();
  void ReadSelection();
  // Writes "Selected" for every category with a name; raises when the file
  // cannot be written.
  void SaveSelection();
  // The relation's category; a negative CategoryID is first replaced by the
  // id KSTABLES keeps for its table name. None when no category has the id.
  TTableCat* FindForRelation(TVexaDBRelation& relation) const;
  void SortByName();

  void Add(std::unique_ptr<TTableCat> category) { FItems.Add(std::move(category)); }
  void Clear() { FItems.Clear(); }
  TTableCat* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  TOwningList<TTableCat> FItems;
};
