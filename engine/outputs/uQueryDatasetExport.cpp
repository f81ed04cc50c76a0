/*
 * Turns one statement's rows into a delimited text file, an XML file or a short preview text, and
 * loads and saves the settings that shape them. Delimited exports and previews share
 * WriteCSVLines, which appends to the caller's string and calls back after each line: the export
 * uses that call to flush a large buffer, the preview ignores it. TSourceRows supplies the rows,
 * TCSVValueWriter formats them, and TBufferedLineFile keeps the target untouched until Commit. The
 * XML paths hand the data set to TKsDataSetParser, and the XML preview reads the resulting file
 * back. Without a Statement the exports return false and the previews fall back to a fixed text.
 */
#include "engine/outputs/uQueryDatasetExport.h"

#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "engine/outputs/uOutputFileStore.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksAppPaths.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksOSUtilities.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/ksDataSetParser.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uSQLDM.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBConnection.h"

namespace {

const char* const CRLF = "\r\n";
// Kept in FPreviewText like a real preview, so an empty result also counts as built and is not
// built again at the next request.
const char* const NoDataText = "No data to display";
// Rows written between two turns of the message loop.
constexpr int RowsBetweenPumps = 1000;

// The OutputDataExport child of the Output element, or the element itself.
pugi::xml_node DataExportElement(pugi::xml_node outputElement) {
  pugi::xml_node child = outputElement.child("OutputDataExport");
  return child ? child : outputElement;
}

// The default applies only when the attribute is absent. One that is present but empty gives an
// empty text, so an empty Quotes attribute turns quoting off instead of bringing back the double
// quote.
std::string AttrOr(pugi::xml_node element, const char* name, const char* def) {
  pugi::xml_attribute attribute = element.attribute(name);
  return attribute ? attribute.value() : def;
}

// An empty line counts as blank, and so do tabs and control characters. The cast matters where
// char is signed: bytes above 127, as in UTF-8 text, would be negative there and pass for blanks.
bool IsBlank(std::string_view line) {
  for (char c : line)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// A statement's rows from the first: those it holds after its run, or, when
// it holds none, its query opened reading forward only (closed again when
// done with).
class TSourceRows {
public:
  // open false leaves a statement that holds no rows unopened for a writer
  // that opens it itself.
  TSourceRows(TStatement& statement, bool open) {
    TKsQuery& query = statement.GetQuery();
    if (query.GetActive()) {
      FDataSet = &query.GetDataset();
      // A query that is already active keeps its position here, as the caller's writer takes over
      // the reading.
      if (!open) return;
      if (auto* rows = dynamic_cast<TClientDataSet*>(FDataSet)) {
        rows->First();
      } else if (auto* cursor = dynamic_cast<TDBStatement*>(FDataSet)) {
        // A cursor cannot be moved back as a client data set can, so it is closed and opened again
        // to stand before its first row.
        cursor->Close();
        cursor->Open();
      }
      return;
    }
    // FOpened is set only when the query was not active on arrival. The destructor then closes it,
    // even if the writer was the one to open it, while a query found active stays open for its
    // other users.
    FOpened = &statement.GetQueryForExport();
    if (open) FOpened->Open();
    FDataSet = &FOpened->GetDataset();
  }
  ~TSourceRows() {
    if (!FOpened) return;
    // The destructor can run while an exception from a failed row is passing through. A second
    // exception leaving it would end the program, so a failure to close is dropped.
    try {
      FOpened->Close();
    } catch (...) {
    }
  }
  TSourceRows(const TSourceRows&) = delete;
  TSourceRows& operator=(const TSourceRows&) = delete;

  TDataSet& DataSet() { return *FDataSet; }

private:
  TDataSet* FDataSet = nullptr;
  TKsQuery* FOpened = nullptr;
};

// Lines appended to a buffer that is written, when large, to a file that
// replaces its target only when committed.
class TBufferedLineFile {
public:
  explicit TBufferedLineFile(const std::string& target) : FFile(target) {
    // A flush comes after the line that reaches BufferSize, so the buffer runs over by up to one
    // line. The extra 4096 bytes let a line of usual length fit without a reallocation.
    FBuffer.reserve(BufferSize + 4096);
  }
  std::string& Buffer() { return FBuffer; }
  void LineWritten() {
    // The buffer is emptied only between lines. AppendLine depends on this: it cuts a failed or
    // blank line back to a start position that a flush in mid-line would make invalid.
    if (FBuffer.size() >= BufferSize) Flush();
  }
  void Commit() {
    // The last lines seldom fill the buffer and are still in memory here, so they must be written
    // before the file takes its target's place.
    Flush();
    FFile.Commit();
  }

private:
  static constexpr std::size_t BufferSize = std::size_t{256} * 1024;
  void Flush() {
    FFile.Write(FBuffer);
    FBuffer.clear();
  }
  TSafeFile FFile;
  std::string FBuffer;
};

// The export's value rules made ready for many rows: the pictures read once
// and the quoting rule decided once.
class TCSVValueWriter {
public:
  explicit TCSVValueWriter(const TQueryDatasetExport& output)
      : FQuotes(output.Quotes), FNullString(output.NullString), FDelimiter(output.Delimiter),
        FIntegerPicture(output.IntegerFormat), FFloatPicture(output.FloatFormat),
        FDatePicture(output.DateFormat), FDateTimePicture(output.DateTimeFormat) {
    // One blank character anywhere in Quotes is enough, even in a longer quote, because trimming
    // could then cut into a doubled quote. Empty Quotes leave this false.
    FQuoteIsBlank = std::any_of(FQuotes.begin(), FQuotes.end(),
                                [](char c) { return static_cast<unsigned char>(c) <= ' '; });
  }

  // A quote that is not blank stands at both ends of every value.
  bool ValuesShowQuotes() const { return !FQuotes.empty() && !FQuoteIsBlank; }

  // How a column's values are written, from its field type.
  enum class TColumnWrite : uint8_t { Integer, Float, Date, DateTime, Other };
  using TColumnWrites = std::vector<TColumnWrite>;

  static TColumnWrite ColumnWrite(TFieldType type) {
    switch (type) {
    case ftInteger:
      return TColumnWrite::Integer;
    case ftFloat:
    case ftCurrency:
      return TColumnWrite::Float;
    case ftDate:
      return TColumnWrite::Date;
    case ftDateTime:
      return TColumnWrite::DateTime;
    default:
      return TColumnWrite::Other;
    }
  }

  // The columns of a data set, decided once for its rows.
  static TColumnWrites ColumnWrites(const TDataSet& dataSet) {
    TColumnWrites writes;
    for (const TFieldDef& field : dataSet.GetFieldDefs())
      writes.push_back(ColumnWrite(field.DataType));
    return writes;
  }

  void AppendValue(std::string& line, TFieldType type, const Variant& value) const {
    AppendValue(line, ColumnWrite(type), value);
  }

  void AppendValue(std::string& line, TColumnWrite write, const Variant& value) const {
    AppendQuotes(line);
    // NullString goes between the quotes as it stands, neither trimmed nor doubled. With double
    // quotes and an empty NullString, a null value is written as two quotes with nothing between
    // them.
    if (value.IsEmpty() || value.IsNull()) {
      line += FNullString;
    } else {
      switch (write) {
      case TColumnWrite::Integer:
        FIntegerPicture.AppendInteger(line, value.AsInteger());
        break;
      case TColumnWrite::Float:
        FFloatPicture.Append(line, value.AsFloat());
        break;
      case TColumnWrite::Date:
        FDatePicture.Append(line, value.AsDateTime());
        break;
      case TColumnWrite::DateTime:
        FDateTimePicture.Append(line, value.AsDateTime());
        break;
      case TColumnWrite::Other:
        if (value.Kind() == TVarKind::String) {
          AppendText(line, value.StringView());
        } else if (value.Kind() == TVarKind::Integer) {
          // A 64-bit integer needs at most 20 characters with its sign, so 24 leave to_chars
          // enough room. This branch also spares a temporary string for each value.
          char digits[24];
          const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value.AsInteger());
          AppendText(line, std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
        } else {
          AppendText(line, VarToStr(value));
        }
        break;
      }
    }
    AppendQuotes(line);
  }

  // columns: ColumnWrites of the data set.
  void AppendRow(std::string& line, const TDataSet& dataSet, const TColumnWrites& columns) const {
    // The pointer list is a member so that its memory is reused from row to row. A const writer
    // therefore still changes state, and one writer must not be used from two threads at once.
    dataSet.RowValues(FRowValues);
    // Stops at the shorter list if the columns and the row's values differ in number, so neither
    // index runs past its end.
    const std::size_t count = std::min(columns.size(), FRowValues.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) {
        if (FDelimiter.size() == 1)
          line.push_back(FDelimiter[0]);
        else
          line += FDelimiter;
      }
      AppendValue(line, columns[i], *FRowValues[i]);
    }
  }

  // The text rule of strings and of every type without its own picture:
  // quotes doubled, blanks and control characters trimmed.
  void AppendText(std::string& line, std::string_view text) const {
    // Doubling never makes or removes blanks at the ends unless the quote
    // itself is one: then the text is doubled first and trimmed after.
    if (FQuoteIsBlank) {
      // With a blank as the quote, the text " a b " is doubled to "  a  b  " and then trimmed to
      // "a  b". Trimming first would give the same here, but not when the quote mixes blanks with
      // other characters.
      line += Trim(StringReplace(text, FQuotes, FQuotes + FQuotes, rfReplaceAll));
      return;
    }
    // Only the view's ends move, so nothing is copied and blanks inside the text stay. A text of
    // blanks ends with first equal to last and becomes empty.
    std::size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
      ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
      --last;
    text = text.substr(first, last - first);
    if (FQuotes.empty()) {
      line += text;
      return;
    }
    if (FQuotes.size() == 1) {
      const char quote = FQuotes[0];
      // Each turn copies up to and including the next quote, adds a second one and drops that part
      // from the view. For a"b the quote is found at 1, so a" is copied, one more quote is added
      // and b is left for the last turn, which gives a""b.
      for (;;) {
        const void* found = std::memchr(text.data(), quote, text.size());
        if (!found) {
          line += text;
          return;
        }
        const std::size_t upTo = static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
        line.append(text.data(), upTo);
        line.push_back(quote);
        text.remove_prefix(upTo);
      }
    }
    // The search goes on behind the whole match, so overlapping matches are not doubled twice.
    // With two apostrophes as the quote, x'''y matches at 1, doubles that pair and continues at 3,
    // where the single apostrophe is copied as it is.
    for (std::size_t at = 0;;) {
      const std::size_t found = text.find(FQuotes, at);
      if (found == std::string_view::npos) {
        line.append(text.substr(at));
        return;
      }
      line.append(text.substr(at, found + FQuotes.size() - at));
      line += FQuotes;
      at = found + FQuotes.size();
    }
  }

private:
  void AppendQuotes(std::string& line) const {
    if (FQuotes.size() == 1)
      line.push_back(FQuotes[0]);
    else
      line += FQuotes;
  }

  std::string FQuotes, FNullString, FDelimiter;
  bool FQuoteIsBlank = false;
  TFloatPicture FIntegerPicture, FFloatPicture;
  TDateTimePicture FDatePicture, FDateTimePicture;
  // The current row's values, read for each row.
  mutable std::vector<const Variant*> FRowValues;
};

// Appends a data row as a line when it is not blank: a line of blanks only
// is left out.
void AppendLine(std::string& text, std::string_view prefix, const TCSVValueWriter& writer,
                const TDataSet& rows, const TCSVValueWriter::TColumnWrites& columns, bool canBeBlank,
                const std::function<void()>& lineWritten) {
  // The text may already hold earlier lines, so this position marks where the current one begins
  // and how far to cut back.
  const std::size_t start = text.size();
  text += prefix;
  try {
    writer.AppendRow(text, rows, columns);
  } catch (...) {
    // The lines before stay whole (a preview shows them).
    text.resize(start);
    throw;
  }
  // With no quotes and a comma delimiter, a row of one null field is empty and is dropped, while a
  // row of two gives a lone comma and stays. A dropped row does not call lineWritten but still
  // counts towards the caller's row limit.
  if (canBeBlank && IsBlank(std::string_view(text).substr(start))) {
    text.resize(start);
    return;
  }
  text += CRLF;
  lineWritten();
}

// A private folder under the system's temporary folder, removed with what it holds.
class TPrivateTempFolder {
public:
  TPrivateTempFolder() {
    // mkdtemp replaces the six X characters in place with a unique name and creates the folder
    // with access for its owner only. If it fails, the constructor throws and the destructor does
    // not run, so no folder is removed by mistake.
    std::string pattern = IncludeTrailingPathDelimiter(GetTempDirectory()) + "quorin-preview-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw Exception("Unable to create a temporary folder for the preview");
    FPath = pattern;
  }
  ~TPrivateTempFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TPrivateTempFolder(const TPrivateTempFolder&) = delete;
  TPrivateTempFolder& operator=(const TPrivateTempFolder&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// The preview file: a few rows only.
std::string ReadWholeFile(const std::string& path) {
  std::string text;
  if (!ReadFileBytes(path, text)) throw Exception("Unable to read " + path);
  return text;
}

std::string OutputFolder() {
  return RequiredQuorinParams().DefaultOutputPath;
}

std::string PathInOutputFolder(const std::string& fileName) {
  return FileInFolder(IncludeTrailingPathDelimiter(OutputFolder()), fileName);
}

} // namespace

std::string ExportTypeToText(TDatasetExportType type) {
  return type == detXML ? "XML" : "CSV";
}

TDatasetExportType TextToExportType(const std::string& text) {
  return SameText(text, "CSV") ? detCSV : detXML;
}

TQueryDatasetExport::TQueryDatasetExport(TVexaQuery* query) : TQueryOutput(query, otDataExport) {}

// SaveToXML stores this text and ReadDataExportElement passes it to SetDelimiterText, so a word
// added to one of the two must be added to the other.
std::string TQueryDatasetExport::GetDelimiterText() const {
  if (Delimiter == "\t") return "TAB";
  if (Delimiter == " ") return "SPACE";
  return Delimiter;
}

void TQueryDatasetExport::SetDelimiterText(const std::string& text) {
  if (SameText(text, "TAB"))
    Delimiter = "\t";
  else if (SameText(text, "SPACE"))
    Delimiter = " ";
  else
    Delimiter = text;
}

// Reads the pictures anew at each call. For many rows, one TCSVValueWriter kept across the loop,
// as in WriteCSVLines, avoids that cost.
std::string TQueryDatasetExport::FormatFieldValue(const TFieldDef& field, const Variant& value) const {
  std::string result;
  TCSVValueWriter(*this).AppendValue(result, field.DataType, value);
  return result;
}

void TQueryDatasetExport::WriteCSVLines(std::string& text, const std::function<void()>& lineWritten,
                                        int maxRows) {
  const TCSVValueWriter writer(*this);
  // The prepend statement first: it may be the exported statement itself,
  // whose rows are then read again from the first.
  if (PrependStatement) {
    // This block must end before the source rows below are set up. Its end closes a query opened
    // here, so the same statement can be opened again when it serves both purposes.
    TSourceRows prepend(*PrependStatement, true);
    TDataSet& rows = prepend.DataSet();
    // Visible quotes around at least one field make a line that cannot be blank, which spares
    // AppendLine a scan of each row. A data set without fields writes no quotes, so its lines must
    // still be checked.
    const bool canBeBlank = rows.FieldCount() == 0 || !writer.ValuesShowQuotes();
    const TCSVValueWriter::TColumnWrites columns = TCSVValueWriter::ColumnWrites(rows);
    for (int n = 0; !rows.Eof() && (maxRows < 0 || n < maxRows); rows.Next(), ++n)
      AppendLine(text, {}, writer, rows, columns, canBeBlank, lineWritten);
  }
  TSourceRows source(*Statement, true);
  TDataSet& rows = source.DataSet();
  // The header follows the prepended rows, has no StringPrepend in front, and is written even when
  // the statement returns no rows.
  if (FieldNames) {
    const TFieldDefs& fields = rows.GetFieldDefs();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += Delimiter;
      text += Quotes;
      text += fields[i].Name;
      text += Quotes;
    }
    text += CRLF;
    lineWritten();
  }
  // The prefix stands outside the quotes. With StringPrepend H, a comma and double quotes, a row
  // of 1 and x becomes H,"1","x" when both are text.
  const std::string prefix = StringPrepend.empty() ? std::string() : StringPrepend + Delimiter;
  // A prefix with any visible character, the delimiter included, already rules out a blank line.
  const bool canBeBlank = (rows.FieldCount() == 0 || !writer.ValuesShowQuotes()) && IsBlank(prefix);
  const TCSVValueWriter::TColumnWrites columns = TCSVValueWriter::ColumnWrites(rows);
  for (int n = 0; !rows.Eof() && (maxRows < 0 || n < maxRows); rows.Next()) {
    AppendLine(text, prefix, writer, rows, columns, canBeBlank, lineWritten);
    // Counting before the test puts the first pump after row 1000 instead of after the first row.
    if (++n % RowsBetweenPumps == 0) ProcessMessages();
  }
}

bool TQueryDatasetExport::Export() {
  return ExportType == detXML ? ExportXML() : ExportCSV();
}

bool TQueryDatasetExport::ExportCSV() {
  if (!Statement) return false;
  try {
    // The name is checked before anything is created, so a refused name leaves no folder or file
    // behind.
    const std::string path = GetCSVFilePath();
    std::filesystem::create_directories(OutputFolder());
    // Written under a temporary name: a failure part-way leaves the previous
    // file, never a shorter one that looks complete.
    TBufferedLineFile file(path);
    // The limit of -1 writes all rows, and the callback gives the file its chance to flush after
    // each line.
    WriteCSVLines(
        file.Buffer(), [&file] { file.LineWritten(); }, -1);
    // The new content is at path only after the commit, so storing the file must come second.
    file.Commit();
    StoreOutputFile(path);
    return true;
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecOutputRun);
    return false;
  }
}

