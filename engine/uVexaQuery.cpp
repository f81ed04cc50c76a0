#include "engine/uVexaQuery.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <pugixml.hpp>

#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uOutputGridExcel.h"
#include "engine/outputs/uQueryOutput.h"
#include "engine/uPopulations.h"
#include "engine/uPreprocessor.h"
#include "engine/uQueryFile.h"
#include "engine/uQueryParams.h"
#include "engine/uRunTurn.h"
#include "engine/uSQLCompletion.h"
#include "engine/uSQLLock.h"
#include "engine/uStatements.h"
#include "engine/uVexaQueryList.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksGUID.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksDataSetParser.h"
#include "hostdb/uHostDBUtils.h"
#include "hostdb/uHostLogin.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "hostdb/uTempTables.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBTypes.h"
#include "platform/xlsx/ksXlsxReader.h"
#include "platform/xlsx/ksXlsxWriter.h"

namespace {

std::string QueryFolder() {
  return RequiredQuorinParams().SQLScriptPath;
}

std::string OutputFolder() {
  return RequiredQuorinParams().DefaultOutputPath;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return FileInFolder(IncludeTrailingPathDelimiter(folder), name);
}

// Reads one Get External Data definition and adds the support files it names.
void AddDependentFiles(const std::string& sql, std::vector<std::string>& files) {
  std::string text = StringReplace(sql, "\t", "", rfReplaceAll);
  text = StringReplace(text, "\r\n", "", rfReplaceAll);
  text = StringReplace(text, "$", "\"", rfReplaceAll);
  const std::size_t parameters = UpperCase(text).find("<PARAMETERS>");
  if (parameters != std::string::npos) text = text.substr(0, parameters) + " </EXTERNALDATA>";
  if (text.empty()) throw Exception("There is no Ext Dataset XML text to parse");
  try {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_string(text.c_str(), pugi::parse_default);
    if (!parsed) throw Exception(std::string(parsed.description()) + " at offset " + IntToStr(parsed.offset));
    const pugi::xml_node root = document.document_element();
    auto add = [&files](const std::string& name) {
      // The names become paths in the query's folders.
      CheckPlainFileName(name);
      auto it =
          std::lower_bound(files.begin(), files.end(), name,
                           [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
      if (it == files.end() || !SameText(*it, name)) files.insert(it, name);
    };
    const std::string guid = root.attribute("GUID").as_string();
    const TQuorinParams& params = RequiredQuorinParams();
    if (!guid.empty() && params.UsesEQDFiles) add(guid + ".eqd");
    const std::string id = root.attribute("ID").as_string();
    if (!id.empty() && params.UsesKSXFiles) add(id);
  } catch (const std::exception& e) {
    KestrinLog().Log("Error parsing Ext Dataset XML", lmGeneral, llError, text + "\r\n" + e.what());
    throw Exception(std::string("Error parsing Ext Dataset XML\r\n") + e.what());
  }
}

std::string TokenOf(const TQueryParameter& parameter, bool indexed) {
  return "$V" + parameter.GetParamName() + (indexed ? "$[5]" : "$");
}

} // namespace

std::string VersionToText(double version) {
  TFormatSettings point = FormatSettings;
  point.DecimalSeparator = '.';
  return FormatFloat("0.00", version, point);
}

double TextToVersion(const std::string& text) {
  TFormatSettings point = FormatSettings;
  point.DecimalSeparator = '.';
  double value = 0;
  if (TryStrToFloat(StringReplace(Trim(text), ",", ".", rfNone), value, point)) return value;
  return 0;
}

// ---------------------------------------------------------------------------
// Life cycle

TVexaQuery::TVexaQuery()
    : FHostDataBase(std::make_unique<THostDataBase>()), FParameters(std::make_unique<TQueryParamList>(this)),
      FStatements(std::make_unique<TStatementList>(this)), FOutputs(std::make_unique<TQueryOutputList>(this)),
      FLock(std::make_unique<TSQLLock>(this)) {
  Clear(false);
}

TVexaQuery::~TVexaQuery() {
  // Every dataset is closed before any table is dropped: a host refuses to
  // drop a table that an open or prepared statement still reads.
  if (FStatements) CloseDataSets();
  // Outputs point at statements: they go first.
  if (FOutputs) FOutputs->Clear();
  // Statements first: each takes its temporary table out of the query's list
  // and out of its siblings' lists, so the list must still be reachable.
  if (FStatements) FStatements->Clear();
  FStatements.reset();
  FParameters.reset();
}

void TVexaQuery::Clear(bool keepIdentity) {
  if (!keepIdentity) {
    SQLID = 0;
    FSQLName.clear();
    CategoryID = 0;
  }
  FAuthor.clear();
  FDescription.clear();
  EditDate = Now();
  CurrentStatementIndex = 0;
  FParameters->Clear();
  // Outputs point at statements: they go first.
  FOutputs->Clear();
  FStatements->Clear();
  CurrentOutputIndex = -1;
  Registered = false;
  Version = 1.0;
  TQuorinParams& params = RequiredQuorinParams();
  ApplicationVersion = params.ApplicationVersion;
  QueryPublished = false;
  Loaded = false;
  HeaderLoaded = false;
  Cancelled = false;
  FHostDataBase->Assign(HostDB(params));
  FPrintHeader.clear();
  Deleted = false;
  CreateExportFile = false;
  if (FExtract) FExtract->Clear();
  if (FImportTemplates) FImportTemplates->clear();
  if (FTempTables) FTempTables->Clear();
}

void TVexaQuery::AssignHeader(const TVexaQuery& source) {
  FAuthor = source.FAuthor;
  CategoryID = source.CategoryID;
  FDescription = source.FDescription;
  EditDate = source.EditDate;
  SQLID = source.SQLID;
  FSQLName = source.FSQLName;
  Version = source.Version;
  Loaded = source.Loaded;
  GUID = source.GUID;
  FCategoryName = const_cast<TVexaQuery&>(source).GetCategoryName();
  FHostDataBase->Assign(*source.FHostDataBase);
  IsTemplate = source.IsTemplate;
  if (source.FImportTemplates)
    for (const auto& sourceTemplate : *source.FImportTemplates) {
      auto copy = std::make_unique<TVexaQuery>();
      copy->AssignHeader(*sourceTemplate);
      GetImportTemplates().push_back(std::move(copy));
    }
}

void TVexaQuery::NewGUID() {
  GUID = CreateGUIDString();
}

void TVexaQuery::Changed() {
  if (!Loading && OnChange) OnChange(*this);
}

// ---------------------------------------------------------------------------
// Getters and setters

void TVexaQuery::SetAuthor(const std::string& value) {
  if (value == FAuthor) return;
  FAuthor = value;
  Changed();
}

std::string TVexaQuery::GetDescription() const {
  return JoinLines(FDescription);
}

void TVexaQuery::SetDescription(const std::string& text) {
  if (SameText(text, GetDescription())) return;
  FDescription = SplitLines(text);
  Changed();
}

void TVexaQuery::SetVersion(double value) {
  if (value == Version) return;
  Version = value;
  Changed();
}

void TVexaQuery::SetEmailBlocked(bool value) {
  if (value == FEmailBlocked) return;
  FEmailBlocked = value;
  Changed();
}

void TVexaQuery::SetSQLName(const std::string& name) {
  if (!name.empty()) CheckPlainFileName(name);
  if (!FSQLName.empty() && !SameText(name, FSQLName)) {
    const std::string newWorkbook = InFolder(OutputFolder(), name + ".xlsx");
    std::error_code error;
    // A rename never takes over another query's definition or workbook; a
    // load keeps the name its file gives and only leaves the workbooks alone.
    if (!Loading) {
      if (QueryFileOfAnother(name)) throw Exception("This name is already used by another query");
      if (std::filesystem::exists(std::filesystem::symlink_status(newWorkbook, error)))
        throw Exception("The workbook " + newWorkbook + " belongs to another query");
    }
    const std::string oldPath = GetWorkbookPath();
    if (std::filesystem::is_regular_file(oldPath, error)) {
      // Never over an existing file, even one made since the test above.
      if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newWorkbook.c_str(), RENAME_NOREPLACE) != 0)
        KestrinLog().Log("The workbook could not be renamed", lmGeneral, llWarning,
                         oldPath + " -> " + newWorkbook + ": " + SystemErrorText(errno));
    }
  }
  const bool differs = name != FSQLName;
  FSQLName = name;
  if (differs) Changed();
}

