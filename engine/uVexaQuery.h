#pragma once
// The query document: one saved report with its header (name, identifier,
// author, versions, category, flags), description, ordered statements and
// parameters, the import templates and extract it was built from, and the
// run state held while the program runs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/uQueryEnums.h"
#include "foundation/ksCancelToken.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"

namespace pugi {
class xml_document;
class xml_node;
} // namespace pugi

class TDataSet;
struct TCompletionEntry;
class THostDataBase;
class TKsDataSetParser;
class TKsQuery;
class TPopulationRefList;
class TPopulations;
struct TSystemParamDef;
class TQueryOutput;
class TQueryOutputList;
class TSQLLock;
class TQueryParamList;
class TQueryParameter;
class TStatement;
class TStatementList;
class TTempTableRefList;
class TTempTableReservation;
class TVexaQuery;
class TXlsxSheet;
class TXlsxWorkbook;

// The extract definition a query was generated from.
struct TKsExtract {
  std::string ExtractName;
  std::string ExtractGUID;
  void Clear() {
    ExtractName.clear();
    ExtractGUID.clear();
  }
};

// A line of a parameter list: a parameter of the query or a system value.
struct TParameterLine {
  std::string Name;
  TQueryParameter* Parameter = nullptr;
  const TSystemParamDef* SystemParam = nullptr;
};

// A query version as text: two decimals with a "." whatever the machine's
// settings.
std::string VersionToText(double version);
// Reads a version written with "." or "," as its decimal separator; 0 when
// the text is no number.
double TextToVersion(const std::string& text);

// Raised inside a run when a cancel is seen where the run cannot simply stop
// between statements (while its result file is written); the run returns false.
class ERunCancelled : public Exception {
public:
  using Exception::Exception;
};

class TRunTurn;

class TVexaQuery : public TObject {
public:
  TVexaQuery();
  ~TVexaQuery() override;
  TVexaQuery(const TVexaQuery&) = delete;
  TVexaQuery& operator=(const TVexaQuery&) = delete;

  using TNotifyEvent = std::function<void(TVexaQuery& sender)>;
  using TDataSetEvent = std::function<void(TVexaQuery& sender, TDataSet& dataSet, TVexaQuery& query)>;

  // --- Plain header and run state
  std::string ApplicationVersion;
  int CategoryID = 0;
  bool ClearWorksheets = false;
  bool CreateExportFile = false;
  bool Deleted = false;
  TDateTime EditDate = NoDate;
  bool WorkbookChanged = false;
  bool Loaded = false;
  std::string GUID;
  bool HeaderLoaded = false;
  bool IsTemplate = false;
  std::string AuthorityName;
  int CurrentOutputIndex = -1;
  bool Loading = false;
  bool QueryPublished = false;
  TCancelFlag Cancelled;
  TVersionState RepositoryState = vsAbsent;
  TDateTime RunDate{0};
  std::vector<std::string> WorkingSQL;
  TDateTime RunPeriod{0};
  bool Registered = false;
  int SQLID = 0;
  int CurrentStatementIndex = 0;
  uint8_t CompletionContext = 0;
  double Version = 1.0;

  // --- Events (optional; the query is the sender)
  TDataSetEvent OnDataSetClose;
  TDataSetEvent OnDataSetOpen;
  TNotifyEvent OnAfterOutputs;
  TNotifyEvent OnCurrentOutputChange;
  TNotifyEvent OnChange;
  TNotifyEvent OnBeforeOutputs;
  TNotifyEvent OnStatementChange;
  // Raised when the query-result file starts to be written.
  TNotifyEvent OnWriteResultFile;
  // Raised when a run starts and another run of the report into the same
  // output folder holds the turn: the run waits for it (see engine/uRunTurn.h);
  // the text says who holds it.
  std::function<void(TVexaQuery& sender, const std::string& holder)> OnWaitForTurn;
  // Raised when a run starts without its turn, its turn's file being of no
  // use (see engine/uRunTurn.h): the text says which file and why.
  std::function<void(TVexaQuery& sender, const std::string& text)> OnRunWithoutTurn;
  // Raised when a run's catalogue row starts to be written, after its files.
  TNotifyEvent OnWriteCatalogueRow;

