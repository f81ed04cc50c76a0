/*
 * Turns a query into its XML document and fills a query from one. Writing goes through
 * BuildQueryElement for the header, templates and parameters, and BuildQueryXML adds the
 * statements and outputs. Reading starts from a document already parsed by ParseQueryXML and has
 * two independent passes: the header pass walks the nodes as events and takes just the header,
 * description and extract reference, while the DOM pass looks elements up by name and loads the
 * whole query. Malformed XML throws, whereas the DOM pass reports its exceptions and returns
 * false. Building needs the Quorin parameters to be available, as does reading outputs.
 */
#include "engine/uQueryFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "engine/outputs/uQueryOutput.h"
#include "engine/uQueryEnums.h"
#include "engine/uQueryParams.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksGUID.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uSQLDM.h"

namespace {

// Attributes whose reader takes an empty text as an empty value are left out
// when empty; the others are always written, so that an empty value does not
// come back as the reader's default.
void AddAttr(pugi::xml_node node, const char* name, const std::string& value) {
  if (!value.empty()) node.append_attribute(name).set_value(value.c_str());
}

void AddAttrAlways(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(value.c_str());
}

std::string TrueFalse(bool value) {
  return value ? "true" : "false";
}

// True for an attribute that is present but empty, which Attr alone cannot tell from a missing
// one.
bool HasAttr(pugi::xml_node node, const char* name) {
  return static_cast<bool>(node.attribute(name));
}

std::string Attr(pugi::xml_node node, const char* name) {
  return node.attribute(name).value();
}

// A missing attribute arrives here as an empty text and so reads as false.
bool IsTrueText(const std::string& text) {
  return SameText(text, "true");
}

// Tests for a capital Y alone: "Yes" and "Y" give true, "yes" and an empty text give false.
bool StartsWithY(const std::string& text) {
  return !text.empty() && text[0] == 'Y';
}

// The first element of that name below node, in document order.
pugi::xml_node FindElement(pugi::xml_node node, const char* name) {
  // The search covers the whole subtree, not just the children, and does not test the starting
  // node itself. Without a match the result is a null node, on which attribute and child lookups
  // give empty values.
  return node.find_node([name](pugi::xml_node n) {
    return n.type() == pugi::node_element && std::string_view(n.name()) == name;
  });
}

// Count of a list element; false when the attribute is missing.
bool ReadCount(pugi::xml_node list, int& count) {
  bool found = true;
  count = GetXMLAttrInt("Count", list, found);
  return found;
}

TDateTime ReadDateTime(pugi::xml_node node, const char* name, bool& found) {
  return GetXMLAttrDateTime(name, node, found);
}

// A file that carries no application version counts as written by the default one.
std::string ApplicationVersionOf(const std::string& text) {
  return text.empty() ? std::string(DefaultFileApplicationVersion) : text;
}

// A text that is no GUID leaves the target as it was. Valid ones are stored in capitals, so one
// GUID written in two cases ends as the same text.
void SetGUIDIfValid(std::string& target, const std::string& text) {
  if (IsGUIDString(text)) target = UpperCase(text);
}

// Line and column (from 1) of a byte offset.
void LineAndColumn(const std::string& text, std::size_t offset, int& line, int& column) {
  line = 1;
  column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
}

// The header of the Query element and of repository entries, read the same way.
void ReadCommonHeader(TVexaQuery& query, pugi::xml_node element, bool& result) {
  // Name, author and host details are set only when present, so a missing one keeps the query's
  // current value. A missing EditDate clears result but reading goes on. result is never set to
  // true here, so a failure the caller has already noted survives.
  if (HasAttr(element, "SQLName")) query.SetSQLName(Attr(element, "SQLName"));
  if (HasAttr(element, "Author")) query.SetAuthor(Attr(element, "Author"));
  bool found = true;
  query.EditDate = ReadDateTime(element, "EditDate", found);
  if (!found) result = false;
  SetGUIDIfValid(query.GUID, Attr(element, "GUID"));
  if (HasAttr(element, "DBVersion")) query.GetHostDataBase().Version = Attr(element, "DBVersion");
  if (HasAttr(element, "DBType")) query.GetHostDataBase().SetDBStorageName(Attr(element, "DBType"));
  query.SetVersion(TextToVersion(Attr(element, "Version")));
  query.ApplicationVersion = ApplicationVersionOf(Attr(element, "ApplicationVersion"));
}

} // namespace