bool TQueryDatasetExport::ExportXML() {
  if (!Statement) return false;
  try {
    const std::string path = GetXMLFilePath();
    std::filesystem::create_directories(OutputFolder());
    // The parser opens the rows itself, hence false here. The source still closes a query that was
    // not active before, also when the parser throws.
    TSourceRows source(*Statement, false);
    TKsDataSetParser parser;
    parser.KestrinDatasetToXML(source.DataSet(), path, -1);
    StoreOutputFile(path);
    return true;
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecOutputRun);
    return false;
  }
}

const std::string& TQueryDatasetExport::GetPreviewText() {
  // A text already built is returned as it is, so after a change of settings ClearPreview must be
  // called first or the old text is shown.
  if (FPreviewText.empty()) BuildPreview();
  return FPreviewText;
}

void TQueryDatasetExport::BuildPreview() {
  FPreviewText.clear();
  if (ExportType == detXML)
    BuildXMLPreview();
  else
    BuildCSVPreview();
  if (FPreviewText.empty()) FPreviewText = NoDataText;
}

void TQueryDatasetExport::BuildCSVPreview() {
  if (!Statement) return;
  std::string text;
  try {
    // The text stays in memory and is short, so there is nothing to flush after a line.
    WriteCSVLines(
        text, [] {}, PreviewRows);
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecOutputRun);
  }
  // Reached after a failure too: the lines finished before it are shown, as AppendLine has already
  // cut off the broken one.
  FPreviewText = std::move(text);
}