bool TVexaQuery::QueryFileOfAnother(const std::string& name) const {
  std::string text;
  if (RequiredQuorinParams().StoreFilesInDB) {
    RequiredDataModuleSQL().ReadInputFileText(name + ".kql", text);
    if (text.empty()) return false;
  } else {
    const std::string path = FindFileIgnoreCase(IncludeTrailingPathDelimiter(QueryFolder()), name + ".kql");
    if (path.empty() || !ReadFileBytes(path, text)) return false;
  }
  // A file that cannot be read as a query is not this query's either.
  pugi::xml_document document;
  try {
    ParseQueryXML(text, document);
  } catch (const std::exception&) {
    return true;
  }
  const pugi::xml_node root = document.document_element();
  const std::string guid = Trim(root.attribute("GUID").value());
  return GUID.empty() || !SameText(guid, GUID);
}

std::string TVexaQuery::GetCategoryName() {
  return FCategoryName;
}

void TVexaQuery::SetPrintHeader(const std::string& value) {
  if (value == FPrintHeader) return;
  FPrintHeader = value;
  Changed();
}

void TVexaQuery::SetPrintFooter(const std::string& value) {
  if (value == FPrintFooter) return;
  FPrintFooter = value;
  Changed();
}

std::string TVexaQuery::GetPassword() const {
  if (FPassword.empty()) return "";
  std::string clear;
  RequiredDataModuleSQL().DecryptString(FPassword, clear);
  return clear;
}

void TVexaQuery::SetPassword(const std::string& text) {
  std::string enciphered;
  if (!text.empty()) {
    RequiredDataModuleSQL().EncryptString(text, enciphered);
  }
  FPassword = enciphered;
  Changed();
}

TKsExtract& TVexaQuery::GetExtract() {
  if (!FExtract) FExtract = std::make_unique<TKsExtract>();
  return *FExtract;
}

std::vector<std::unique_ptr<TVexaQuery>>& TVexaQuery::GetImportTemplates() {
  if (!FImportTemplates) FImportTemplates = std::make_unique<std::vector<std::unique_ptr<TVexaQuery>>>();
  return *FImportTemplates;
}

TPopulationRefList& TVexaQuery::GetOwnPopulations() {
  if (!FOwnPopulations) FOwnPopulations = std::make_unique<TPopulationRefList>();
  return *FOwnPopulations;
}

TPopulations& TVexaQuery::GetStoredPopulations() {
  if (!FStoredPopulations) FStoredPopulations = std::make_unique<TPopulations>();
  return *FStoredPopulations;
}

TPopulations& TVexaQuery::GetUsedPopulations() {
  if (!FUsedPopulations) FUsedPopulations = std::make_unique<TPopulations>();
  return *FUsedPopulations;
}

TPopulations& TVexaQuery::GetCompletionPopulations() {
  if (!FCompletionPopulations) {
    FCompletionPopulations = std::make_unique<TPopulations>();
    FCompletionPopulations->LoadAll();
  }
  return *FCompletionPopulations;
}

bool TVexaQuery::GetCompletionList(std::vector<TCompletionEntry>& lines, int position) {
  return ::GetCompletionList(*this, lines, position);
}

bool TVexaQuery::ScanRelations(const std::string& startWord, const std::string& endWord) {
  return ::ScanRelations(*this, startWord, endWord);
}

TTempTableRefList& TVexaQuery::GetTempTables() {
  if (!FTempTables) FTempTables = std::make_unique<TTempTableRefList>();
  return *FTempTables;
}

// ---------------------------------------------------------------------------
// Paths and texts

std::string TVexaQuery::GetFileName() const {
  return FSQLName + ".kql";
}

std::string TVexaQuery::GetFilePath() const {
  return InFolder(QueryFolder(), GetFileName());
}

std::string TVexaQuery::GetWorkbookFileName() const {
  return FSQLName + ".xlsx";
}

std::string TVexaQuery::GetWorkbookPath() const {
  return InFolder(OutputFolder(), GetWorkbookFileName());
}

std::string TVexaQuery::GetResultFileName() const {
  return GetGUIDText() + ".kqd";
}

std::string TVexaQuery::GetResultFilePath() const {
  return InFolder(OutputFolder(), GetResultFileName());
}

std::string TVexaQuery::GetZipFileName() const {
  return FSQLName + "_q.zip";
}

std::string TVexaQuery::GetGUIDText() const {
  return IsGUIDString(GUID) ? UpperCase(GUID) : std::string();
}

std::string TVexaQuery::GetVersionText() const {
  return VersionToText(Version);
}

std::string TVexaQuery::GetEditDateText() const {
  return EditDate.Val == NoDate.Val ? std::string() : DateToStr(EditDate);
}

bool TVexaQuery::IsHeaderOnly() const {
  return !Loaded && FStatements->GetCount() == 0 && FParameters->GetCount() == 0 &&
         FOutputs->GetCount() == 0 && (!FImportTemplates || FImportTemplates->empty());
}

// A load starts by clearing the query, so only a query that holds no more
// than its header may be read again here.
void TVexaQuery::RepairHeader() {
  if ((Version != 0 && EditDate.Val != NoDate.Val) || !IsHeaderOnly() || !DefinitionExists()) return;
  if (Load(false)) SaveToDB();
}

std::string TVexaQuery::GetVersionInfo() const {
  return "Version " + GetVersionText() + ", Edited on " + GetEditDateText();
}

std::string TVexaQuery::GetRunTimeText() const {
  return FormatDateTime("hhnn", RunDate);
}

std::string TVexaQuery::GetRunStatusText() const {
  if (RunDate <= 0) return "Not run";
  return "Run on " + DateToStr(RunDate) + " at " + FormatDateTime("hh", RunDate) + ":" +
         FormatDateTime("nn", RunDate);
}

// ---------------------------------------------------------------------------
// Current statement

TStatement* TVexaQuery::GetCurrentStatement() const {
  if (CurrentStatementIndex < 0 || CurrentStatementIndex >= FStatements->GetCount()) return nullptr;
  return FStatements->GetItem(CurrentStatementIndex);
}

TStatement& TVexaQuery::CurrentStatement() const {
  return *FStatements->GetItem(CurrentStatementIndex);
}

TQueryOutput* TVexaQuery::GetCurrentOutput() const {
  if (CurrentOutputIndex < 0 || CurrentOutputIndex >= FOutputs->GetCount()) return nullptr;
  return FOutputs->GetItem(CurrentOutputIndex);
}

void TVexaQuery::SetCurrentOutput(int index) {
  if (index == CurrentOutputIndex) return;
  CurrentOutputIndex = index;
  if (OnCurrentOutputChange) OnCurrentOutputChange(*this);
}

TQueryOutput* TVexaQuery::AddOutput(TOutputType type) {
  return FOutputs->InsertNew(type, FOutputs->GetCount() - 1);
}

void TVexaQuery::DeleteCurrentOutput() {
  if (CurrentOutputIndex < 0 || CurrentOutputIndex >= FOutputs->GetCount()) return;
  const int deleted = CurrentOutputIndex;
  FOutputs->Delete(deleted);
  // The index is set quietly first, so that the change event always fires
  // for the output now selected.
  CurrentOutputIndex = -2;
  if (deleted > 0)
    SetCurrentOutput(deleted - 1);
  else
    SetCurrentOutput(FOutputs->GetCount() > 0 ? 0 : -1);
}

void TVexaQuery::SetOutputProgressHandler(std::function<void(const std::string& text)> handler) {
  if (!handler) {
    FOutputs->OnProgress = nullptr;
    return;
  }
  FOutputs->OnProgress = [handler = std::move(handler)](TQueryOutputList&, const std::string& text) {
    handler(text);
  };
}

bool TVexaQuery::HasExcelOutputs() const {
  return FOutputs->HasExcelOutputs();
}

bool TVexaQuery::HasHitlistOutputs() const {
  return FOutputs->HasHitlistOutputs();
}

void TVexaQuery::SetCurrentIndex(int index) {
  if (index < 0 || index >= FStatements->GetCount()) throw Exception("Statement index out of range");
  CurrentStatementIndex = index;
}

void TVexaQuery::SetCurrentStatement(int index) {
  SetCurrentIndex(index);
  if (OnStatementChange) OnStatementChange(*this);
}

void TVexaQuery::SetCurrentStatementQuiet(int index) {
  SetCurrentIndex(index);
}

// ---------------------------------------------------------------------------
// Questions about the definition

bool TVexaQuery::AllDataSetsRun() const {
  for (int i = 0; i < FStatements->GetCount(); ++i) {
    const TStatement& statement = *FStatements->GetItem(i);
    if (statement.StatementType == stDataSet && !statement.Done) return false;
  }
  return true;
}