// ---------------------------------------------------------------------------
// Text and files

unsigned QueryFileParseOptions() {
  // No end-of-line folding and no attribute whitespace folding: CR LF stays
  // CR LF. A text that is only blanks is kept when it is an element's only child.
  return (pugi::parse_default & ~pugi::parse_eol & ~pugi::parse_wconv_attribute) |
         pugi::parse_ws_pcdata_single;
}

void ParseQueryXML(const std::string& text, pugi::xml_document& document, const std::string& source) {
  const pugi::xml_parse_result parsed =
      LoadXMLInput(document, text, QueryFileParseOptions(), pugi::encoding_auto, source);
  if (parsed) return;
  int line = 0, column = 0;
  // A negative offset is taken as the start of the text. The message counts from 1, so offset 4 is
  // reported as "abs at: 5".
  const std::size_t offset = parsed.offset < 0 ? 0 : static_cast<std::size_t>(parsed.offset);
  LineAndColumn(text, offset, line, column);
  throw EQueryXMLError("Error on line: " + IntToStr(line) + " position: " + IntToStr(column) + " abs at: " +
                       IntToStr(static_cast<int64_t>(offset) + 1) + " error msg: " + parsed.description());
}

std::string QueryXMLText(pugi::xml_document& document) {
  std::ostringstream out;
  SaveXMLDocument(document, out);
  return out.str();
}

void WriteFileReplacing(const std::string& path, const std::string& bytes) {
  try {
    SafeSaveFile(path, bytes);
  } catch (const ESafeSaveError& e) {
    // Rethrown as the general exception type with the path added, so callers need not know the
    // saving routine's own error class.
    throw Exception("Unable to write " + path + ": " + e.Reason());
  }
}

// Only the element's direct text and CDATA children count, joined by one space; the text of nested
// elements is left out. For example a<![CDATA[b]]>c gives "a b c". A null element has no children
// and gives an empty text, so callers need not check that it was found.
std::string QueryElementText(pugi::xml_node element) {
  std::string text;
  bool first = true;
  for (pugi::xml_node child : element.children()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) continue;
    if (!first) text += ' ';
    text += child.value();
    first = false;
  }
  return text;
}

// ---------------------------------------------------------------------------
// Writing

