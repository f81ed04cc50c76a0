/*
 * Paints a small picture of a chart definition from the cell texts a callback supplies. Each paint
 * reads the series' ranges into plain names, numbers and categories, reduces the stored chart type
 * to a family with stacking and marker flags, and then works inwards: frame and title, legend,
 * axis titles, plot. Each step takes its strip off the rectangle and hands the rest to the next.
 * The layout functions work out scales, boxes, lines and slices without a painter, and the
 * widget's Paint methods draw what they return. The series read at the start of a paint are kept
 * in FDrawn, which the legend, pie and label steps use, so the reading has to come first.
 */
#include "designer/output/uChartPreview.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "designer/output/uOutputDlgSupport.h"
#include "engine/outputs/uOutputGrid.h"
#include "engine/outputs/uOutputGridExcel.h"
#include "engine/outputs/uSSChart.h"
#include "foundation/ksFormatUtils.h"
#include "ui/uQtAdapt.h"

namespace {

// A count or an index as a coordinate.
qreal AsReal(std::size_t n) {
  return static_cast<qreal>(n);
}

const QColor SeriesColours[] = {QColor(0x44, 0x72, 0xC4), QColor(0xED, 0x7D, 0x31), QColor(0xA5, 0xA5, 0xA5),
                                QColor(0xFF, 0xC0, 0x00), QColor(0x5B, 0x9B, 0xD5), QColor(0x70, 0xAD, 0x47)};

} // namespace

// The palette repeats after its last entry: with six colours, index 6 gets the colour of index 0
// again. Legend and shapes both ask here with the same index, which keeps their colours matched.
QColor PreviewSeriesColour(std::size_t n) {
  return SeriesColours[n % std::size(SeriesColours)];
}

// ExcelChartType turns the stored number into a workbook type and a marker flag, and the switch
// splits that type into family and stacking. Cases that assign a whole braced form drop the marker
// flag set before the switch; cases that set single members keep it.
TChartForm ChartFormOf(int chartType) {
  TXlsxChartType type = TXlsxChartType::Column;
  bool markers = false;
  ExcelChartType(chartType, type, markers);
  using T = TXlsxChartType;
  TChartForm form;
  form.Markers = markers;
  switch (type) {
  case T::Area:
    form.Family = TChartFamily::Area;
    break;
  case T::AreaStacked:
    form = {TChartFamily::Area, TChartStacking::Stacked};
    break;
  case T::AreaStacked100:
    form = {TChartFamily::Area, TChartStacking::Percent};
    break;
  case T::Bar:
    form.Family = TChartFamily::Bar;
    break;
  case T::BarStacked:
    form = {TChartFamily::Bar, TChartStacking::Stacked};
    break;
  case T::BarStacked100:
    form = {TChartFamily::Bar, TChartStacking::Percent};
    break;
  case T::Column:
    form.Family = TChartFamily::Column;
    break;
  case T::ColumnStacked:
    form = {TChartFamily::Column, TChartStacking::Stacked};
    break;
  case T::ColumnStacked100:
    form = {TChartFamily::Column, TChartStacking::Percent};
    break;
  case T::Doughnut:
    form.Family = TChartFamily::Doughnut;
    break;
  case T::Line:
    form.Family = TChartFamily::Line;
    break;
  case T::LineStacked:
    // Set member by member so that the marker flag from ExcelChartType survives; a braced
    // assignment would overwrite it.
    form.Family = TChartFamily::Line, form.Stacking = TChartStacking::Stacked;
    break;
  case T::LineStacked100:
    form.Family = TChartFamily::Line, form.Stacking = TChartStacking::Percent;
    break;
  case T::Pie:
    form.Family = TChartFamily::Pie;
    break;
  case T::Scatter:
    form = {TChartFamily::Scatter, TChartStacking::None, true};
    break;
  case T::ScatterStraight:
    form.Family = TChartFamily::Scatter;
    break;
  case T::ScatterStraightMarkers:
    form = {TChartFamily::Scatter, TChartStacking::None, true};
    break;
  // Smooth scatter types get the same form as straight ones, as the preview joins points with
  // straight segments only.
  case T::ScatterSmooth:
    form.Family = TChartFamily::Scatter;
    break;
  case T::ScatterSmoothMarkers:
    form = {TChartFamily::Scatter, TChartStacking::None, true};
    break;
  case T::Radar:
    form.Family = TChartFamily::Radar;
    break;
  case T::RadarMarkers:
    form = {TChartFamily::Radar, TChartStacking::None, true};
    break;
  case T::RadarFilled:
    form = {TChartFamily::Radar, TChartStacking::None, false, true};
    break;
  }
  return form;
}