bool TVexaQuery::IsFromNewerVersion() const {
  const std::string running = RequiredQuorinParams().ApplicationVersion;
  return CompareVersions(ApplicationVersion, running) < 0;
}

bool TVexaQuery::DefinitionExists() const {
  if (!FindFileIgnoreCase(IncludeTrailingPathDelimiter(QueryFolder()), GetFileName()).empty()) return true;
  if (RequiredQuorinParams().StoreFilesInDB) {
    std::string text;
    RequiredDataModuleSQL().ReadInputFileText(GetFileName(), text);
    return !text.empty();
  }
  return false;
}

bool TVexaQuery::FindInStatements(const std::string& text, int& statementIndex, int& position,
                                  bool backwards) const {
  const std::string wanted = UpperCase(text);
  const int step = backwards ? -1 : 1;
  for (int i = statementIndex; i >= 0 && i < FStatements->GetCount(); i += step) {
    const std::string sql = UpperCase(FStatements->GetItem(i)->GetSQL());
    std::size_t from = 0;
    if (i == statementIndex && position > 0) from = static_cast<std::size_t>(position - 1);
    if (from > sql.size()) continue;
    const std::size_t hit = sql.find(wanted, from);
    if (hit == std::string::npos) continue;
    statementIndex = i;
    position = static_cast<int>(hit) + 1;
    return true;
  }
  return false;
}

const std::vector<std::string>& TVexaQuery::GetDependentFiles() {
  FDependentFiles.clear();
  for (int i = 0; i < FStatements->GetCount(); ++i) {
    const TStatement& statement = *FStatements->GetItem(i);
    if (statement.StatementType == stGetExternalData) AddDependentFiles(statement.GetSQL(), FDependentFiles);
  }
  return FDependentFiles;
}

// ---------------------------------------------------------------------------
// Operations on statements and parameters

void TVexaQuery::ApplyDataSetWizard(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  auto describe = [](TStatement& statement) {
    const std::string sql = statement.GetSQL();
    if (sql.find("<EXTERNAL") != std::string::npos)
      statement.SetDescription("Getting external data from host system, please wait.....");
    else if (sql.find("INDEX") != std::string::npos)
      statement.SetDescription("Creating index on temporary table");
    else
      statement.SetDescription("Creating temporary table");
  };
  for (int i = FStatements->GetCount() - 1; i >= 0; --i) {
    TStatement& marked = *FStatements->GetItem(i);
    if (marked.GetSQL().find("{APPLY DATASETWIZARD}") == std::string::npos) continue;
    marked.SetSQL(lines[0]);
    describe(marked);
    int previous = i;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      TStatement& added = FStatements->InsertNew(previous);
      ++previous;
      added.SetSQL(lines[k]);
      added.TemplateGUID = FStatements->GetItem(i)->TemplateGUID;
      describe(added);
    }
  }
}

void TVexaQuery::ExpandRecursion(const std::string& name,
                                 const std::vector<const TQueryParameter*>& parameters) {
  if (parameters.empty()) return;
  for (int i = FStatements->GetCount() - 1; i >= 0; --i) {
    TStatement& marked = *FStatements->GetItem(i);
    const std::string sql = marked.GetSQL();
    if (sql.find("{RECURSE") == std::string::npos || sql.find(name) == std::string::npos) continue;
    const bool indexed = sql.find("$[5]") != std::string::npos;
    const std::string token = "$V" + name + (indexed ? "$[5]" : "$");
    const std::string body = DropFirstLine(TextAfter(sql, '}'));
    marked.SetSQL(StringReplace(body, token, TokenOf(*parameters[0], indexed), rfReplaceAll));
    int previous = i;
    for (std::size_t k = 1; k < parameters.size(); ++k) {
      TStatement& added = FStatements->InsertNew(previous);
      ++previous;
      added.Assign(*FStatements->GetItem(i));
      added.SetSQL(StringReplace(body, token, TokenOf(*parameters[k], indexed), rfReplaceAll));
    }
  }
}

void TVexaQuery::PurgeUnusedParameters() {
  for (int i = FParameters->GetCount() - 1; i >= 0; --i) {
    TQueryParameter* parameter = FParameters->GetItem(i);
    if (parameter->DoNotDelete) continue;
    if (FStatements->AnyContains(parameter->GetToken()) ||
        FStatements->AnyContains(parameter->GetRootToken()))
      continue;
    FParameters->Delete(i);
  }
}

std::vector<TVexaQuery::TTemplateRead> TVexaQuery::ReadImportTemplates() {
  std::vector<TTemplateRead> reads;
  if (!FImportTemplates) return reads;
  for (const std::unique_ptr<TVexaQuery>& importTemplate : *FImportTemplates) {
    TTemplateRead read;
    try {
      read.Exists = importTemplate->DefinitionExists();
      read.Loaded = read.Exists && importTemplate->Load(true);
    } catch (const std::exception& e) {
      KestrinLog().Log("Unable to read template " + importTemplate->GetSQLName(), lmGeneral, llWarning,
                       e.what());
      read.Loaded = false;
    }
    reads.push_back(read);
  }
  return reads;
}

bool TVexaQuery::MergeImportTemplates(const std::vector<TTemplateRead>& reads) {
  try {
    int insertAt = 0;
    const std::size_t count = FImportTemplates ? FImportTemplates->size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
      TVexaQuery& importTemplate = *(*FImportTemplates)[i];
      const TTemplateRead read = i < reads.size() ? reads[i] : TTemplateRead{};
      const std::string guid = importTemplate.GetGUIDText();
      if (!read.Exists) {
        FStatements->DeleteByTemplateGUID(guid);
        continue;
      }
      if (!read.Loaded) continue;
      const int lowest = FStatements->DeleteByTemplateGUID(guid);
      if (lowest > 0) insertAt = std::min(lowest, FStatements->GetCount());
      for (int p = 0; p < importTemplate.GetParameters().GetCount(); ++p)
        FParameters->MergeParameter(*importTemplate.GetParameters().GetItem(p));
      for (const TStatement& source : importTemplate.GetStatements()) {
        TStatement& copy = FStatements->InsertCopy(insertAt, source);
        copy.TemplateGUID = guid;
        ++insertAt;
      }
    }
    SetCurrentStatement(0);
    return true;
  } catch (const std::exception& e) {
    KestrinLog().Log("Unable to refresh the import templates of " + FSQLName, lmGeneral, llWarning, e.what());
    return false;
  }
}

bool TVexaQuery::RefreshImportTemplates() {
  return MergeImportTemplates(ReadImportTemplates());
}

int TVexaQuery::CompareByName(const TVexaQuery& a, const TVexaQuery& b) {
  return CompareNames(a.FSQLName, b.FSQLName);
}

int TVexaQuery::CompareByCategory(TVexaQuery& a, TVexaQuery& b) {
  return CompareCategoryThenName(a.GetCategoryName(), a.FSQLName, b.GetCategoryName(), b.FSQLName);
}

// ---------------------------------------------------------------------------
// The query file

namespace {

// Query definitions and result files kept in the program database.
bool DatastoreOn() {
  return RequiredQuorinParams().StoreFilesInDB;
}

void Report(const std::string& message, int code) {
  ReportProgramError(message, code);
}

} // namespace

pugi::xml_node TVexaQuery::BuildQueryElement(pugi::xml_document& document, bool withRunDate) {
  return ::BuildQueryElement(*this, document, withRunDate);
}

bool TVexaQuery::BuildXML(pugi::xml_document& document) {
  return BuildQueryXML(*this, document);
}

bool TVexaQuery::Save() {
  if (SQLID == 0) NewGUID();
  EditDate = Now();
  // The document is built before the row is written, so that a definition
  // that cannot be written leaves the row as it was.
  pugi::xml_document document;
  if (!BuildXML(document)) return false;
  const std::string text = QueryXMLText(document);
  if (!SaveToDB()) return false;
  if (DatastoreOn()) return RequiredDataModuleSQL().WriteInputFileText(GetFileName(), text);
  WriteFileReplacing(GetFilePath(), text);
  return true;
}

bool TVexaQuery::SaveToFile(const std::string& path) {
  pugi::xml_document document;
  if (!BuildXML(document)) return false;
  WriteFileReplacing(path, QueryXMLText(document));
  return true;
}