pugi::xml_node BuildQueryElement(TVexaQuery& query, pugi::xml_document& document, bool withRunDate) {
  // Appends to the document without clearing it, so the caller decides what stands before the
  // Query element. The element is returned for the caller to add to.
  pugi::xml_node element = document.append_child("Query");
  TQuorinParams& params = RequiredQuorinParams();
  // The host type and version written below are the primary host's, not the ones held in the
  // query's own host data.
  const THostDataBase& primary = HostDB(params);
  const std::string running = params.ApplicationVersion;
  AddAttr(element, "SQLName", query.GetSQLName());
  AddAttr(element, "GUID", query.GetGUIDText());
  AddAttr(element, "Author", query.GetAuthor());
  AddAttrAlways(element, "Version", VersionToText(query.Version));
  AddAttrAlways(element, "EditDate", DateTimeToISO(query.EditDate));
  // Missing, these two read as the primary host's: an empty value is written.
  AddAttrAlways(element, "DBType", primary.DBStorageName);
  AddAttrAlways(element, "DBVersion", primary.Version);
  // A query from a newer version keeps its own version text, so saving it here does not disguise
  // where it came from. Any other query is stamped with the running version.
  AddAttr(element, "ApplicationVersion", query.IsFromNewerVersion() ? query.ApplicationVersion : running);
  AddAttrAlways(element, "QueryPublished", query.QueryPublished ? "Yes" : "No");
  AddAttr(element, "PrintHeader", query.GetPrintHeader());
  AddAttr(element, "PrintFooter", query.GetPrintFooter());
  AddAttrAlways(element, "RunPeriod", DateTimeToISO(query.RunPeriod));
  AddAttrAlways(element, "CreateExportFile", TrueFalse(query.CreateExportFile));
  AddAttr(element, "Password", query.GetStoredPassword());
  AddAttrAlways(element, "IsTemplate", TrueFalse(query.IsTemplate));
  AddAttrAlways(element, "EmailBlocked", TrueFalse(query.GetEmailBlocked()));
  AddAttrAlways(element, "ClearWorksheets", TrueFalse(query.ClearWorksheets));
  if (withRunDate) AddAttrAlways(element, "RunDate", DateTimeToISO(query.RunDate));

  AddXMLTextElement(element, "Description", query.GetDescription());

  // Templates are stored as references, just name and GUID, and their contents are not written.
  // The extract reference sits inside this element, so it is written only along with at least one
  // template.
  if (query.HasImportTemplates() && !query.GetImportTemplates().empty()) {
    auto& templates = query.GetImportTemplates();
    pugi::xml_node list = element.append_child("ImportTemplates");
    list.append_attribute("Count").set_value(static_cast<int>(templates.size()));
    const TKsExtract& extract = query.GetExtract();
    if (!extract.ExtractName.empty()) {
      pugi::xml_node def = list.append_child("ExtractDef");
      AddAttr(def, "ExtractName", extract.ExtractName);
      AddAttr(def, "ExtractGUID", extract.ExtractGUID);
    }
    int sequence = 0;
    for (const auto& importTemplate : templates) {
      pugi::xml_node entry = list.append_child("Template");
      // Incremented before use, so the numbering starts at 1: two templates get 1 and 2.
      entry.append_attribute("Sequence").set_value(++sequence);
      AddAttr(entry, "SQLName", importTemplate->GetSQLName());
      AddAttr(entry, "GUID", importTemplate->GetGUIDText());
    }
  }

  const TQueryParamList& list = query.GetParameters();
  pugi::xml_node parameters = element.append_child("Parameters");
  // Written even for an empty list, as 0, because ReadParameters fails on a list without a Count.
  parameters.append_attribute("Count").set_value(list.GetCount());
  for (int i = 0; i < list.GetCount(); ++i) {
    pugi::xml_node entry = parameters.append_child("Parameter");
    entry.append_attribute("Sequence").set_value(i + 1);
    list.GetItem(i)->SaveToXML(entry);
  }
  return element;
}

// The reset discards whatever the document held, so node handles taken from it earlier must not be
// used afterwards. The result is that of storing the outputs; when it is false the document still
// holds everything built up to then.
bool BuildQueryXML(TVexaQuery& query, pugi::xml_document& document) {
  document.reset();
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  pugi::xml_node element = BuildQueryElement(query, document, false);
  // The header pass meets these names among the Query attributes too, and passes over them because
  // they match neither a header nor an extract name.
  element.append_attribute("xmlns").set_value(QueryNamespaceURI.c_str());
  element.append_attribute("xmlns:xsi").set_value(XMLSchemaInstanceURI);
  element.append_attribute("xsi:schemaLocation")
      .set_value((QueryNamespaceURI + " " + QuerySchemaFile).c_str());

  const TStatementList& statements = query.GetStatements();
  pugi::xml_node list = element.append_child("Statements");
  list.append_attribute("Count").set_value(statements.GetCount());
  for (int i = 0; i < statements.GetCount(); ++i) {
    TStatement& statement = *statements.GetItem(i);
    pugi::xml_node entry = list.append_child("Statement");
    entry.append_attribute("Sequence").set_value(i + 1);
    // A missing name fails the read, so an empty one is written.
    AddAttrAlways(entry, "StatementName", statement.StatementName);
    AddAttr(entry, "Description", statement.GetDescription());
    AddAttr(entry, "StatementType", StatementTypeToText(statement.StatementType));
    THostDataBase* host = statement.GetHostDataBase();
    // A statement without a host gets no DBType, and ReadStatements then leaves the host of the
    // new statement alone.
    AddAttr(entry, "DBType", host ? host->DBStorageName : std::string());
    AddAttr(entry, "GUID", statement.GetGUIDText());
    AddAttr(entry, "TemplateGUID", statement.TemplateGUID);
    // The SQL is the element's only child, which is what lets an SQL of nothing but blanks survive
    // QueryFileParseOptions on the way back.
    const std::string sql = statement.GetSQL();
    if (!sql.empty()) entry.append_child(pugi::node_pcdata).set_value(sql.c_str());
  }

  // A data export or hit list that cannot be stored yet fails the build.
  return query.GetOutputs().SaveToXML(element.append_child("Outputs"));
}