  // --- Life cycle and header
  void Clear(bool keepIdentity);
  void AssignHeader(const TVexaQuery& source);
  void NewGUID();
  // Raises OnChange unless a load is in progress.
  void Changed();

  const std::string& GetAuthor() const { return FAuthor; }
  void SetAuthor(const std::string& value);
  // The description lines joined by CR LF.
  std::string GetDescription() const;
  void SetDescription(const std::string& text);
  const std::vector<std::string>& GetDescriptionLines() const { return FDescription; }
  void SetVersion(double value);
  bool GetEmailBlocked() const { return FEmailBlocked; }
  void SetEmailBlocked(bool value);
  const std::string& GetSQLName() const { return FSQLName; }
  // The name is the base of the query's file names, so it must be one plain
  // file-name component (EFileNameError otherwise). A workbook under the old
  // name moves with a rename that is more than a change of case. Such a
  // rename is refused when the new name's query file belongs to another query
  // (another GUID) or a workbook of the new name exists; a load takes the
  // name its file gives but never moves a workbook over another.
  void SetSQLName(const std::string& name);
  std::string GetCategoryName();
  void SetCategoryName(const std::string& name) { FCategoryName = name; }
  const std::string& GetPrintHeader() const { return FPrintHeader; }
  void SetPrintHeader(const std::string& value);
  const std::string& GetPrintFooter() const { return FPrintFooter; }
  void SetPrintFooter(const std::string& value);
  // The page header and footer as printed: each parameter's token replaced
  // by its readable condition, then the system values.
  std::string GetPrintHeaderText() const;
  std::string GetPrintFooterText() const;
  // The query's own parameters (when own), then the system values (all of
  // them, or the short list of value tokens).
  void ListParameters(std::vector<TParameterLine>& lines, bool own, bool all) const;
  bool GetCancelled() const { return Cancelled; }
  bool IsDeleted() const { return Deleted; }
  // The password in clear; stored enciphered only.
  std::string GetPassword() const;
  void SetPassword(const std::string& text);
  const std::string& GetStoredPassword() const { return FPassword; }
  void SetStoredPassword(const std::string& enciphered) { FPassword = enciphered; }

  // --- Owned parts
  TStatementList& GetStatements() { return *FStatements; }
  const TStatementList& GetStatements() const { return *FStatements; }
  TQueryParamList& GetParameters() { return *FParameters; }
  const TQueryParamList& GetParameters() const { return *FParameters; }
  // The host-system code and database version the query is written for (never connected).
  THostDataBase& GetHostDataBase() { return *FHostDataBase; }
  const THostDataBase& GetHostDataBase() const { return *FHostDataBase; }
  TKsExtract& GetExtract();
  // Template queries whose statements and parameters were imported (owned).
  std::vector<std::unique_ptr<TVexaQuery>>& GetImportTemplates();
  bool HasImportTemplates() const { return FImportTemplates != nullptr; }
  // The temporary tables the statements have defined (not owned).
  TTempTableRefList& GetTempTables();
  // The names and register rows reserved ahead for the temporary tables of
  // the run in progress; none outside Run.
  TTempTableReservation* GetTempTableReservation() const { return FTempTableReservation; }
  // The populations the statements' CREATE POPULATION define (not owned).
  TPopulationRefList& GetOwnPopulations();
  // Stored populations loaded for USE POPULATION look-ups (owned).
  TPopulations& GetStoredPopulations();
  // Copies of the populations USE POPULATION names, with alias and age (owned).
  TPopulations& GetUsedPopulations();
  const std::vector<std::string>& GetOutputFiles() const { return FOutputFiles; }
  // Rebuilds the output-file list: the workbook when some output goes to it,
  // each output's files in output order, then the result file when one is
  // made.
  const std::vector<std::string>& GetOutputFileList();
  // The outputs, written in their order after a run (owned).
  TQueryOutputList& GetOutputs() { return *FOutputs; }
  const TQueryOutputList& GetOutputs() const { return *FOutputs; }
  // The list while the query is built and torn down, when it may not exist yet.
  TQueryOutputList* FindOutputs() const { return FOutputs.get(); }