bool TVexaQuery::ReadDefinition(bool full) {
  std::string text;
  std::string source = GetFileName();
  bool present = false;
  if (DatastoreOn()) {
    RequiredDataModuleSQL().ReadInputFileText(GetFileName(), text);
    present = !text.empty();
  } else {
    source = FindFileIgnoreCase(IncludeTrailingPathDelimiter(QueryFolder()), GetFileName());
    present = !source.empty() && ReadFileBytes(source, text);
  }
  if (!present) throw Exception("Report definition missing for \r\n" + FSQLName);
  pugi::xml_document document;
  ParseQueryXML(text, document, source);
  if (!full) {
    const bool result = ReadQueryHeaderPass(*this, document);
    HeaderLoaded = true;
    return result;
  }
  const pugi::xml_node root = document.find_node([](pugi::xml_node n) {
    return n.type() == pugi::node_element && std::string_view(n.name()) == "Query";
  });
  if (root) {
    const std::string version = root.attribute("ApplicationVersion").value();
    ApplicationVersion = version.empty() ? std::string(DefaultFileApplicationVersion) : version;
  }
  return ReadQueryDOMPass(*this, document);
}

bool TVexaQuery::Load(bool full) {
  Loading = true;
  bool result = false;
  try {
    const bool registered = Registered;
    Clear(true);
    Registered = registered;
    result = ReadDefinition(full);
  } catch (const std::exception& e) {
    Report(std::string("Query XML error\r\n") + e.what(), ecQueryXML);
    result = false;
  }
  Loading = false;
  return result;
}

bool TVexaQuery::LoadFromFile(const std::string& path) {
  Loading = true;
  bool result = false;
  try {
    Clear(true);
    // A missing file is only false; one that is there and cannot be read says why.
    std::error_code missing;
    if (std::filesystem::exists(path, missing)) {
      std::string text, reason;
      if (!ReadFileBytes(path, text, reason)) throw Exception("Unable to read " + path + ": " + reason);
      pugi::xml_document document;
      ParseQueryXML(text, document, path);
      result = ReadQueryDOMPass(*this, document);
    }
  } catch (const std::exception& e) {
    Report(e.what(), ecQueryFile);
    result = false;
  }
  Loading = false;
  return result;
}

bool TVexaQuery::Open() {
  return ReadFromDB() && Load(true);
}

bool TVexaQuery::ReadHeader(const pugi::xml_node& element) {
  ReadRepositoryEntryHeader(*this, element);
  if (TVexaQueryList* list = SharedQueryList()) RepositoryState = list->CompareVersion(*this);
  return true;
}

// ---------------------------------------------------------------------------
// The catalogue row and stored files

bool TVexaQuery::SaveToDB() {
  return SaveQueryRow(*this);
}

bool TVexaQuery::ReadFromDB() {
  return ReadQueryRow(*this);
}

void TVexaQuery::ReadFromDataSet(const TDataSet& row) {
  ReadQueryFromDataSet(*this, row);
}

void TVexaQuery::DeleteFromDB() {
  DeleteQueryRow(*this);
}

void TVexaQuery::Delete() {
  DeleteFromDB();
  if (DatastoreOn()) {
    DeleteStoredInputFile(GetFileName());
  } else {
    const std::string path = FindFileIgnoreCase(IncludeTrailingPathDelimiter(QueryFolder()), GetFileName());
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
  }
}

bool TVexaQuery::IsNameAvailable(const std::string& name) const {
  return QueryNameAvailable(*this, name);
}

bool TVexaQuery::IsGUIDUnique() const {
  return QueryGUIDUnique(*this);
}

bool TVexaQuery::SaveToDBAndFile() {
  SaveToDB();
  return Save();
}

std::string TVexaQuery::ExportFile() {
  if (DatastoreOn()) {
    Load(true);
    SaveToFile(GetFilePath());
  }
  return GetFilePath();
}

const std::vector<std::string>& TVexaQuery::GetOutputFileList() {
  FOutputFiles.clear();
  if (FOutputs->HasExcelOutputs()) FOutputFiles.push_back(GetWorkbookPath());
  for (const TQueryOutput& output : *FOutputs)
    output.AddOutputFiles(FOutputFiles);
  if (CreateExportFile) FOutputFiles.push_back(GetResultFilePath());
  return FOutputFiles;
}

namespace {

std::string PrintText(const TVexaQuery& query, const std::string& stored) {
  std::string text = stored;
  const TQueryParamList& parameters = query.GetParameters();
  for (int i = 0; i < parameters.GetCount(); ++i) {
    const TQueryParameter& parameter = *parameters.GetItem(i);
    const std::string token = parameter.GetToken();
    if (!token.empty() && text.find(token) != std::string::npos)
      text = StringReplace(text, token, parameter.ConditionText(), rfReplaceAll);
  }
  return RequiredQuorinParams().SubstituteSystemParams(text, false, VersionToText(query.Version));
}

} // namespace

std::string TVexaQuery::GetPrintHeaderText() const {
  return PrintText(*this, FPrintHeader);
}

std::string TVexaQuery::GetPrintFooterText() const {
  return PrintText(*this, FPrintFooter);
}

void TVexaQuery::ListParameters(std::vector<TParameterLine>& lines, bool own, bool all) const {
  lines.clear();
  if (own)
    for (int i = 0; i < FParameters->GetCount(); ++i) {
      TQueryParameter* parameter = FParameters->GetItem(i);
      lines.push_back({parameter->GetParamName(), parameter, nullptr});
    }
  std::vector<TSystemParamLine> system;
  RequiredQuorinParams().ListSystemParams(system, all);
  for (const TSystemParamLine& line : system)
    lines.push_back({line.Name, nullptr, line.Param});
}

std::string TVexaQuery::FetchOutputFile(int index) {
  GetOutputFileList();
  if (index < 0 || index >= static_cast<int>(FOutputFiles.size())) return {};
  const std::string path = FOutputFiles[static_cast<std::size_t>(index)];
  return DatastoreOn() ? FetchStoredFile(TStoredFileKind::Output, path) : path;
}

std::string TVexaQuery::FetchResultFile() {
  return DatastoreOn() ? FetchStoredFile(TStoredFileKind::Result, GetResultFilePath()) : GetResultFilePath();
}

void TVexaQuery::FetchDependentFiles() {
  if (!DatastoreOn() || !RequiredQuorinParams().UsesSupportFiles()) return;
  for (const std::string& name : GetDependentFiles())
    FetchStoredFile(TStoredFileKind::Dependent, InFolder(QueryFolder(), name));
}

TDateTime TVexaQuery::GetResultFileDate() {
  if (DatastoreOn()) return StoredFileDate(TStoredFileKind::Result, GetResultFileName());
  return LocalFileDate(GetResultFilePath());
}

TDateTime TVexaQuery::GetWorkbookDate() {
  for (const std::string& path : GetOutputFileList()) {
    if (path.find(".xls") == std::string::npos) continue;
    const TDateTime date = DatastoreOn() ? StoredFileDate(TStoredFileKind::Output,
                                                          std::filesystem::path(path).filename().string())
                                         : LocalFileDate(path);
    if (date.Val != NoDate.Val) return date;
  }
  return NoDate;
}

// --- Preprocessing

namespace {

// The directive and function passes raise every failure as a plain error.
template <typename Pass> void RunDirectivePass(Pass pass) {
  try {
    pass();
  } catch (const EPreprocessError&) {
    throw;
  } catch (const std::exception& e) {
    throw Exception(e.what());
  }
}

} // namespace