// ---------------------------------------------------------------------------
// Header pass

namespace {

// Walks the document in order as a stream of start, text and end events. What
// the events feed changes as elements start and end; the query's own
// attributes, its description and the extract reference are all it reads.
class THeaderPass {
public:
  explicit THeaderPass(TVexaQuery& query) : FQuery(query) {}

  // In document order without recursion, so that no nesting can exhaust the stack.
  void Run(pugi::xml_node root) {
    // An element with children is entered at once; one without is ended on the spot.
    // <Query><Description>x</Description></Query> gives start Query, start Description, text x,
    // end Description, end Query. The root itself raises no events.
    pugi::xml_node node = root.first_child();
    while (node) {
      if (node.type() == pugi::node_element) {
        StartElement(node);
        if (node.first_child()) {
          node = node.first_child();
          continue;
        }
        EndElement(node);
      } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        if (FInDescription) FDescription += node.value();
      }
      // After the last sibling the walk climbs, ending each parent it leaves, until a node with a
      // next sibling is found. Coming back to the root means that the whole tree has been visited.
      while (node && !node.next_sibling()) {
        node = node.parent();
        if (node == root) return;
        EndElement(node);
      }
      node = node.next_sibling();
    }
  }

  // Called once after Run. A document without a Description leaves the query's text alone, while
  // an empty Description element clears it. Of several, the last one wins, since each start
  // empties the gathered text.
  void Finish() {
    if (FDescriptionRead) FQuery.SetDescription(FDescription);
  }

private:
  // Where attributes currently go. The pass begins with Header, ImportTemplates switches to
  // Extract so that the ExtractDef below it is read, and Template or Description switches to None.
  // Nothing switches back to Header, so the attributes of later elements cannot overwrite the
  // query's own.
  enum class TAttributeTarget { Header, Extract, None };

  void StartElement(pugi::xml_node element) {
    const std::string_view name = element.name();
    if (name == "Description") {
      FAttributes = TAttributeTarget::None;
      FInDescription = true;
      FDescriptionRead = true;
      FDescription.clear();
      return;
    }
    if (name == "ImportTemplates")
      FAttributes = TAttributeTarget::Extract;
    else if (name == "Template")
      FAttributes = TAttributeTarget::None;
    // Any other element that starts inside a Description ends the gathering, and its end does not
    // resume it: a<b>c</b>d yields just "a".
    FInDescription = false;
    for (pugi::xml_attribute attribute : element.attributes()) {
      if (FAttributes == TAttributeTarget::Header)
        HeaderAttribute(attribute.name(), attribute.value());
      else if (FAttributes == TAttributeTarget::Extract)
        ExtractAttribute(attribute.name(), attribute.value());
    }
  }

  void EndElement(pugi::xml_node element) {
    if (std::string_view(element.name()) == "Description") FInDescription = false;
  }

  bool ExtractAttribute(std::string_view name, const std::string& value) {
    if (name == "ExtractName")
      FQuery.GetExtract().ExtractName = value;
    else if (name == "ExtractGUID")
      FQuery.GetExtract().ExtractGUID = value;
    else
      return false;
    return true;
  }