void TQueryDatasetExport::BuildXMLPreview() {
  if (!Statement) return;
  try {
    // A folder of its own: no other user can plant or read the file.
    TPrivateTempFolder folder;
    const std::string path = IncludeTrailingPathDelimiter(folder.Path()) + GetXMLFileName();
    // Declared after the folder and so destroyed before it: the query is closed first, then the
    // folder goes with the file in it. The text must be read before either happens.
    TSourceRows source(*Statement, false);
    TKsDataSetParser parser;
    parser.KestrinDatasetToXML(source.DataSet(), path, PreviewRows);
    FPreviewText = ReadWholeFile(path);
  } catch (const std::exception& e) {
    ReportProgramError(e.what(), ecOutputRun);
  }
}

std::string TQueryDatasetExport::GetCSVFileName() const {
  // A query named Sales with an output named Daily gives Sales_Daily.csv. Without a query the name
  // starts with the underscore.
  const std::string name =
      (GetQuery() ? GetQuery()->GetSQLName() : std::string()) + "_" + GetOutputName() + ".csv";
  CheckPlainFileName(name);
  return name;
}

std::string TQueryDatasetExport::GetXMLFileName() const {
  const std::string name =
      (GetQuery() ? GetQuery()->GetSQLName() : std::string()) + "_" + GetOutputName() + ".xml";
  CheckPlainFileName(name);
  return name;
}

