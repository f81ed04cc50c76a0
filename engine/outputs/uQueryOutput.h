#pragma once
// The outputs of a query: what turns the rows its statements left behind
// after a run into something outside the program (a grid laid out on a
// worksheet or in CSV, MIQUEST CSV or XML files, a data export of one
// statement's rows, a hit list pushed into the host system). TQueryOutput is
// the base of every kind; TQueryOutputList is the query's ordered, owning list
// with its naming rules and the write-all steps of a run.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/uQueryEnums.h"
#include "foundation/ksObjectList.h"

class TStatement;
class TVexaQuery;

class TQueryOutput {
public:
  TQueryOutput(TVexaQuery* query, TOutputType type);
  virtual ~TQueryOutput();
  TQueryOutput(const TQueryOutput&) = delete;
  TQueryOutput& operator=(const TQueryOutput&) = delete;

  std::string Description;

  // The name becomes a worksheet name and part of the output's file names,
  // so it must be one plain file-name component, the check query names use
  // (EFileNameError otherwise); an empty name is allowed until one is given.
  const std::string& GetOutputName() const { return FOutputName; }
  void SetOutputName(const std::string& name);

  TVexaQuery* GetQuery() const { return FQuery; }
  TOutputType GetOutputType() const { return FOutputType; }
  // The query's workbook.
  std::string GetWorkbookPath() const;

  // A result field of the statement got a new name; the base does nothing.
  virtual void RenameField(TStatement* statement, const std::string& oldName, const std::string& newName);
  // Data exports and hit lists bound to the statement answer true and are
  // removed with it.
  virtual bool UsesStatement(const TStatement* statement) const;
  // The statement is going: a grid drops the objects bound to it. The base
  // does nothing.
  virtual void StatementRemoved(const TStatement* statement);

  // The query file's Output element. Reading: the list reads OutputName and
  // Description after LoadFromXML; the output reads its own child element.
  // Writing: the list appends the element with its Sequence; SaveToXML
  // writes the remaining attributes (WriteOutputAttributes) and the child.
  virtual void LoadFromXML(pugi::xml_node outputElement) = 0;
  virtual void SaveToXML(pugi::xml_node outputElement) const = 0;
  // False when the definition is not complete enough to be stored (data
  // exports and hit lists); the query file is then not written.
  virtual bool CanSave() const { return true; }

  // Writing after a run. WriteAfterRun is what the run's write-all calls
  // (grids by export kind, data exports export, hit lists populate); the
  // base writes nothing. ExportFile is the files-only step: outputs that
  // write no file (workbook grids, hit lists) do nothing there.
  virtual void WriteAfterRun();
  virtual void ExportFile();
  // Outputs written to the query's workbook (grid outputs of export kind COM
  // or SpeedCOM).
  virtual bool IsWorkbookOutput() const { return false; }
  // Appends the paths of the files the output writes, in the order the
  // query's output-file list shows them.
  virtual void AddOutputFiles(std::vector<std::string>& files) const;

protected:
  // OutputName (always: a missing one fails the read), Description (when
  // not empty) and OutputType, in that order.
  void WriteOutputAttributes(pugi::xml_node outputElement) const;

private:
  std::string FOutputName;
  TVexaQuery* FQuery;
  TOutputType FOutputType;
};

// A new output of the type bound to the query: a grid, a data export or a hit
// list; none for ExcelMerge and unknown types.
std::unique_ptr<TQueryOutput> CreateQueryOutput(TOutputType type, TVexaQuery* query);

class TQueryOutputList {
public:
  explicit TQueryOutputList(TVexaQuery* query);
  ~TQueryOutputList();
  TQueryOutputList(const TQueryOutputList&) = delete;
  TQueryOutputList& operator=(const TQueryOutputList&) = delete;

  using TProgressEvent = std::function<void(TQueryOutputList& sender, const std::string& text)>;
  // Called with "Writing Output '<name>'" before each output is written.
  TProgressEvent OnProgress;

  // Appends a new output named "Output <count>"; none (nullptr) for types
  // that make no output.
  TQueryOutput* AddNew(TOutputType type);
  // Inserts a new output after afterIndex, then renames the default-named
  // outputs (empty names and names beginning "Output") from there on by
  // their position.
  TQueryOutput* InsertNew(TOutputType type, int afterIndex);
  // Appends an output made elsewhere (the query file's reader).
  TQueryOutput& Add(std::unique_ptr<TQueryOutput> output);
  // Frees the output and renames the default-named outputs from index on;
  // raises "List index out of bounds (<index>)" outside the list.
  void Delete(int index);
  // From the last output to the first: data exports and hit lists bound to
  // the statement go, grids lose the statement's objects.
  void RemoveStatement(const TStatement* statement);
  void RenameField(TStatement* statement, const std::string& oldName, const std::string& newName);
  void Clear();

  bool HasExcelOutputs() const;
  bool HasHitlistOutputs() const;
  // The status lines of every hit list in order, each list of lines followed
  // by an empty line (what the run dialog shows after a run).
  const std::vector<std::string>& GetHitlistStatusLines();
  // Raises "List index out of bounds (<index>)".
  TQueryOutput* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  int IndexOf(const TQueryOutput* output) const { return FItems.IndexOf(output); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  TVexaQuery* GetQuery() const { return FQuery; }

  // Every output after a run, in list order, each made the query's current
  // output while it is written. A grid writer's failure stops the walk and
  // goes on to the caller; data exports and hit lists report their own.
  void WriteOutputs();
  // Only the outputs that write files (file grids, data exports).
  void ExportFiles();

  // The query file's Outputs element: reading by Sequence 1 to Count (capped),
  // writing in list order. Reading returns false when an entry lacks its
  // OutputName or an output's reader fails; a name that is no plain file
  // name refuses the load (EFileNameError).
  bool LoadFromXML(pugi::xml_node outputsElement, bool hitListsSupported);
  // False when some output cannot be stored (the file is then not written).
  bool SaveToXML(pugi::xml_node outputsElement) const;

private:
  void RenameDefaultNamesFrom(int index);
  void Progress(const TQueryOutput& output);

  TVexaQuery* FQuery;
  TOwningList<TQueryOutput> FItems;
  std::vector<std::string> FHitlistStatus;
};
