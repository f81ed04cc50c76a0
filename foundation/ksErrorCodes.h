#pragma once
// The numbers the system gives its messages: the log levels, the message
// numbers of log lines that carry no error code, the result codes of the login
// sequence and the codes of the central error report
// (TDataModuleSQL::ReportError). The values are fixed: log files, the error
// report and callers of the login sequence show and compare them.

// Levels of the log; a line is written when the configured level is at least
// the line's level.
enum TLogLevel : int {
  llError = 1,
  llWarning = 2,
  llInformation = 3,
  llTrace = 4,
};

// Message numbers of log lines that are not error reports.
enum TLogMessageNo : int {
  lmGeneral = 1,          // notes and traces of any unit
  lmLoginStep = 3,        // the results of the login sequence's steps
  lmOutsideComponent = 5, // the host interface object and other outside components
};

// Result codes of the login sequence and of its reading steps.
enum TLoginCode : int {
  lcHostLogin = 0,                // the host interface login and the user's permissions
  lcParameterFileMissing = 1,     // the host-system or host-database INI file is missing
  lcSQLScriptPathUnread = 2,      // "Unable to read SQL Script Path"
  lcSQLScriptFolderMissing = 3,   // "Unable to find SQL Script Directory"
  lcSQLHelpFolderMissing = 4,     // "Unable to find SQL Help Directory"
  lcSQLHelpPathEmpty = 5,         // no text of its own
  lcOutputPathUnread = 6,         // "Unable to read Default Output Path"
  lcOutputFolderMissing = 7,      // "Unable to find Default Output Directory"
  lcParameterPathUnread = 8,      // "Unable to read Parameter Path"
  lcParameterFolderMissing = 9,   // "Unable to find Default Parameter"
  lcKeyFolderNotCreated = 10,     // "Unable to create Key Directory: "
  lcHostClassMissing = 11,        // "Unable to find host class"
  lcParamsIniMissing = 12,        // "Parameter file missing" of the parameter INI
  lcHostDBParamsUnread = 13,      // "Error reading Hostdatabase parameters for "
  lcOrganisationGUIDMissing = 14, // "Organisation GUID missing in database"
  lcProgramDBLoginFailed = 15,    // "Quorin database login failed"
  lcHostDBLoginFailed = 16,       // "Host database login failed for "
  lcIncorrectPassword = 17,       // "Incorrect password"
};

// Codes of the central error report.
enum TErrorCode : int {
  ecImportDataset = 0,          // importing a dataset into a statement
  ecCategoryRead = 1,           // reading a query category
  ecQuerySave = 3,              // saving a query to the program database
  ecQueryCategoryLoad = 5,      // loading a query's category
  ecTableCategories = 6,        // loading the table categories
  ecQueryRead = 8,              // reading a query from the program database
  ecQueryFile = 9,              // loading a query file
  ecCategoryList = 10,          // loading the category list
  ecExplorerTree = 11,          // keeping the explorer's tree in step
  ecQueryNameTest = 12,         // testing a query name for a clash
  ecOutputGridSize = 14,        // column widths and row heights of an output grid
  ecSQLHelpCategories = 15,     // SQL help categories and lists
  ecSQLHelpRegister = 16,       // registering an SQL help
  ecSQLHelpFile = 17,           // reading an SQL help file
  ecHostSearchList = 19,        // host searches
  ecHostUserLookup = 20,        // host user look-ups
  ecHostClearHitList = 22,      // clearing a host hit list
  ecOutputRun = 23,             // producing a data export or a hit list
  ecHitListSearch = 24,         // creating a hit list's host search
  ecOutputIncomplete = 25,      // an output definition without its statement
  ecPermissionDelete = 26,      // removing a permission row
  ecPermissionInsert = 27,      // writing a permission row
  ecQueryListLoad = 30,         // loading the query list
  ecFieldDescriptionWrite = 32, // writing field descriptions
  ecTableDescriptionWrite = 33, // writing a table description
  ecPersistedLogin = 34,        // storing the persisted login
  ecRepositoryImport = 35,      // importing from a repository
  ecTempTableRegister = 37,     // the temporary-table register and population loads
  ecExportData = 38,            // writing the query-result file
  ecQueryResultFile = 39,       // reading a query-result file
  ecPopulationFind = 40,        // finding a population
  ecRunStatement = 43,          // running a statement
  ecHostWrite = 47,             // dropping a table or writing a text blob on a host
  ecDynamicSQLHelp = 48,        // dynamic SQL help
  ecHostBeginTransaction = 49,  // starting a host transaction
  ecHostCommit = 50,            // committing a host transaction
  ecHostRollback = 51,          // rolling back a host transaction
  ecZipStore = 53,              // the zip store
  ecOutputEncryption = 55,      // output encryption keys
  ecPasswordRead = 56,          // reading a pass key
  ecPasswordWrite = 57,         // writing a pass key
  ecFieldList = 58,             // reading a table's field list
  ecTableNames = 59,            // reading table names and refreshing data dictionaries
  ecFieldDescriptionRead = 60,  // reading field descriptions
  ecRunOutputs = 61,            // producing a run's outputs
  ecRepositoryHTML = 62,        // writing a repository's HTML listing
  ecQueryXML = 66,              // the XML of a query
  ecReportEventHandler = 67,    // the report-event handler
};
