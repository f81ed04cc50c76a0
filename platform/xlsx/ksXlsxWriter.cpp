#include "platform/xlsx/ksXlsxWriter.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "foundation/KsXMLUtilities.h"
#include "foundation/ksSafeSave.h"
#include "platform/xlsx/ksXlsxReader.h"

namespace {

constexpr double MaxColumnWidth = 255;
constexpr std::size_t MaxCellText = 32767;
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
    if (systemError != 0) return std::string(std::strerror(systemError)) + " (" + LxwErrorText(error) + ")";
    break;
  default:
    break;
  }
  return LxwErrorText(error);
}

void Check(lxw_error error, const std::string& what) {
  if (error != LXW_NO_ERROR) throw EXlsxError(what + ": " + LxwErrorText(error));
}

lxw_color_t LxwColour(std::uint32_t rgb) {
  return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
}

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
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

// Characters a cell shows in the General format (numbers at most 11).
std::size_t ShownLength(const TXlsxCell& cell) {
  switch (cell.Type) {
  case TXlsxCellType::String:
  case TXlsxCellType::Formula:
    return Utf8Length(cell.Text);
  case TXlsxCellType::Date:
    return 10;
  case TXlsxCellType::Boolean:
    return 5;
  case TXlsxCellType::Number: {
    double value = std::fabs(cell.Number);
    if (value != std::floor(value) || value >= 1e11) return 11;
    std::size_t digits = 1;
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

// A cell's text: libxlsxwriter writes control characters in its own
// _xHHHH_ form, and anything else XML could not hold is replaced.
std::string CellText(const std::string& text) {
  bool ascii = true;
  for (const char c : text)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20) continue;
    out += XMLCharsOnly(std::string_view(text).substr(start, i - start));
    if (i < text.size()) out += text[i];
    start = i + 1;
  }
  return out;
}

std::string HeaderText(const std::string& text) {
  std::string escaped = "&C";
  for (char c : PartText(text)) {
    escaped += c;
    if (c == '&') escaped += '&';
  }
  return CutUtf8(escaped, MaxHeaderText);
}

class TWorkbookWriter {
public:
  TWorkbookWriter(TXlsxWorkbook& workbook, const std::string& path) : FModel(workbook) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    FTmpDir = folder.empty() ? std::filesystem::current_path().string() : folder.string();
    options.tmpdir = FTmpDir.data();
    options.use_zip64 = LXW_TRUE;
    FBook = workbook_new_opt(path.c_str(), &options);
    if (!FBook) throw EXlsxError("The workbook cannot be created");
  }

  ~TWorkbookWriter() {
    if (FBook) lxw_workbook_free(FBook);
  }

  // Writes everything and closes the file; returns the sheets whose headings
  // are hidden (by part name).
  std::vector<std::string> Write() {
    std::vector<std::string> hiddenHeadings;
    for (int i = 0; i < FModel.SheetCount(); ++i) {
      TXlsxSheet& sheet = FModel.Sheet(i);
      WriteSheet(sheet, i == FModel.ActiveSheet);
      if (!sheet.ShowHeadings)
        hiddenHeadings.push_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
    }
    lxw_workbook* book = FBook;
    FBook = nullptr;
    errno = 0;
    const lxw_error error = workbook_close(book);
    const int systemError = errno;
    if (error != LXW_NO_ERROR)
      throw EXlsxError("The workbook cannot be written: " + LxwFileErrorText(error, systemError));
    return hiddenHeadings;
  }

  // Widths estimated for auto-fitted columns, per sheet.
  std::vector<std::map<int, double>> FittedWidths;

private:
  lxw_format* Format(int style, bool date) {
    std::uint64_t key = static_cast<std::uint64_t>(style) << 1 | (date ? 1 : 0);
    auto it = FFormats.find(key);
    if (it != FFormats.end()) return it->second;
    const TXlsxStyle& s = FModel.Style(style);
    lxw_format* format = nullptr;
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
      if (date && !IsDateNumFormat(numFormat)) numFormat = "dd/mm/yyyy";
      if (!numFormat.empty()) format_set_num_format(format, PartText(numFormat).c_str());
      format_set_left(format, static_cast<uint8_t>(s.Left));
      format_set_top(format, static_cast<uint8_t>(s.Top));
      format_set_right(format, static_cast<uint8_t>(s.Right));
      format_set_bottom(format, static_cast<uint8_t>(s.Bottom));
    }
    FFormats.emplace(key, format);
    return format;
  }

  void WriteCell(lxw_worksheet* ws, int row, const TXlsxCell& cell) {
    lxw_format* format = Format(cell.Style, cell.Type == TXlsxCellType::Date);
    lxw_error error = LXW_NO_ERROR;
    switch (cell.Type) {
    case TXlsxCellType::Blank:
      error = worksheet_write_blank(ws, row, cell.Col, format);
      break;
    case TXlsxCellType::Number:
    case TXlsxCellType::Date:
      error = std::isfinite(cell.Number) ? worksheet_write_number(ws, row, cell.Col, cell.Number, format)
                                         : worksheet_write_blank(ws, row, cell.Col, format);
      break;
    case TXlsxCellType::Boolean:
      error = worksheet_write_boolean(ws, row, cell.Col, cell.Number != 0, format);
      break;
    case TXlsxCellType::String:
      if (cell.Text.empty())
        error = worksheet_write_blank(ws, row, cell.Col, format);
      else if (cell.Text.size() <= MaxCellText)
        error = worksheet_write_string(ws, row, cell.Col, CellText(cell.Text).c_str(), format);
      else
        error = worksheet_write_string(ws, row, cell.Col, CellText(CutUtf8(cell.Text, MaxCellText)).c_str(),
                                       format);
      break;
    case TXlsxCellType::Formula:
      error = worksheet_write_formula(ws, row, cell.Col, PartText("=" + cell.Text).c_str(), format);
      break;
    }
    if (error != LXW_NO_ERROR)
      Check(error, "Cell " + XlsxColumnLetters(cell.Col) + std::to_string(row + 1) + " cannot be written");
  }

  void WriteSheet(TXlsxSheet& sheet, bool active) {
    lxw_worksheet* ws = workbook_add_worksheet(FBook, PartText(sheet.Name()).c_str());
    if (!ws) throw EXlsxError("Worksheet '" + sheet.Name() + "' cannot be added");
    if (active) worksheet_activate(ws);
    std::map<int, double>& fitted = FittedWidths.emplace_back();
    // Auto-fitted columns: the widest text seen, as characters times the
    // font size; the width follows from it once the rows are written.
    std::vector<std::vector<const TXlsxAutoFit*>> fits;
    for (const TXlsxAutoFit& fit : sheet.AutoFits) {
      if (fit.Col >= static_cast<int>(fits.size())) fits.resize(fit.Col + 1);
      fits[fit.Col].push_back(&fit);
    }
    std::vector<double> widest(fits.size(), 0);
    // In constant-memory mode everything that names rows goes in before the
    // rows are written.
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
    sheet.ForEachRow([&](const TXlsxRowData& row) {
      if (row.Row >= XlsxMaxRows)
        throw EXlsxError("Worksheet '" + sheet.Name() + "' would need more than " +
                         std::to_string(XlsxMaxRows) + " rows, the most a worksheet can hold");
      if (row.Height >= 0 || row.Hidden) {
        lxw_row_col_options options{};
        options.hidden = row.Hidden;
        lxw_error error = worksheet_set_row_opt(
            ws, row.Row, row.Height >= 0 ? row.Height : LXW_DEF_ROW_HEIGHT, nullptr, &options);
        if (error != LXW_NO_ERROR) Check(error, "Row " + std::to_string(row.Row + 1) + " cannot be sized");
      }
      for (const TXlsxCell& cell : row.Cells) {
        WriteCell(ws, row.Row, cell);
        if (cell.Col >= static_cast<int>(fits.size())) continue;
        for (const TXlsxAutoFit* f : fits[cell.Col])
          if (row.Row >= f->FirstRow && row.Row <= f->LastRow) {
            double size = cell.Style == 0 ? TXlsxFont().Size : FModel.Style(cell.Style).Font.Size;
            widest[cell.Col] = std::max(widest[cell.Col], static_cast<double>(ShownLength(cell)) * size);
            break;
          }
      }
    });
    for (const TXlsxAutoFit& fit : sheet.AutoFits)
      fitted[fit.Col] = WidthFor(widest[fit.Col]);
    std::map<int, TXlsxColumn> columns = sheet.Columns;
    for (const auto& [col, width] : fitted)
      if (!columns[col].Hidden) columns[col].Width = width;
    for (const auto& [col, column] : columns) {
      lxw_row_col_options options{};
      options.hidden = column.Hidden;
      Check(worksheet_set_column_opt(ws, col, col, column.Width >= 0 ? column.Width : LXW_DEF_COL_WIDTH,
                                     nullptr, &options),
            "Column " + XlsxColumnLetters(col) + " cannot be sized");
    }
  }

  void WriteConditionalFormat(lxw_worksheet* ws, const TXlsxConditionalFormat& cf) {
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
    std::string value = cf.Formula1, second = cf.Formula2;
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

  void WriteChart(lxw_worksheet* ws, const TXlsxChart& model) {
    if (model.Series.empty()) return;
    lxw_chart* chart = workbook_add_chart(FBook, LxwChartType(model.Type));
    if (!chart) throw EXlsxError("A chart cannot be added");
    for (const TXlsxChartSeries& s : model.Series) {
      std::string values = "=" + s.ValuesRef;
      std::string categories = s.CategoriesRef.empty() ? std::string() : "=" + s.CategoriesRef;
      lxw_chart_series* series =
          chart_add_series(chart, categories.empty() ? nullptr : categories.c_str(), values.c_str());
      if (!series) continue;
      bool line = model.Type == TXlsxChartType::Line || model.Type == TXlsxChartType::LineStacked ||
                  model.Type == TXlsxChartType::LineStacked100;
      if (line && !model.Markers) chart_series_set_marker_type(series, LXW_CHART_MARKER_NONE);
      if (!s.NameRef.empty())
        chart_series_set_name(series, PartText("=" + s.NameRef).c_str());
      else if (!s.Name.empty())
        chart_series_set_name(series, PartText(s.Name).c_str());
      if (model.LabelValue || model.LabelCategory || model.LabelSeriesName || model.LabelPercentage) {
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
    options.x_offset = std::max(0, model.Left);
    options.y_offset = std::max(0, model.Top);
    options.x_scale = std::max(1, model.Width) / 480.0;
    options.y_scale = std::max(1, model.Height) / 288.0;
    Check(worksheet_insert_chart_opt(ws, 0, 0, chart, &options), "A chart cannot be placed");
  }

  TXlsxWorkbook& FModel;
  lxw_workbook* FBook = nullptr;
  std::string FTmpDir;
  std::unordered_map<std::uint64_t, lxw_format*> FFormats;
};

// ---------------------------------------------------------------------------
// Hidden row and column headings: the sheet view of each such sheet gets its
// flag in a second pass that streams the part through, other parts are
// copied as they are.

struct TPatchSource {
  zip_t* Source = nullptr;
  std::string PartName;
  zip_file_t* File = nullptr;
  std::string Pending;
  bool Patched = false;
  bool Ended = false;
  zip_error_t Error{};
};

zip_int64_t PatchCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* patch = static_cast<TPatchSource*>(state);
  switch (command) {
  case ZIP_SOURCE_OPEN:
    patch->File = zip_fopen(patch->Source, patch->PartName.c_str(), 0);
    if (!patch->File) {
      zip_error_set(&patch->Error, ZIP_ER_READ, 0);
      return -1;
    }
    patch->Pending.clear();
    patch->Patched = patch->Ended = false;
    return 0;
  case ZIP_SOURCE_READ: {
    while (patch->Pending.size() < length && !patch->Ended) {
      char buffer[65536];
      zip_int64_t n = zip_fread(patch->File, buffer, sizeof buffer);
      if (n < 0) {
        zip_error_set(&patch->Error, ZIP_ER_READ, 0);
        return -1;
      }
      if (n == 0) patch->Ended = true;
      patch->Pending.append(buffer, static_cast<std::size_t>(n));
      if (!patch->Patched) {
        std::size_t at = patch->Pending.find("<sheetView ");
        if (at != std::string::npos) {
          patch->Pending.insert(at + std::strlen("<sheetView "), "showRowColHeaders=\"0\" ");
          patch->Patched = true;
        } else if (!patch->Ended)
          continue;
      }
    }
    std::size_t n = std::min<std::size_t>(length, patch->Pending.size());
    std::memcpy(data, patch->Pending.data(), n);
    patch->Pending.erase(0, n);
    return static_cast<zip_int64_t>(n);
  }
  case ZIP_SOURCE_CLOSE:
    if (patch->File) zip_fclose(patch->File);
    patch->File = nullptr;
    return 0;
  case ZIP_SOURCE_STAT: {
    auto* st = static_cast<zip_stat_t*>(data);
    zip_stat_init(st);
    return sizeof(zip_stat_t);
  }
  case ZIP_SOURCE_ERROR:
    return zip_error_to_data(&patch->Error, data, length);
  case ZIP_SOURCE_FREE:
    return 0;
  case ZIP_SOURCE_SUPPORTS:
    return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                          ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
  default:
    zip_error_set(&patch->Error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
  }
}

void HideHeadings(const std::string& path, const std::vector<std::string>& parts) {
  int error = 0;
  zip_t* source = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!source) throw EXlsxError("The workbook cannot be reopened");
  zip_t* target = zip_open(path.c_str(), 0, &error);
  if (!target) {
    zip_discard(source);
    throw EXlsxError("The workbook cannot be reopened");
  }
  std::vector<std::unique_ptr<TPatchSource>> patches;
  bool ok = true;
  for (const std::string& part : parts) {
    zip_int64_t index = zip_name_locate(target, part.c_str(), 0);
    auto patch = std::make_unique<TPatchSource>();
    patch->Source = source;
    patch->PartName = part;
    zip_error_init(&patch->Error);
    zip_source_t* src = index < 0 ? nullptr : zip_source_function(target, PatchCallback, patch.get());
    if (!src || zip_file_replace(target, static_cast<zip_uint64_t>(index), src, 0) < 0) {
      if (src) zip_source_free(src);
      ok = false;
      break;
    }
    patches.push_back(std::move(patch));
  }
  if (!ok || zip_close(target) < 0) {
    std::string reason = zip_strerror(target);
    zip_discard(target);
    zip_discard(source);
    throw EXlsxError("The workbook cannot be finished: " + reason);
  }
  zip_discard(source);
}

} // namespace

