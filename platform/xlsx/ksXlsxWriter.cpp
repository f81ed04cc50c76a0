/*
 * Saves a workbook model as an .xlsx file. libxlsxwriter writes the small parts into a temporary
 * package, while the rows of each sheet are turned into XML here and deflated into an anonymous
 * temporary file. SaveXlsxWorkbook then copies the package part by part into the target and puts
 * the rows into each sheet's part without inflating them again. Rows travel apart because a
 * sheet's column widths and cell range stand before its rows in the XML but are known only once
 * the rows have been seen. The model takes over the fitted widths only after the target is
 * committed.
 */
#include "platform/xlsx/ksXlsxWriter.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

#include "foundation/KsXMLUtilities.h"
#include "foundation/ksSafeSave.h"
#include "platform/xlsx/ksXlsxReader.h"
#include "platform/zip/ksZipWriter.h"

namespace {

constexpr double MaxColumnWidth = 255;
// AppendCell compares this with the UTF-8 size in bytes, so a text of two-byte characters is cut
// after 16383 of them.
constexpr std::size_t MaxCellText = 32767;
// Also a count of bytes; the centring code and the doubled ampersands that HeaderText adds count
// towards it.
constexpr std::size_t MaxHeaderText = 255;

std::string LxwErrorText(lxw_error error) {
  return lxw_strerror(error);
}

// The library's text of a failure to write its files names no cause ("Zip
// generic error ZIP_ERRNO ..."); the system's reason (errno as the call left
// it) goes first.
std::string LxwFileErrorText(lxw_error error, int systemError) {
  switch (error) {
  case LXW_ERROR_CREATING_XLSX_FILE:
  case LXW_ERROR_CREATING_TMPFILE:
  case LXW_ERROR_READING_TMPFILE:
  case LXW_ERROR_ZIP_FILE_OPERATION:
  case LXW_ERROR_ZIP_FILE_ADD:
  case LXW_ERROR_ZIP_CLOSE:
    // An errno of zero means the system gave no reason, and the library's text then stands alone.
    // With ENOSPC the message starts with the system's words for a full disk and the library's
    // text follows in brackets.
    if (systemError != 0)
      return std::string(std::generic_category().message(systemError)) + " (" + LxwErrorText(error) + ")";
    break;
  default:
    break;
  }
  return LxwErrorText(error);
}

void Check(lxw_error error, const std::string& what) {
  if (error != LXW_NO_ERROR) throw EXlsxError(what + ": " + LxwErrorText(error));
}

// libxlsxwriter takes a colour of 0 as not set, so plain black has to go in as the library's own
// black constant or it would be ignored.
lxw_color_t LxwColour(std::uint32_t rgb) {
  return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
}

// Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx: "é" is the
// bytes C3 A9 and counts as 1.
std::size_t Utf8Length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    n += (c & 0xC0) != 0x80;
  return n;
}

