/*
 * Loads a script's XML file into an ordered list of steps, and holds the stored queries the script
 * has open, each under its edit lock. TScript parses the file into its XML model and passes the
 * steps element to TScriptSteps, which fills one TScriptStep for each ScriptStep child; the steps
 * are only data here, not run. Opening and closing queries works apart from loading, by GUID, on a
 * list of locked copies whose remaining locks the script's destructor releases.
 */
#include "engine/uScripts.h"

#include <cstring>
#include <filesystem>

#include "engine/uQueryFile.h"
#include "engine/uSQLHelp.h"
#include "engine/uSQLLock.h"
#include "engine/uVexaQuery.h"
#include "engine/uVexaQueryList.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksGUID.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"

namespace {

// The first element of that name below node, at any depth, in document order.
pugi::xml_node FirstDescendant(pugi::xml_node node, const char* name) {
  return node.find_node([name](pugi::xml_node child) {
    return child.type() == pugi::node_element && std::strcmp(child.name(), name) == 0;
  });
}

// The text of the element's first text child; empty when there is none.
std::string ElementText(pugi::xml_node element) {
  // Only direct children count, and only the first piece of text: for an element holding "a", a
  // child element, then "c", the result is "a".
  for (pugi::xml_node child : element.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return child.value();
  return {};
}

// The text of the first element of that name below node, at any depth.
std::string DescendantText(pugi::xml_node node, const char* name) {
  // A missing element is a null node without children, so it reads as empty text rather than
  // failing.
  return ElementText(FirstDescendant(node, name));
}

bool AttrIsTrue(pugi::xml_node node, const char* name) {
  // A missing attribute reads as empty text and so as false; "TRUE" is true, "1" is not.
  return SameText(node.attribute(name).value(), "true");
}

void LogScriptFailure(const std::string& fileName, const std::string& reason) {
  KestrinLog().Log("Error loading script " + fileName, lmGeneral, llWarning, reason);
}

} // namespace

TScriptStepType ScriptStepTypeFromText(const std::string& text) {
  static const struct {
    const char* Text;
    TScriptStepType StepType;
  } types[] = {
      {"DisplayText", sstDisplayText},
      {"CloseQuery", sstCloseQuery},
      {"OpenQuery", sstOpenQuery},
      {"SaveQuery", sstSaveQuery},
      {"ViewQueryOutput", sstViewQueryOutput},
      {"ExecuteQuery", sstExecuteQuery},
  };
  // The match is exact, letter case included: "openquery", an unknown name and an empty text all
  // end as sstSetVariable.
  for (const auto& type : types)
    if (text == type.Text) return type.StepType;
  return sstSetVariable;
}

// ---------------------------------------------------------------------------
// TScriptStep

TScriptStep::TScriptStep() {
  Clear();
}

TScriptStep::~TScriptStep() = default;

// Steps, the link to the owning list, is left alone, so a step can be loaded after it was added.
// The help is freed, which ends any reference GetHelp gave out.
void TScriptStep::Clear() {
  CloseAfterCopy = false;
  Comparator.clear();
  CopyQueryGUID.clear();
  CopyVariableName.clear();
  Value1.clear();
  Value2.clear();
  Done = false;
  HTMLPrompt.clear();
  Image2.clear();
  Prompt.clear();
  QueryGUID.clear();
  QueryName.clear();
  ShowComparator = false;
  StepType = sstSetVariable;
  Title.clear();
  VariableName.clear();
  Visible = true;
  FHelp.reset();
}

std::string TScriptStep::ImageFragment(const std::string& imageName) {
  if (imageName.empty()) return {};
  return "<img src=\"\\Images\\" + imageName + "\" hspace=\"5\">";
}

// False only for a null node, which leaves the step at its cleared defaults.
bool TScriptStep::LoadFromXML(pugi::xml_node node) {
  Clear();
  if (!node) return false;
  StepType = ScriptStepTypeFromText(node.attribute("StepType").value());
  // Clear makes a step visible, but this overwrites it: a step without the attribute ends up
  // hidden.
  Visible = AttrIsTrue(node, "Visible");
  QueryGUID = node.attribute("QueryGUID").value();
  QueryName = node.attribute("QueryName").value();
  VariableName = node.attribute("VariableName").value();
  ShowComparator = AttrIsTrue(node, "ShowComparator");
  Comparator = node.attribute("Comparator").value();

  Title = DescendantText(node, "Title");
  Prompt = DescendantText(node, "Prompt");
  Image2 = ImageFragment(DescendantText(node, "Image2"));
  HTMLPrompt = HTTPDecode(DescendantText(node, "HTMLPrompt"));
  Value1 = DescendantText(node, "Value1");
  Value2 = DescendantText(node, "Value2");
  // Only the help's GUID is kept; the runner finds the help by it.
  const std::string helpGUID = DescendantText(FirstDescendant(node, "Help"), "GUID");
  // Checked first because GetHelp creates the help: a missing or malformed GUID leaves the step
  // without one.
  if (IsGUIDString(helpGUID)) GetHelp().GUID = helpGUID;
  const pugi::xml_node copy = FirstDescendant(node, "Copy");
  // Without a Copy element the node is null, and these three fields become empty, empty and false.
  CopyQueryGUID = DescendantText(copy, "QueryGUID");
  CopyVariableName = DescendantText(copy, "VariableName");
  CloseAfterCopy = SameText(DescendantText(copy, "CloseAfterCopy"), "TRUE");
  return true;
}

// Created on first call and owned by the step, so calling this is no test for whether the step has
// a help.
TSQLHelp& TScriptStep::GetHelp() {
  if (!FHelp) FHelp = std::make_unique<TSQLHelp>();
  return *FHelp;
}

// ---------------------------------------------------------------------------
// TScriptSteps

TScriptSteps::TScriptSteps() = default;

TScriptSteps::~TScriptSteps() {
  Clear();
}

TScriptStep& TScriptSteps::Add(std::unique_ptr<TScriptStep> step) {
  TScriptStep& added = FItems.AddItem(std::move(step));
  added.Steps = this;
  return added;
}

TScriptStep& TScriptSteps::AddNew() {
  return Add(std::make_unique<TScriptStep>());
}

// Appends to the steps already there; LoadFromFile clears the list beforehand.
void TScriptSteps::LoadFromXML(pugi::xml_node node) {
  for (pugi::xml_node child : node.children("ScriptStep"))
    AddNew().LoadFromXML(child);
}

// The step at index itself is not counted: with visible, hidden, visible, index 2 gives 1. An
// index past the end counts the whole list.
int TScriptSteps::VisibleCountBefore(int index) const {
  int count = 0;
  for (int i = 0; i < index && i < GetCount(); ++i)
    if (GetItem(i)->Visible) ++count;
  return count;
}

// ---------------------------------------------------------------------------
// TScript

TScript::TScript()
    : FOpenQueries(std::make_unique<TVexaQueryList>()), FSteps(std::make_unique<TScriptSteps>()) {}

TScript::~TScript() {
  for (TVexaQuery& query : *FOpenQueries) {
    // Destroying a lock object does not delete its row, so each query is unlocked before the list
    // goes. Each has its own try: one failure must not keep the others locked, and no exception
    // may leave a destructor.
    try {
      query.GetLock().Unlock();
    } catch (const std::exception& e) {
      KestrinLog().Log("Error unlocking query " + query.GetSQLName() + " at the end of a script", lmGeneral,
                       llError, e.what());
    } catch (...) {
      KestrinLog().Log("Error unlocking query " + query.GetSQLName() + " at the end of a script", lmGeneral,
                       llError);
    }
  }
  FOpenQueries.reset();
  FSteps.reset();
  FXMLModel.reset();
}

pugi::xml_document& TScript::GetXMLModel() {
  if (!FXMLModel) FXMLModel = std::make_unique<pugi::xml_document>();
  return *FXMLModel;
}

// The old name, description and steps go before the file is checked, so a failed load leaves an
// empty script, not the previous one. Open queries are untouched.
bool TScript::LoadFromFile(const std::string& fileName) {
  ScriptName.clear();
  Description.clear();
  FSteps->Clear();
  pugi::xml_document& document = GetXMLModel();
  document.reset();

  std::error_code error;
  // With the error code argument a file system error does not raise; it gives false and is logged
  // like a missing file.
  if (!std::filesystem::is_regular_file(fileName, error)) {
    LogScriptFailure(fileName, "The file does not exist");
    return false;
  }
  std::string bytes;
  if (!ReadFileBytes(fileName, bytes)) {
    LogScriptFailure(fileName, "The file cannot be read");
    return false;
  }
  try {
    const pugi::xml_parse_result parsed =
        LoadXMLInput(document, bytes, QueryFileParseOptions(), pugi::encoding_auto, fileName);
    if (!parsed) {
      // pugixml keeps what it parsed before the error, so the partial tree is dropped. The logged
      // position counts from one: offset 0 is "byte 1".
      document.reset();
      LogScriptFailure(fileName, std::string(parsed.description()) + " at byte " +
                                     IntToStr(static_cast<int64_t>(parsed.offset) + 1));
      return false;
    }
  } catch (const EInputFileError& e) {
    document.reset();
    LogScriptFailure(fileName, e.what());
    return false;
  }

  const pugi::xml_node root = document.child("Script");
  // Well-formed XML without a Script root still counts as loaded, with no name and no steps.
  if (!root) return true;
  ScriptName = root.attribute("ScriptName").value();
  Description = ElementText(root.child("Description"));
  FSteps->LoadFromXML(FirstDescendant(root, "ScriptSteps"));
  return true;
}

TVexaQuery* TScript::OpenQuery(const std::string& guidText) {
  if (!IsGUIDString(guidText)) throw EConvertError("'" + guidText + "' is not a valid GUID value");
  // A query already open must be returned as it is: locking it again would raise, since Lock
  // refuses even the current user's own row.
  if (TVexaQuery* open = FOpenQueries->FindByGUID(guidText)) return open;
  const TVexaQueryList* stored = SharedQueryList();
  const TVexaQuery* entry = stored ? stored->FindByGUID(guidText) : nullptr;
  if (!entry) return nullptr;

  auto query = std::make_unique<TVexaQuery>();
  query->SQLID = entry->SQLID;
  if (!query->Open()) throw Exception("Error loading query " + guidText + "\r\n");
  // A refusal frees the copy: the script holds only queries it has locked.
  query->GetLock().Lock(query->SQLID);
  // Taken before the move, which leaves the local pointer null; the query itself stays at the same
  // address.
  TVexaQuery& opened = *query;
  FOpenQueries->Add(std::move(query));
  return &opened;
}

void TScript::CloseQuery(const std::string& guidText) {
  TVexaQuery* query = FOpenQueries->FindByGUID(guidText);
  if (!query) return;
  // Unlocking comes first: if it raises, the query stays in the list with its lock still marked as
  // owned, so a later call or the destructor can try again.
  query->GetLock().Unlock();
  FOpenQueries->Delete(FOpenQueries->IndexOf(query));
}