  // --- Paths and texts
  std::string GetFileName() const;
  std::string GetFilePath() const;
  std::string GetWorkbookFileName() const;
  std::string GetWorkbookPath() const;
  std::string GetResultFileName() const;
  std::string GetResultFilePath() const;
  std::string GetZipFileName() const;
  std::string GetGUIDText() const;
  // Texts of the header as it stands: reading them never touches a file or
  // the program database.
  std::string GetVersionText() const;
  std::string GetEditDateText() const;
  std::string GetVersionInfo() const;
  // A header-only query whose catalogue row lacks the version (0) or the
  // edit date reads its header from its file and stores the row again; list
  // loads call it for each row they read.
  void RepairHeader();
  std::string GetRunTimeText() const;
  std::string GetRunStatusText() const;

  // --- Current output
  // None when CurrentOutputIndex is outside the outputs.
  TQueryOutput* GetCurrentOutput() const;
  // Raises OnCurrentOutputChange when the index changes.
  void SetCurrentOutput(int index);
  // A new output of the type after the last one.
  TQueryOutput* AddOutput(TOutputType type);
  // Deletes the current output and selects the one before it (output 0 when
  // the first went and any is left, none when the list is empty).
  void DeleteCurrentOutput();
  void SetOutputProgressHandler(std::function<void(const std::string& text)> handler);
  bool HasExcelOutputs() const;
  bool HasHitlistOutputs() const;

  // --- The workbook: the query's .xlsx file, held in memory while connected
  bool ExcelConnected() const { return FWorkbook != nullptr; }
  // Reads the workbook file, or starts a new workbook when there is none.
  void ConnectExcel();
  // The connected workbook (connecting first when needed).
  TXlsxWorkbook& GetWorkbook();
  // The sheet named after the current output, made the active sheet; none
  // when there is no such sheet or no current output.
  TXlsxSheet* ActivateOutputSheet();
  // Connects and makes the current output's sheet active: the first sheet
  // for the first output or an output that is no grid, else a new sheet
  // named after the output when it has none.
  void OpenWorkbook();
  // The workbook file exists and the query has workbook outputs.
  bool WorkbookExists() const;
  // Opens the workbook file with the desktop's program for it.
  void ShowWorkbook();
  void DisconnectExcel();
  // Writes the connected workbook to its file (through a safe save).
  void SaveWorkbook();
  // Stores the written workbook in the program database when files are kept
  // there and it changed.
  void StoreWorkbook();

  // --- Current statement
  // None when CurrentStatementIndex is outside the statements.
  TStatement* GetCurrentStatement() const;
  void SetCurrentStatement(int index);
  void SetCurrentStatementQuiet(int index);

  // --- Preprocessing
  // Turns the current statement's SQL into WorkingSQL, the text sent to its
  // host; raises with the message of the pass that failed, leaving
  // WorkingSQL as that pass left it.
  bool ProcessStatementSQL();