  // Called only for attributes that are present, so missing ones leave the query's fields as they
  // are. Unlike the DOM pass it signals no failure: an unreadable date becomes NoDate.
  void HeaderAttribute(std::string_view name, const std::string& value) {
    if (name == "SQLName") {
      FQuery.SetSQLName(value);
    } else if (name == "Author") {
      FQuery.SetAuthor(value);
    } else if (name == "EditDate") {
      FQuery.EditDate = DateTimeText(value);
    } else if (name == "GUID") {
      SetGUIDIfValid(FQuery.GUID, value);
    } else if (name == "DBVersion") {
      FQuery.GetHostDataBase().Version = value;
    } else if (name == "DBType") {
      FQuery.GetHostDataBase().SetDBStorageName(value);
    } else if (name == "Version") {
      FQuery.SetVersion(TextToVersion(value));
    } else if (name == "ApplicationVersion") {
      FQuery.ApplicationVersion = ApplicationVersionOf(value);
    } else if (name == "QueryPublished") {
      FQuery.QueryPublished = StartsWithY(value);
    } else if (name == "Category") {
      FQuery.SetCategoryName(value);
    } else if (name == "RunPeriod") {
      FQuery.RunPeriod = DateTimeText(value);
    } else if (name == "IsTemplate") {
      FQuery.IsTemplate = IsTrueText(value);
    } else if (name == "EmailBlocked") {
      FQuery.SetEmailBlocked(IsTrueText(value));
    } else if (name == "ClearWorksheets") {
      FQuery.ClearWorksheets = IsTrueText(value);
    } else {
      // Extract names standing directly on a header element are accepted as well; other unknown
      // names are ignored.
      ExtractAttribute(name, value);
    }
  }

  // Tries the ISO form first. A NoDate result is taken as genuine only if the text is NoDate's own
  // ISO text; otherwise the text is tried as an ordinary date and time. Exceptions are turned into
  // NoDate, so one bad date cannot stop the pass.
  static TDateTime DateTimeText(const std::string& text) {
    try {
      TDateTime value = ISOToDateTime(text);
      if (value.Val != NoDate.Val || text == NoDateISOText) return value;
      return TryStrToDateTime(text, value) ? value : NoDate;
    } catch (const std::exception&) {
      return NoDate;
    }
  }

  TVexaQuery& FQuery;
  TAttributeTarget FAttributes = TAttributeTarget::Header;
  bool FInDescription = false;
  // Tells an empty description from a missing one, which FDescription alone cannot.
  bool FDescriptionRead = false;
  // The description's text events, gathered whole: a text may come in
  // several events (around entities and CDATA sections).
  std::string FDescription;
};

} // namespace

// The result is true whatever elements the document has. HeaderLoaded is left alone here; the DOM
// pass sets it.
bool ReadQueryHeaderPass(TVexaQuery& query, const pugi::xml_document& document) {
  THeaderPass pass(query);
  pass.Run(document);
  pass.Finish();
  return true;
}

// ---------------------------------------------------------------------------
// DOM pass

namespace {

// A missing list is no failure, since the writer leaves it out when there are no templates. The
// extract reference is taken before the Count is checked, so it is kept even when the list then
// fails.
bool ReadImportTemplates(TVexaQuery& query, pugi::xml_node root) {
  pugi::xml_node list = FindElement(root, "ImportTemplates");
  if (!list) return true;
  pugi::xml_node def = FindElement(list, "ExtractDef");
  if (def) {
    query.GetExtract().ExtractName = Attr(def, "ExtractName");
    query.GetExtract().ExtractGUID = Attr(def, "ExtractGUID");
  }
  int count = 0;
  if (!ReadCount(list, count)) return false;
  for (pugi::xml_node entry : XMLElementsBySequence(list, "Template", count)) {
    // Holds just a name and GUID as a reference to the template. The query's list takes ownership.
    auto importTemplate = std::make_unique<TVexaQuery>();
    importTemplate->SetSQLName(Attr(entry, "SQLName"));
    SetGUIDIfValid(importTemplate->GUID, Attr(entry, "GUID"));
    query.GetImportTemplates().push_back(std::move(importTemplate));
  }
  return true;
}

bool ReadParameters(TVexaQuery& query, pugi::xml_node root) {
  pugi::xml_node list = FindElement(root, "Parameters");
  if (!list) return true;
  int count = 0;
  if (!ReadCount(list, count)) return false;
  bool result = true;
  // One parameter that fails to load makes the result false, but the ones after it are still read.
  for (pugi::xml_node entry : XMLElementsBySequence(list, "Parameter", count))
    if (!query.GetParameters().AddNew().LoadFromXML(entry)) result = false;
  return result;
}

bool ReadStatements(TVexaQuery& query, pugi::xml_node root) {
  pugi::xml_node list = FindElement(root, "Statements");
  // Unlike the other lists this one must exist. The exception ends the DOM pass before the outputs
  // are read and before Loaded is set, whereas a missing Count only makes the result false and
  // lets the pass go on.
  if (!list) throw Exception("The query file has no Statements element");
  int count = 0;
  if (!ReadCount(list, count)) return false;
  bool result = true;
  TStatementList& statements = query.GetStatements();
  // A Count of 0 leaves the statements that the query already holds in place.
  if (count > 0) statements.Clear();
  for (pugi::xml_node entry : XMLElementsBySequence(list, "Statement", count)) {
    TStatement& statement = statements.AddNew();
    if (HasAttr(entry, "StatementName"))
      statement.StatementName = Attr(entry, "StatementName");
    else
      result = false;
    // A missing or malformed GUID is replaced by a new one, without counting as a failure.
    const std::string guid = Attr(entry, "GUID");
    if (IsGUIDString(guid))
      statement.SetGUID(UpperCase(guid));
    else
      statement.NewGUID();
    statement.SetDescription(Attr(entry, "Description"));
    statement.TemplateGUID = Attr(entry, "TemplateGUID");
    if (HasAttr(entry, "DBType")) statement.SetHostByStorageName(Attr(entry, "DBType"));
    statement.SetSQL(QueryElementText(entry));
  }
  return result;
}

bool ReadOutputs(TVexaQuery& query, pugi::xml_node root) {
  pugi::xml_node list = FindElement(root, "Outputs");
  if (!list) return true;
  // The outputs are told whether the host supports hit lists, as that depends on the installation
  // and not on the file.
  return query.GetOutputs().LoadFromXML(list, HostSupportsHitLists(RequiredQuorinParams()));
}

} // namespace

