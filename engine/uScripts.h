#pragma once
// Query scripts: ".kqs" XML files, written by hand or by other tools and only
// read here, that guide a user through a fixed sequence of steps on stored
// queries (set a variable, run, show the outputs, open, close, save, show a
// page of text). The script opens and locks each stored query its steps name
// once; every step naming that query shares the open copy and its lock until
// a CloseQuery step or the end of the script releases it.

#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "foundation/ksObjectList.h"
#include "foundation/ksSysUtils.h"

class TScriptSteps;
class TSQLHelp;
class TVexaQuery;
class TVexaQueryList;

enum TScriptStepType : uint8_t {
  sstSetVariable = 0,
  sstExecuteQuery = 1,
  sstViewQueryOutput = 2,
  sstOpenQuery = 3,
  sstCloseQuery = 4,
  sstSaveQuery = 5,
  sstDisplayText = 6,
};

// The step type of a StepType attribute, compared in its exact letter case;
// any other text, or none, is SetVariable.
TScriptStepType ScriptStepTypeFromText(const std::string& text);

class TScriptStep : public TObject {
public:
  TScriptStep();
  ~TScriptStep() override;
  TScriptStep(const TScriptStep&) = delete;
  TScriptStep& operator=(const TScriptStep&) = delete;

  // Close the copy-source query after copying.
  bool CloseAfterCopy = false;
  // The comparator preselected for the variable; empty keeps the variable's own.
  std::string Comparator;
  // When not empty the variable is copied from this query instead of asked for.
  std::string CopyQueryGUID;
  std::string CopyVariableName;
  // "#BLANK" makes the variable's entry controls start empty.
  std::string Value1;
  std::string Value2;
  // Carried out successfully in this run; never stored.
  bool Done = false;
  // A complete HTML page shown instead of the generated step page.
  std::string HTMLPrompt;
  // The image of the step page as an HTML fragment (empty for no image).
  std::string Image2;
  // The list that owns the step (not owned).
  TScriptSteps* Steps = nullptr;
  // The explanatory text (HTML allowed).
  std::string Prompt;
  // The stored query the step works on; empty keeps the query of the step before.
  std::string QueryGUID;
  std::string QueryName;
  bool ShowComparator = false;
  TScriptStepType StepType = sstSetVariable;
  std::string Title;
  // The query parameter the step sets.
  std::string VariableName;
  // Shown to the user; a hidden step is carried out without a page.
  bool Visible = true;

  // Every text empty, Done and ShowComparator false, Visible true, type
  // SetVariable, and no help.
  void Clear();
  // Clears the step, then reads a ScriptStep element; false only for no node.
  bool LoadFromXML(pugi::xml_node node);

  bool HasHelp() const { return FHelp != nullptr; }
  // The pick list offered for the variable (identified by its GUID only),
  // made empty on first use.
  TSQLHelp& GetHelp();

  // The image fragment of an image file name; empty for an empty name.
  static std::string ImageFragment(const std::string& imageName);

private:
  std::unique_ptr<TSQLHelp> FHelp;
};

// The steps of a script in order; owns them.
class TScriptSteps : public TObject {
public:
  TScriptSteps();
  ~TScriptSteps() override;
  TScriptSteps(const TScriptSteps&) = delete;
  TScriptSteps& operator=(const TScriptSteps&) = delete;

  // Appends the step and makes this list its owner.
  TScriptStep& Add(std::unique_ptr<TScriptStep> step);
  TScriptStep& AddNew();
  // Frees the steps from the last to the first.
  void Clear() { FItems.Clear(); }
  // Raises "List index out of bounds (<index>)".
  TScriptStep* GetItem(int index) const { return FItems.GetItem(index); }
  TScriptStep* Last() const { return FItems.Last(); }
  int GetCount() const { return FItems.GetCount(); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }
  // Appends one step per ScriptStep element directly below node, in order.
  void LoadFromXML(pugi::xml_node node);
  // The number of visible steps whose index is lower than index.
  int VisibleCountBefore(int index) const;

private:
  TOwningList<TScriptStep> FItems;
};

class TScript : public TObject {
public:
  TScript();
  // Unlocks every query the script holds open, then frees them. An unlock
  // that fails is logged and the others still go.
  ~TScript() override;
  TScript(const TScript&) = delete;
  TScript& operator=(const TScript&) = delete;

  std::string Description;
  std::string ScriptName;

  // The stored queries the script has opened and locked.
  TVexaQueryList& GetOpenQueries() { return *FOpenQueries; }
  TScriptSteps& GetSteps() { return *FSteps; }
  const TScriptSteps& GetSteps() const { return *FSteps; }
  // The document of the file last loaded (whitespace kept), made on first use.
  pugi::xml_document& GetXMLModel();

  // Replaces name, description and steps with those of the file. False, with
  // the reason logged, when the file is missing or no well-formed XML (or
  // breaks the checks every outside file passes); never raises for the file.
  // A document without a Script root loads as a script without name or steps.
  bool LoadFromFile(const std::string& fileName);

  // The open copy of the stored query with that GUID: the one opened before
  // for an earlier step, or the stored query read from the program database
  // and locked for the current user. None when no stored query has the GUID.
  // Raises EConvertError for a text that is no GUID, the lock's refusal when
  // the query is locked (the query is then not held), and "Error loading
  // query <GUID>" when it cannot be read.
  TVexaQuery* OpenQuery(const std::string& guidText);
  // Unlocks and frees the open query with that GUID; nothing when there is
  // none. An unlock that fails raises, and the query stays held (and locked)
  // so that a later close or the end of the script tries again.
  void CloseQuery(const std::string& guidText);

private:
  std::unique_ptr<TVexaQueryList> FOpenQueries;
  std::unique_ptr<TScriptSteps> FSteps;
  std::unique_ptr<pugi::xml_document> FXMLModel;
};