namespace {

// The texts of the cells of a range, row by row.
std::vector<std::string> RangeTexts(const std::string& ref,
                                    const std::function<std::string(int col, int row)>& cellText,
                                    const std::function<bool(const std::string& ref)>& ownRange) {
  // An empty result stands for a reference that ownRange rejects, one that cannot be parsed, or
  // one with too many cells. Callers treat it as a range without cells, not as an error.
  std::vector<std::string> texts;
  int left = 0, top = 0, right = 0, bottom = 0;
  // Tested before parsing, because the parse yields only the four cell bounds and says nothing
  // about the sheet named before the exclamation mark. Without an ownRange callback the reference
  // is accepted as it is.
  if (ref.find('!') != std::string::npos && ownRange && !ownRange(ref)) return texts;
  if (!ParseChartRange(ref, left, top, right, bottom)) return texts;
  // A preview of a sheet's worth of cells says nothing more than a few hundred.
  const long long cells = static_cast<long long>(right - left + 1) * (bottom - top + 1);
  // 10 columns by 100 rows are still read, 10 by 101 rows give nothing at all rather than a
  // cut-off part. The product is formed in long long so that a huge range cannot overflow int.
  if (cells > 1000) return texts;
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col) {
      // A cell whose text cannot be had still takes its place as an empty text; leaving it out
      // would shift the later values against their categories.
      try {
        texts.push_back(cellText ? cellText(col, row) : std::string());
      } catch (const std::exception&) {
        texts.emplace_back();
      }
    }
  return texts;
}

// Shows at most two decimals and no trailing zeros: 2.5 stays 2.5 and 3 stays 3. Axis ticks and
// data labels share it.
QString Number(double value) {
  return QStr(FormatFloat("0.##", value));
}

} // namespace

// Returns one entry per series of the definition, in the same order, even when its ranges give no
// cells. The index therefore serves for the colour and for the default name alike.
std::vector<TPreviewSeries> ReadPreviewSeries(const TksSSChart& chart,
                                              const std::function<std::string(int col, int row)>& cellText,
                                              const std::function<bool(const std::string& ref)>& ownRange) {
  std::vector<TPreviewSeries> result;
  for (const TksSSChartSeries& series : chart.Series) {
    TPreviewSeries drawn;
    for (const std::string& text : RangeTexts(series.ValueRange, cellText, ownRange)) {
      double value = 0;
      // Text that is no number counts as 0 instead of being skipped, so point i stays beside
      // category i.
      drawn.Values.push_back(ParseCellNumber(text, value) ? value : 0);
    }
    drawn.Categories = RangeTexts(series.CategoryLabelsRange, cellText, ownRange);
    drawn.Name = series.SeriesName;
    // The first cell of the name range wins over the typed name, but only when it has text; an
    // unreadable or empty cell leaves the typed name in force.
    if (!series.NameRange.empty()) {
      const std::vector<std::string> names = RangeTexts(series.NameRange, cellText, ownRange);
      if (!names.empty() && !names.front().empty()) drawn.Name = names.front();
    }
    // The size is taken before the series is added, so the number is 1-based: a nameless third
    // series becomes Series3.
    if (drawn.Name.empty()) drawn.Name = "Series" + std::to_string(result.size() + 1);
    result.push_back(std::move(drawn));
  }
  return result;
}