std::string XlsxWriterVersion() {
  return std::string("libxlsxwriter ") + lxw_version();
}

double EstimateColumnWidth(const std::string& text, double fontSize) {
  return WidthFor(static_cast<double>(Utf8Length(text)) * (fontSize > 0 ? fontSize : 11));
}

void SaveXlsxWorkbook(TXlsxWorkbook& workbook, const std::string& fileName) {
  if (workbook.SheetCount() == 0) throw EXlsxError("A workbook needs at least one worksheet");
  std::vector<std::map<int, double>> fitted;
  try {
    TSafeFile stage(fileName);
    std::vector<std::string> hidden;
    {
      TWorkbookWriter writer(workbook, stage.TempPath());
      hidden = writer.Write();
      fitted = std::move(writer.FittedWidths);
    }
    if (hidden.empty()) {
      stage.Commit();
    } else {
      HideHeadings(stage.TempPath(), hidden);
      // The second pass replaced the staged file; its bytes go out through a
      // fresh safe save.
      TSafeFile final(fileName);
      std::ifstream in(stage.TempPath(), std::ios::binary);
      std::vector<char> buffer(1 << 20);
      while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
          final.Write(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
      }
      if (in.bad()) throw EXlsxError("The workbook cannot be finished");
      final.Commit();
    }
  } catch (const ESafeSaveError& e) {
    throw EXlsxError(e.Message());
  }
  for (int i = 0; i < workbook.SheetCount() && i < static_cast<int>(fitted.size()); ++i) {
    TXlsxSheet& sheet = workbook.Sheet(i);
    for (const auto& [col, width] : fitted[i])
      if (!sheet.Columns[col].Hidden) sheet.Columns[col].Width = width;
    sheet.AutoFits.clear();
  }
  AttachStoredCells(workbook, fileName);
}
