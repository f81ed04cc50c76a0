// The designer's side of chart definitions: plotting a source range into
// series, taking the settings of the chart as the designer drew it, and
// linking series to the data sets whose cells they use.

#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uSSChart.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"

namespace {

// Column 2 and row 3 give "$B$3".
std::string AbsoluteCell(int col, int row) {
  return "$" + ColumnToLetters(col, false) + "$" + IntToStr(row);
}

// The sheet reference is used exactly as passed, so the caller supplies any quotes. With
// "'Output'" and 2, 3, 2, 9 the result is "'Output'!$B$3:$B$9"; when both corners are the same
// cell the colon part is left out.
std::string AbsoluteRange(const std::string& sheetRef, int left, int top, int right, int bottom) {
  std::string text = sheetRef + "!" + AbsoluteCell(left, top);
  if (left != right || top != bottom) text += ":" + AbsoluteCell(right, bottom);
  return text;
}

bool IsNumberText(const std::string& text) {
  double value = 0;
  return ParseCellNumber(text, value);
}

} // namespace

bool ParseChartRange(const std::string& ref, int& left, int& top, int& right, int& bottom) {
  std::string rest = ref;
  // The last "!" is the separator, because a quoted sheet name may hold one too: "'A!B'!C3" leaves
  // "C3".
  const std::size_t bang = rest.rfind('!');
  if (bang != std::string::npos) rest.erase(0, bang + 1);
  rest = Trim(rest);
  bool colAbsolute = false, rowAbsolute = false;
  // ParseCellRef takes the cell it reads off the front of rest, so what remains tells whether a
  // second corner follows.
  if (!ParseCellRef(rest, left, top, colAbsolute, rowAbsolute, false)) return false;
  right = left;
  bottom = top;
  if (!rest.empty()) {
    if (rest[0] != ':') return false;
    rest.erase(0, 1);
    // The second corner has to use up the text, so trailing characters after it fail the whole
    // reference. The output arguments may already be changed when false is returned.
    if (!ParseCellRef(rest, right, bottom, colAbsolute, rowAbsolute, false) || !rest.empty()) return false;
  }
  if (left < 1 || top < 1 || right < 1 || bottom < 1) return false;
  // Corners may come in either order: "C9:B2" gives left 2, top 2, right 3, bottom 9.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  return true;
}

// Compares normalised text, so an object matches only when its RangeText equals the whole range;
// an overlap or a part of it does not link.
void TksSSChartSeries::LinkOutputObjects(const TOutputObjectList& objects) {
  ValueObjectId = 0;
  NameObjectId = 0;
  CatNamesObjectId = 0;
  const std::string values = NormaliseCellRange(ValueRange);
  const std::string name = NormaliseCellRange(NameRange);
  const std::string categories = NormaliseCellRange(CategoryLabelsRange);
  for (const TOutputObject& object : objects) {
    if (object.DataType != odtDataSet) continue;
    const std::string range = object.RangeText();
    // The three tests are independent, so one object can feed several links. An empty range is
    // skipped so that it cannot match an object whose range text is empty.
    if (!values.empty() && range == values) ValueObjectId = object.GetObjectId();
    if (!name.empty() && range == name) NameObjectId = object.GetObjectId();
    if (!categories.empty() && range == categories) CatNamesObjectId = object.GetObjectId();
  }
}

void TksSSChartSeriesList::LinkOutputObjects(const TOutputObjectList& objects) {
  for (TksSSChartSeries& series : FItems)
    series.LinkOutputObjects(objects);
}

void TksSSChartSeriesList::AssignFromExcel(const TksSSChartSeriesList& drawn) {
  // Clear would empty the source as well if both were the same list.
  if (this == &drawn) return;
  Clear();
  int index = 0;
  for (const TksSSChartSeries& source : drawn) {
    TksSSChartSeries& series = Add();
    series.SeriesName = source.SeriesName;
    // Numbered afresh from 1 without gaps, whatever the source holds, because LoadFromXML looks
    // for each Index from 1 to Count.
    series.Index = ++index;
    series.CategoryLabelsRange = source.CategoryLabelsRange;
    series.FormulaLocal = source.FormulaLocal;
    series.NameRange = source.NameRange;
    series.ValueRange = source.ValueRange;
  }
}