std::string TQueryDatasetExport::GetCSVFilePath() const {
  return PathInOutputFolder(GetCSVFileName());
}

std::string TQueryDatasetExport::GetXMLFilePath() const {
  return PathInOutputFolder(GetXMLFileName());
}

bool TQueryDatasetExport::ReadDataExportElement(pugi::xml_node outputElement) {
  pugi::xml_node element = DataExportElement(outputElement);
  TVexaQuery* query = GetQuery();
  // A missing query or an unknown name leaves this null, but the other settings are still read. A
  // false result therefore means the output cannot export yet, not that the old settings were
  // kept.
  Statement = query ? query->GetStatements().FindByName(element.attribute("StatementName").value()) : nullptr;
  // An absent attribute reads as an empty text and so selects XML, although a newly constructed
  // object starts as CSV.
  ExportType = TextToExportType(element.attribute("ExportType").value());
  DateFormat = AttrOr(element, "DateFormat", "yyyyMMdd");
  DateTimeFormat = AttrOr(element, "DateTimeFormat", "yyyyMMdd hh:mm");
  NullString = AttrOr(element, "NullString", "");
  IntegerFormat = AttrOr(element, "IntegerFormat", "#,###,##0");
  FloatFormat = AttrOr(element, "FloatFormat", "#,###,##0.00");
  Quotes = AttrOr(element, "Quotes", "\"");
  SetDelimiterText(AttrOr(element, "Delimiter", ","));
  const std::string fieldNames = AttrOr(element, "FieldNames", "Yes");
  FieldNames = SameText(fieldNames, "Yes") || SameText(fieldNames, "True") || fieldNames == "1";
  // Cleared first so that loading into an object already in use does not keep the earlier prepend
  // statement when the element names none.
  PrependStatement = nullptr;
  if (pugi::xml_attribute prepend = element.attribute("PrependStatementName"); prepend && query)
    PrependStatement = query->GetStatements().FindByName(prepend.value());
  StringPrepend = AttrOr(element, "StringPrepend", "");
  FPreviewText.clear();
  return Statement != nullptr;
}

