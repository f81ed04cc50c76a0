// The drawing side of chart definitions: a chart definition becomes a chart
// of the workbook layer on the output's sheet.

#include "engine/outputs/uSSChart.h"

#include "engine/outputs/uOutputGridExcel.h"
#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "platform/xlsx/ksXlsxWorkbook.h"

namespace {

// A position that is not set (0) or unknown lands on the right, as LegendRight itself does.
TXlsxLegendPosition LegendOf(int legendPosition) {
  switch (legendPosition) {
  case LegendBottom:
    return TXlsxLegendPosition::Bottom;
  case LegendCorner:
    return TXlsxLegendPosition::Corner;
  case LegendTop:
    return TXlsxLegendPosition::Top;
  case LegendLeft:
    return TXlsxLegendPosition::Left;
  default:
    return TXlsxLegendPosition::Right;
  }
}

// Points (the chart's stored geometry) as pixels.
int Pixels(int points) {
  // Multiplies before dividing, since 4 / 3 alone is 1 in integers. The fraction is dropped: 50
  // points give 200 / 3 = 66 pixels.
  return points * 4 / 3;
}

// A range without a sheet ("B3:B10") is one of the chart's own sheet.
std::string OnSheet(const std::string& range, const std::string& sheetName) {
  // Apostrophes inside the sheet name are doubled, as a quoted sheet name requires: B3:B10 on
  // Year's becomes 'Year''s'!B3:B10. An empty range stays empty instead of turning into a bare
  // sheet reference.
  if (range.empty() || range.find('!') != std::string::npos) return range;
  std::string quoted = "'";
  for (char c : sheetName) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'!" + range;
}

} // namespace

// The chart is built in a local object and put on the sheet as the last step, so an exception on
// the way leaves the sheet's charts as they were. Ranges already refreshed in Series stay changed.
void TksSSChart::ApplyToWorksheet(TXlsxSheet& sheet,
                                  const std::function<std::string(int objectId)>& rangeOfObject) {
  if (Index < 0) return;
  try {
    TXlsxChart chart;
    bool markers = true;
    if (!ExcelChartType(ChartType, chart.Type, markers))
      KestrinLog().Log("Chart type not drawn, a flat chart stands in", lmGeneral, llWarning,
                       GetChartName() + ": " + std::to_string(ChartType));
    chart.Markers = markers;
    chart.Left = Pixels(Left);
    chart.Top = Pixels(Top);
    // A size that comes to zero or less is raised to one pixel.
    chart.Width = std::max(1, Pixels(Width));
    chart.Height = std::max(1, Pixels(Height));
    for (TksSSChartSeries& series : Series) {
      // Linked series follow the rows the run returned.
      if (series.ValueObjectId && rangeOfObject) {
        // The new range is stored in the definition itself, not just in the drawn chart. An empty
        // answer keeps the range held so far.
        std::string range = rangeOfObject(series.ValueObjectId);
        if (!range.empty()) series.ValueRange = range;
      }
      if (series.NameObjectId && rangeOfObject) {
        std::string range = rangeOfObject(series.NameObjectId);
        if (!range.empty()) series.NameRange = range;
      }
      if (series.CatNamesObjectId && rangeOfObject) {
        std::string range = rangeOfObject(series.CatNamesObjectId);
        if (!range.empty()) series.CategoryLabelsRange = range;
      }
      // Tested after the links are followed, because a linked series may have no range of its own
      // until then.
      if (series.ValueRange.empty()) continue;
      TXlsxChartSeries drawn;
      drawn.Name = series.SeriesName;
      drawn.NameRef = OnSheet(series.NameRange, sheet.Name());
      drawn.ValuesRef = OnSheet(series.ValueRange, sheet.Name());
      drawn.CategoriesRef = OnSheet(series.CategoryLabelsRange, sheet.Name());
      chart.Series.push_back(std::move(drawn));
    }
    chart.Title = Title;
    chart.CategoryAxisTitle = CategoryTitle;
    chart.ValueAxisTitle = AxisTitle;
    if (HasDataLabels()) {
      // Value wins over percentage, so the two are not shown together. The category name joins a
      // requested percentage even when the value wins, and it is the label used when neither value
      // nor percentage is asked for.
      chart.LabelValue = labValue;
      chart.LabelPercentage = !labValue && labPercentage;
      chart.LabelCategory = (!labValue && !labPercentage) || labPercentage || labCategoryName;
    }
    chart.HasLegend = HasLegend;
    chart.LegendPosition = LegendOf(LegendPosition);
    chart.FontName = ChartAreaFontName;
    // 0 is what a chart never coloured holds: the workbook's own colours stay.
    if (ChartAreaColour) chart.ChartAreaColour = ExcelColour(ChartAreaColour);
    chart.ChartAreaBorder = ChartAreaBorder;
    if (PlotAreaColour) chart.PlotAreaColour = ExcelColour(PlotAreaColour);
    chart.PlotAreaBorder = PlotAreaBorder;
    // With two charts on the sheet, Index 1 replaces the second, while Index 5 appends a third at
    // position 2; Index itself is not adjusted.
    if (Index < static_cast<int>(sheet.Charts.size()))
      sheet.Charts[Index] = std::move(chart);
    else
      sheet.Charts.push_back(std::move(chart));
  } catch (const std::exception& e) {
    // The exception ends here, so one failing chart does not stop the caller's remaining work.
    KestrinLog().Log("Chart not drawn", lmGeneral, llWarning, GetChartName() + ": " + e.what());
  }
}
