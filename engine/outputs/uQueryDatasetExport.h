#pragma once
// The data export output: every field of every row of one statement's result
// written to a file in field order, as delimited text with its own quoting,
// number, date and null rules, or as an XML dataset file. Fixed-format feeds
// get the rows of a second statement written ahead of the data and a fixed
// text in front of every data row.
//
// The rows are those the statement holds after its run (a statement that
// holds none is opened, reading forward only). Files are written row by row
// under a temporary name and put in place only when complete, so a failure
// never leaves a shorter file that looks whole. Failures are reported (a run
// failure 23, a definition without statement 25) and never raised, so the
// run's other outputs are still written.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/outputs/uQueryOutput.h"
#include "foundation/ksVariants.h"
#include "platform/db/ksDBTypes.h"

class TDataSet;

enum TDatasetExportType : uint8_t { detCSV = 0, detXML = 1 };

// "XML" for detXML, "CSV" for anything else.
std::string ExportTypeToText(TDatasetExportType type);
// detCSV for "CSV" in any case, detXML for anything else (an empty text too).
TDatasetExportType TextToExportType(const std::string& text);

class TQueryDatasetExport : public TQueryOutput {
public:
  explicit TQueryDatasetExport(TVexaQuery* query);

  // The statement whose rows are exported (not owned).
  TStatement* Statement = nullptr;
  TDatasetExportType ExportType = detCSV;
  // Put before and after every value and field name; may be empty.
  std::string Quotes = "\"";
  std::string DateFormat = "YYYYMMDD";
  std::string DateTimeFormat = "YYYYMMDD hh:nn";
  std::string Delimiter = ",";
  // A header line of field names.
  bool FieldNames = true;
  std::string FloatFormat = "#,###,##0.00";
  std::string IntegerFormat = "#,###,##0";
  std::string NullString;
  // Whose rows are written before everything else (not owned).
  TStatement* PrependStatement = nullptr;
  int PreviewRows = 10;
  // Put, with a delimiter, in front of every data row.
  std::string StringPrepend;

  // "TAB" for a tab, "SPACE" for a blank, else the delimiter itself.
  std::string GetDelimiterText() const;
  // "TAB" or "SPACE" in any case give a tab or a blank; any other text is the delimiter.
  void SetDelimiterText(const std::string& text);

  // A value as the CSV file writes it, always between Quotes.
  std::string FormatFieldValue(const TFieldDef& field, const Variant& value) const;

  // ExportXML for an XML export, else ExportCSV. False after reporting a failure.
  bool Export();
  bool ExportCSV();
  bool ExportXML();

  // The preview, built when there is none; "No data to display" when empty.
  const std::string& GetPreviewText();
  void BuildPreview();
  // Forgets the preview (after a change of settings).
  void ClearPreview() { FPreviewText.clear(); }

  // <SQL name>_<output name>.csv / .xml in the default output folder. Raise
  // EFileNameError when the name is no plain file name.
  std::string GetCSVFileName() const;
  std::string GetXMLFileName() const;
  std::string GetCSVFilePath() const;
  std::string GetXMLFilePath() const;

  // The OutputDataExport element (or the Output element itself when it has
  // none); false when the statement is not found.
  bool ReadDataExportElement(pugi::xml_node outputElement);

  bool UsesStatement(const TStatement* statement) const override;
  void StatementRemoved(const TStatement* statement) override;
  void LoadFromXML(pugi::xml_node outputElement) override;
  // Writes the OutputDataExport element; without a statement reports "Dataset
  // export definition incomplete : No Statement assigned" (25) and writes none.
  void SaveToXML(pugi::xml_node outputElement) const override;
  bool CanSave() const override { return Statement != nullptr; }
  void WriteAfterRun() override;
  void ExportFile() override;
  void AddOutputFiles(std::vector<std::string>& files) const override;

private:
  // Appends the lines of a CSV export to text, each ended by CR LF, calling
  // lineWritten after each: the prepend statement's rows, the header and the
  // data rows, at most maxRows of each statement (all when below 0).
  void WriteCSVLines(std::string& text, const std::function<void()>& lineWritten, int maxRows);
  void BuildCSVPreview();
  void BuildXMLPreview();

  std::string FPreviewText;
};