bool TVexaQuery::ProcessStatementSQL() {
  TStatement& statement = CurrentStatement();
  statement.Reset();
  if (statement.StatementType == stLoadData) {
    ParseLoadData(*this, statement);
    return true;
  }
  const std::string number = IntToStr(CurrentStatementIndex + 1);
  KestrinLog().LogSQL("UnProcessed SQL for statement " + number, statement.GetSQLLines());
  THostDataBase* host = statement.GetHostDataBase();
  const int dbType = host ? host->IntDBType : 0;
  TSQLValues values;
  std::string text = InitialWorkingText(statement.GetSQL());
  // Each pass leaves its text in WorkingSQL, so a failure shows where it stopped.
  auto step = [this, &text, &statement](auto pass) {
    try {
      pass();
    } catch (EPreprocessError& e) {
      e.Locate(statement.StatementName, CurrentStatementIndex, statement.GetSQL());
      throw;
    } catch (const Exception& e) {
      EPreprocessError located(e.Message());
      located.Locate(statement.StatementName, CurrentStatementIndex, statement.GetSQL());
      throw located;
    }
    WorkingSQL = WorkingTextLines(text);
  };
  step([&] { text = StringReplace(RemoveComments(text), "\r\n\r\n", "\r\n", rfReplaceAll); });
  step([&] { RunDirectivePass([&] { ParseCreateTempTable(*this, statement, text); }); });
  step([&] { RunDirectivePass([&] { ParseCreatePopulation(*this, statement, text); }); });
  step([&] { RunDirectivePass([&] { ParseUsePopulation(*this, statement, text); }); });
  step([&] { RunDirectivePass([&] { ParseCreateIndex(*this, statement, text); }); });
  step([&] { RunDirectivePass([&] { ParseIntoVariables(*this, statement, text); }); });
  step([&] { CheckStatementRight(statement, ProgramTokensAsWords(*this, text)); });
  step([&] { ExpandClauses(*this, text); });
  step([&] { ReplaceParameterTokens(*this, dbType, text, values); });
  step([&] { ReplaceSystemValues(*this, dbType, text, values); });
  step([&] { text = ConvertQuotedDates(text, dbType); });
  step([&] { ReplaceInsertIntoTable(*this, text); });
  step([&] { ReplaceFromClauseTables(*this, text); });
  step([&] { RunDirectivePass([&] { TakeOutCalculatedFields(*this, statement, text, values); }); });
  step([&] { RunDirectivePass([&] { DecryptIdentifiers(*this, text, values); }); });
  step([&] { ReplacePopulationNames(*this, text); });
  step([&] { ReplaceTempTableNames(*this, text); });
  // The values go in last, each as the SQL its pass made of it.
  step([&] { text = values.Resolve(text); });
  step([&] { CheckStatementRight(statement, text); });
  // A temporary table or a population is made from its column list: the
  // check reads the statement its database is sent.
  step([&] {
    if (const TTempTable* table = statement.TempTable.get())
      CheckProgramDDL(
          CreateTableText(table->Host ? table->Host->IntDBType : dbType, table->TableName, table->FieldDefs));
    if (const TPopulation* population = statement.Population.get())
      CheckProgramDDL(CreateTableText(RequiredDataModuleSQL().ProgramDatabase().IntDBType,
                                      population->GetTableName(), population->Definition));
  });
  KestrinLog().LogSQL("Processed SQL for statement " + number, WorkingSQL);
  return true;
}

// ---------------------------------------------------------------------------
// Running

namespace {

const char* const InvalidStatementSyntax =
    "Invalid statement syntax. Quorin is unable to derive the statement type";

void LogRunError(const std::string& message, const std::vector<std::string>& lines) {
  // The log is written with or without a data module.
  if (DataModuleSQL)
    DataModuleSQL->LogStrings(message, ecRunStatement, llError, lines);
  else
    KestrinLog().Log(message, ecRunStatement, llError, JoinLines(lines));
}

// Raises the message; a preprocessor failure keeps its statement and position.
[[noreturn]] void RaiseRunError(const std::exception& cause, const std::string& message) {
  if (const auto* failure = dynamic_cast<const EPreprocessError*>(&cause)) {
    EPreprocessError raised(message, failure->Token());
    raised.StatementName = failure->StatementName;
    raised.StatementIndex = failure->StatementIndex;
    raised.Position = failure->Position;
    throw raised;
  }
  // The place in the statement the host named stays with the message.
  RaiseKeepingPosition(message, cause);
}

void ReportRunError(const std::string& message, int code) {
  ReportProgramError(message, code);
}

// The text of a create-index statement on a column that is indexed already.
bool IsIndexAlreadyCreated(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::string text = TrimLeft(line);
    if (text.empty()) continue;
    return UpperCase(text).rfind("CREATED INDEX ", 0) == 0;
  }
  return false;
}

// Rows written to the result file between two looks at the message loop and the cancel flag.
constexpr int ResultRowsBetweenPumps = 500;

} // namespace

void TVexaQuery::ResetRun() {
  RunWarnings.clear();
  // The own list holds the statements' populations: it is emptied without
  // dropping anything. Its entries are references, so nothing needs reading
  // from the program database to forget them.
  GetOwnPopulations().Clear();
  CloseDataSets();
  for (int i = FStatements->GetCount() - 1; i >= 0; --i)
    FStatements->GetItem(i)->Reset();
}

void TVexaQuery::CloseDataSets() {
  for (int i = 0; i < FStatements->GetCount(); ++i) {
    try {
      FStatements->GetItem(i)->CloseQuery();
    } catch (const std::exception& e) {
      KestrinLog().Log("Error closing the dataset of " + FStatements->GetItem(i)->StatementName,
                       ecRunStatement, llWarning, e.what());
    }
  }
}

bool TVexaQuery::ReleaseTempTables() {
  const std::size_t warnings = RunWarnings.size();
  CloseDataSets();
  for (int i = FStatements->GetCount() - 1; i >= 0; --i) {
    TStatement& statement = *FStatements->GetItem(i);
    if (!statement.TempTable) continue;
    try {
      statement.Reset();
    } catch (const std::exception& e) {
      RunWarnings.push_back(e.what());
    }
  }
  for (std::size_t i = warnings; i < RunWarnings.size(); ++i)
    KestrinLog().Log(" Warning Running " + FSQLName + "\r\n" + RunWarnings[i], ecRunStatement, llWarning);
  return RunWarnings.size() == warnings;
}

bool TVexaQuery::RunStatements(int first, int last, bool skipDone) {
  for (int i = first; i <= last; ++i) {
    if (Cancelled) return SeenCancel();
    SetCurrentStatement(i);
    if (!skipDone || !CurrentStatement().Done) {
      ProcessStatementSQL();
      ExecuteStatement();
    }
    // Between statements the window repaints and a Stop can set Cancelled.
    ProcessMessages();
  }
  // The populations the statements built become the stored ones only now,
  // complete: other sessions read the former ones until then.
  GetOwnPopulations().PublishBuilt();
  return true;
}

bool TVexaQuery::SeenCancel() {
  // The clean-up that follows (the run's temporary tables) is not cancelled
  // again on its connections.
  AcknowledgeCancel();
  return false;
}

void TVexaQuery::ReserveTempTables(TTempTableReservation& reservation) {
  std::vector<THostDataBase*> hosts;
  for (int i = 0; i < FStatements->GetCount(); ++i) {
    TStatement& statement = *FStatements->GetItem(i);
    if (UpperCase(statement.GetSQLOneLine()).find("CREATE TEMP TABLE ") != std::string::npos)
      hosts.push_back(statement.GetHostDataBase());
  }
  if (hosts.empty()) return;
  try {
    reservation.Reserve(hosts, GetGUIDText());
  } catch (const std::exception& e) {
    // Each table then registers itself as it is made, and reports there.
    KestrinLog().Log("Temporary table names could not be reserved for " + FSQLName, ecRunStatement, llWarning,
                     e.what());
  }
}

