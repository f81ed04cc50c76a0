#pragma once
// The chart designer's preview: a chart definition drawn with QPainter from
// the cells of the output's last run, in the flat form the workbook writer
// gives it (a type it cannot draw shows its stand-in).

#include <QColor>
#include <QLineF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QFont;
class QPainter;
class TksSSChart;

// One series as the preview reads it from the cells.
struct TPreviewSeries {
  std::string Name;
  std::vector<double> Values;
  std::vector<std::string> Categories;
};

// The series of the chart with the texts of their cells; cellText reads one
// cell of the output's sheet (1-based), ownRange tells a range of that sheet.
std::vector<TPreviewSeries> ReadPreviewSeries(const TksSSChart& chart,
                                              const std::function<std::string(int col, int row)>& cellText,
                                              const std::function<bool(const std::string& ref)>& ownRange);

// --- The preview's drawing as plain data: what is drawn where, computed
// without a widget from the series, the chart's settings and the sizes of
// texts; the preview paints what these give.

enum class TChartFamily { Column, Bar, Line, Area, Pie, Doughnut, Scatter, Radar };
enum class TChartStacking { None, Stacked, Percent };

// How the preview draws a chart type (the workbook writer's flat form).
struct TChartForm {
  TChartFamily Family = TChartFamily::Column;
  TChartStacking Stacking = TChartStacking::None;
  bool Markers = false;
  bool Filled = false;
  bool PieLike() const { return Family == TChartFamily::Pie || Family == TChartFamily::Doughnut; }
};
TChartForm ChartFormOf(int chartType);

// The colour of the nth series, or of a pie's nth slice.
QColor PreviewSeriesColour(std::size_t n);

// A text placed in a box (Qt alignment flags).
struct TChartText {
  QRectF Box;
  QString Text;
  int Flags = 0;
};

// The series' values per category (point) as drawn: a chart stacked to 100%
// shows each value as its share of the category's total of absolute values.
class TChartValues {
public:
  TChartValues(const std::vector<TPreviewSeries>& series, TChartStacking stacking);
  std::size_t Points() const { return FTotals.size(); }
  std::size_t SeriesCount() const { return FSeries.size(); }
  // The value read (0 past a series' end).
  double Value(std::size_t series, std::size_t point) const;
  double Shown(std::size_t series, std::size_t point) const;
  double Total(std::size_t point) const { return FTotals[point]; }
  TChartStacking Stacking() const { return FStacking; }

private:
  std::vector<TPreviewSeries> FSeries;
  TChartStacking FStacking;
  std::vector<double> FTotals;
};

// The value axis: Low to High in Ticks steps of Step (1, 2 or 5 times a
// power of ten), taking in 0 and every value shown (stacked sums for
// stacked charts).
struct TValueScale {
  double Low = 0;
  double High = 1;
  double Step = 1;
  int Ticks = 1;
  // Where the value lies between Low (0) and High (1).
  double Fraction(double value) const { return (value - Low) / (High - Low); }
};
TValueScale ScaleOf(const TChartValues& values);

// The legend's entries: the series, or the categories of a pie's one series.
struct TLegendEntry {
  QString Text;
  QColor Colour;
};
std::vector<TLegendEntry> LegendEntries(const std::vector<TPreviewSeries>& series, bool pieLike);

// The legend placed at its position (Legend* of the chart) in the inner
// area; Rest is the area left for the plot.
struct TLegendLayout {
  QRectF Box;
  std::vector<QRectF> Swatches;
  std::vector<TChartText> Texts;
  QRectF Rest;
};
// textWidth gives a text's width in the chart's font, whose line is textHeight high.
TLegendLayout LayoutLegend(const QRectF& inner, int position, const std::vector<TLegendEntry>& entries,
                           const std::function<qreal(const QString&)>& textWidth, qreal textHeight);

// The axes of a column, bar, line, area or scatter chart: categories along
// the bottom (the left for bars), values across, in the plot's rectangle.
struct TAxesLayout {
  QRectF Plot;
  bool Horizontal = false;
  TValueScale Scale;
  // One category's share of the plot's length.
  qreal Slot = 0;
  std::vector<QLineF> GridLines;
  std::vector<TChartText> ValueLabels;
  QLineF Axis;
  // Elided to their box's width when drawn.
  std::vector<TChartText> CategoryLabels;
  // The value's place along the value axis.
  qreal Position(double value) const;
};
// line is the height of a line of the widget's font.
TAxesLayout LayoutAxes(const QRectF& inner, const TValueScale& scale, std::size_t points, bool horizontal,
                       const std::vector<std::string>& categories,
                       const std::function<qreal(const QString&)>& textWidth, qreal line);

// A bar (or column) of one series at one category, with where its label goes.
struct TBarShape {
  std::size_t Series = 0;
  std::size_t Point = 0;
  QRectF Box;
  QPointF LabelAt;
};
std::vector<TBarShape> BarShapes(const TChartValues& values, const TAxesLayout& axes, qreal line);

// A series of a line, area or scatter chart: a point per category, and for
// an area the polygon filled down to the series below (or to 0).
struct TSeriesLine {
  std::size_t Series = 0;
  QPolygonF Points;
  QPolygonF Filled;
};
std::vector<TSeriesLine> SeriesLines(const TChartValues& values, const TAxesLayout& axes, bool area);

// A data label's text: 2 the value, 5 the share of its category's total,
// else the category's name.
QString DataLabelText(const TChartValues& values, std::size_t series, std::size_t point, int labelType,
                      const std::vector<std::string>& categories);
// The label's box centred above the point.
TChartText DataLabel(QPointF at, QString text, qreal line);

// A pie's slice (angles in 1/16 degree, drawn clockwise from 12 o'clock)
// and its label.
struct TPieSlice {
  int Start = 0;
  int Span = 0;
  QColor Colour;
  TChartText Label;
};
// The pie's square in the plot area.
QRectF PieBox(const QRectF& inner);
std::vector<TPieSlice> PieSlices(const TPreviewSeries& series, const QRectF& pie, int labelType, qreal line);

// A radar's spokes (one per category) and each series' polygon.
struct TRadarLayout {
  std::vector<QLineF> Spokes;
  std::vector<QPolygonF> Polygons;
};
TRadarLayout LayoutRadar(const TChartValues& values, const TValueScale& scale, const QRectF& inner);

class TChartPreview : public QWidget {
public:
  TChartPreview(const TksSSChart& chart, std::function<std::string(int col, int row)> cellText,
                std::function<bool(const std::string& ref)> ownRange, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The series drawn last (for tests and the dialog's list).
  const std::vector<TPreviewSeries>& Drawn() const { return FDrawn; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  // Each draws its part and gives the area left inside it.
  QRectF PaintFrame(QPainter& painter, const QFont& font);
  QRectF PaintLegend(QPainter& painter, const QFont& font, const QRectF& inner, bool pieLike);
  QRectF PaintAxisTitles(QPainter& painter, const QRectF& inner);
  void PaintPie(QPainter& painter, const QRectF& inner, TChartFamily family);
  void PaintRadar(QPainter& painter, const QRectF& inner, const TChartValues& values,
                  const TValueScale& scale, bool filled);
  void PaintAxes(QPainter& painter, const QFont& font, const TAxesLayout& axes);
  void PaintBarsAndLines(QPainter& painter, const TChartForm& form, const TChartValues& values,
                         const TAxesLayout& axes);
  int LabelType() const;

private:
  const TksSSChart& FChart;
  std::function<std::string(int col, int row)> FCellText;
  std::function<bool(const std::string& ref)> FOwnRange;
  std::vector<TPreviewSeries> FDrawn;
};