TChartPreview::TChartPreview(const TksSSChart& chart, std::function<std::string(int col, int row)> cellText,
                             std::function<bool(const std::string& ref)> ownRange, QWidget* parent)
    : QWidget(parent), FChart(chart), FCellText(std::move(cellText)), FOwnRange(std::move(ownRange)) {
  setObjectName("ChartPreview");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Sizes are multiples of the font height, so the preview grows with the user's font: a height of
// 16 gives 416 by 288 pixels.
QSize TChartPreview::sizeHint() const {
  const int line = fontMetrics().height();
  return {line * 26, line * 18};
}

QSize TChartPreview::minimumSizeHint() const {
  const int line = fontMetrics().height();
  return {line * 14, line * 10};
}

// --- Plain layout

TChartValues::TChartValues(const std::vector<TPreviewSeries>& series, TChartStacking stacking)
    : FSeries(series), FStacking(stacking) {
  // The longest series sets the number of points; shorter ones are filled up with zeros by
  // Value().
  std::size_t points = 0;
  for (const TPreviewSeries& one : FSeries)
    points = std::max(points, one.Values.size());
  // Totals add absolute values, so that negative numbers enlarge the whole instead of cancelling
  // it: 30 and -10 make 40. The percent forms and the percentage labels divide by them.
  FTotals.assign(points, 0);
  for (const TPreviewSeries& one : FSeries)
    for (std::size_t i = 0; i < one.Values.size(); ++i)
      FTotals[i] += std::fabs(one.Values[i]);
}

// A point past the end of a shorter series reads as 0. The series index is not checked and must be
// below SeriesCount().
double TChartValues::Value(std::size_t series, std::size_t point) const {
  return point < FSeries[series].Values.size() ? FSeries[series].Values[point] : 0.0;
}

// In percent stacking a value becomes its signed share of the point's total: with 30 and -10 the
// shares are 75 and -25. A total of 0 means that all values are 0, and they are returned unchanged
// to avoid the division. The point must be below Points().
double TChartValues::Shown(std::size_t series, std::size_t point) const {
  const double value = Value(series, point);
  return FStacking == TChartStacking::Percent && FTotals[point] > 0 ? value / FTotals[point] * 100 : value;
}

// Finds the lowest and highest position that is drawn. Starting both at 0 keeps the zero line on
// the scale, which bars and areas need as their base. Stacked values are followed as a running
// sum, the same way BarShapes and SeriesLines pile them up, so every intermediate edge fits.
TValueScale ScaleOf(const TChartValues& values) {
  double low = 0, high = 0;
  for (std::size_t i = 0; i < values.Points(); ++i) {
    double sum = 0;
    for (std::size_t s = 0; s < values.SeriesCount(); ++s) {
      const double value = values.Shown(s, i);
      sum = values.Stacking() == TChartStacking::None ? value : sum + value;
      low = std::min(low, sum);
      high = std::max(high, sum);
    }
  }
  // Low is at most 0 and high at least 0, so this happens when everything is 0. The scale then
  // runs from 0 to 1; without it the logarithm below would be taken of 0.
  if (high <= low) high = low + 1;
  // Round the scale out to a step of 1, 2 or 5 times a power of ten.
  const double rough = (high - low) / 5;
  // Example for values from 0 to 37: rough is 7.4 and magnitude 1, the factors 1, 2 and 5 are too
  // small, so step becomes 10. The scale ends at 40 and has 4 ticks.
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  double step = magnitude;
  for (double factor : {1.0, 2.0, 5.0, 10.0})
    if (rough <= factor * magnitude) {
      step = factor * magnitude;
      break;
    }
  TValueScale scale;
  scale.Step = step;
  scale.Low = std::floor(low / step) * step;
  scale.High = std::ceil(high / step) * step;
  // The quotient is whole but for rounding errors, hence lround rather than a cast, which could
  // lose the last tick.
  scale.Ticks = std::max(1, static_cast<int>(std::lround((scale.High - scale.Low) / step)));
  return scale;
}

// A pie has one entry per value of the first series, named by its category or, where that is
// missing, by its 1-based number. Other charts have one entry per series. The colour index is the
// one the shapes use.
std::vector<TLegendEntry> LegendEntries(const std::vector<TPreviewSeries>& series, bool pieLike) {
  std::vector<TLegendEntry> legend;
  if (series.empty()) return legend;
  if (pieLike) {
    const TPreviewSeries& first = series.front();
    for (std::size_t i = 0; i < first.Values.size(); ++i)
      legend.push_back({i < first.Categories.size() ? QStr(first.Categories[i]) : QString::number(i + 1),
                        PreviewSeriesColour(i)});
  } else {
    for (std::size_t i = 0; i < series.size(); ++i)
      legend.push_back({QStr(series[i].Name), PreviewSeriesColour(i)});
  }
  return legend;
}

// Places the legend at one side of inner and returns what is left in Rest, 4 pixels away from the
// box. Text widths come through a callback, so no painter is needed, but they must be measured in
// the font that later draws them. Without entries Rest stays the whole of inner.
TLegendLayout LayoutLegend(const QRectF& inner, int position, const std::vector<TLegendEntry>& entries,
                           const std::function<qreal(const QString&)>& textWidth, qreal textHeight) {
  TLegendLayout layout;
  layout.Rest = inner;
  if (entries.empty()) return layout;
  const qreal swatch = textHeight * 0.7;
  qreal widest = 0;
  for (const TLegendEntry& entry : entries)
    widest = std::max(widest, textWidth(entry.Text));
  // All entries are as wide as the widest one, which lines them up in columns: swatch, gap of 6,
  // text, gap of 10.
  const qreal entryWidth = swatch + 6 + widest + 10;
  const qreal entryHeight = textHeight * 1.2;
  const bool across = position == LegendBottom || position == LegendTop;
  const qreal legendWidth =
      across ? std::min(inner.width(), entryWidth * AsReal(entries.size())) : entryWidth;
  // Only a legend above or below the plot puts entries side by side. With 400 pixels and entries
  // 90 wide, 4 fit in a row, and 10 entries take (10 + 3) / 4 = 3 rows. The minimum of 1 keeps the
  // division valid when a single entry is wider than the area.
  const int perRow = across ? std::max(1, static_cast<int>(inner.width() / entryWidth)) : 1;
  const int legendRows = (static_cast<int>(entries.size()) + perRow - 1) / perRow;
  const qreal legendHeight = entryHeight * legendRows;
  QRectF& box = layout.Box;
  QRectF& rest = layout.Rest;
  if (position == LegendBottom) {
    box = QRectF(inner.center().x() - legendWidth / 2, inner.bottom() - legendHeight, legendWidth,
                 legendHeight);
    rest.setBottom(box.top() - 4);
  } else if (position == LegendTop) {
    box = QRectF(inner.center().x() - legendWidth / 2, inner.top(), legendWidth, legendHeight);
    rest.setTop(box.bottom() + 4);
  } else if (position == LegendLeft) {
    box = QRectF(inner.left(), inner.center().y() - legendHeight / 2, legendWidth, legendHeight);
    rest.setLeft(box.right() + 4);
  } else if (position == LegendCorner) {
    box = QRectF(inner.right() - legendWidth, inner.top(), legendWidth, legendHeight);
    rest.setRight(box.left() - 4);
  } else {
    // Any position not named above ends up here, at the middle of the right side.
    box =
        QRectF(inner.right() - legendWidth, inner.center().y() - legendHeight / 2, legendWidth, legendHeight);
    rest.setRight(box.left() - 4);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Fills row by row. Swatches and Texts get one item per entry in the same order, and
    // PaintLegend relies on that to pair them by index.
    const std::size_t row = i / perRow, column = i % perRow;
    const qreal x = box.left() + AsReal(column) * entryWidth;
    const qreal y = box.top() + AsReal(row) * entryHeight;
    layout.Swatches.emplace_back(x, y + (entryHeight - swatch) / 2, swatch, swatch);
    layout.Texts.push_back({QRectF(x + swatch + 6, y, widest + 10, entryHeight), entries[i].Text,
                            Qt::AlignVCenter | Qt::AlignLeft});
  }
  return layout;
}

// Maps a value to x for horizontal bars and to y otherwise. Widget y grows downwards, so the
// height is subtracted from the bottom to let larger values rise.
qreal TAxesLayout::Position(double value) const {
  const double f = Scale.Fraction(value);
  return Horizontal ? Plot.left() + f * Plot.width() : Plot.bottom() - f * Plot.height();
}

// Reserves the margins for the labels, then places grid lines, value labels and category slots.
// Horizontal means that values run along x and categories down the left side, the first one on
// top.
TAxesLayout LayoutAxes(const QRectF& inner, const TValueScale& scale, std::size_t points, bool horizontal,
                       const std::vector<std::string>& categories,
                       const std::function<qreal(const QString&)>& textWidth, qreal line) {
  TAxesLayout axes;
  axes.Horizontal = horizontal;
  axes.Scale = scale;
  // The widest tick text decides the left margin of an upright plot, so long numbers are not cut
  // off.
  qreal valueLabelWidth = 0;
  for (int tick = 0; tick <= scale.Ticks; ++tick)
    valueLabelWidth = std::max(valueLabelWidth, textWidth(Number(scale.Low + scale.Step * tick)));
  // Position() works from Plot, Horizontal and Scale, so all three have to be set before the loop
  // below calls it. A horizontal plot keeps 4 line heights at the left for category texts, which
  // use 3.8 of them.
  axes.Plot = horizontal ? inner.adjusted(line * 4, line * 0.5, -line * 0.5, -line * 1.4)
                         : inner.adjusted(valueLabelWidth + 8, line * 0.5, -line * 0.5, -line * 1.4);
  const QRectF& plot = axes.Plot;
  for (int tick = 0; tick <= scale.Ticks; ++tick) {
    const double value = scale.Low + scale.Step * tick;
    const qreal at = axes.Position(value);
    if (horizontal) {
      axes.GridLines.emplace_back(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
      axes.ValueLabels.push_back(
          {QRectF(at - line * 2, plot.bottom() + 2, line * 4, line), Number(value), Qt::AlignCenter});
    } else {
      axes.GridLines.emplace_back(QPointF(plot.left(), at), QPointF(plot.right(), at));
      axes.ValueLabels.push_back({QRectF(inner.left(), at - line / 2.0, valueLabelWidth + 4, line),
                                  Number(value), Qt::AlignRight | Qt::AlignVCenter});
    }
  }
  axes.Axis =
      horizontal ? QLineF(plot.topLeft(), plot.bottomLeft()) : QLineF(plot.bottomLeft(), plot.bottomRight());
  // Leaves Slot untouched, as the next line would divide by zero.
  if (points == 0) return axes;
  // Each category gets an equal share of the plot: 300 pixels for 4 points make slots of 75. Bars
  // and line points are placed by the same slots.
  axes.Slot = (horizontal ? plot.height() : plot.width()) / AsReal(points);
  for (std::size_t i = 0; i < points; ++i) {
    const QString text = i < categories.size() ? QStr(categories[i]) : QString::number(i + 1);
    if (horizontal)
      axes.CategoryLabels.push_back(
          {QRectF(inner.left(), plot.top() + axes.Slot * AsReal(i), line * 3.8, axes.Slot), text,
           Qt::AlignRight | Qt::AlignVCenter});
    else
      axes.CategoryLabels.push_back(
          {QRectF(plot.left() + axes.Slot * AsReal(i), plot.bottom() + 2, axes.Slot, line), text,
           Qt::AlignCenter});
  }
  return axes;
}

// Unstacked series stand side by side within a slot, each starting at 0. Stacked ones share one
// bar position, and each starts where the previous series ended.
std::vector<TBarShape> BarShapes(const TChartValues& values, const TAxesLayout& axes, qreal line) {
  std::vector<TBarShape> bars;
  const bool apart = values.Stacking() == TChartStacking::None;
  const std::size_t groups = apart ? values.SeriesCount() : 1;
  const qreal slot = axes.Slot;
  const QRectF& plot = axes.Plot;
  // Bars fill 70 percent of a slot, with 15 percent free on either side. In a slot of 100 with two
  // unstacked series each bar is 35 wide, at offsets 15 and 50, ending at 85.
  const qreal barSpan = slot * 0.7 / AsReal(groups);
  for (std::size_t i = 0; i < values.Points(); ++i) {
    double base = 0;
    for (std::size_t s = 0; s < values.SeriesCount(); ++s) {
      const double value = values.Shown(s, i);
      // Stacked values 3 and 4 give a bar from 0 to 3 and one from 3 to 7.
      const double from = apart ? 0 : base;
      const double to = from + value;
      base = to;
      const qreal offset = slot * 0.15 + (apart ? barSpan * AsReal(s) : 0);
      TBarShape bar;
      bar.Series = s;
      bar.Point = i;
      // A negative value puts the two corners in reverse order. normalized() swaps them back, so
      // that the top and right edges used for the label are the real ones.
      if (axes.Horizontal)
        bar.Box = QRectF(QPointF(axes.Position(from), plot.top() + slot * AsReal(i) + offset),
                         QPointF(axes.Position(to), plot.top() + slot * AsReal(i) + offset + barSpan))
                      .normalized();
      else
        bar.Box = QRectF(QPointF(plot.left() + slot * AsReal(i) + offset, axes.Position(to)),
                         QPointF(plot.left() + slot * AsReal(i) + offset + barSpan, axes.Position(from)))
                      .normalized();
      // DataLabel sets its text just above the point it gets. An upright bar passes its top
      // middle; a horizontal one passes a point beyond its right end and half a line lower, which
      // brings the text roughly level with the bar.
      bar.LabelAt = axes.Horizontal ? QPointF(bar.Box.right() + line, bar.Box.center().y() + line / 2.0)
                                    : QPointF(bar.Box.center().x(), bar.Box.top());
      bars.push_back(bar);
    }
  }
  return bars;
}

// Gives each series one point per category in the middle of its slot, and for areas also the
// closed outline. Shorter series still get all points, the missing ones at value 0.
std::vector<TSeriesLine> SeriesLines(const TChartValues& values, const TAxesLayout& axes, bool area) {
  std::vector<TSeriesLine> lines;
  const bool apart = values.Stacking() == TChartStacking::None;
  const std::size_t points = values.Points();
  const qreal left = axes.Plot.left();
  std::vector<double> base(points, 0);
  for (std::size_t s = 0; s < values.SeriesCount(); ++s) {
    TSeriesLine line;
    line.Series = s;
    // The loop below overwrites base with this series' upper edge, but the area outline still
    // needs the lower edge, hence the copy.
    const std::vector<double> previous = base;
    for (std::size_t i = 0; i < points; ++i) {
      const double value = values.Shown(s, i) + (apart ? 0 : base[i]);
      if (!apart) base[i] = value;
      line.Points << QPointF(left + axes.Slot * (AsReal(i) + 0.5), axes.Position(value));
    }
    if (area) {
      line.Filled = line.Points;
      // Walks back from the last point to the first along the lower edge, which closes the outline
      // without crossing itself. That edge is the previous series when stacked, else the zero
      // line. The test comes before the decrement takes effect, as an unsigned index cannot go
      // below 0.
      for (std::size_t i = points; i-- > 0;)
        line.Filled << QPointF(left + axes.Slot * (AsReal(i) + 0.5), axes.Position(apart ? 0 : previous[i]));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Value labels show the cell's own number even in a percent chart, since they use Value() and not
// Shown().
QString DataLabelText(const TChartValues& values, std::size_t series, std::size_t point, int labelType,
                      const std::vector<std::string>& categories) {
  if (labelType == 2) return Number(values.Value(series, point));
  // The share is taken of the sum of absolute values: 30 beside -10 reads 75%. When the total is 0
  // the label falls back to the category text.
  if (labelType == 5 && values.Total(point) > 0)
    return Number(std::fabs(values.Value(series, point)) / values.Total(point) * 100) + "%";
  return point < categories.size() ? QStr(categories[point]) : QString();
}

// The box is 6 line heights wide, centred on the point, and ends a tenth of a line above it.
TChartText DataLabel(QPointF at, QString text, qreal line) {
  return {QRectF(at.x() - line * 3, at.y() - line * 1.1, line * 6, line), std::move(text), Qt::AlignCenter};
}

QRectF PieBox(const QRectF& inner) {
  const qreal size = std::min(inner.width(), inner.height()) * 0.85;
  return {inner.center().x() - size / 2, inner.center().y() - size / 2, size, size};
}

// Negative values count as 0, both in the total and as a slice. Without any positive value no
// slice is returned, which also keeps the division from meeting a total of 0.
std::vector<TPieSlice> PieSlices(const TPreviewSeries& series, const QRectF& pie, int labelType, qreal line) {
  std::vector<TPieSlice> slices;
  double total = 0;
  for (double value : series.Values)
    total += std::max(0.0, value);
  const qreal size = pie.width();
  // Qt counts pie angles in sixteenths of a degree from three o'clock, anticlockwise. Starting at
  // 90 degrees and going down makes the slices run clockwise from the top.
  int start = 90 * 16;
  for (std::size_t i = 0; i < series.Values.size() && total > 0; ++i) {
    const double value = std::max(0.0, series.Values[i]);
    TPieSlice slice;
    slice.Start = start;
    // For values 1 and 3 the first slice starts at 1440 and spans 1440, a quarter of the circle;
    // the second starts at 0 and spans 4320.
    slice.Span = static_cast<int>(std::lround(value / total * 360 * 16));
    slice.Colour = PreviewSeriesColour(i);
    // Halfway through the slice, in radians: 45 degrees for the first quarter. The label sits
    // there at 0.33 of the diameter, about two thirds of the way to the rim. Sine is subtracted
    // because widget y points down.
    const double middle = (start - slice.Span / 2.0) / 16.0 * M_PI / 180.0;
    const QPointF at(pie.center().x() + std::cos(middle) * size * 0.33,
                     pie.center().y() - std::sin(middle) * size * 0.33);
    slice.Label.Box = QRectF(at.x() - line * 3, at.y() - line / 2.0, line * 6, line);
    slice.Label.Flags = Qt::AlignCenter;
    // The value label shows the number as read, so a negative one appears as such although its
    // slice has no width.
    slice.Label.Text = labelType == 2                 ? Number(series.Values[i])
                       : labelType == 5               ? Number(value / total * 100) + "%"
                       : i < series.Categories.size() ? QStr(series.Categories[i])
                                                      : QString();
    start -= slice.Span;
    slices.push_back(std::move(slice));
  }
  return slices;
}

// Spreads the points evenly around the centre, the first one upwards and the rest clockwise; four
// points lie up, right, down and left. The bottom of the scale is at the centre and its top at the
// end of the spokes.
TRadarLayout LayoutRadar(const TChartValues& values, const TValueScale& scale, const QRectF& inner) {
  TRadarLayout radar;
  const std::size_t points = values.Points();
  const qreal radius = std::min(inner.width(), inner.height()) * 0.42;
  const QPointF centre = inner.center();
  auto angle = [points](std::size_t i) { return M_PI / 2 - 2 * M_PI * AsReal(i) / AsReal(points); };
  for (std::size_t i = 0; i < points; ++i)
    radar.Spokes.emplace_back(centre,
                              centre + QPointF(std::cos(angle(i)) * radius, -std::sin(angle(i)) * radius));
  for (std::size_t s = 0; s < values.SeriesCount(); ++s) {
    QPolygonF polygon;
    for (std::size_t i = 0; i < points; ++i) {
      const double r = scale.Fraction(values.Shown(s, i)) * radius;
      polygon << centre + QPointF(std::cos(angle(i)) * r, -std::sin(angle(i)) * r);
    }
    radar.Polygons.push_back(polygon);
  }
  return radar;
}

// --- Painting

namespace {

void DrawText(QPainter& painter, const TChartText& text) {
  painter.drawText(text.Box, text.Flags, text.Text);
}

// The chart's area colour: never coloured (0) or automatic (-1) keeps the workbook's white.
QColor ChartAreaColour(const TksSSChart& chart) {
  const bool chartAuto = chart.ChartAreaColour == 0 || chart.ChartAreaColour == -1;
  return chartAuto ? QColor(Qt::white) : QColorOf(chart.ChartAreaColour);
}

} // namespace

// Value wins over percentage when both are ticked, and the category text is the remaining case.
// There is no result for no labels, so callers test HasDataLabels() before drawing.
int TChartPreview::LabelType() const {
  return FChart.labValue ? 2 : FChart.labPercentage ? 5 : 4;
}

// Returns the area below the title, less a margin of half a line. It leaves the painter with the
// chart's font and a black pen, which the axis titles rely on.
QRectF TChartPreview::PaintFrame(QPainter& painter, const QFont& font) {
  const int line = fontMetrics().height();
  const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
  // Drawn before the area, which then covers all of it but a strip of 3 pixels at the right and
  // bottom. The 4 pixel margin around the area leaves room for that strip.
  if (FChart.ChartAreaShadow) painter.fillRect(area.translated(3, 3), QColor(0, 0, 0, 60));
  painter.fillRect(area, ChartAreaColour(FChart));
  painter.setPen(FChart.ChartAreaBorder ? QPen(Qt::black, 1) : QPen(QColor(200, 200, 200), 1));
  painter.drawRect(area);
  painter.setFont(font);
  painter.setPen(Qt::black);
  QRectF inner = area.adjusted(line * 0.5, line * 0.5, -line * 0.5, -line * 0.5);
  if (!FChart.Title.empty()) {
    QFont titleFont = font;
    titleFont.setBold(true);
    titleFont.setPointSizeF(font.pointSizeF() * 1.3);
    painter.setFont(titleFont);
    const QRectF titleRect(inner.left(), inner.top(), inner.width(), QFontMetricsF(titleFont).height() * 1.3);
    painter.drawText(titleRect, Qt::AlignCenter, QStr(FChart.Title));
    inner.setTop(titleRect.bottom());
    painter.setFont(font);
  }
  return inner;
}

// The font given must be the one set on the painter, as its metrics size the boxes the texts are
// drawn into.
QRectF TChartPreview::PaintLegend(QPainter& painter, const QFont& font, const QRectF& inner, bool pieLike) {
  if (!FChart.HasLegend) return inner;
  const QFontMetricsF metrics(font);
  const std::vector<TLegendEntry> entries = LegendEntries(FDrawn, pieLike);
  const TLegendLayout legend = LayoutLegend(
      inner, FChart.LegendPosition, entries,
      [&metrics](const QString& text) { return metrics.horizontalAdvance(text); }, metrics.height());
  for (std::size_t i = 0; i < legend.Swatches.size(); ++i) {
    painter.fillRect(legend.Swatches[i], entries[i].Colour);
    painter.setPen(Qt::black);
    DrawText(painter, legend.Texts[i]);
  }
  return legend.Rest;
}

// The category title is taken off the bottom first, so the axis title is centred on the height
// that remains.
QRectF TChartPreview::PaintAxisTitles(QPainter& painter, const QRectF& area) {
  const int line = fontMetrics().height();
  QRectF inner = area;
  if (!FChart.CategoryTitle.empty()) {
    const QRectF titleRect(inner.left(), inner.bottom() - line * 1.2, inner.width(), line * 1.2);
    painter.drawText(titleRect, Qt::AlignCenter, QStr(FChart.CategoryTitle));
    inner.setBottom(titleRect.top());
  }
  if (!FChart.AxisTitle.empty()) {
    // The shift and rotation apply to everything painted afterwards, so they are undone by
    // restore() before the method goes on.
    painter.save();
    painter.translate(inner.left() + line * 0.6, inner.center().y());
    painter.rotate(-90);
    // After the turn by -90 degrees the painter's x runs up the widget, so the text box is as long
    // as inner is high. It is centred on the origin, which lies in the middle of the strip of 1.2
    // lines removed below.
    painter.drawText(QRectF(-inner.height() / 2, -line * 0.6, inner.height(), line * 1.2), Qt::AlignCenter,
                     QStr(FChart.AxisTitle));
    painter.restore();
    inner.setLeft(inner.left() + line * 1.2);
  }
  return inner;
}

// Only the first series is drawn. FDrawn must not be empty, which paintEvent makes sure of by
// returning early.
void TChartPreview::PaintPie(QPainter& painter, const QRectF& inner, TChartFamily family) {
  const int line = fontMetrics().height();
  const QRectF pie = PieBox(inner);
  for (const TPieSlice& slice : PieSlices(FDrawn.front(), pie, LabelType(), line)) {
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(slice.Colour);
    // A negative span makes Qt draw clockwise, in line with the falling start angles of PieSlices.
    painter.drawPie(pie, slice.Start, -slice.Span);
    if (FChart.HasDataLabels()) {
      painter.setPen(Qt::black);
      DrawText(painter, slice.Label);
    }
  }
  // The hole is a disc in the chart area's colour painted over the finished pie, so it must come
  // after the slices. Its radius is half that of the pie, and the slice labels are centred outside
  // it.
  if (family == TChartFamily::Doughnut) {
    painter.setBrush(ChartAreaColour(FChart));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(pie.center(), pie.width() * 0.25, pie.width() * 0.25);
  }
}

void TChartPreview::PaintRadar(QPainter& painter, const QRectF& inner, const TChartValues& values,
                               const TValueScale& scale, bool filled) {
  const TRadarLayout radar = LayoutRadar(values, scale, inner);
  painter.setPen(QPen(QColor(190, 190, 190), 1));
  for (const QLineF& spoke : radar.Spokes)
    painter.drawLine(spoke);
  for (std::size_t s = 0; s < radar.Polygons.size(); ++s) {
    QColor colour = PreviewSeriesColour(s);
    // The pen takes the full colour before the alpha is lowered, so the outline stays solid and
    // only the fill lets the other polygons show through.
    painter.setPen(QPen(colour, 2));
    colour.setAlpha(90);
    painter.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
    painter.drawPolygon(radar.Polygons[s]);
  }
}

void TChartPreview::PaintAxes(QPainter& painter, const QFont& font, const TAxesLayout& axes) {
  const QFontMetricsF metrics(font);
  // LayoutAxes adds a grid line and a value label together for each tick, so one index serves both
  // lists.
  for (std::size_t tick = 0; tick < axes.GridLines.size(); ++tick) {
    painter.setPen(QPen(QColor(217, 217, 217), 1));
    painter.drawLine(axes.GridLines[tick]);
    painter.setPen(Qt::black);
    DrawText(painter, axes.ValueLabels[tick]);
  }
  painter.setPen(QPen(Qt::black, 1));
  painter.drawLine(axes.Axis);
  // Category texts are shortened with an ellipsis to their slot, else neighbours would run into
  // each other when there are many points.
  for (const TChartText& label : axes.CategoryLabels)
    painter.drawText(label.Box, label.Flags,
                     metrics.elidedText(label.Text, Qt::ElideRight, label.Box.width()));
}

void TChartPreview::PaintBarsAndLines(QPainter& painter, const TChartForm& form, const TChartValues& values,
                                      const TAxesLayout& axes) {
  const int line = fontMetrics().height();
  const bool labels = FChart.HasDataLabels();
  // The first series supplies the category texts for the labels of all series, as it does for the
  // axis.
  const std::vector<std::string>& categories = FDrawn.front().Categories;
  auto drawLabel = [&](QPointF at, std::size_t s, std::size_t i) {
    if (!labels) return;
    painter.setPen(Qt::black);
    DrawText(painter, DataLabel(at, DataLabelText(values, s, i, LabelType(), categories), line));
  };
  if (form.Family == TChartFamily::Column || form.Family == TChartFamily::Bar) {
    for (const TBarShape& bar : BarShapes(values, axes, line)) {
      painter.fillRect(bar.Box, PreviewSeriesColour(bar.Series));
      drawLabel(bar.LabelAt, bar.Series, bar.Point);
    }
    return;
  }
  // Lines, areas and scatter: one point per category.
  for (const TSeriesLine& series : SeriesLines(values, axes, form.Family == TChartFamily::Area)) {
    const QColor colour = PreviewSeriesColour(series.Series);
    if (form.Family == TChartFamily::Area) {
      painter.setPen(Qt::NoPen);
      QColor fill = colour;
      // Unstacked areas lie in front of each other, so they are translucent to keep earlier ones
      // visible. Stacked ones are filled solid.
      fill.setAlpha(form.Stacking == TChartStacking::None ? 150 : 255);
      painter.setBrush(fill);
      painter.drawPolygon(series.Filled);
    } else {
      painter.setPen(QPen(colour, 2));
      painter.setBrush(Qt::NoBrush);
      // A plain scatter chart shows its points only.
      if (FChart.ChartType != -4169) painter.drawPolyline(series.Points);
      if (form.Markers) {
        painter.setBrush(colour);
        for (const QPointF& point : series.Points)
          painter.drawEllipse(point, 3, 3);
      }
    }
    // Runs after the shape and markers of the series, so its labels lie on top of them. Each line
    // has exactly Points() points, so the index is valid even for a series with fewer values.
    for (std::size_t i = 0; i < values.Points(); ++i)
      drawLabel(series.Points[static_cast<int>(i)], series.Series, i);
  }
}

void TChartPreview::paintEvent(QPaintEvent*) {
  // Read again at every paint rather than cached, so a repaint is enough to show a changed
  // definition.
  FDrawn = ReadPreviewSeries(FChart, FCellText, FOwnRange);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = this->font();
  if (!FChart.ChartAreaFontName.empty()) font.setFamily(QStr(FChart.ChartAreaFontName));
  QRectF inner = PaintFrame(painter, font);
  if (FDrawn.empty()) {
    painter.setPen(QColor(90, 90, 90));
    painter.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, "No series to draw yet");
    return;
  }
  const TChartForm form = ChartFormOf(FChart.ChartType);
  inner = PaintLegend(painter, font, inner, form.PieLike());
  // Pies and radar charts have no axes, so their titles are left out and take no space.
  if (!form.PieLike() && form.Family != TChartFamily::Radar) inner = PaintAxisTitles(painter, inner);
  // The same two values as for the chart area mean no colour of its own; the area's colour then
  // shows through.
  const bool plotAuto = FChart.PlotAreaColour == 0 || FChart.PlotAreaColour == -1;
  if (!plotAuto) painter.fillRect(inner, QColorOf(FChart.PlotAreaColour));
  if (FChart.PlotAreaBorder) {
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(inner);
  }
  if (form.PieLike()) return PaintPie(painter, inner, form.Family);
  const TChartValues values(FDrawn, form.Stacking);
  // With series but no readable values the frame, legend and titles are still shown, and only the
  // plot is left out. The steps below divide by the number of points.
  if (values.Points() == 0) return;
  const TValueScale scale = ScaleOf(values);
  if (form.Family == TChartFamily::Radar) return PaintRadar(painter, inner, values, scale, form.Filled);
  const QFontMetricsF metrics(font);
  const TAxesLayout axes = LayoutAxes(
      inner, scale, values.Points(), form.Family == TChartFamily::Bar, FDrawn.front().Categories,
      [&metrics](const QString& text) { return metrics.horizontalAdvance(text); }, fontMetrics().height());
  PaintAxes(painter, font, axes);
  PaintBarsAndLines(painter, form, values, axes);
}