namespace {

// Sets a flag for the length of a scope.
struct TFlagScope {
  bool& Flag;
  TFlagScope(bool& flag, bool value) : Flag(flag) { Flag = value; }
  ~TFlagScope() { Flag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;
};

// The grid data set of the workbook outputs that holds the fewest records of
// the statement on its worksheet, and that number; null when none shows the
// statement's rows in the workbook.
const TOutputObject* TightestWorkbookObject(const TQueryOutputList& outputs, const TStatement& statement,
                                            int& limit) {
  const TOutputObject* tightest = nullptr;
  for (const TQueryOutput& output : outputs) {
    const auto* grid = dynamic_cast<const TQueryOutputGrid*>(&output);
    if (!grid || !grid->IsWorkbookOutput()) continue;
    for (const TOutputObject& object : grid->OutputObjects) {
      if (object.DataType != odtDataSet || object.Statement != &statement) continue;
      const int records = WorksheetRecordLimit(object);
      if (records < 0 || (tightest && records >= limit)) continue;
      tightest = &object;
      limit = records;
    }
  }
  return tightest;
}

} // namespace

bool TVexaQuery::TakeRunTurn(TRunTurn& turn) {
  const bool taken = turn.Take(
      OutputFolder(), GetGUIDText(), RunTurnHolder(RequiredDataModuleSQL().LoginName),
      [this](const std::string& holder) {
        if (OnWaitForTurn) OnWaitForTurn(*this, holder);
      },
      [this] {
        ProcessMessages();
        return Cancelled || CancelRequested();
      },
      [this](const std::string& text) {
        if (OnRunWithoutTurn) OnRunWithoutTurn(*this, text);
      });
  if (!taken) Cancelled = true;
  return taken;
}

bool TVexaQuery::Run(bool filesOnly) {
  Cancelled = false;
  // Another run of the report into the same folder would write over this
  // one's files: the runs take their turn.
  TRunTurn turn;
  if (!TakeRunTurn(turn)) return false;
  // Told now rather than after all the run's work.
  const std::string refusal = StickyOutputRefusal(GetOutputFileList());
  if (!refusal.empty()) throw Exception(refusal);
  ResetRun();
  const TFlagScope workbook(FFetchForWorkbook, !filesOnly && RequiredDataModuleSQL().ExcelAvailable());
  const TDateTime start = Now();
  // What no table took is released when the statements end, however they end.
  TTempTableReservation reservation;
  struct TReservationScope {
    TTempTableReservation*& Current;
    ~TReservationScope() { Current = nullptr; }
  } scope{FTempTableReservation};
  FTempTableReservation = &reservation;
  try {
    ReserveTempTables(reservation);
    const bool ran = RunStatements(0, FStatements->GetCount() - 1, false);
    FTempTableReservation = nullptr;
    reservation.Release();
    if (!ran) return false;
  } catch (const std::exception& e) {
    const std::string statementName = CurrentStatement().StatementName;
    // A statement stopped on its host by a cancel ends the run as a cancel does.
    if (Cancelled) {
      SeenCancel();
      KestrinLog().Log(" Cancelled Running " + FSQLName + "\r\n" + statementName + "\r\n" + e.what(),
                       ecRunStatement, llWarning);
      return false;
    }
    LogRunError(" Error Running " + FSQLName + "\r\n" + statementName + "\r\n" + e.what(), WorkingSQL);
    RaiseRunError(e, "Error Running " + statementName + "\r\n" + e.what() + "\r\nSQL:\r\n" +
                         JoinLines(WorkingSQL));
  }
  const bool result = ProduceOutputs(filesOnly);
  RunPeriod = TDateTime(Now().Val - start.Val);
  RequiredDataModuleSQL().NotifyQueryRun(GetGUIDText());
  return result;
}

bool TVexaQuery::RunFromCurrentStatement() {
  Cancelled = false;
  const TFlagScope workbook(FFetchForWorkbook, RequiredDataModuleSQL().ExcelAvailable());
  try {
    if (!RunStatements(CurrentStatementIndex, FStatements->GetCount() - 1, false)) return false;
  } catch (const std::exception& e) {
    RaiseRunError(e, "Error Running " + CurrentStatement().StatementName + "\r\n" + e.what());
  }
  return ProduceOutputs(false);
}

bool TVexaQuery::RunToStatement(int lastIndex) {
  Cancelled = false;
  try {
    if (!RunStatements(0, std::min(lastIndex, FStatements->GetCount() - 1), true)) return false;
  } catch (const std::exception& e) {
    RaiseRunError(e, "Error Running " + CurrentStatement().StatementName + "\r\n" + e.what());
  }
  return true;
}

void TVexaQuery::ExecuteStatement() {
  TStatement& statement = CurrentStatement();
  switch (statement.StatementType) {
  case stCreatePopulation:
    if (!statement.Population)
      throw Exception("Population not assigned for statement " + statement.StatementName);
    statement.Population->Reset();
    statement.Done = true;
    return;
  case stLoadData:
    statement.RunLoadData();
    statement.Done = true;
    return;
  case stCreatePopulationIndex:
    // The index was made while the statement was processed.
    statement.Done = true;
    return;
  default:
    break;
  }
  if (statement.TempTable) {
    if (!statement.TempTable->Created) {
      try {
        statement.TempTable->CreateOnHost();
      } catch (const std::exception& e) {
        throw Exception(e.what());
      }
      statement.Done = true;
    }
    return;
  }

  TKsQuery& query = statement.GetQuery();
  query.Close();
  query.Cancelled = false;
  query.SetSQL(WorkingSQL);
  const std::string text = JoinLines(WorkingSQL);
  try {
    switch (statement.StatementType) {
    case stExecute:
    case stCreateTempTable:
      if (query.HasFunctions())
        query.RunWithCalculatedFields();
      else
        query.ExecSQL();
      break;
    case stDataSet:
      // The rows are read once, here: the variables the statement fills, the
      // outputs and the result file are all written from them, so the
      // statement never runs a second time.
      // Rows a workbook's worksheet cannot hold are not fetched: the fetch
      // stops one row past the worksheet's end and the run is refused.
      {
        int limit = -1;
        const TOutputObject* tightest =
            FFetchForWorkbook ? TightestWorkbookObject(*FOutputs, statement, limit) : nullptr;
        query.FetchRowLimit = tightest ? limit : -1;
        query.FetchLimitPassed = false;
        struct TLimitScope {
          TKsQuery& Query;
          ~TLimitScope() { Query.FetchRowLimit = -1; }
        } scope{query};
        if (query.HasFunctions())
          query.OpenWithCalculatedFields();
        else
          query.OpenWithAllRows();
        if (tightest && (query.FetchLimitPassed || query.GetRecordCount() > limit)) {
          query.Close();
          throw Exception(WorksheetLimitMessage(tightest->ObjectName, tightest->Direction == odDown) +
                          "; the rows of " + statement.StatementName + " were fetched only up to that limit");
        }
      }
      statement.StoreResults();
      break;
    case stCreateIndex:
      // The preprocessor writes "CREATED INDEX " for an index that exists.
      if (!IsIndexAlreadyCreated(WorkingSQL)) query.ExecSQL();
      break;
    case stGetExternalData:
      query.RunExternalData(text);
      break;
    case stDataPump:
      statement.RunDataPump(text);
      break;
    case stUsePopulation:
      statement.CheckPopulation();
      break;
    case stBespokeData:
      query.RunBespokeData(text);
      break;
    default:
      // The program refuses it: nothing was sent to the database.
      throw EPreprocessError(InvalidStatementSyntax);
    }
    statement.Done = true;
  } catch (const EPreprocessError&) {
    throw;
  } catch (const std::exception& e) {
    // Each driver tells a statement refused for a duplicate key by its engine's
    // error class.
    if (!IsDuplicateKeyError(e)) RaiseKeepingPosition(e.what(), e);
    // The run goes on without this statement's rows; the warning stays with
    // the run's result.
    const std::string warning =
        statement.StatementName + " not completed: a duplicate key was refused\r\n" + e.what();
    RunWarnings.push_back(warning);
    KestrinLog().Log(" Warning Running " + FSQLName + "\r\n" + warning, ecRunStatement, llWarning, text);
  }
}

TKsQuery* TVexaQuery::Cancel() {
  Cancelled = true;
  if (FStatements->GetCount() == 0) return nullptr;
  TStatement* statement = GetCurrentStatement();
  if (!statement || !statement->GetHostDataBase()) return nullptr;
  TKsQuery& query = statement->GetQuery();
  query.Cancelled = true;
  return &query;
}

void TVexaQuery::PrepareCurrentStatement() {
  TStatement& statement = CurrentStatement();
  if (!statement.TempTable) {
    TKsQuery& query = statement.GetQuery();
    query.Close();
    query.GetSQL() = WorkingSQL;
    if (statement.StatementType == stExecute || statement.StatementType == stDataSet) query.Prepare();
  } else if (!statement.TempTable->Created) {
    statement.TempTable->Prepare();
  }
}

std::string TVexaQuery::GetSQLScript() {
  const THostDataBase& primary = HostDB(RequiredQuorinParams());
  const std::string commentStart = primary.GetCommentStart();
  const std::string commentEnd = primary.GetCommentEnd();
  const std::string terminator = primary.GetStatementTerminator();
  std::string script;
  for (int i = 0; i < FStatements->GetCount(); ++i) {
    try {
      SetCurrentStatement(i);
      ProcessStatementSQL();
    } catch (const std::exception& e) {
      const std::string statementName = CurrentStatement().StatementName;
      LogRunError(" Error parsing " + FSQLName + "\r\n" + statementName + "\r\n" + e.what(), WorkingSQL);
      RaiseRunError(e, "Error parsing " + statementName + "\r\n" + e.what() + "\r\nSQL:\r\n" +
                           JoinLines(WorkingSQL));
    }
    script += commentStart + "Statement " + IntToStr(i + 1) + commentEnd + "\r\n" + JoinLines(WorkingSQL) +
              terminator + "\r\n\r\n";
    ProcessMessages();
  }
  return script;
}

// The result sets are appended on a thread of their own, each from a second
// dataset over a statement's held rows, so that the outputs written at the
// same time on the run's thread read and move their datasets undisturbed.
// The run's thread begins the file before and saves or drops it after; the
// thread looks at the run's cancel (and at a stop of its own, when the
// outputs failed) every few hundred rows.
class TVexaQuery::TResultFileWork {
public:
  struct TResultSet {
    std::string StatementName;
    std::string StatementGUID;
    std::unique_ptr<TClientDataSet> Rows;
  };