// False does not mean that nothing was loaded. Flaws in single items only clear result, and the
// pass runs on to set Loaded; an exception stops it there, keeping what was read so far.
bool ReadQueryDOMPass(TVexaQuery& query, const pugi::xml_document& document) {
  bool result = true;
  try {
    pugi::xml_node root = FindElement(document, "Query");
    if (!root) {
      ReportProgramError("Unable to find query node", ecQueryFile);
      return false;
    }
    ReadCommonHeader(query, root, result);
    query.QueryPublished = StartsWithY(Attr(root, "QueryPublished"));
    query.SetDescription(QueryElementText(FindElement(root, "Description")));
    // Set before the larger parts are read, so the header still counts as loaded if one of them
    // throws.
    query.HeaderLoaded = true;

    if (!ReadImportTemplates(query, root)) result = false;

    // From here on a missing attribute overwrites the query's value: texts become empty and flags
    // false. The header pass would keep the old values.
    query.SetPrintHeader(Attr(root, "PrintHeader"));
    query.SetPrintFooter(Attr(root, "PrintFooter"));
    bool found = true;
    query.RunPeriod = ReadDateTime(root, "RunPeriod", found);
    if (!found) result = false;
    query.CreateExportFile = IsTrueText(Attr(root, "CreateExportFile"));
    query.IsTemplate = IsTrueText(Attr(root, "IsTemplate"));
    query.SetStoredPassword(Attr(root, "Password"));
    query.SetEmailBlocked(IsTrueText(Attr(root, "EmailBlocked")));
    query.ClearWorksheets = IsTrueText(Attr(root, "ClearWorksheets"));

    if (!ReadParameters(query, root)) result = false;
    if (!ReadStatements(query, root)) result = false;
    if (!ReadOutputs(query, root)) result = false;
    query.Loaded = true;
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecQueryFile);
    return false;
  }
  return result;
}

// Always returns true: a missing EditDate, which ReadCommonHeader notes in result, does not reject
// the entry. A missing category or description is set as an empty text.
bool ReadRepositoryEntryHeader(TVexaQuery& query, pugi::xml_node element) {
  bool result = true;
  ReadCommonHeader(query, element, result);
  query.SetCategoryName(Attr(element, "Category"));
  // Looks at direct children only, unlike FindElement, so a Description deeper inside the entry is
  // not mistaken for its own.
  query.SetDescription(QueryElementText(element.child("Description")));
  return true;
}