// The copied series come without object links, so LinkOutputObjects has to run afterwards where
// they should follow the data sets again.
void TksSSChart::AssignFromExcel(const TksSSChart& drawn) {
  if (this == &drawn) return;
  if (drawn.Index >= 0) Index = drawn.Index;
  Title = drawn.Title;
  ChartType = drawn.ChartType;
  CategoryTitle = drawn.CategoryTitle;
  AxisTitle = drawn.AxisTitle;
  Left = drawn.Left;
  Width = drawn.Width;
  Top = drawn.Top;
  Height = drawn.Height;
  labSeriesName = drawn.labSeriesName;
  labCategoryName = drawn.labCategoryName;
  labValue = drawn.labValue;
  labPercentage = drawn.labPercentage;
  HasLegend = drawn.HasLegend;
  LegendPosition = drawn.LegendPosition;
  ChartAreaFontName = drawn.ChartAreaFontName;
  ChartAreaColour = drawn.ChartAreaColour;
  ChartAreaBorder = drawn.ChartAreaBorder;
  ChartAreaShadow = drawn.ChartAreaShadow;
  PlotAreaColour = drawn.PlotAreaColour;
  PlotAreaBorder = drawn.PlotAreaBorder;
  Series.AssignFromExcel(drawn.Series);
}

// Example by columns: in A1:C4 with A1 blank, names in B1 and C1, labels in A2:A4 and numbers
// elsewhere, two series result. The first has values $B$2:$B$4, name $B$1 and categories
// $A$2:$A$4; the second uses column C with the same categories.
bool TksSSChart::PlotRange(const std::string& range, bool byColumns, const std::string& sheetRef,
                           const std::function<std::string(int col, int row)>& cellText) {
  int left = 0, top = 0, right = 0, bottom = 0;
  if (!ParseChartRange(range, left, top, right, bottom)) return false;
  // Work in lines (the series) and positions along them, whatever the direction.
  const int lines = byColumns ? right - left + 1 : bottom - top + 1;
  const int length = byColumns ? bottom - top + 1 : right - left + 1;
  // Line and position count from 0 at the top left cell. Without a cellText function every cell
  // reads as blank, so no headings are found and the whole range is plotted as values.
  auto text = [&](int line, int position) {
    if (!cellText) return std::string();
    return byColumns ? cellText(left + line, top + position) : cellText(left + position, top + line);
  };
  auto rangeOf = [&](int line, int from, int to) {
    return byColumns ? AbsoluteRange(sheetRef, left + line, top + from, left + line, top + to)
                     : AbsoluteRange(sheetRef, left + from, top + line, left + to, top + line);
  };
  // A heading line holds no numbers (a blank corner cell allowed).
  auto isHeading = [&](bool acrossLines, int index, int skip) {
    // With acrossLines the cells at one position are tested over the lines (the names); otherwise
    // the cells along one line (the categories). Skip leaves out the first cells.
    const int count = acrossLines ? lines : length;
    bool any = false;
    for (int i = skip; i < count; ++i) {
      const std::string value = acrossLines ? text(i, index) : text(index, i);
      if (IsNumberText(value)) return false;
      any = any || !value.empty();
    }
    // A line of nothing but blanks is no heading.
    return any;
  };
  bool names = false, categories = false;
  if (lines > 1 && length > 1) {
    // The corner cell is ignored here, and for the names only once categories are found; without
    // them it belongs to the first series and must pass the test too.
    categories = isHeading(false, 0, 1);
    names = isHeading(true, 0, categories ? 1 : 0);
  }
  const int firstLine = categories ? 1 : 0;
  const int firstPosition = names ? 1 : 0;
  if (firstLine >= lines || firstPosition >= length) return false;
  // The old series go only after the range has been accepted, which keeps them intact on a false
  // return.
  Series.Clear();
  for (int line = firstLine; line < lines; ++line) {
    TksSSChartSeries& series = Series.Add();
    // Add has already counted the new series, so the first one gets Index 1.
    series.Index = Series.Count();
    series.ValueRange = rangeOf(line, firstPosition, length - 1);
    if (names) {
      series.NameRange = rangeOf(line, 0, 0);
      series.SeriesName = text(line, 0);
    } else {
      series.SeriesName = "Series" + IntToStr(series.Index);
    }
    // Starts at the same position as the values, so each label lines up with its value and the
    // corner cell stays out.
    if (categories) series.CategoryLabelsRange = rangeOf(0, firstPosition, length - 1);
  }
  return true;
}