  TResultFileWork(TKsDataSetParser& parser, std::vector<TResultSet> sets, const TCancelFlag& cancelled)
      : FParser(parser), FSets(std::move(sets)), FCancelled(cancelled), FToken(CurrentCancelToken()) {
    FParser.OnRowsWritten = [this] {
      if (FStop.load()) {
        FStopped = true;
        throw ERunCancelled("The result file was dropped: the outputs beside it failed");
      }
      if (FCancelled) throw ERunCancelled("The run was cancelled while its result file was written");
      {
        std::lock_guard<std::mutex> hold(FLock);
        ++FLooks;
      }
      FEnded.notify_all();
    };
    FThread = std::thread([this] { Write(); });
  }
  // Stops the thread and drops the file, unless it was saved.
  ~TResultFileWork() {
    Stop();
    if (!FSaved) FParser.ExportKestrinQueryToXMLAbandon();
  }
  TResultFileWork(const TResultFileWork&) = delete;
  TResultFileWork& operator=(const TResultFileWork&) = delete;

  // Makes the thread stop at its next look, and waits for it.
  void Stop() noexcept {
    FStop = true;
    Join();
  }
  // Waits for the thread to end. The message loop runs meanwhile whenever
  // the thread has written more rows (as often as a file written on the
  // run's thread lets it run), so that a Stop reaches the run.
  void Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    int seen = FLooks;
    bool pump = seen > 0 && !FDone;
    while (true) {
      if (pump) {
        lock.unlock();
        ProcessMessages();
        lock.lock();
      }
      FEnded.wait(lock, [this, seen] { return FDone || FLooks != seen; });
      if (FDone) break;
      seen = FLooks;
      pump = true;
    }
    lock.unlock();
    Join();
  }
  void Saved() { FSaved = true; }
  // What ended the thread's writing, and the statement it was writing; only
  // read once the thread has ended. A failure of its own is one that no
  // stop asked for.
  std::exception_ptr Failure;
  std::string FailedStatement;
  bool FailedOnItsOwn() const { return Failure && !FStopped; }

private:
  void Write() {
    TCancelScope scope(FToken);
    try {
      for (TResultSet& set : FSets) {
        FailedStatement = set.StatementName;
        FParser.ExportKestrinQueryToXMLAppendDataSet(*set.Rows, set.StatementName, set.StatementGUID);
      }
      FailedStatement.clear();
    } catch (...) {
      Failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(FLock);
      FDone = true;
    }
    FEnded.notify_all();
  }
  void Join() noexcept {
    if (FThread.joinable()) FThread.join();
    FParser.OnRowsWritten = nullptr;
  }

  TKsDataSetParser& FParser;
  std::vector<TResultSet> FSets;
  const TCancelFlag& FCancelled;
  TCancelToken* FToken;
  std::atomic<bool> FStop{false};
  bool FStopped = false;
  bool FSaved = false;
  std::mutex FLock;
  std::condition_variable FEnded;
  // The thread's looks at the cancel so far, and whether it has ended.
  int FLooks = 0;
  bool FDone = false;
  std::thread FThread;
};

bool TVexaQuery::ProduceOutputs(bool filesOnly) {
  const TDateTime previousRunDate = RunDate;
  bool resultSaved = false;
  try {
    const bool excel = RequiredDataModuleSQL().ExcelAvailable();
    const bool workbookStep = !filesOnly && excel;
    const bool filesStep = filesOnly || !excel;
    const bool resultFile = filesOnly || CreateExportFile || !excel;
    // The result file is written while the outputs are, when it can be; a
    // failure of either fails the run, and a cancel stops both.
    std::unique_ptr<TResultFileWork> beside;
    if (resultFile && (workbookStep || filesStep)) beside = StartResultFile();
    if (workbookStep) {
      if (OnBeforeOutputs) OnBeforeOutputs(*this);
      try {
        WriteOutputs();
      } catch (...) {
        if (OnAfterOutputs) OnAfterOutputs(*this);
        throw;
      }
      if (OnAfterOutputs) OnAfterOutputs(*this);
      StoreWorkbook();
    }
    if (!filesOnly && !excel) WarnOfWorkbookOutputs();
    RunDate = Now();
    if (resultFile && !beside) {
      WriteResultFile();
      resultSaved = true;
    }
    if (filesStep) {
      try {
        ExportOutputFiles();
      } catch (const std::exception&) {
        // The result file comes before the output files: its own failure
        // is the one reported.
        if (beside) {
          beside->Stop();
          if (beside->FailedOnItsOwn()) FinishResultFile(*beside);
        }
        throw;
      }
    }
    if (beside) {
      FinishResultFile(*beside);
      resultSaved = true;
    }
    // The catalogue reports its own failure; the run then did not complete.
    if (Registered) {
      if (OnWriteCatalogueRow) OnWriteCatalogueRow(*this);
      if (!SaveToDB()) return false;
    }
  } catch (const ERunCancelled&) {
    // The run date stays that of the result file in place.
    if (!resultSaved) RunDate = previousRunDate;
    return false;
  } catch (const std::exception& e) {
    ReportRunError(e.what(), StartsText("Error exporting data", e.what()) ? ecExportData : ecRunOutputs);
    return false;
  }
  return true;
}

void TVexaQuery::WarnOfWorkbookOutputs() {
  for (const TQueryOutput& output : *FOutputs) {
    if (!output.IsWorkbookOutput()) continue;
    const std::string warning = "Output " + output.GetOutputName() +
                                " not written: workbooks are not available, so the run wrote the "
                                "query-result file and the export files instead";
    RunWarnings.push_back(warning);
    KestrinLog().Log(" Warning Running " + FSQLName + "\r\n" + warning, ecRunOutputs, llWarning);
  }
}

void TVexaQuery::WriteOutputs() {
  // Between the outputs of one run the workbook stays open; afterwards the
  // connection is left as it was found.
  const bool wasConnected = ExcelConnected();
  auto restore = [&] {
    if (!wasConnected) DisconnectExcel();
    KestrinLog().Log("Excel Connection State", lmGeneral, llTrace, wasConnected ? "True" : "False");
  };
  try {
    if (HasExcelOutputs()) {
      ConnectExcel();
      if (ClearWorksheets) {
        // The workbook keeps one empty sheet, named after the first output.
        TXlsxWorkbook& workbook = *FWorkbook;
        const std::string name =
            FOutputs->GetCount() > 0 ? FOutputs->GetItem(0)->GetOutputName() : std::string();
        while (workbook.SheetCount() > 0)
          workbook.DeleteSheet(workbook.SheetCount() - 1);
        workbook.AddSheet(IsValidSheetName(name) ? name : workbook.NewSheetName());
      }
    }
    FOutputs->WriteOutputs();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---------------------------------------------------------------------------
// The workbook

void TVexaQuery::ConnectExcel() {
  const std::string path = GetWorkbookPath();
  if (FWorkbook && !FWorkbook->FileChangedOnDisk()) {
    KestrinLog().Log("Already connected to Excel", lmGeneral, llTrace);
    return;
  }
  if (FWorkbook) {
    // Another program (the user's spreadsheet program) saved the file since
    // it was read: its cells are read again rather than written back stale.
    KestrinLog().Log("The workbook changed on disk since it was read: reading it again", lmGeneral,
                     llInformation, path);
    FWorkbook.reset();
  }
  KestrinLog().Log("Connecting to Excel", lmGeneral, llTrace);
  bool existed = false;
  std::unique_ptr<TXlsxWorkbook> workbook = OpenXlsxWorkbook(path, existed);
  KestrinLog().Log("Connected to Excel", lmGeneral, llTrace);
  KestrinLog().Log(existed ? "Connecting to spreadsheet" : "Spreadsheet doesn't exist", lmGeneral, llTrace,
                   path);
  FWorkbook = std::move(workbook);
}

TXlsxWorkbook& TVexaQuery::GetWorkbook() {
  ConnectExcel();
  if (FWorkbook->SheetCount() == 0) FWorkbook->AddSheet(FWorkbook->NewSheetName());
  return *FWorkbook;
}

TXlsxSheet* TVexaQuery::ActivateOutputSheet() {
  TQueryOutput* output = GetCurrentOutput();
  if (!output) return nullptr;
  TXlsxWorkbook& workbook = GetWorkbook();
  const int index = workbook.IndexOfSheet(output->GetOutputName());
  if (index < 0) return nullptr;
  workbook.ActiveSheet = index;
  return &workbook.Sheet(index);
}

void TVexaQuery::OpenWorkbook() {
  ConnectExcel();
  TQueryOutput* output = GetCurrentOutput();
  if (!output || ActivateOutputSheet()) return;
  TXlsxWorkbook& workbook = GetWorkbook();
  if (CurrentOutputIndex == 0 || output->GetOutputType() != otOutputGrid) {
    workbook.ActiveSheet = 0;
  } else {
    workbook.AddSheet(output->GetOutputName());
    workbook.ActiveSheet = workbook.SheetCount() - 1;
  }
}

bool TVexaQuery::WorkbookExists() const {
  std::error_code ignored;
  return HasExcelOutputs() && std::filesystem::exists(GetWorkbookPath(), ignored);
}

void TVexaQuery::ShowWorkbook() {
  if (!RequiredDataModuleSQL().ExcelAvailable()) return;
  OpenWorkbook();
  const std::string path = GetWorkbookPath();
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored))
    throw Exception("The workbook has not been written yet: " + path);
  // The user may change the file in the spreadsheet program: the query lets
  // go of it, and its next use reads what the user saved.
  DisconnectExcel();
  ShellOpenFile(path, std::filesystem::path(path).parent_path().string());
}

