#pragma once
// XML dataset files in the reporting layout and their client-dataset form.
// TKsDataSetParser writes one dataset as a DATAPACKET document (the dataset
// file) or the results of a query run as DATAPACKETs inside a QueryResult
// document (the query-result file), and splits a query-result file or a
// bespoke-data extract file into one client-dataset XML file per DATAPACKET
// (loaded with LoadClientDataSetFromFile, hostdb/ksClientDataSetXML.h).
//
// The bytes of the written files are fixed: pieces are written as they are,
// a piece ending in ">" gets CR LF, and "0000-00-00" never reaches the file.
// Every file is written under a temporary name and renamed when complete.

#include "foundation/KsXMLUtilities.h"
#include "foundation/ksSafeSave.h"
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDataSet.h"

// Default namespace of the reporting layout and its schema files.
inline const std::string ReportingNamespace = std::string(MakerWebAddress) + "/reporting";
inline constexpr const char* DatasetSchemaFile = "ksDataset1_3.xsd";
inline constexpr const char* QueryResultSchemaFile = "ksQueryResult1_1.xsd";

// The GUID a split file is named by until the file names another.
inline constexpr const char* NullGUIDText = "{00000000-0000-0000-0000-000000000000}";

// Escapes a text for an attribute value: the five markup characters become
// their entities; characters 0-19 and from 127 up become "&#" + the code
// point in three or more decimal digits + ";". UTF-8 text is escaped by code
// point (é gives &#233;); a byte that is not part of valid UTF-8 is taken as
// the Latin-1 character of its value.
std::string KsXMLEscape(std::string_view text);

// One statement's result for a query-result file.
struct TStatementResult {
  std::string StatementName;
  std::string StatementGUID;
  TDataSet* DataSet = nullptr;
};

// What the head of a query-result file says about the query and where it ran.
struct TQueryResultSource {
  std::string QueryGUID;
  std::string QueryName;
  std::string QueryVersion;
  std::string AppVersion;
  std::string OrgGUID;
  std::string OrgName;
  std::string SystemName;
  int CustomerID = 0;
  int SystemID = 0;
};

class TKsDataSetParser {
public:
  TKsDataSetParser();
  ~TKsDataSetParser();
  TKsDataSetParser(const TKsDataSetParser&) = delete;
  TKsDataSetParser& operator=(const TKsDataSetParser&) = delete;

  // Writes the dataset file from the dataset's first row: every row when
  // maxRows is below 0, else maxRows rows (at least one).
  bool KestrinDatasetToXML(TDataSet& dataSet, const std::string& fileName, int maxRows);

  // The query-result file: Start, one Append per statement result, End.
  void ExportKestrinQueryToXMLStart(const std::string& fileName, const std::string& queryGUID,
                                    const std::string& queryName, const std::string& queryVersion,
                                    const std::string& appVersion, const std::string& orgGUID,
                                    const std::string& orgName, const std::string& systemName, int customerID,
                                    int systemID);
  bool ExportKestrinQueryToXMLAppendDataSet(TDataSet& dataSet, const std::string& statementName,
                                            const std::string& statementGUID);
  // Writes the tail and puts the file in place; a file without its Start does nothing.
  void ExportKestrinQueryToXMLEnd();
  // Drops the file being written: whatever stood under its name stays as it was.
  void ExportKestrinQueryToXMLAbandon() noexcept;
  // Called after every RowsBetweenCalls rows an Append writes (a long file
  // lets its caller pump messages and stop it: what the call raises ends the
  // Append with that error).
  std::function<void()> OnRowsWritten;
  int RowsBetweenCalls = 1000;
  // A whole query-result file from the results of a run's statements, in
  // order. A result that cannot be written ends the list (its error is
  // raised after the file has been closed with the results written so far).
  void ExportKestrinQueryToXML(const std::string& fileName, const TQueryResultSource& source,
                               const std::vector<TStatementResult>& statements);

  // Splits a query-result file into files named by the query's GUID and each
  // statement's GUID (folder of the file + prefix + GUID + ".xml").
  bool KestrinDatasetToMIDASXMLCollection(const std::string& fileName);
  // Splits a bespoke-data extract file into files named by each dataset's GUID.
  bool KestrinExtractXMLToMIDASXMLCollection(const std::string& fileName);

  // File-name parts of the last split; they stay between calls.
  const std::string& GetPrefix() const { return FPrefix; }
  const std::string& GetGUID() const { return FGUID; }

private:
  enum class TSplitKind { QueryResult, Extract };
  struct TSplitState;

  void CreateOutput(const std::string& fileName);
  // Closes the output and renames it into place.
  void CommitOutput();
  // Writes the buffered bytes to the output.
  void FlushOutput();
  // Closes the output and removes what was written.
  void DiscardOutput() noexcept;
  void WriteText(std::string piece);
  void WriteRaw(std::string_view bytes);
  void WriteMetadata(const TDataSet& dataSet);
  // Writes the rows from the dataset's current row: every row when maxRows
  // is below 0, else maxRows rows (at least one), the dataset left on the
  // last row written; OnRowsWritten is called as it says. Returns the count.
  int WriteRows(TDataSet& dataSet, int maxRows);
  void WriteRow(const TDataSet& dataSet);
  void WriteStoredRow(const TFieldDefs& defs, const TClientDataSet::TStoredValue* values);
  // Writes the field element of the value text in FValue.
  void WriteField(int index);
  void Split(const std::string& fileName, TSplitKind kind);

  static constexpr std::size_t OutputBufferSize = std::size_t{64} * 1024;
  std::unique_ptr<TSafeFile> FFile;
  std::string FBuffer;
  // Per field of the dataset being written: its row element up to the value.
  std::vector<std::string> FFieldOpen;
  std::string FValue;
  std::vector<TClientDataSet::TStoredValue> FStored;
  std::string FFileName;
  std::string FStatementName;
  std::string FGUID;
  std::string FPrefix;
  std::string FFolder;
};