  // --- Running
  // Warnings of the last run that did not stop it (a statement refused by a
  // duplicate key, left not done; an output left unwritten because it needs
  // a workbook and workbooks are not available); also written to the log.
  std::vector<std::string> RunWarnings;
  // Empties the own populations, closes every dataset and resets every
  // statement, last first.
  void ResetRun();
  // Closes every statement's dataset (their rows are gone afterwards).
  void CloseDataSets();
  // After a run whose results were used: closes every dataset and drops the
  // temporary tables the statements made. A table the host refuses to drop
  // keeps its register row for the next purge and adds a run warning;
  // false then.
  bool ReleaseTempTables();
  // Every statement, then the outputs. False when cancelled between
  // statements or when producing the outputs failed; a statement's failure
  // raises "Error Running <statement>" with the message and the processed SQL.
  bool Run(bool filesOnly);
  // Takes the turn of the report's runs into its output folder, waiting
  // while another run holds it (OnWaitForTurn tells it once); false, with
  // Cancelled set, when stopped while waiting (Cancel, or the cancel of the
  // work running on this thread). A report that is not saved has no turn.
  bool TakeRunTurn(TRunTurn& turn);
  // From the current statement to the last, then the outputs.
  bool RunFromCurrentStatement();
  // Statements 0 to lastIndex that are not done yet; no outputs.
  bool RunToStatement(int lastIndex);
  // Runs the current statement by its kind with WorkingSQL.
  void ExecuteStatement();
  // Asks the run to stop before its next statement and tells the current
  // statement's object (whose data-step waits test it); returns that object.
  TKsQuery* Cancel();
  // Parses the current statement's WorkingSQL on its host without running it.
  void PrepareCurrentStatement();
  // The processed SQL of every statement as one script of the primary host.
  std::string GetSQLScript();
  bool ProduceOutputs(bool filesOnly);
  // The outputs written from the statements' results (screen and workbook).
  void WriteOutputs();
  // Adds a run warning for each output that needs a workbook, when
  // workbooks are not available.
  void WarnOfWorkbookOutputs();
  // The outputs' files (CSV, MIQUEST CSV, data exports).
  void ExportOutputFiles();
  // The query-result file: a header and one result set per DataSet statement,
  // written from the rows each statement read when it ran. The file replaces
  // the previous one only when complete: a failure raises "Error exporting
  // data" and a cancel ERunCancelled, and both leave the previous file as it was.
  // A run writes it the same way, on a thread of its own while the outputs
  // are written, when every result set is rows the statements hold.
  void WriteResultFile();
  // The stored result file is newer than the workbook.
  bool ResultFileIsNewer();
  // Reloads the statements' results from a newer result file and writes the outputs.
  void RefreshFromResultFile();
  // Splits the result file and loads each statement's rows; false after reporting a failure.
  bool LoadFromResultFile(const std::string& path);
  // Drops the temporary tables registered under the query's GUID.
  void DropTempTables();

  // --- SQL completion (uSQLCompletion)
  bool GetCompletionList(std::vector<TCompletionEntry>& lines, int position);
  bool ScanRelations(const std::string& startWord, const std::string& endWord);
  // Every stored population, loaded on the first request of a USE POPULATION
  // completion and kept while the query is edited.
  TPopulations& GetCompletionPopulations();

  // --- Questions about the definition
  bool AllDataSetsRun() const;
  bool IsFromNewerVersion() const;
  bool DefinitionExists() const;
  bool FindInStatements(const std::string& text, int& statementIndex, int& position, bool backwards) const;
  // The support files named by the Get External Data statements, sorted.
  const std::vector<std::string>& GetDependentFiles();

  // --- Operations on statements and parameters
  void ApplyDataSetWizard(const std::vector<std::string>& lines);
  void ExpandRecursion(const std::string& name, const std::vector<const TQueryParameter*>& parameters);
  void PurgeUnusedParameters();
  // Brings the statements and parameters of the import templates in again:
  // each template's statements are replaced by copies of its current
  // definition (at the place the old ones held, marked with its GUID) and
  // its parameters merged; the statements of a template whose definition is
  // gone are removed. Statement 0 becomes current. False when anything
  // failed, or when no statement is left.
  bool RefreshImportTemplates();
  // The two halves of it, for callers that read files away from the
  // statements' users: ReadImportTemplates only reads each template's own
  // definition (one entry per template: its definition exists and was
  // read); MergeImportTemplates then changes this query in memory.
  struct TTemplateRead {
    bool Exists = false;
    bool Loaded = false;
  };
  std::vector<TTemplateRead> ReadImportTemplates();
  bool MergeImportTemplates(const std::vector<TTemplateRead>& reads);

  // --- The query file
  // The Query element with the header, Description, ImportTemplates and
  // Parameters; RunDate only when asked.
  pugi::xml_node BuildQueryElement(pugi::xml_document& document, bool withRunDate);
  bool BuildXML(pugi::xml_document& document);
  // New GUID when not stored yet, edit date now, the document built, the
  // catalogue row written, then the file (or the datastore's text).
  bool Save();
  // The document written to path; nothing else changes.
  bool SaveToFile(const std::string& path);
  // The query's own definition (query folder or datastore): the header only or all of it.
  bool Load(bool full);
  // The full definition from a file given by path.
  bool LoadFromFile(const std::string& path);
  // The catalogue row, then the full definition.
  bool Open();
  // The header of a repository index entry, with its state against the shared list.
  bool ReadHeader(const pugi::xml_node& element);