void TVexaQuery::DisconnectExcel() {
  FWorkbook.reset();
}

void TVexaQuery::SaveWorkbook() {
  TXlsxWorkbook& workbook = GetWorkbook();
  const std::string path = GetWorkbookPath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  SaveXlsxWorkbook(workbook, path);
}

void TVexaQuery::StoreWorkbook() {
  if (!WorkbookChanged || !HasExcelOutputs() || !DatastoreOn()) return;
  const std::string path = GetWorkbookPath();
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return;
  RequiredDataModuleSQL().WriteOutputFileFromFile(GetWorkbookFileName(), path);
  WorkbookChanged = false;
}

void TVexaQuery::ExportOutputFiles() {
  FOutputs->ExportFiles();
}

void TVexaQuery::BeginResultFile() {
  if (OnWriteResultFile) OnWriteResultFile(*this);
  if (!FResultParser) FResultParser = std::make_unique<TKsDataSetParser>();
  const std::string path = GetResultFilePath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  TDataModuleSQL& dm = RequiredDataModuleSQL();
  TQuorinParams& params = RequiredQuorinParams();
  FResultParser->ExportKestrinQueryToXMLStart(path, GetGUIDText(), FSQLName, VersionToText(Version),
                                              dm.GetFileVersion(), params.GetOrganisationGUIDString(),
                                              GetHostIDString(params), dm.GetSystemName(), dm.GetCustomerID(),
                                              dm.GetSystemID());
  FResultParser->RowsBetweenCalls = ResultRowsBetweenPumps;
}

void TVexaQuery::ResultFileFailed(const std::string& statementName, const std::exception& e) {
  // The previous result file stays as it was: a file without every
  // result set would pass for a complete run.
  FResultParser->ExportKestrinQueryToXMLAbandon();
  FResultParser->OnRowsWritten = nullptr;
  // The writer reports the cancel raised inside it as its own failure.
  if (Cancelled) throw ERunCancelled("The run was cancelled while its result file was written");
  KestrinLog().Log("Error exporting data", ecExportData, llError, statementName + "\r\n" + e.what());
  // The cause follows: it names the statement and, for a value no text
  // can stand for, the field.
  throw Exception("Error exporting data\r\n" + std::string(e.what()));
}

void TVexaQuery::SaveResultFile() {
  FResultParser->OnRowsWritten = nullptr;
  // Last look before the file replaces the previous one: a stop that came
  // after the last rows (or during a write too short to look) keeps it.
  ProcessMessages();
  if (Cancelled) {
    FResultParser->ExportKestrinQueryToXMLAbandon();
    throw ERunCancelled("The run was cancelled while its result file was written");
  }
  FResultParser->ExportKestrinQueryToXMLEnd();
  if (DatastoreOn())
    RequiredDataModuleSQL().WriteOutputFileFromFile(GetResultFileName(), GetResultFilePath());
}

void TVexaQuery::WriteResultFile() {
  BeginResultFile();
  // A long file lets the message loop run, so that a Stop reaches the run.
  FResultParser->OnRowsWritten = [this] {
    ProcessMessages();
    if (Cancelled) throw ERunCancelled("The run was cancelled while its result file was written");
  };
  for (int i = 0; i < FStatements->GetCount(); ++i) {
    TStatement& statement = *FStatements->GetItem(i);
    if (statement.StatementType != stDataSet) continue;
    try {
      // The rows the statement read when it ran.
      TDataSet& dataSet = statement.GetQuery().GetDataset();
      FResultParser->ExportKestrinQueryToXMLAppendDataSet(dataSet, statement.StatementName,
                                                          statement.GetGUIDText());
    } catch (const std::exception& e) {
      ResultFileFailed(statement.StatementName, e);
    }
  }
  SaveResultFile();
}

std::unique_ptr<TVexaQuery::TResultFileWork> TVexaQuery::StartResultFile() {
  std::vector<TResultFileWork::TResultSet> sets;
  for (int i = 0; i < FStatements->GetCount(); ++i) {
    TStatement& statement = *FStatements->GetItem(i);
    if (statement.StatementType != stDataSet) continue;
    // Rows read again from the host, or fields calculated as they are read,
    // are written after the outputs, on this thread.
    const TClientDataSet* held = nullptr;
    try {
      held = dynamic_cast<const TClientDataSet*>(&statement.GetQuery().GetDataset());
    } catch (const std::exception&) {
      return nullptr;
    }
    if (!held || !held->GetActive() || held->OnCalcFields) return nullptr;
    for (const TFieldDef& def : held->GetFieldDefs())
      if (def.Calculated) return nullptr;
    sets.push_back({statement.StatementName, statement.GetGUIDText(), held->ShareRows()});
  }
  if (sets.empty()) return nullptr;
  try {
    BeginResultFile();
  } catch (const std::exception&) {
    // Written after the outputs, the file fails there as it always has.
    if (FResultParser) FResultParser->ExportKestrinQueryToXMLAbandon();
    return nullptr;
  }
  try {
    return std::make_unique<TResultFileWork>(*FResultParser, std::move(sets), Cancelled);
  } catch (const std::system_error&) {
    // No thread to be had: the file is written after the outputs.
    FResultParser->OnRowsWritten = nullptr;
    FResultParser->ExportKestrinQueryToXMLAbandon();
    return nullptr;
  }
}

void TVexaQuery::FinishResultFile(TResultFileWork& work) {
  work.Wait();
  if (work.Failure) {
    try {
      std::rethrow_exception(work.Failure);
    } catch (const std::exception& e) {
      ResultFileFailed(work.FailedStatement, e);
    }
  }
  SaveResultFile();
  work.Saved();
}

bool TVexaQuery::ResultFileIsNewer() {
  return GetResultFileDate().Val > GetWorkbookDate().Val;
}

void TVexaQuery::RefreshFromResultFile() {
  if (!RequiredDataModuleSQL().ExcelAvailable() || !ResultFileIsNewer()) return;
  bool refreshed = false;
  try {
    refreshed = LoadFromResultFile(FetchResultFile());
    if (refreshed) WriteOutputs();
  } catch (const std::exception& e) {
    KestrinLog().Log("Error refreshing from query result file", ecQueryResultFile, llWarning, e.what());
    refreshed = false;
  }
  // Local copies fetched from the program database are a cache; without the
  // datastore they are the only copies and stay.
  if (!refreshed && DatastoreOn()) {
    std::error_code ignored;
    std::filesystem::remove(GetResultFilePath(), ignored);
    std::filesystem::remove(GetWorkbookPath(), ignored);
  }
}

bool TVexaQuery::LoadFromResultFile(const std::string& path) {
  try {
    TKsDataSetParser parser;
    if (!parser.KestrinDatasetToMIDASXMLCollection(path))
      throw Exception("The file could not be split: " + path);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (int i = 0; i < FStatements->GetCount(); ++i) {
      TStatement& statement = *FStatements->GetItem(i);
      statement.Done = true;
      const std::filesystem::path file = folder / (GetGUIDText() + statement.GetGUIDText() + ".xml");
      if (!std::filesystem::exists(file)) continue;
      statement.GetQuery().LoadFromFile(file.string());
      statement.StatementType = stDataSet;
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
    return true;
  } catch (const std::exception& e) {
    KestrinLog().Log("Error loading query from query result file", ecQueryResultFile, llError,
                     path + "\r\n" + e.what());
    ReportRunError("Error loading query from query result file", ecQueryResultFile);
    return false;
  }
}

void TVexaQuery::DropTempTables() {
  TTempTableList tables;
  tables.DropForGUID(GetGUIDText());
}
