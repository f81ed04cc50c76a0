/*
 * Keeps SQL helps, the value lists offered for query parameters, in two places: a KSSQLHELP row
 * holding only header fields, and an XML text, in a file or in the database, holding the whole
 * help. TSQLHelpList reads the rows, and a help's XML is read later, when Load runs. Fixed helps
 * take their items from the XML, while dynamic helps build them by running a select or from the
 * host user list. Lists match helps by GUID, and the session's shared list serves version
 * comparison and the resolving of a parameter's helps.
 */
#include "engine/uSQLHelp.h"

#include <cmath>
#include <filesystem>
#include <map>

#include "engine/outputs/uOutputFunc.h"
#include "engine/uPreprocessor.h"
#include "engine/uQueryFile.h"
#include "engine/uVexaQuery.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksGUID.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uDBTransaction.h"
#include "hostdb/uHostAccess.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uSQLUsers.h"
#include "platform/db/ksDBTypes.h"
#include "platform/db/ksDataSet.h"

namespace {

// BuildXML writes these two as the namespace and schema location. Reading doesn't compare them:
// ReadDocument looks for the element name SQLHelp only.
constexpr const char* HelpNamespace = "https://www.vexaquorin.example/quorinhelp";
constexpr const char* HelpSchema = "https://www.vexaquorin.example/XML/schemas/KsSQLHelp.xsd";
// This heading and the next end in a line break, so the cause appended in the catch blocks starts
// on a line of its own.
constexpr const char* DynamicError = "Error running dynamic SQL help\r\n";
constexpr const char* HostItemError = "Error running dynamic Host Item help\r\n";

// Used for the bound values in SaveToDB, so an empty text is stored as a database null and not as
// an empty string.
Variant TextOrNull(const std::string& text) {
  return text.empty() ? Variant::Null() : Variant(text);
}

// A text without an application version is taken to have the default one, so the field isn't left
// empty after reading.
std::string ApplicationVersionOf(const std::string& text) {
  return text.empty() ? std::string(DefaultFileApplicationVersion) : text;
}

// The help file of that name in the help folder, in any letter case; empty
// when there is none.
std::string FindHelpFile(const std::string& fileName) {
  return FindFileIgnoreCase(IncludeTrailingPathDelimiter(RequiredQuorinParams().SQLHelpPath), fileName);
}

// Versions are compared and stored as whole hundredths, so floating-point noise can't make equal
// versions differ: 1.204 and 1.2 both give 120.
int64_t Hundredths(double version) {
  return std::llround(version * 100.0);
}

// The item type a result column gives.
TParamType ColumnParamType(TFieldType type) {
  // The type decides how a dynamic item's value is treated as a parameter. Types not named here,
  // the integer ones among them, end up as ptInteger.
  switch (type) {
  case ftString:
  case ftWideString:
  case ftFixedChar:
  case ftMemo:
    return ptText;
  case ftFloat:
  case ftCurrency:
  case ftBCD:
  case ftFMTBcd:
    return ptFloat;
  case ftDate:
  case ftTime:
  case ftDateTime:
  case ftTimeStamp:
    return ptDate;
  default:
    return ptInteger;
  }
}

// A part of the format description: a literal, or a column (from 0) with an
// output function.
struct TFormatPart {
  std::string Literal;
  bool IsLiteral = false;
  // FieldIndex in here counts from 0, while the format text counts columns from 1. It has no
  // meaning when IsLiteral is set.
  TOutputFunc Func;
};

// Parts are joined by plus signs. For 2 + ' - ' + 1 the result is column index 1, the literal " -
// " with its inner spaces kept, and column index 0, so a row (7, Oak) is shown as "Oak - 7". A
// part such as 1(ABC) gives column index 0 with the function text ABC.
std::vector<TFormatPart> ParseFormatString(const std::string& formatString) {
  std::vector<TFormatPart> parts;
  std::vector<std::string> texts;
  SplitText(formatString, '+', texts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string text = Trim(texts[i]);
    TFormatPart part;
    if (!text.empty() && text[0] == '\'') {
      part.IsLiteral = true;
      part.Literal = ReplaceAll(text, "'", "");
    } else {
      const std::size_t open = text.find('(');
      const std::string number = Trim(open == std::string::npos ? text : text.substr(0, open));
      int64_t column = 0;
      // The upper limit keeps the later cast to int in range. Whether the result set really has
      // such a column isn't known here, because only the format text is looked at.
      if (!TryStrToInt(number, column) || column < 1 || column > 100000)
        throw Exception("Missing field number from output parameter " + IntToStr(static_cast<int64_t>(i)));
      part.Func.FieldIndex = static_cast<int>(column) - 1;
      if (open != std::string::npos) part.Func.FunctionText = ReplaceAll(text.substr(open + 1), ")", "");
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// Adds the entry that stands for the complete set of values. Its value is a select statement and
// its comparator IN, unlike the single-value items, which use an equals sign. The callers add it
// right after clearing the items, so it comes first.
void AddAllItem(TSQLHelp& help, const std::string& valueList) {
  TSQLHelpItem& all = help.GetItems().AddNew();
  all.SetParamName("All");
  all.SetParamType(ptSQLStatement);
  all.SetValues({valueList});
  all.Description = "All values of " + help.Description;
  all.SetComparator("IN");
}

} // namespace

// ---------------------------------------------------------------------------
// Items

TParamType CombinedParamType(const std::vector<const TSQLHelpItem*>& items) {
  // Several chosen items need a type that can hold a list, and the first item alone decides which:
  // two ptInteger items give ptNumberList, two ptDate items ptDateList. A single item keeps its
  // own type, and no items give ptNone.
  if (items.empty()) return ptNone;
  const TParamType first = items[0]->GetParamType();
  if (items.size() == 1) return first;
  switch (first) {
  case ptText:
  case ptTextList:
  case ptTextPair:
  case ptTextRange:
    return ptTextList;
  case ptInteger:
  case ptFloat:
  case ptIntegerRange:
  case ptFloatRange:
  case ptNumberList:
  case ptIntegerPair:
    return ptNumberList;
  case ptPeriod:
  case ptDate:
  case ptDateList:
  case ptIntegerPeriod:
  case ptIntegerDate:
  case ptIntegerDateList:
    return ptDateList;
  case ptSQLStatement:
    return ptSQLStatement;
  default:
    return ptNone;
  }
}

// The list owns the new item; the reference is for filling it in and is valid only while the item
// stays in the list.
TSQLHelpItem& TSQLHelpItemList::AddNew() {
  return FItems.AddItem(std::make_unique<TSQLHelpItem>());
}

// ---------------------------------------------------------------------------
// Help

TSQLHelp::TSQLHelp() : FHostInfo(std::make_unique<THostDataBase>()) {
  // FHostInfo is this help's own object, filled from the current host. Reading a file may
  // overwrite its version and storage name without touching the host object the program shares.
  if (QuorinParams) FHostInfo->Assign(HostDB(*QuorinParams));
  Clear();
}

TSQLHelp::~TSQLHelp() = default;

// Resets the name, the query texts, the items, the row key and both loaded flags. Author, GUID,
// edit date, description, parameter type and host stay as they were, so a caller that needs them
// fresh must set them, as Assign does.
void TSQLHelp::Clear() {
  FHelpName.clear();
  Version = 1.0;
  SQLHelpType = shtFixed;
  Category.clear();
  FormatString.clear();
  SQLParameter = 1;
  SQLSelectString.clear();
  SQLSelectAllString.clear();
  FItems.Clear();
  SQLHelpID = 0;
  Loaded = false;
  ItemsLoaded = false;
}

// The source must be another object, since this one is cleared before anything is copied. With
// loadFirst an unloaded source reads its XML first, which changes the source too; without it, a
// header-only source gives a header-only copy whose Loaded stays false.
void TSQLHelp::Assign(TSQLHelp& source, bool loadFirst) {
  Clear();
  if (loadFirst && !source.Loaded) source.Load();
  FHelpName = source.FHelpName;
  Author = source.Author;
  GUID = source.GUID;
  Version = source.Version;
  EditDate = source.EditDate;
  SQLHelpType = source.SQLHelpType;
  ApplicationVersion = source.ApplicationVersion;
  ParamType = source.ParamType;
  Category = source.Category;
  Description = source.Description;
  FormatString = source.FormatString;
  SQLParameter = source.SQLParameter;
  SQLSelectString = source.SQLSelectString;
  SQLSelectAllString = source.SQLSelectAllString;
  FItems.Assign(source.FItems);
  FHostInfo->Assign(*source.FHostInfo);
  FHostInfo->Version = source.FHostInfo->Version;
  FHostDataBase = source.FHostDataBase;
  SQLHelpID = source.SQLHelpID;
  Loaded = source.Loaded;
  ItemsLoaded = source.ItemsLoaded;
}

// The copy must not be taken for its source: it gets a new GUID, because lists match on GUID, and
// row key 0, so that SaveToDB inserts a row instead of updating the source's. Nothing is stored
// until the copy is saved.
void TSQLHelp::MakeCopyOf(TSQLHelp& source) {
  Clear();
  Assign(source, true);
  ItemsLoaded = false;
  EditDate = Now();
  FHelpName = "Copy of " + source.FHelpName;
  SQLHelpID = 0;
  NewGUID();
}

void TSQLHelp::SetHelpName(const std::string& name, bool moveFile) {
  if (!name.empty()) CheckPlainFileName(name);
  // A file is moved only when files are kept on disk, the help already had a name, and the new one
  // differs by more than letter case. The old file is looked up while FHelpName still holds the
  // old name. A rename that fails throws, so the name then stays unchanged.
  if (moveFile && !FHelpName.empty() && !SameText(name, FHelpName) && QuorinParams &&
      !QuorinParams->StoreFilesInDB) {
    const std::string old = FindHelpFile(GetFileName());
    if (!old.empty())
      std::filesystem::rename(old, IncludeTrailingPathDelimiter(QuorinParams->SQLHelpPath) + name + ".kqh");
  }
  FHelpName = name;
}

// The path where SaveXML writes, built from the exact file name. Reading and deleting go through
// FindHelpFile instead, which accepts the name in another letter case.
std::string TSQLHelp::GetFilePath() const {
  return IncludeTrailingPathDelimiter(RequiredQuorinParams().SQLHelpPath) + GetFileName();
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Searches the whole tree depth first, not just the direct children, so the declaration and
// document type in front of the root element don't matter.
pugi::xml_node FirstElement(const pugi::xml_node& node, const char* name) {
  return node.find_node([name](pugi::xml_node n) {
    return n.type() == pugi::node_element && std::string_view(n.name()) == name;
  });
}

// False after reporting a parse error.
bool ParseHelpText(const std::string& text, pugi::xml_document& document, const std::string& source) {
  const pugi::xml_parse_result parsed =
      LoadXMLInput(document, text, QueryFileParseOptions(), pugi::encoding_auto, source);
  if (parsed) return true;
  int line = 1, column = 1;
  const std::size_t offset = parsed.offset < 0 ? 0 : static_cast<std::size_t>(parsed.offset);
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  ReportProgramError("Error on line: " + IntToStr(line) + " position: " + IntToStr(column) + " abs at: " +
                         IntToStr(static_cast<int64_t>(offset) + 1) + " error msg: " + parsed.description(),
                     ecSQLHelpFile);
  return false;
}

// A missing or unreadable date becomes NoDate, which the writers turn into an empty attribute or a
// database null, and which makes RepairHeader read the XML.
TDateTime ReadEditDate(pugi::xml_node root) {
  const pugi::xml_attribute attribute = root.attribute("EditDate");
  if (!attribute) return NoDate;
  bool found = true;
  const TDateTime value = GetXMLAttrDateTime("EditDate", root, found);
  return found ? value : NoDate;
}

} // namespace

// Shared by the full read and by ReadHeader. The name, GUID, database type and database version
// are replaced only when the element supplies them (the GUID only when well formed); author, date,
// version, category and description are overwritten even when absent.
void TSQLHelp::ReadHeaderAttributes(pugi::xml_node root) {
  if (root.attribute("HelpName")) {
    // A name read from a file names the help; the file itself stays where it is.
    const std::string name = root.attribute("HelpName").value();
    // The name later becomes part of a file path, so it is checked before it is taken over; a
    // refused name leaves FHelpName as it was.
    if (!name.empty()) CheckPlainFileName(name);
    FHelpName = name;
  }
  Author = root.attribute("Author").value();
  EditDate = ReadEditDate(root);
  if (IsGUIDString(root.attribute("GUID").value())) GUID = UpperCase(root.attribute("GUID").value());
  if (root.attribute("DBVersion")) FHostInfo->Version = root.attribute("DBVersion").value();
  if (root.attribute("DBType")) FHostInfo->SetDBStorageName(root.attribute("DBType").value());
  Version = TextToVersion(root.attribute("Version").value());
  Category = root.attribute("Category").value();
  Description = GetXMLChildText("Description", root);
}

// False when there is no SQLHelp element; a missing inner part throws instead. The header is read
// before the type is known, so an exception further down leaves the new header in place.
bool TSQLHelp::ReadDocument(const pugi::xml_document& document) {
  const pugi::xml_node root = FirstElement(document, "SQLHelp");
  if (!root) return false;
  bool result = static_cast<bool>(root.attribute("HelpName"));
  ReadHeaderAttributes(root);
  SQLHelpType = TextToSQLHelpType(root.attribute("SQLHelpType").value());
  ParamType = TextToParamType(root.attribute("ParamType").value());
  ApplicationVersion = ApplicationVersionOf(root.attribute("ApplicationVersion").value());
  FItems.Clear();
  if (SQLHelpType == shtDynamic) {
    const pugi::xml_node dynamic = root.child("DynamicHelp");
    if (!dynamic) throw Exception("Dynamic help missing from File");
    const std::string dbType = dynamic.attribute("DBType").value();
    if (!dbType.empty() && QuorinParams) SetDBType(dbType);
    FormatString = dynamic.attribute("FormatString").value();
    bool found = true;
    SQLParameter = GetXMLAttrInt("SQLParameter", dynamic, found);
    // Without the attribute the column is set to 0, which LoadDynamicItems refuses, so the help
    // can be opened and edited but gives no items.
    if (!found) SQLParameter = 0;
    const pugi::xml_node select = dynamic.child("SQLSelectString");
    // The select string element is required, though its text may be empty. The statement for all
    // values is optional: when it is missing the text is empty and no "All" item is added.
    if (!select) throw Exception("SQL Select string missing from File");
    SQLSelectString = select.text().get();
    SQLSelectAllString = dynamic.child("SQLSelectAllString").text().get();
  } else {
    const pugi::xml_node fixed = root.child("FixedHelp");
    if (!fixed) throw Exception("Fixed help missing from File");
    const pugi::xml_node items = fixed.child("HelpItems");
    if (!items) throw Exception("Help Items missing from File");
    bool found = true;
    const int count = GetXMLAttrInt("Count", items, found);
    // The items present, by their number, whatever the count says.
    std::map<int, pugi::xml_node> byNumber;
    for (pugi::xml_node element : items.children()) {
      if (element.type() != pugi::node_element) continue;
      const std::string_view name = element.name();
      int n = 0;
      // Items are named by number. With a count of 3 and the elements HelpItem3, HelpItem1 and
      // HelpItem4, the map yields 1 and then 3: file order doesn't matter, gaps are skipped and
      // numbers above the count are dropped. If a number occurs twice, the first element is kept,
      // since emplace doesn't replace.
      if (name.starts_with("HelpItem") && ListEntryNumber(name.substr(8), n) && n <= count)
        byNumber.emplace(n, element);
    }
    for (const auto& entry : byNumber)
      result = FItems.AddNew().LoadFromXML(entry.second);
  }
  return result;
}

// Reads the XML by the help's present name, from the input file table or from the help folder. A
// missing or unparsable text is reported and gives false with the fields untouched, while a
// structural gap found by ReadDocument throws.
bool TSQLHelp::Load() {
  std::string text;
  std::string source = GetFileName();
  bool present;
  if (RequiredQuorinParams().StoreFilesInDB) {
    RequiredDataModuleSQL().ReadInputFileText(GetFileName(), text);
    // The database read gives only a text here, so an empty one counts as a missing file.
    present = !text.empty();
  } else {
    source = FindHelpFile(GetFileName());
    present = !source.empty() && ReadFileBytes(source, text);
  }
  if (!present) {
    ReportProgramError("File missing for \r\n" + FHelpName, ecSQLHelpFile);
    return false;
  }
  pugi::xml_document document;
  if (!ParseHelpText(text, document, source)) return false;
  Loaded = ReadDocument(document);
  return Loaded;
}

bool TSQLHelp::LoadFromFile(const std::string& path) {
  // Loaded is dropped first, so a help that fails to read here doesn't pass for loaded because of
  // an earlier read. Load doesn't do this.
  Loaded = false;
  // A missing file is only false; one that is there and cannot be read says why.
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return false;
  std::string text, reason;
  if (!ReadFileBytes(path, text, reason)) {
    ReportProgramError("Unable to read " + path + ": " + reason, ecSQLHelpFile);
    return false;
  }
  pugi::xml_document document;
  if (!ParseHelpText(text, document, path)) return false;
  Loaded = ReadDocument(document);
  return Loaded;
}

// Takes a help's header from an element without its items, so Loaded isn't set. The comparison may
// cause the shared list to be read from the database, and it also gives this help the row key of
// the local one with the same GUID. Without a session VersionState keeps its value.
bool TSQLHelp::ReadHeader(pugi::xml_node element) {
  ReadHeaderAttributes(element);
  ApplicationVersion = ApplicationVersionOf(element.attribute("ApplicationVersion").value());
  if (TSQLHelpList* list = SharedSQLHelpList()) VersionState = list->CompareVersion(*this);
  return true;
}

// Fills only what the row holds. Loaded isn't set, so the select texts and items still have to
// come from Load. A missing version becomes 0 and a missing date NoDate, the two states
// RepairHeader looks for.
void TSQLHelp::ReadFromDataSet(const TDataSet& row) {
  const Variant* value = FindFieldValue("sqlhelpid", row);
  SQLHelpID = value ? static_cast<int>(value->AsInteger()) : 0;
  FHelpName = GetFieldAsTrimmedString("helpname", row);
  GUID = GetFieldAsTrimmedString("guid", row);
  Description = GetFieldAsTrimmedString("description", row);
  ParamType = TextToParamType(GetFieldAsTrimmedString("paramtype", row));
  Category = GetFieldAsTrimmedString("category", row);
  value = FindFieldValue("helpversion", row);
  Version = value ? value->AsFloat() : 0;
  value = FindFieldValue("editdate", row);
  EditDate = value ? value->AsDateTime() : NoDate;
}

// ---------------------------------------------------------------------------
// Writing

bool TSQLHelp::SaveToDB() {
  // Errors are reported here and returned as false, not thrown. Only header fields are written;
  // the items and select texts live in the XML.
  try {
    THostDataBase& database = RequiredDataModuleSQL().ProgramDatabase();
    const Variant editDate =
        EditDate.Val == NoDate.Val || EditDate.Val == 0 ? Variant::Null() : Variant(EditDate);
    // Rounds to two decimals before storing, so 1.234 is written as 1.23, in step with the
    // precision CompareHelpVersions uses.
    const Variant version(static_cast<double>(Hundredths(Version)) / 100.0);
    TDBTransactionScope transaction(database);
    // Key 0 means the help has no row yet. The key of the inserted row is kept in the object, so
    // the next save updates that row.
    if (SQLHelpID == 0) {
      SQLHelpID = static_cast<int>(RequiredDataModuleSQL().InsertReturningKey(
          "Insert Into KSSQLHELP (HELPNAME, GUID, DESCRIPTION, PARAMTYPE, CATEGORY, HELPVERSION, EDITDATE)",
          "values (:HELPNAME, :GUID, :DESCRIPTION, :PARAMTYPE, :CATEGORY, :HELPVERSION, :EDITDATE)",
          "SQLHELPID",
          {TextOrNull(FHelpName), TextOrNull(GetGUIDText()), TextOrNull(Description),
           TextOrNull(ParamTypeToText(ParamType)), TextOrNull(Category), version, editDate}));
    } else {
      auto update = RequiredDataModuleSQL().NewQuery(
          {"Update KSSQLHELP set", "HELPNAME = :HELPNAME,", "DESCRIPTION = :DESCRIPTION,", "GUID = :GUID,",
           "CATEGORY = :CATEGORY,", "PARAMTYPE = :PARAMTYPE,", "HELPVERSION = :HELPVERSION,",
           "EDITDATE = :EDITDATE", "where SQLHELPID = :SQLHELPID"},
          {TextOrNull(FHelpName), TextOrNull(Description), TextOrNull(GetGUIDText()), TextOrNull(Category),
           TextOrNull(ParamTypeToText(ParamType)), version, editDate, Variant(SQLHelpID)});
      // The scope above already holds the transaction, so the statement must not open one of its
      // own; the Commit below ends it for both branches.
      update->ExecSQLNoTransaction();
      update->Close();
    }
    transaction.Commit();
    return true;
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecSQLHelpRegister);
    return false;
  }
}

// Replaces the document's content. The element and attribute names are the ones ReadDocument looks
// up, so both must be changed together.
void TSQLHelp::BuildXML(pugi::xml_document& document) {
  document.reset();
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  document.append_child(pugi::node_doctype).set_value("xmlkestrinsqlhelp");
  pugi::xml_node root = document.append_child("SQLHelp");
  const auto attr = [&root](const char* name, const std::string& value) {
    root.append_attribute(name).set_value(value.c_str());
  };
  attr("xmlns", HelpNamespace);
  attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  attr("xsi:schemaLocation", std::string(HelpNamespace) + " " + HelpSchema);
  attr("HelpName", FHelpName);
  attr("Author", Author);
  attr("GUID", GetGUIDText());
  attr("Version", VersionToText(Version));
  attr("EditDate", EditDate.Val == NoDate.Val ? std::string() : DateTimeToISO(EditDate));
  attr("DBType", FHostInfo->DBStorageName);
  attr("DBVersion", FHostInfo->Version);
  attr("SQLHelpType", SQLHelpTypeToText(SQLHelpType));
  // Stamps the running program's version when parameters exist, not the version the help was read
  // with, which is only the fallback.
  attr("ApplicationVersion", QuorinParams ? QuorinParams->ApplicationVersion : ApplicationVersion);
  attr("ParamType", ParamTypeToText(ParamType));
  attr("Category", Category);
  AddXMLTextElement(root, "Description", Description);
  if (SQLHelpType == shtDynamic) {
    pugi::xml_node dynamic = root.append_child("DynamicHelp");
    // The host chosen for the help comes first and the current host second. Calling
    // GetHostDataBase also stores the current host in the help, so writing can fix the host of a
    // help that had none.
    THostDataBase* host = FHostDataBase ? FHostDataBase : (QuorinParams ? GetHostDataBase() : nullptr);
    dynamic.append_attribute("DBType").set_value(host ? host->DBStorageName.c_str() : "");
    dynamic.append_attribute("FormatString").set_value(FormatString.c_str());
    dynamic.append_attribute("SQLParameter").set_value(IntToStr(SQLParameter).c_str());
    AddXMLTextElement(dynamic, "SQLSelectString", SQLSelectString);
    AddXMLTextElement(dynamic, "SQLSelectAllString", SQLSelectAllString);
  } else {
    pugi::xml_node items = root.append_child("FixedHelp").append_child("HelpItems");
    items.append_attribute("Count").set_value(IntToStr(FItems.GetCount()).c_str());
    for (int i = 0; i < FItems.GetCount(); ++i)
      FItems.GetItem(i)->SaveToXML(items.append_child(("HelpItem" + IntToStr(i + 1)).c_str()));
  }
}

std::string TSQLHelp::XMLText() {
  pugi::xml_document document;
  BuildXML(document);
  return QueryXMLText(document);
}

// StoreFilesInDB decides where the text goes, as it does in Load and Delete, so the three must
// keep to the same choice.
bool TSQLHelp::SaveXML() {
  const std::string text = XMLText();
  if (RequiredQuorinParams().StoreFilesInDB)
    return RequiredDataModuleSQL().WriteInputFileText(GetFileName(), text);
  WriteFileReplacing(GetFilePath(), text);
  return true;
}

bool TSQLHelp::SaveToFile(const std::string& path) {
  WriteFileReplacing(path, XMLText());
  return true;
}

void TSQLHelp::Save() {
  SaveToDB();
  SaveXML();
}

void TSQLHelp::Delete() {
  // Removes the row by key and then the XML text by file name, from the table or from the folder.
  // The two deletes are separate steps, not one transaction opened here.
  auto remove = RequiredDataModuleSQL().NewQuery({"Delete from KSSQLHELP where SQLHELPID = :SQLHELPID"},
                                                 {Variant(SQLHelpID)});
  remove->ExecSQL();
  remove->Close();
  if (RequiredQuorinParams().StoreFilesInDB) {
    auto file = RequiredDataModuleSQL().NewQuery({"Delete from KSINPUTFILES where FILENAME = :FILENAME"},
                                                 {Variant(GetFileName())});
    file->ExecSQL();
    file->Close();
  } else {
    const std::string path = FindHelpFile(GetFileName());
    // A file that is already gone or can't be removed raises nothing; the row has been deleted by
    // then.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
}

// ---------------------------------------------------------------------------
// Items of dynamic helps

void TSQLHelp::LoadDynamicItems() {
  // The word HOSTUSERS in the select text, in capitals, means the values come from the host's user
  // list and no select is run.
  if (SQLSelectString.find("HOSTUSERS") != std::string::npos) {
    LoadHostUserItems();
    return;
  }
  try {
    THostDataBase* host = GetHostDataBase();
    if (!host) throw Exception("No host database");
    // The stored text leaves out the leading SELECT and may span lines. It is completed and put on
    // one line here, and the right is checked on that final text before the query opens.
    const std::string sql = "SELECT " + ReplaceAll(ReplaceAll(SQLSelectString, "\r\n", " "), "\n", " ");
    CheckMetadataRight(sql);
    TKsQuery query(*host);
    query.GetSQL() = {sql};
    query.Open();
    TDataSet& dataSet = query.GetDataset();
    // SQLParameter counts columns from 1, so with 3 columns the values 1 to 3 pass, and the 0 set
    // for a missing attribute is refused here. The checks come before the items are cleared, so a
    // failure up to this point keeps the earlier items.
    if (SQLParameter > dataSet.FieldCount() || SQLParameter < 1)
      throw Exception("SQL Parameter is greater than field count");
    if (Trim(FormatString).empty()) throw Exception("No output parameters");
    const std::vector<TFormatPart> parts = ParseFormatString(FormatString);
    const int valueIndex = SQLParameter - 1;
    // The type is taken from the column definition, so every row's item has the same type,
    // whatever its value.
    const TParamType valueType = ColumnParamType(dataSet.GetFieldDefs()[valueIndex].DataType);
    FItems.Clear();
    if (!Trim(SQLSelectAllString).empty()) AddAllItem(*this, "Select " + SQLSelectAllString);
    for (; !dataSet.Eof(); dataSet.Next()) {
      std::string name;
      for (const TFormatPart& part : parts)
        name += part.IsLiteral ? part.Literal : part.Func.EvaluateOn(dataSet);
      name = Trim(name);
      TSQLHelpItem& item = FItems.AddNew();
      item.SetParamName(name);
      item.SetParamType(valueType);
      const Variant& value = dataSet.FieldValue(valueIndex);
      // The value is kept as trimmed text whatever the column type, and a null becomes an empty
      // text, so the item still has a value to show.
      item.SetValue1(Variant(value.IsNull() || value.IsEmpty() ? std::string() : Trim(value.AsString())));
      item.Description = name;
      item.SetComparator("=");
    }
    query.Close();
    ItemsLoaded = true;
  } catch (const std::exception& e) {
    // The error goes to the caller with a heading in front, and ItemsLoaded isn't set.
    throw Exception(DynamicError + std::string(e.what()));
  }
}

// The same kind of items as LoadDynamicItems, built from the user list. The text for all values is
// passed on as it stands, without a Select in front, unlike in the other method.
void TSQLHelp::LoadHostUserItems() {
  try {
    FItems.Clear();
    if (!Trim(SQLSelectAllString).empty()) AddAllItem(*this, SQLSelectAllString);
    // The filter is the text in brackets. HOSTUSERS('Clerk') becomes CLERK once the part up to the
    // bracket, the closing bracket and the quotes are removed. Without brackets it is empty and
    // every user is listed.
    std::string filter = UpperCase(SQLSelectString);
    const std::size_t open = filter.find('(');
    filter = open == std::string::npos ? std::string() : filter.substr(open + 1);
    filter = ReplaceAll(ReplaceFirst(filter, ")", ""), "'", "");
    filter = Trim(filter);
    const TSQLUserList& users = GetUserList(RequiredQuorinParams());
    for (int i = 0; i < users.GetCount(); ++i) {
      const TSQLUser& user = users.GetItem(i);
      if (!filter.empty() && !SameText(user.UserFunction, filter)) continue;
      TSQLHelpItem& item = FItems.AddNew();
      item.SetParamName(user.GetFullName());
      item.SetParamType(ptInteger);
      item.SetValue1(Variant(IntToStr(user.UserID)));
      item.Description = user.GetFullName();
      item.SetComparator("=");
    }
    ItemsLoaded = true;
  } catch (const std::exception& e) {
    throw Exception(HostItemError + std::string(e.what()));
  }
}

// ---------------------------------------------------------------------------
// Host, GUID, texts

THostDataBase* TSQLHelp::GetHostDataBase() {
  // The current host is looked up on first use and kept, so a later change of the current host
  // doesn't reach this help. The pointer isn't owned, and it is null when no parameters are
  // loaded.
  if (!FHostDataBase && QuorinParams) FHostDataBase = &HostDB(*QuorinParams);
  return FHostDataBase;
}

void TSQLHelp::SetDBType(const std::string& storageName) {
  FHostDataBase = &HostDBList(RequiredQuorinParams()).FindByStorageName(storageName);
}

// Gives the GUID in capitals, or an empty text when it is malformed, so that a malformed one is
// stored as null.
std::string TSQLHelp::GetGUIDText() const {
  return IsGUIDString(GUID) ? UpperCase(GUID) : std::string();
}

bool TSQLHelp::HasGUID() const {
  return IsGUIDString(GUID) && GUID != "{00000000-0000-0000-0000-000000000000}";
}

void TSQLHelp::NewGUID() {
  GUID = CreateGUIDString();
}

std::string TSQLHelp::GetVersionText() const {
  return VersionToText(Version);
}

std::string TSQLHelp::GetEditDateText() const {
  return EditDate.Val == NoDate.Val ? std::string() : DateToStr(EditDate);
}

// Fills in rows that lack a version or an edit date from the help's XML. The row key survives
// Load, so SaveToDB updates the same row. When the XML can't be read the row stays as it is, and
// the next list read tries again.
void TSQLHelp::RepairHeader() {
  if (Hundredths(Version) != 0 && EditDate.Val != NoDate.Val) return;
  if (Load()) SaveToDB();
}

std::string TSQLHelp::GetVersionInfo() const {
  return "Version " + GetVersionText() + ", Edited on " + GetEditDateText();
}

// ---------------------------------------------------------------------------
// Help lists

int CompareHelpVersions(double a, double b) {
  const int64_t x = Hundredths(a), y = Hundredths(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

TSQLHelp& TSQLHelpList::AddNew() {
  return FItems.AddItem(std::make_unique<TSQLHelp>());
}

// A help whose GUID is already in the list is left out, even if its version differs. Otherwise it
// is loaded if need be and copied, so the list has its own object.
void TSQLHelpList::AddCopyIfNew(TSQLHelp& help) {
  if (FindByGUID(help.GUID)) return;
  AddNew().Assign(help, true);
}

// Source must be another list, since this one is emptied first. The helps are copied as they are,
// without reading XML, and the list's own Loaded flag stays false.
void TSQLHelpList::Assign(TSQLHelpList& source) {
  Reset();
  for (int i = 0; i < source.GetCount(); ++i)
    AddNew().Assign(*source.GetItem(i), false);
}

void TSQLHelpList::Reset() {
  FItems.Clear();
  Loaded = false;
}

TSQLHelp* TSQLHelpList::FindByGUID(const std::string& guid) const {
  for (TSQLHelp& help : FItems)
    if (SameText(help.GUID, guid)) return &help;
  return nullptr;
}

TSQLHelp* TSQLHelpList::FindByName(const std::string& name) const {
  for (TSQLHelp& help : FItems)
    if (SameText(help.GetHelpName(), name)) return &help;
  return nullptr;
}

// The help's own row is left out by its key, so saving a help under its present name isn't taken
// as a clash.
bool TSQLHelpList::NameExists(const std::string& name, int sqlHelpID) const {
  for (TSQLHelp& help : FItems)
    if (SameText(help.GetHelpName(), name) && help.SQLHelpID != sqlHelpID) return true;
  return false;
}

TVersionState TSQLHelpList::CompareVersion(TSQLHelp& help) const {
  TSQLHelp* local = FindByGUID(help.GUID);
  if (!local) return vsAbsent;
  // The local row key is handed over even when the versions differ, so saving the help updates the
  // existing row instead of inserting a second one with the same GUID. An absent help keeps the
  // key it had.
  help.SQLHelpID = local->SQLHelpID;
  const int order = CompareHelpVersions(help.Version, local->Version);
  if (order > 0) return vsNewer;
  return order < 0 ? vsOlder : vsSame;
}

void TSQLHelpList::Sort() {
  if (FItems.GetCount() == 0) return;
  FItems.Sort([](const TSQLHelp& a, const TSQLHelp& b) {
    const int byCategory = CompareText(a.Category, b.Category);
    if (byCategory != 0) return byCategory < 0;
    return CompareText(a.GetHelpName(), b.GetHelpName()) < 0;
  });
}

// The reporting form of ReadFromDB: a failed read is shown and the result tells only whether the
// list holds any help, so it can be true after a partial read.
bool TSQLHelpList::LoadFromDB() {
  try {
    ReadFromDB();
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecSQLHelpCategories);
  }
  return GetCount() > 0;
}

// Throws when the rows can't be read, and keeps the message in ReadError. Once Loaded is set, a
// failure while repairing a header is only reported, because the rows themselves are complete.
void TSQLHelpList::ReadFromDB() {
  Clear();
  Loaded = false;
  ReadError.clear();
  try {
    // The rows are ordered here, not by the database: an engine sorts the
    // whole wide rows (the description alone holds 2,000 characters), which
    // costs several times the read itself.
    auto read = RequiredDataModuleSQL().NewQuery({"select * from KSSQLHELP"}, {});
    read->Open();
    for (; !read->Eof(); read->Next())
      AddNew().ReadFromDataSet(read->GetDataset());
    read->Close();
    FItems.Sort([](const TSQLHelp& a, const TSQLHelp& b) {
      if (a.Category != b.Category) return a.Category < b.Category;
      return a.GetHelpName() < b.GetHelpName();
    });
    Loaded = true;
    // After Loaded: a repair's load compares with this list.
    for (TSQLHelp& help : *this)
      help.RepairHeader();
  } catch (const std::exception& e) {
    // The helps read so far stay, and the list is not taken as loaded.
    if (!Loaded) {
      ReadError = std::string(SQLHelpsUnreadText) + "\r\n" + e.what();
      RaiseWithMessage(ReadError, e);
    }
    ReportProgramError(e.what(), ecSQLHelpCategories);
  }
}

bool TSQLHelpList::LoadFromXML(pugi::xml_node element) {
  // Helps are added to those the list already holds, and each gets only its GUID. Without a
  // readable Count nothing is added and the result is false.
  bool found = true;
  const int count = GetXMLAttrInt("Count", element, found);
  if (!found) return false;
  // Entry n is the SQLHelp child whose Sequence is n, else the child named
  // SQLHelp<n>; the children are looked at once, whatever the count.
  std::map<int, pugi::xml_node> bySequence, byName;
  for (pugi::xml_node child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    int n = 0;
    if (name == "SQLHelp" && ListEntryNumber(Trim(child.attribute("Sequence").value()), n) && n <= count)
      bySequence.emplace(n, child);
    if (name.starts_with("SQLHelp") && ListEntryNumber(name.substr(7), n) && n <= count)
      byName.emplace(n, child);
  }
  // Emplace leaves a number that is already taken, so a Sequence wins over a numbered name. With a
  // count of 2, an SQLHelp with Sequence 2 plus SQLHelp1 and SQLHelp2 gives SQLHelp1 first, then
  // the one with the Sequence; SQLHelp2 is ignored.
  for (const auto& [n, child] : byName)
    bySequence.emplace(n, child);
  for (const auto& entry : bySequence)
    AddNew().GUID = entry.second.attribute("GUID").value();
  return true;
}

// Writes references only, a number and a GUID per help, in the form LoadFromXML prefers. The helps
// themselves must be found elsewhere by GUID.
void TSQLHelpList::SaveToXML(pugi::xml_node element) const {
  element.append_attribute("Count").set_value(IntToStr(GetCount()).c_str());
  for (int i = 0; i < GetCount(); ++i) {
    pugi::xml_node child = element.append_child("SQLHelp");
    child.append_attribute("Sequence").set_value(IntToStr(i + 1).c_str());
    child.append_attribute("GUID").set_value(GetItem(i)->GUID.c_str());
  }
}

// The new entries carry nothing but the GUID and are not loaded; they serve as keys to look up in
// a filled list.
void TSQLHelpList::LoadFromGUIDs(const std::vector<std::string>& guids) {
  Reset();
  for (const std::string& guid : guids)
    AddNew().GUID = guid;
}

// The list is kept with the session's data module, so callers share one object and must not delete
// it. Null without a data module; the list may still be unread.
TSQLHelpList* SessionSQLHelpList() {
  if (!DataModuleSQL) return nullptr;
  return &DataModuleSQL->Slots.Ensure<TSQLHelpList>();
}

TSQLHelpList* SharedSQLHelpList() {
  TSQLHelpList* list = SessionSQLHelpList();
  // A failed read is reported and the list is returned with what it has. Loaded stays false, so
  // the next call tries again.
  if (list && !list->Loaded && DataModuleSQL->Connected()) list->LoadFromDB();
  return list;
}

// The strict form of SharedSQLHelpList: it throws without a session or when the read fails, so the
// caller never works with a partly read list.
TSQLHelpList& ReadSharedSQLHelpList() {
  TSQLHelpList* list = SessionSQLHelpList();
  if (!list) throw Exception(std::string(SQLHelpsUnreadText) + "\r\nThere is no session");
  if (!list->Loaded) list->ReadFromDB();
  return *list;
}

// Fills helps, which must not be the shared list itself, with copies in the order of the
// parameter's GUIDs. Without a session it stays empty, and a GUID the shared list doesn't know is
// skipped.
void ResolveParameterHelps(const TQueryParameter& parameter, TSQLHelpList& helps) {
  helps.Reset();
  if (!SessionSQLHelpList()) return;
  TSQLHelpList* shared = &ReadSharedSQLHelpList();
  for (const std::string& guid : parameter.GetSQLHelpGUIDs()) {
    TSQLHelp* found = shared->FindByGUID(guid);
    if (!found) continue;
    // The XML is read into the shared help, not into the copy, so later parameters that use the
    // same help don't read it again.
    if (!found->Loaded) found->Load();
    helps.AddNew().Assign(*found, false);
  }
}