// Cuts text to at most max bytes without splitting a character.
std::string CutUtf8(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  // text[end] is the first byte left out; if it continues a character, the cut moves back to that
  // character's lead byte. "aé" has 3 bytes: with max 2 the byte at 2 is a continuation, so end
  // becomes 1 and "a" is returned.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

// Characters a cell shows in the General format (numbers at most 11).
std::size_t ShownLength(const TXlsxCell& cell) {
  switch (cell.Type) {
  case TXlsxCellType::String:
  // A formula is measured by its own text, since its result is not known here.
  case TXlsxCellType::Formula:
    return Utf8Length(cell.Text);
  // Ten is the length of dd/mm/yyyy, taken for a date whatever format its style has.
  case TXlsxCellType::Date:
    return 10;
  case TXlsxCellType::Boolean:
    return 5;
  case TXlsxCellType::Number: {
    double value = std::fabs(cell.Number);
    // Fractions, and whole numbers from 1e11 up, are taken at the full 11 characters without
    // working out their digits.
    if (value != std::floor(value) || value >= 1e11) return 11;
    std::size_t digits = 1;
    // Each power of ten reached adds a digit: 1234 passes 10, 100 and 1000 and ends at 4. The sign
    // is added afterwards, so -1234 gives 5.
    for (double limit = 10; value >= limit && digits < 11; limit *= 10)
      ++digits;
    return digits + (cell.Number < 0 ? 1 : 0);
  }
  case TXlsxCellType::Blank:
    break;
  }
  return 0;
}

// The column width for the widest text (characters times font size).
double WidthFor(double charsTimesSize) {
  // The result is in characters of an 11 point font, with a tenth added to the text and 1.5
  // characters of padding. Ten characters at size 11 give 110, and (121 + 16.5) / 11 = 12.5. No
  // text gives 1.5, which is raised to 2.
  return std::min(MaxColumnWidth, std::max((charsTimesSize * 1.1 + 1.5 * 11) / 11, 2.0));
}

uint8_t LxwChartType(TXlsxChartType type) {
  switch (type) {
  case TXlsxChartType::Area:
    return LXW_CHART_AREA;
  case TXlsxChartType::AreaStacked:
    return LXW_CHART_AREA_STACKED;
  case TXlsxChartType::AreaStacked100:
    return LXW_CHART_AREA_STACKED_PERCENT;
  case TXlsxChartType::Bar:
    return LXW_CHART_BAR;
  case TXlsxChartType::BarStacked:
    return LXW_CHART_BAR_STACKED;
  case TXlsxChartType::BarStacked100:
    return LXW_CHART_BAR_STACKED_PERCENT;
  case TXlsxChartType::Column:
    return LXW_CHART_COLUMN;
  case TXlsxChartType::ColumnStacked:
    return LXW_CHART_COLUMN_STACKED;
  case TXlsxChartType::ColumnStacked100:
    return LXW_CHART_COLUMN_STACKED_PERCENT;
  case TXlsxChartType::Doughnut:
    return LXW_CHART_DOUGHNUT;
  case TXlsxChartType::Line:
    return LXW_CHART_LINE;
  case TXlsxChartType::LineStacked:
    return LXW_CHART_LINE_STACKED;
  case TXlsxChartType::LineStacked100:
    return LXW_CHART_LINE_STACKED_PERCENT;
  case TXlsxChartType::Pie:
    return LXW_CHART_PIE;
  case TXlsxChartType::Scatter:
    return LXW_CHART_SCATTER;
  case TXlsxChartType::ScatterStraight:
    return LXW_CHART_SCATTER_STRAIGHT;
  case TXlsxChartType::ScatterStraightMarkers:
    return LXW_CHART_SCATTER_STRAIGHT_WITH_MARKERS;
  case TXlsxChartType::ScatterSmooth:
    return LXW_CHART_SCATTER_SMOOTH;
  case TXlsxChartType::ScatterSmoothMarkers:
    return LXW_CHART_SCATTER_SMOOTH_WITH_MARKERS;
  case TXlsxChartType::Radar:
    return LXW_CHART_RADAR;
  case TXlsxChartType::RadarMarkers:
    return LXW_CHART_RADAR_WITH_MARKERS;
  case TXlsxChartType::RadarFilled:
    return LXW_CHART_RADAR_FILLED;
  }
  // Reached only by a value that none of the cases names; such a chart becomes a plain column
  // chart.
  return LXW_CHART_COLUMN;
}

uint8_t LxwCriteria(TXlsxCFOperator op) {
  switch (op) {
  case TXlsxCFOperator::Between:
    return LXW_CONDITIONAL_CRITERIA_BETWEEN;
  case TXlsxCFOperator::NotBetween:
    return LXW_CONDITIONAL_CRITERIA_NOT_BETWEEN;
  case TXlsxCFOperator::Equal:
    return LXW_CONDITIONAL_CRITERIA_EQUAL_TO;
  case TXlsxCFOperator::NotEqual:
    return LXW_CONDITIONAL_CRITERIA_NOT_EQUAL_TO;
  case TXlsxCFOperator::GreaterThan:
    return LXW_CONDITIONAL_CRITERIA_GREATER_THAN;
  case TXlsxCFOperator::LessThan:
    return LXW_CONDITIONAL_CRITERIA_LESS_THAN;
  case TXlsxCFOperator::GreaterThanOrEqual:
    return LXW_CONDITIONAL_CRITERIA_GREATER_THAN_OR_EQUAL_TO;
  case TXlsxCFOperator::LessThanOrEqual:
    return LXW_CONDITIONAL_CRITERIA_LESS_THAN_OR_EQUAL_TO;
  }
  return LXW_CONDITIONAL_CRITERIA_EQUAL_TO;
}

uint8_t LxwLegend(TXlsxLegendPosition position) {
  switch (position) {
  case TXlsxLegendPosition::Left:
    return LXW_CHART_LEGEND_LEFT;
  case TXlsxLegendPosition::Top:
    return LXW_CHART_LEGEND_TOP;
  case TXlsxLegendPosition::Bottom:
    return LXW_CHART_LEGEND_BOTTOM;
  case TXlsxLegendPosition::Corner:
    return LXW_CHART_LEGEND_TOP_RIGHT;
  // Right shares the return below, which also serves a value that none of the cases names.
  case TXlsxLegendPosition::Right:
    break;
  }
  return LXW_CHART_LEGEND_RIGHT;
}

// A text libxlsxwriter writes into a part as it is (names, titles, the
// header and footer, formulas): only characters XML allows.
std::string PartText(const std::string& text) {
  return XMLCharsOnly(text);
}

// A cell's text as element content: markup characters as entities, the
// control characters XML cannot hold in the _xHHHH_ form spreadsheets read
// back, and anything else XML could not hold replaced.
void AppendCellText(std::string& out, std::string_view text) {
  std::size_t start = 0;
  // Writes the ordinary characters gathered since start. It has to run before an escape is
  // appended, or the text would come out in the wrong order.
  auto flushRun = [&](std::size_t end) {
    if (end > start) AppendXMLEscaped(out, text.substr(start, end - start));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') continue; // left to the escaper
    flushRun(i);
    static const char hex[] = "0123456789ABCDEF";
    out += "_x00";
    // c is below 0x20 here, so two hex digits after the fixed zeros are enough: 0x1F becomes
    // _x001F_, and "a", 0x01, "b" becomes a_x0001_b.
    out += hex[c >> 4];
    out += hex[c & 15];
    out += '_';
    start = i + 1;
  }
  flushRun(text.size());
}

void AppendInteger(std::string& out, std::int64_t value) {
  // A 64-bit integer needs at most 20 characters with its sign, so to_chars cannot run out of
  // room. It adds no terminator, hence the append up to the returned pointer.
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// The shortest text that reads back as the same double.
void AppendNumber(std::string& out, double value) {
  // Whole numbers go out as plain digits: 100000 stays 100000, where the shortest form of the
  // double would be 1e+05. Below 1e15 a double holds whole numbers exactly and the cast to 64 bits
  // cannot overflow.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    AppendInteger(out, static_cast<std::int64_t>(value));
    return;
  }
  // The shortest form of a double takes at most 24 characters. Infinity and NaN would come out as
  // words, so AppendCell filters them out before it calls this.
  char buffer[32];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

bool IsBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A temporary file of the folder, gone from the folder as soon as it is
// made; it lives as long as the object.
class TAnonymousFile {
public:
  explicit TAnonymousFile(const std::string& folder) {
    std::string pattern = (std::filesystem::path(folder) / ".quorin-sheet-XXXXXX").string();
    // mkstemp replaces the X's in place, so it needs a writable string, and the unlink afterwards
    // uses the name it chose.
    FFd = ::mkstemp(pattern.data());
    // Throwing here leaks nothing: no descriptor was opened, and the destructor does not run for
    // an object whose constructor threw.
    if (FFd < 0)
      throw EXlsxError(std::string("A temporary file cannot be created: ") +
                       std::generic_category().message(errno));
    ::unlink(pattern.c_str());
  }
  // The file has no name any more, so closing the descriptor is what gives its disk space back.
  ~TAnonymousFile() { ::close(FFd); }
  // The object owns its descriptor; a copy would close the same one twice.
  TAnonymousFile(const TAnonymousFile&) = delete;
  TAnonymousFile& operator=(const TAnonymousFile&) = delete;

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      // write may take fewer bytes than offered, so the loop drops what was taken and offers the
      // rest. A call interrupted by a signal is simply repeated.
      const ssize_t n = ::write(FFd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 counts as a failure too, as the loop would otherwise never end.
      if (n <= 0)
        throw EXlsxError(std::string("The workbook cannot be written: ") +
                         std::generic_category().message(errno) + " (a temporary file of its rows)");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Hands the whole file to the sink in large pieces.
  void ReadAll(const std::function<void(std::string_view)>& sink) const {
    std::vector<char> buffer(1 << 20);
    off_t offset = 0;
    for (;;) {
      // pread goes by its own offset, so it does not matter that Write left the file position at
      // the end, and the file can be read more than once.
      const ssize_t n = ::pread(FFd, buffer.data(), buffer.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw EXlsxError(std::string("A temporary file cannot be read: ") +
                         std::generic_category().message(errno));
      if (n == 0) return;
      sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      offset += n;
    }
  }

private:
  int FFd = -1;
};

// A sheet's rows as they were written: their XML deflated into a temporary
// file as one open piece of a deflate stream.
struct TSheetRows {
  // Held by pointer because the file can be neither copied nor moved, while this struct has to
  // move when the vector of sheets grows.
  std::unique_ptr<TAnonymousFile> File;
  // Crc and Size describe the XML before compression, CompressedSize the bytes in File.
  // AddSheetPart needs all three to describe the joined part without reading the rows back first.
  std::uint32_t Crc = 0;
  std::uint64_t Size = 0, CompressedSize = 0;
  // While this is false the bounds below mean nothing, and the range libxlsxwriter wrote for the
  // sheet is kept.
  bool HasCells = false;
  // The smallest rectangle around the sheet's cells, with rows and columns counted from 0.
  int FirstRow = 0, FirstCol = 0, LastRow = 0, LastCol = 0;
  bool HideHeadings = false;
};

// Deflate level of the sheets' rows: level 5 makes files within about 2% of
// level 6's (level 4's were 10% larger) in well under its time.
constexpr int RowsDeflateLevel = 5;

// An ampersand starts a control code in headers and footers, so each one in the text is doubled,
// and &C centres the whole: "R&D" becomes "&CR&&D". The length is limited after the doubling.
std::string HeaderText(const std::string& text) {
  std::string escaped = "&C";
  for (char c : PartText(text)) {
    escaped += c;
    if (c == '&') escaped += '&';
  }
  return CutUtf8(escaped, MaxHeaderText);
}

// Made for one save: construct it, call Write once, then read Rows and FittedWidths. The model
// must outlive it, and the writer itself must live until the rows have been copied, since Rows
// owns their temporary files.
class TWorkbookWriter {
public:
  // The small parts go through libxlsxwriter into partsPath; the rows of
  // every sheet are written by the writer itself into temporary files of
  // the folder.
  TWorkbookWriter(TXlsxWorkbook& workbook, const std::string& partsPath) : FModel(workbook) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    std::filesystem::path folder = std::filesystem::path(partsPath).parent_path();
    // A bare file name has an empty parent path, which stands for the current folder.
    FTmpDir = folder.empty() ? std::filesystem::current_path().string() : folder.string();
    // The library gets a pointer into a member rather than a local string, so the text stays in
    // place for as long as the writer does.
    options.tmpdir = FTmpDir.data();
    options.use_zip64 = LXW_TRUE;
    FBook = workbook_new_opt(partsPath.c_str(), &options);
    if (!FBook) throw EXlsxError("The workbook cannot be created");
  }

  ~TWorkbookWriter() {
    // Runs only when Write did not get as far as closing the book, for example after an exception
    // in a sheet.
    if (FBook) lxw_workbook_free(FBook);
  }

  // Writes every sheet's rows and the small parts, and closes the parts file.
  void Write() {
    // The order matters: the sheet at index i fills Rows[i], and AssembleWorkbook matches that
    // entry with the library's part number i + 1.
    for (int i = 0; i < FModel.SheetCount(); ++i) {
      TXlsxSheet& sheet = FModel.Sheet(i);
      WriteSheet(sheet, i == FModel.ActiveSheet);
      Rows.back().HideHeadings = !sheet.ShowHeadings;
    }
    lxw_workbook* book = FBook;
    // workbook_close frees the book even when it fails, so the member is cleared first to keep the
    // destructor from freeing it again.
    FBook = nullptr;
    // Cleared so that an older error is not reported as the cause, and read right after the call,
    // before building the message can change it.
    errno = 0;
    const lxw_error error = workbook_close(book);
    const int systemError = errno;
    if (error != LXW_NO_ERROR)
      throw EXlsxError("The workbook cannot be written: " + LxwFileErrorText(error, systemError));
  }

  // Widths estimated for auto-fitted columns, per sheet.
  std::vector<std::map<int, double>> FittedWidths;
  // The rows of each sheet.
  std::vector<TSheetRows> Rows;

private:
  // Gives the library's format for a style, made on first use and then kept under style * 2 +
  // date: style 3 is 6 for plain cells and 7 for dates. Null stands for the default look and is
  // remembered as well.
  lxw_format* Format(int style, bool date) {
    std::uint64_t key = static_cast<std::uint64_t>(style) << 1 | (date ? 1 : 0);
    auto it = FFormats.find(key);
    if (it != FFormats.end()) return it->second;
    const TXlsxStyle& s = FModel.Style(style);
    lxw_format* format = nullptr;
    // The default style needs no format of its own, except for dates, which always need a number
    // format.
    if (!(s == TXlsxStyle()) || date) {
      format = workbook_add_format(FBook);
      if (s.Font.Name != TXlsxFont().Name) format_set_font_name(format, PartText(s.Font.Name).c_str());
      if (s.Font.Size != TXlsxFont().Size) format_set_font_size(format, s.Font.Size);
      if (s.Font.Colour != XlsxNoColour) format_set_font_color(format, LxwColour(s.Font.Colour));
      if (s.Font.Bold) format_set_bold(format);
      if (s.Font.Italic) format_set_italic(format);
      if (s.Font.Underline) format_set_underline(format, LXW_UNDERLINE_SINGLE);
      if (s.Font.StrikeOut) format_set_font_strikeout(format);
      if (s.FillColour != XlsxNoColour) format_set_bg_color(format, LxwColour(s.FillColour));
      if (s.HAlign == TXlsxHAlign::Left)
        format_set_align(format, LXW_ALIGN_LEFT);
      else if (s.HAlign == TXlsxHAlign::Centre)
        format_set_align(format, LXW_ALIGN_CENTER);
      else if (s.HAlign == TXlsxHAlign::Right)
        format_set_align(format, LXW_ALIGN_RIGHT);
      if (s.VAlign == TXlsxVAlign::Centre)
        format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
      else if (s.VAlign == TXlsxVAlign::Top)
        format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
      if (s.WrapText) format_set_text_wrap(format);
      std::string numFormat = s.NumFormat;
      // A date is stored as a number and would show as one without a date format. Only the date
      // variant of the style is changed; other cells of the same style keep their format.
      if (date && !IsDateNumFormat(numFormat)) numFormat = "dd/mm/yyyy";
      if (!numFormat.empty()) format_set_num_format(format, PartText(numFormat).c_str());
      // The casts hand the border values over unchanged, so the model's numbers have to agree with
      // libxlsxwriter's border codes.
      format_set_left(format, static_cast<uint8_t>(s.Left));
      format_set_top(format, static_cast<uint8_t>(s.Top));
      format_set_right(format, static_cast<uint8_t>(s.Right));
      format_set_bottom(format, static_cast<uint8_t>(s.Bottom));
    }
    FFormats.emplace(key, format);
    return format;
  }

  // The index into the styles part of a cell's style; 0 for the default.
  int StyleIndex(int style, bool date) {
    const std::size_t key = static_cast<std::size_t>(style) * 2 + (date ? 1 : 0);
    // -1 marks an entry not looked up yet, because 0 is a real answer: the default style.
    if (key >= FStyleIndex.size()) FStyleIndex.resize(key + 1, -1);
    // The reference stays good through the call to Format, which does not touch this vector.
    int& index = FStyleIndex[key];
    if (index < 0) {
      lxw_format* format = Format(style, date);
      // Asking for the index is what gives the format its place in the styles part. The library
      // never sees the cells, so this has to happen here, before the book is closed.
      index = format ? static_cast<int>(lxw_format_get_xf_index(format)) : 0;
    }
    return index;
  }

  // Works out a column's letters once and keeps them, as every cell of the sheet needs them. The
  // reference holds only until a higher column makes the vector grow, so use it at once.
  const std::string& ColumnRef(int col) {
    if (col >= static_cast<int>(FColumnRefs.size())) FColumnRefs.resize(col + 1);
    std::string& ref = FColumnRefs[col];
    if (ref.empty()) ref = XlsxColumnLetters(col);
    return ref;
  }

  // Appends the cell's element; false when it has none (a blank without a
  // style, a number that is not finite and has no style).
  void AppendCell(std::string& out, int row, const TXlsxCell& cell) {
    const int style = StyleIndex(cell.Style, cell.Type == TXlsxCellType::Date);
    // Starts the cell's element and leaves its tag open, so that the caller can either end it at
    // once or add content. Row index 4 in column C gives the reference C5; style 0 is left out,
    // being the default.
    auto open = [&](const char* type) {
      out += "<c r=\"";
      out += ColumnRef(cell.Col);
      AppendInteger(out, row + 1);
      out += '"';
      if (style != 0) {
        out += " s=\"";
        AppendInteger(out, style);
        out += '"';
      }
      if (type) {
        out += " t=\"";
        out += type;
        out += '"';
      }
    };
    auto blank = [&] {
      if (style == 0) return;
      open(nullptr);
      out += "/>";
    };
    switch (cell.Type) {
    case TXlsxCellType::Blank:
      blank();
      break;
    case TXlsxCellType::Number:
    case TXlsxCellType::Date:
      // A worksheet's number cannot be infinite or NaN; such a cell keeps its style and loses its
      // value.
      if (!std::isfinite(cell.Number)) {
        blank();
        break;
      }
      open(nullptr);
      out += "><v>";
      AppendNumber(out, cell.Number);
      out += "</v></c>";
      break;
    case TXlsxCellType::Boolean:
      open("b");
      out += cell.Number != 0 ? "><v>1</v></c>" : "><v>0</v></c>";
      break;
    case TXlsxCellType::String: {
      if (cell.Text.empty()) {
        blank();
        break;
      }
      std::string_view text = cell.Text;
      // Declared outside the condition because text may point into it until the cell has been
      // written.
      std::string cut;
      if (text.size() > MaxCellText) {
        cut = CutUtf8(cell.Text, MaxCellText);
        text = cut;
      }
      // The text stands in the cell itself rather than in a shared table, so a row can go out at
      // once without the sheet's texts being collected.
      open("inlineStr");
      // Without the preserve mark, readers may drop blanks at either end of the text. front and
      // back need a text that is not empty, which the check above ensures.
      out += IsBlankChar(text.front()) || IsBlankChar(text.back()) ? "><is><t xml:space=\"preserve\">"
                                                                   : "><is><t>";
      AppendCellText(out, text);
      out += "</t></is></c>";
      break;
    }
    case TXlsxCellType::Formula:
      // The zero is a placeholder result, as nothing is calculated here; libxlsxwriter's workbook
      // part asks the spreadsheet to recalculate when it loads the file.
      open(nullptr);
      out += "><f>";
      AppendXMLEscaped(out, cell.Text);
      out += "</f><v>0</v></c>";
      break;
    }
  }

  // Gives the sheet's settings to the library, streams its rows into their own file, and sets the
  // column widths last, because fitted widths depend on the text in the rows. It adds one entry
  // each to FittedWidths and Rows.
  void WriteSheet(TXlsxSheet& sheet, bool active) {
    lxw_worksheet* ws = workbook_add_worksheet(FBook, PartText(sheet.Name()).c_str());
    if (!ws) throw EXlsxError("Worksheet '" + sheet.Name() + "' cannot be added");
    if (active) worksheet_activate(ws);
    std::map<int, double>& fitted = FittedWidths.emplace_back();
    // Auto-fitted columns: the widest text seen, as characters times the
    // font size; the width follows from it once the rows are written.
    std::vector<std::vector<const TXlsxAutoFit*>> fits;
    // Grouped by column so that a cell finds its fits by index. A column may have several, each
    // for its own range of rows.
    for (const TXlsxAutoFit& fit : sheet.AutoFits) {
      if (fit.Col >= static_cast<int>(fits.size())) fits.resize(fit.Col + 1);
      fits[fit.Col].push_back(&fit);
    }
    std::vector<double> widest(fits.size(), 0);
    for (const TXlsxConditionalFormat& cf : sheet.ConditionalFormats)
      WriteConditionalFormat(ws, cf);
    if (sheet.HasAutoFilter)
      Check(worksheet_autofilter(ws, sheet.AutoFilter.FirstRow, sheet.AutoFilter.FirstCol,
                                 sheet.AutoFilter.LastRow, sheet.AutoFilter.LastCol),
            "The auto filter cannot be set");
    if (sheet.FreezeRows > 0 || sheet.FreezeCols > 0)
      worksheet_freeze_panes(ws, sheet.FreezeRows, sheet.FreezeCols);
    if (!sheet.ShowGridLines) worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
    if (!sheet.Header.empty())
      Check(worksheet_set_header(ws, HeaderText(sheet.Header).c_str()), "The header cannot be set");
    if (!sheet.Footer.empty())
      Check(worksheet_set_footer(ws, HeaderText(sheet.Footer).c_str()), "The footer cannot be set");
    for (const TXlsxChart& chart : sheet.Charts)
      WriteChart(ws, chart);

    // The rows: their XML deflated on every core into a temporary file, as
    // they come, in blocks that join into one stream.
    TSheetRows& rows = Rows.emplace_back();
    // The file sits on the heap, so the reference below stays good wherever its entry in Rows is
    // moved.
    rows.File = std::make_unique<TAnonymousFile>(FTmpDir);
    TAnonymousFile& file = *rows.File;
    // The stream is left without its final block, because AddSheetPart still has to append the end
    // of the sheet's part to it.
    TParallelDeflate deflate([&](std::string_view bytes) { file.Write(bytes); }, RowsDeflateLevel, 0, false);
    // Row text is appended straight to the compressor's own buffer, and Flow is called after each
    // row to let it take what has gathered.
    std::string& out = deflate.Pending();
    sheet.ForEachRow([&](const TXlsxRowData& row) {
      // Rows count from 0, so an index equal to the limit is already one row too many.
      if (row.Row >= XlsxMaxRows)
        throw EXlsxError("Worksheet '" + sheet.Name() + "' would need more than " +
                         std::to_string(XlsxMaxRows) + " rows, the most a worksheet can hold");
      out += "<row r=\"";
      AppendInteger(out, row.Row + 1);
      out += '"';
      // A row of no height is a hidden row of the default height.
      const bool sized = row.Height > 0;
      // A negative height counts as not given: neither height attribute is written and the row
      // keeps the sheet's default.
      if (sized) {
        out += " ht=\"";
        AppendNumber(out, row.Height);
        out += '"';
      }
      if (row.Hidden || row.Height == 0) out += " hidden=\"1\"";
      if (sized) out += " customHeight=\"1\"";
      out += '>';
      const std::size_t rowStart = out.size();
      for (const TXlsxCell& cell : row.Cells) {
        AppendCell(out, row.Row, cell);
        // The first cell sets all four bounds, since the zeros they start with would otherwise
        // pull the range to A1.
        if (!rows.HasCells) {
          rows.HasCells = true;
          rows.FirstRow = rows.LastRow = row.Row;
          rows.FirstCol = rows.LastCol = cell.Col;
        }
        // Simply overwritten, which relies on the rows arriving in rising order; columns are
        // compared and may come in any order.
        rows.LastRow = row.Row;
        rows.FirstCol = std::min(rows.FirstCol, cell.Col);
        rows.LastCol = std::max(rows.LastCol, cell.Col);
        if (cell.Col >= static_cast<int>(fits.size())) continue;
        for (const TXlsxAutoFit* f : fits[cell.Col])
          if (row.Row >= f->FirstRow && row.Row <= f->LastRow) {
            double size = cell.Style == 0 ? TXlsxFont().Size : FModel.Style(cell.Style).Font.Size;
            // Font size is part of the measure, so a short text in large type can win: 6
            // characters at 20 give 120, more than 10 characters at 11 with 110.
            widest[cell.Col] = std::max(widest[cell.Col], static_cast<double>(ShownLength(cell)) * size);
            // One match is enough, as every further fit of the column would add the same measure.
            break;
          }
      }
      if (out.size() == rowStart) {
        // No cell wrote anything, so the last character is still the one that closed the row's
        // start tag. It becomes a slash and a new bracket follows, making an empty element. This
        // works because the buffer is not handed on before the row is complete.
        out.back() = '/';
        out += '>';
      } else
        out += "</row>";
      deflate.Flow();
    });
    // The checksum and the sizes are read only after Finish, when the whole of the rows has gone
    // through.
    deflate.Finish();
    rows.Crc = deflate.Crc();
    rows.Size = deflate.InSize();
    rows.CompressedSize = deflate.OutSize();

    // A fitted column in which no text was seen gets the least width, 2. Fits that share a column
    // give the same value.
    for (const TXlsxAutoFit& fit : sheet.AutoFits)
      fitted[fit.Col] = WidthFor(widest[fit.Col]);
    // A copy, so that a save that fails later leaves the model's columns as they were.
    std::map<int, TXlsxColumn> columns = sheet.Columns;
    // Looking up a column that has no entry adds one, so a fitted column is sized below even if
    // the model did not list it. Hidden columns keep their own width.
    for (const auto& [col, width] : fitted)
      if (!columns[col].Hidden) columns[col].Width = width;
    for (const auto& [col, column] : columns) {
      lxw_row_col_options options{};
      options.hidden = column.Hidden;
      // A negative width means none was given and falls back to the library's default; the column
      // is still set, as it may be hidden.
      Check(worksheet_set_column_opt(ws, col, col, column.Width >= 0 ? column.Width : LXW_DEF_COL_WIDTH,
                                     nullptr, &options),
            "Column " + XlsxColumnLetters(col) + " cannot be sized");
    }
  }

  void WriteConditionalFormat(lxw_worksheet* ws, const TXlsxConditionalFormat& cf) {
    // A rule without its formula, or a between rule on cell values without its second one, is left
    // out and the save goes on.
    if (cf.Formula1.empty()) return;
    bool between = cf.Operator == TXlsxCFOperator::Between || cf.Operator == TXlsxCFOperator::NotBetween;
    if (cf.Type == TXlsxCFType::CellValue && between && cf.Formula2.empty()) return;
    lxw_format* format = workbook_add_format(FBook);
    const TXlsxDiffFormat& f = cf.Format;
    if (f.FontColour != XlsxNoColour) format_set_font_color(format, LxwColour(f.FontColour));
    if (f.FillColour != XlsxNoColour) format_set_bg_color(format, LxwColour(f.FillColour));
    if (f.Bold) format_set_bold(format);
    if (f.Italic) format_set_italic(format);
    if (f.Underline) format_set_underline(format, LXW_UNDERLINE_SINGLE);
    if (f.StrikeOut) format_set_font_strikeout(format);
    lxw_conditional_format options{};
    options.format = format;
    // The options hold only raw pointers into these strings, so both have to live until the call
    // at the end that reads them.
    std::string value = cf.Formula1, second = cf.Formula2;
    // An expression decides by itself when it applies, so the operator is not used for it.
    if (cf.Type == TXlsxCFType::Expression) {
      options.type = LXW_CONDITIONAL_TYPE_FORMULA;
      options.value_string = value.data();
    } else {
      options.type = LXW_CONDITIONAL_TYPE_CELL;
      options.criteria = LxwCriteria(cf.Operator);
      if (between) {
        options.min_value_string = value.data();
        options.max_value_string = second.data();
      } else
        options.value_string = value.data();
    }
    Check(worksheet_conditional_format_range(ws, cf.Range.FirstRow, cf.Range.FirstCol, cf.Range.LastRow,
                                             cf.Range.LastCol, &options),
          "A conditional format cannot be set");
  }

  // A chart without series is skipped before anything is added to the book.
  void WriteChart(lxw_worksheet* ws, const TXlsxChart& model) {
    if (model.Series.empty()) return;
    lxw_chart* chart = workbook_add_chart(FBook, LxwChartType(model.Type));
    if (!chart) throw EXlsxError("A chart cannot be added");
    for (const TXlsxChartSeries& s : model.Series) {
      std::string values = "=" + s.ValuesRef;
      // Without categories the library gets a null pointer, and the chart numbers its points from
      // 1.
      std::string categories = s.CategoriesRef.empty() ? std::string() : "=" + s.CategoriesRef;
      lxw_chart_series* series =
          chart_add_series(chart, categories.empty() ? nullptr : categories.c_str(), values.c_str());
      if (!series) continue;
      bool line = model.Type == TXlsxChartType::Line || model.Type == TXlsxChartType::LineStacked ||
                  model.Type == TXlsxChartType::LineStacked100;
      if (line && !model.Markers) chart_series_set_marker_type(series, LXW_CHART_MARKER_NONE);
      // A cell reference is preferred to a fixed name. The leading equals sign is how the library
      // tells a reference from plain text.
      if (!s.NameRef.empty())
        chart_series_set_name(series, PartText("=" + s.NameRef).c_str());
      else if (!s.Name.empty())
        chart_series_set_name(series, PartText(s.Name).c_str());
      if (model.LabelValue || model.LabelCategory || model.LabelSeriesName || model.LabelPercentage) {
        // Sets three of the labels in one call; the percentage has a call of its own and is added
        // to them.
        chart_series_set_labels_options(series, model.LabelSeriesName, model.LabelCategory, model.LabelValue);
        if (model.LabelPercentage) chart_series_set_labels_percentage(series);
      }
    }
    if (!model.Title.empty()) chart_title_set_name(chart, PartText(model.Title).c_str());
    // Bar charts lie on their side: their x axis is the value axis.
    bool bar = model.Type == TXlsxChartType::Bar || model.Type == TXlsxChartType::BarStacked ||
               model.Type == TXlsxChartType::BarStacked100;
    lxw_chart_axis* categoryAxis = bar ? chart->y_axis : chart->x_axis;
    lxw_chart_axis* valueAxis = bar ? chart->x_axis : chart->y_axis;
    if (!model.CategoryAxisTitle.empty())
      chart_axis_set_name(categoryAxis, PartText(model.CategoryAxisTitle).c_str());
    if (!model.ValueAxisTitle.empty()) chart_axis_set_name(valueAxis, PartText(model.ValueAxisTitle).c_str());
    chart_legend_set_position(chart, model.HasLegend ? LxwLegend(model.LegendPosition)
                                                     : static_cast<uint8_t>(LXW_CHART_LEGEND_NONE));
    if (model.ChartAreaColour != XlsxNoColour) {
      lxw_chart_fill fill{};
      fill.color = LxwColour(model.ChartAreaColour);
      chart_chartarea_set_fill(chart, &fill);
    }
    // The library draws a border around the chart by default, so it is an absent border that has
    // to be stated here; for the plot area below it is a present one.
    if (!model.ChartAreaBorder) {
      lxw_chart_line line{};
      line.none = LXW_TRUE;
      chart_chartarea_set_line(chart, &line);
    }
    if (model.PlotAreaColour != XlsxNoColour) {
      lxw_chart_fill fill{};
      fill.color = LxwColour(model.PlotAreaColour);
      chart_plotarea_set_fill(chart, &fill);
    }
    if (model.PlotAreaBorder) {
      lxw_chart_line line{};
      line.color = static_cast<lxw_color_t>(LXW_COLOR_BLACK);
      chart_plotarea_set_line(chart, &line);
    }
    lxw_chart_options options{};
    // The chart is anchored at cell A1, so Left and Top are distances from the sheet's corner;
    // negative ones are moved to its edge.
    options.x_offset = std::max(0, model.Left);
    options.y_offset = std::max(0, model.Top);
    // The library sizes charts by a scale of its default 480 by 288 pixels: a width of 960 gives
    // 2.0 and a height of 144 gives 0.5. The minimum of 1 keeps the scale above zero.
    options.x_scale = std::max(1, model.Width) / 480.0;
    options.y_scale = std::max(1, model.Height) / 288.0;
    Check(worksheet_insert_chart_opt(ws, 0, 0, chart, &options), "A chart cannot be placed");
  }

  TXlsxWorkbook& FModel;
  // Owned until Write hands it to workbook_close; null from then on.
  lxw_workbook* FBook = nullptr;
  std::string FTmpDir;
  // The formats belong to the book and are freed with it, so none of these pointers may be used
  // once the book is closed.
  std::unordered_map<std::uint64_t, lxw_format*> FFormats;
  std::vector<int> FStyleIndex;
  std::vector<std::string> FColumnRefs;
};

// ---------------------------------------------------------------------------
// The file: every part of the parts file, the sheets' parts with their rows
// put in, written front to back into the target.

std::string ReadPart(zip_t* parts, zip_uint64_t index) {
  zip_file_t* file = zip_fopen_index(parts, index, 0);
  if (!file) throw EXlsxError("The workbook cannot be finished: a part cannot be read");
  std::string text;
  char buffer[65536];
  zip_int64_t n;
  while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  // Closed before n is looked at, so the failure path does not leak it. The loop ends on 0 at the
  // end of the part and on a negative value when reading failed.
  zip_fclose(file);
  if (n < 0) throw EXlsxError("The workbook cannot be finished: a part cannot be read");
  return text;
}

std::uint32_t Crc32(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The sheet's part with its rows: the head and the tail of the part deflated
// here around the rows as they were deflated, joined into one stream.
void AddSheetPart(TZipWriter& zip, const std::string& name, const std::string& part, const TSheetRows& rows) {
  // The library was given no rows, so its part holds an empty row element, written either as a
  // pair of tags or as a single one. Both forms are accepted, and the part is split there.
  std::size_t at = part.find("<sheetData></sheetData>");
  std::size_t length = std::strlen("<sheetData></sheetData>");
  if (at == std::string::npos) {
    at = part.find("<sheetData/>");
    length = std::strlen("<sheetData/>");
  }
  if (at == std::string::npos) throw EXlsxError("The workbook cannot be finished: " + name + " has no rows");
  std::string head = part.substr(0, at) + "<sheetData>";
  const std::string tail = "</sheetData>" + part.substr(at + length);
  // The library saw no cells and cannot know the range, so its text is replaced: rows 0 to 9 and
  // columns 0 to 2 stand for A1:C10.
  if (rows.HasCells) {
    const std::size_t dimension = head.find("<dimension ref=\"");
    const std::size_t end = dimension == std::string::npos ? dimension : head.find("\"/>", dimension);
    if (end != std::string::npos) {
      const std::size_t start = dimension + std::strlen("<dimension ref=\"");
      head.replace(start, end - start,
                   XlsxRangeText({rows.FirstRow, rows.FirstCol, rows.LastRow, rows.LastCol}));
    }
  }
  if (rows.HideHeadings) {
    const std::size_t view = head.find("<sheetView ");
    if (view != std::string::npos) head.insert(view + std::strlen("<sheetView "), "showRowColHeaders=\"0\" ");
  }
  // Pieces of a deflate stream can be joined byte by byte only if the last alone is marked final;
  // a reader would stop at an earlier final block and miss the rows.
  const std::string packedHead = RawDeflate(head, 6, false);
  const std::string packedTail = RawDeflate(tail, 6, true);
  // The checksum covers the uncompressed text of the whole part. Combining needs the checksum and
  // length of each following piece, in file order, so the rows need not be inflated.
  auto crc = static_cast<uLong>(Crc32(head));
  crc = crc32_combine(crc, rows.Crc, static_cast<z_off_t>(rows.Size));
  crc = crc32_combine(crc, Crc32(tail), static_cast<z_off_t>(tail.size()));
  // Both sizes are given before any data is written, so they have to match what the sink receives:
  // pieces of 300, 50000 and 200 bytes make 50500.
  zip.AddEntry(name, static_cast<std::uint32_t>(crc),
               packedHead.size() + rows.CompressedSize + packedTail.size(),
               head.size() + rows.Size + tail.size(), true, [&](const TZipWriter::TSink& sink) {
                 sink(packedHead);
                 rows.File->ReadAll(sink);
                 sink(packedTail);
               });
}

void AssembleWorkbook(const std::string& partsPath, const std::vector<TSheetRows>& rows, TSafeFile& target) {
  int error = 0;
  // Only read from, so the archive is discarded rather than closed, on every way out of the
  // function.
  std::unique_ptr<zip_t, void (*)(zip_t*)> parts(zip_open(partsPath.c_str(), ZIP_RDONLY, &error),
                                                 zip_discard);
  if (!parts) throw EXlsxError("The workbook cannot be finished: its parts cannot be read");
  TZipWriter zip([&](std::string_view bytes) { target.Write(bytes); });
  const zip_int64_t count = zip_get_num_entries(parts.get(), 0);
  const std::string sheetPrefix = "xl/worksheets/sheet";
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* entryName = zip_get_name(parts.get(), index, 0);
    if (!entryName) throw EXlsxError("The workbook cannot be finished: a part has no name");
    const std::string name = entryName;
    const std::string part = ReadPart(parts.get(), index);
    // Stays 0 for a part that is not a worksheet, and also when the name has no number, as
    // from_chars then leaves it unchanged.
    std::size_t sheet = 0;
    if (name.starts_with(sheetPrefix) && name.ends_with(".xml")) {
      // The 4 is the length of ".xml": xl/worksheets/sheet12.xml gives 12, which takes rows[11].
      const std::string number = name.substr(sheetPrefix.size(), name.size() - sheetPrefix.size() - 4);
      std::from_chars(number.data(), number.data() + number.size(), sheet);
    }
    if (sheet >= 1 && sheet <= rows.size())
      AddSheetPart(zip, name, part, rows[sheet - 1]);
    else
      zip.AddSmallEntry(name, part);
  }
  zip.Finish();
}

} // namespace

std::string XlsxWriterVersion() {
  return std::string("libxlsxwriter ") + lxw_version();
}

// Uses the same formula as auto-fitted columns, with a font size of 0 or less taken as 11. "Total"
// at size 11 gives (60.5 + 16.5) / 11 = 7.
double EstimateColumnWidth(const std::string& text, double fontSize) {
  return WidthFor(static_cast<double>(Utf8Length(text)) * (fontSize > 0 ? fontSize : 11));
}

// The new content is staged and replaces the target only at the commit. An exception before that
// leaves the model's widths and its auto-fit requests as they were.
void SaveXlsxWorkbook(TXlsxWorkbook& workbook, const std::string& fileName) {
  if (workbook.SheetCount() == 0) throw EXlsxError("A workbook needs at least one worksheet");
  std::vector<std::map<int, double>> fitted;
  try {
    TSafeFile stage(fileName);
    {
      // The small parts' file is a temporary file of the folder too, never
      // committed: it goes when the save is done.
      TSafeFile parts(fileName);
      // The writer stays in scope during the assembly because its Rows own the temporary files.
      // Write has to come first, as it completes the package that AssembleWorkbook opens.
      TWorkbookWriter writer(workbook, parts.TempPath());
      writer.Write();
      // Moved out because the writer ends with this block, while the widths are applied only after
      // the commit.
      fitted = std::move(writer.FittedWidths);
      AssembleWorkbook(parts.TempPath(), writer.Rows, stage);
    }
    stage.Commit();
  } catch (const ESafeSaveError& e) {
    // Callers get the one exception type of this module; an EXlsxError thrown inside passes
    // through unchanged.
    throw EXlsxError(e.Message());
  }
  for (int i = 0; i < workbook.SheetCount() && i < static_cast<int>(fitted.size()); ++i) {
    TXlsxSheet& sheet = workbook.Sheet(i);
    for (const auto& [col, width] : fitted[i])
      if (!sheet.Columns[col].Hidden) sheet.Columns[col].Width = width;
    // The fitted widths are now ordinary column widths, so the next save uses them instead of
    // measuring the text again.
    sheet.AutoFits.clear();
  }
  AttachStoredCells(workbook, fileName);
}
