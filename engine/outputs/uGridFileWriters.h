#pragma once
// Grid outputs written as files: CSV, MIQUEST CSV and the grid XML form.
//
// The three writers lay the grid's values out as the objects would fill a
// worksheet (a value matrix of the grid's extent, which unlike a worksheet
// has no last row or column) and write it row by row:
// each row is built when it is written, so neither the file nor the matrix
// is ever held whole in memory. Files go through the safe save: a failure
// part-way leaves any earlier file of that name as it was.
//
// In a row, a data set's cells are always entries, even when a value is
// empty, so a null keeps its column; cells no object fills are skipped.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/ksClientDataSet.h"

class TQueryOutputGrid;

// What a cell of the value matrix holds: nothing, an object's display text
// (labels, cell functions), or a data set's field text.
enum class TGridEntryKind : unsigned char { Unoccupied, Text, Field };

struct TGridEntry {
  TGridEntryKind Kind = TGridEntryKind::Unoccupied;
  std::string Text;
};

// How data set field texts are made: as CSV (qualified), as MIQUEST CSV, or
// plain (the field function's result alone).
enum class TGridTextForm : unsigned char { CSV, MIQUEST, Plain };

// The value matrix read one row at a time, rows in ascending order. Display
// texts of labels and cell functions are computed once up front (a cell
// function's failure raises there); data set texts when their row is read.
class TGridValueRows {
public:
  TGridValueRows(const TQueryOutputGrid& grid, TGridTextForm form, std::string qualifier = "\"");
  ~TGridValueRows();
  TGridValueRows(const TGridValueRows&) = delete;
  TGridValueRows& operator=(const TGridValueRows&) = delete;

  int GetRowCount() const { return FRowCount; }
  int GetColCount() const { return FColCount; }
  // The entries of matrix row row (1-based); entry i is column i + 1. Rows
  // must be read in ascending order.
  const std::vector<TGridEntry>& ReadRow(int row);
  // Instead of ReadRow: appends the row's CSV line as AppendGridCSVLine
  // makes it from the row's entries, false (out as it was) when the row
  // writes no line.
  bool AppendCSVLine(int row, const std::string& delimiter, std::string& out);

private:
  struct TPlan;
  struct TPlanField;
  struct TTextForms;
  // Brings the active set of plans up to row.
  void ActivatePlans(int row);
  void Place(int col, TGridEntryKind kind, std::string text);
  // The entry of a column for a data set's field text, emptied, its storage
  // kept; null outside the matrix.
  TGridEntry* FieldEntry(int col);
  // Appends the field's text from the plan's stored row, as the field's
  // function gives it in the writer's form.
  void WriteField(const TPlan& plan, int field, std::string& out);
  void WriteFieldText(const TPlan& plan, int field, std::string& out);
  // A CSV text that must be qualified whatever its type.
  bool NeedsQualifier(std::string_view text) const;
  // The same texts for the common cases, written without making a Variant;
  // false leaves them to WriteField's general route.
  bool WritePlainValue(const TPlanField& planField, const TClientDataSet::TStoredValue& value,
                       std::string& out);
  bool WriteMIQUESTDate(const TClientDataSet::TStoredValue& value, std::string& out);
  bool AppendValueText(const TPlanField& planField, const TClientDataSet::TStoredValue& value,
                       std::string& out);
  // A plain value's text as the form writes it: between qualifiers where the
  // field is qualified (MIQUEST leaves "$1" bare).
  void AppendPlainText(const TPlanField& planField, std::string_view text, std::string& out) const;

  TGridTextForm FForm;
  std::string FQualifier;
  std::string FDelimiter; // of the CSV line being written
  int FRowCount = 0;
  int FColCount = 0;
  std::vector<TPlan> FPlans; // in object-list order
  std::vector<int> FByTop;   // plan indexes sorted by first row
  std::size_t FNextPlan = 0; // next of FByTop to become active
  std::vector<int> FActive;  // active plan indexes in list order
  std::vector<TGridEntry> FRow;
  std::vector<int> FTouched;
  std::string FScratch;
  std::unique_ptr<TTextForms> FForms;
};

// Appends the CSV line of a matrix row without its line end: the entries
// that are occupied joined by the delimiter. False, with out as it was, when
// the row writes no line: it holds no data set cell and its line is blank.
bool AppendGridCSVLine(const std::vector<TGridEntry>& entries, const std::string& delimiter,
                       std::string& out);

// Writers. Lines end with CR LF. They raise the cause of a failure; the
// grid's export methods add their own message in front.
void WriteGridCSVFile(const TQueryOutputGrid& grid, const std::string& path, const std::string& delimiter,
                      const std::string& qualifier);
void WriteGridMIQUESTFile(const TQueryOutputGrid& grid, const std::string& path);

// Attributes of the root element of a grid XML file.
struct TGridXMLHeader {
  std::string OutputName;
  std::string OutputTime; // "dd/mm/yy hh:nn:ss"
  std::string DBType;
  std::string DBVersion;
  std::string ApplicationVersion;
};
void WriteGridXMLFile(const TQueryOutputGrid& grid, const std::string& path, const TGridXMLHeader& header);