// Answers for the exported statement only. Losing the prepend statement does not stop the export:
// StatementRemoved clears that pointer and the file is written without those rows.
bool TQueryDatasetExport::UsesStatement(const TStatement* statement) const {
  return statement && statement == Statement;
}

void TQueryDatasetExport::StatementRemoved(const TStatement* statement) {
  if (statement && statement == PrependStatement) PrependStatement = nullptr;
}

void TQueryDatasetExport::LoadFromXML(pugi::xml_node outputElement) {
  ReadDataExportElement(outputElement);
}

void TQueryDatasetExport::SaveToXML(pugi::xml_node outputElement) const {
  // Comes before the check, so the output's common attributes are written even when the definition
  // has no statement.
  WriteOutputAttributes(outputElement);
  if (!Statement) {
    ReportProgramError("Dataset export definition incomplete : No Statement assigned", ecOutputIncomplete);
    return;
  }
  pugi::xml_node element = outputElement.append_child("OutputDataExport");
  auto add = [&element](const char* name, const std::string& value) {
    element.append_attribute(name).set_value(value.c_str());
  };
  add("StatementName", Statement->StatementName);
  add("ExportType", ExportTypeToText(ExportType));
  add("DateFormat", DateFormat);
  add("DateTimeFormat", DateTimeFormat);
  add("NullString", NullString);
  add("IntegerFormat", IntegerFormat);
  add("FloatFormat", FloatFormat);
  add("Quotes", Quotes);
  add("Delimiter", GetDelimiterText());
  add("FieldNames", FieldNames ? "Yes" : "No");
  // These two attributes are left out when unset, and ReadDataExportElement takes their absence as
  // no prepend statement and an empty text.
  if (PrependStatement) add("PrependStatementName", PrependStatement->StatementName);
  if (!StringPrepend.empty()) add("StringPrepend", StringPrepend);
}

void TQueryDatasetExport::WriteAfterRun() {
  // The result can be ignored because a failed export has already been reported, and the run goes
  // on to its other outputs.
  Export();
}

void TQueryDatasetExport::ExportFile() {
  Export();
}

void TQueryDatasetExport::AddOutputFiles(std::vector<std::string>& files) const {
  try {
    // Makes the same choice by ExportType as Export, so the listed path is the one an export
    // writes. Nothing is created here.
    files.push_back(ExportType == detXML ? GetXMLFilePath() : GetCSVFilePath());
  } catch (const EFileNameError&) {
    // A name that cannot be a file writes no file.
  }
}