  // --- The catalogue row (KSSQLFILES) and stored files
  bool SaveToDB();
  bool ReadFromDB();
  void ReadFromDataSet(const TDataSet& row);
  void DeleteFromDB();
  void Delete();
  bool IsNameAvailable(const std::string& name) const;
  bool IsGUIDUnique() const;
  bool SaveToDBAndFile();
  std::string ExportFile();
  std::string FetchOutputFile(int index);
  std::string FetchResultFile();
  void FetchDependentFiles();
  TDateTime GetWorkbookDate();
  TDateTime GetResultFileDate();

  // --- The edit lock
  TSQLLock& GetLock() { return *FLock; }

  // Sort orders of query lists.
  static int CompareByName(const TVexaQuery& a, const TVexaQuery& b);
  static int CompareByCategory(TVexaQuery& a, TVexaQuery& b);

private:
  // True when a query file of that name exists that is not this query's.
  bool QueryFileOfAnother(const std::string& name) const;
  void SetCurrentIndex(int index);
  // Statements first to last in order (those done already skipped when
  // asked); false when a cancel is seen before one of them.
  bool RunStatements(int first, int last, bool skipDone);
  // The run has seen its cancel: the work's token stops sending it. False.
  bool SeenCancel();
  // Reserves a name and a register row for each temporary table the
  // statements make (one commit on the program database for them all).
  void ReserveTempTables(TTempTableReservation& reservation);
  // The statement at CurrentStatementIndex; raises "List index out of bounds
  // (<index>)" when there is none.
  TStatement& CurrentStatement() const;
  bool ReadDefinition(bool full);
  // Not fully loaded and holding nothing that a load would clear.
  bool IsHeaderOnly() const;

  // The result file written on a second thread beside the outputs.
  class TResultFileWork;
  // Begins the result file and starts its thread, when every DataSet
  // statement holds its rows; null otherwise (the file is then written
  // after the outputs by WriteResultFile).
  std::unique_ptr<TResultFileWork> StartResultFile();
  // Waits for the thread and puts the file in place; raises as
  // WriteResultFile does.
  void FinishResultFile(TResultFileWork& work);
  // Raises OnWriteResultFile and writes the head of the file under its
  // temporary name.
  void BeginResultFile();
  // Drops the file being written and raises ERunCancelled when the run was
  // cancelled, else logs the failure and raises "Error exporting data".
  [[noreturn]] void ResultFileFailed(const std::string& statementName, const std::exception& e);
  // A last look at the message loop, then the file replaces the previous one
  // (and goes to the datastore); a cancel seen then drops it.
  void SaveResultFile();

  std::string FAuthor;
  std::string FCategoryName;
  bool FCategoryNameSet = false;
  std::vector<std::string> FDescription;
  bool FEmailBlocked = false;
  std::string FPassword;
  std::string FPrintFooter;
  std::string FPrintHeader;
  std::string FSQLName;
  std::vector<std::string> FOutputFiles;
  std::vector<std::string> FDependentFiles;
  std::unique_ptr<THostDataBase> FHostDataBase;
  std::unique_ptr<TKsExtract> FExtract;
  std::unique_ptr<std::vector<std::unique_ptr<TVexaQuery>>> FImportTemplates;
  // Declared before the statements: statements take their tables out of it when freed.
  std::unique_ptr<TTempTableRefList> FTempTables;
  TTempTableReservation* FTempTableReservation = nullptr;
  // The running statements feed the workbook's grid outputs: their fetch
  // stops where a worksheet ends.
  bool FFetchForWorkbook = false;
  std::unique_ptr<TPopulationRefList> FOwnPopulations;
  std::unique_ptr<TPopulations> FStoredPopulations;
  std::unique_ptr<TPopulations> FUsedPopulations;
  std::unique_ptr<TPopulations> FCompletionPopulations;
  std::unique_ptr<TQueryParamList> FParameters;
  std::unique_ptr<TStatementList> FStatements;
  std::unique_ptr<TQueryOutputList> FOutputs;
  std::unique_ptr<TSQLLock> FLock;
  std::unique_ptr<TKsDataSetParser> FResultParser;
  std::unique_ptr<TXlsxWorkbook> FWorkbook;
};
