// The chart preview's drawing as plain data, without a widget: the chart
// types' flat forms, the value axis's range and steps, where the legend and
// the axes' labels go, and the geometry of bars, lines, areas and pie slices
// on a small fixture of two series over three categories.

#include <gtest/gtest.h>

#include <QString>

#include "designer/output/uChartPreview.h"
#include "engine/outputs/uSSChart.h"

namespace {

// Every character 6 wide: a text's width in the tests' font.
qreal Width(const QString& text) {
  return 6.0 * text.size();
}

std::vector<TPreviewSeries> Fixture() {
  return {{"First", {2, 4, 6}, {"A", "B", "C"}}, {"Second", {1, 3, -2}, {"A", "B", "C"}}};
}

TEST(ChartPreviewLayout, ChartTypesDrawAsTheirFlatForms) {
  const struct {
    int ChartType;
    TChartFamily Family;
    TChartStacking Stacking;
    bool Markers;
  } cases[] = {{51, TChartFamily::Column, TChartStacking::None, false},
               {53, TChartFamily::Column, TChartStacking::Percent, false},
               {57, TChartFamily::Bar, TChartStacking::None, false},
               {4, TChartFamily::Line, TChartStacking::None, false},
               {66, TChartFamily::Line, TChartStacking::Stacked, true},
               {76, TChartFamily::Area, TChartStacking::Stacked, false},
               {5, TChartFamily::Pie, TChartStacking::None, false},
               {-4120, TChartFamily::Doughnut, TChartStacking::None, false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.ChartType);
    const TChartForm form = ChartFormOf(test.ChartType);
    EXPECT_EQ(test.Family, form.Family);
    EXPECT_EQ(test.Stacking, form.Stacking);
    EXPECT_EQ(test.Markers, form.Markers);
    EXPECT_EQ(test.Family == TChartFamily::Pie || test.Family == TChartFamily::Doughnut, form.PieLike());
  }
}

// The scale takes in 0 and every value shown (sums when stacked, shares
// when stacked to 100%), rounded out to a step of 1, 2 or 5 times a power of ten.
TEST(ChartPreviewLayout, TheValueAxisTakesInEveryValueInRoundSteps) {
  const struct {
    const char* Name;
    std::vector<TPreviewSeries> Series;
    TChartStacking Stacking;
    double Low, High, Step;
    int Ticks;
  } cases[] = {
      {"apart", Fixture(), TChartStacking::None, -2, 6, 2, 4},
      {"stacked: sums up to 7", Fixture(), TChartStacking::Stacked, 0, 8, 2, 4},
      // Shares of the absolute totals 3, 7 and 8: the last stacks to 75 - 25.
      {"stacked to 100%", Fixture(), TChartStacking::Percent, 0, 100, 20, 5},
      {"nothing but zeros", {{"Z", {0, 0}, {}}}, TChartStacking::None, 0, 1, 0.2, 5},
      {"large", {{"L", {1234}, {}}}, TChartStacking::None, 0, 1500, 500, 3},
      {"all below zero", {{"N", {-3, -7}, {}}}, TChartStacking::None, -8, 0, 2, 4},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    const TValueScale scale = ScaleOf(TChartValues(test.Series, test.Stacking));
    EXPECT_DOUBLE_EQ(test.Low, scale.Low);
    EXPECT_DOUBLE_EQ(test.High, scale.High);
    EXPECT_DOUBLE_EQ(test.Step, scale.Step);
    EXPECT_EQ(test.Ticks, scale.Ticks);
  }
}

TEST(ChartPreviewLayout, ValuesStackedTo100PercentAreSharesOfTheirCategory) {
  const TChartValues values(Fixture(), TChartStacking::Percent);
  ASSERT_EQ(3u, values.Points());
  EXPECT_DOUBLE_EQ(8, values.Total(2));
  EXPECT_DOUBLE_EQ(75, values.Shown(0, 2));
  EXPECT_DOUBLE_EQ(-25, values.Shown(1, 2));
  EXPECT_DOUBLE_EQ(-2, values.Value(1, 2));
  // A series shorter than the others counts 0 past its end.
  const std::vector<TPreviewSeries> ragged = {{"Long", {1, 2, 3}, {}}, {"Short", {5}, {}}};
  const TChartValues apart(ragged, TChartStacking::None);
  EXPECT_EQ(3u, apart.Points());
  EXPECT_DOUBLE_EQ(0, apart.Value(1, 2));
}

TEST(ChartPreviewLayout, TheLegendTakesItsPlaceAndLeavesTheRestToThePlot) {
  const QRectF inner(0, 0, 400, 300);
  const std::vector<TLegendEntry> entries = LegendEntries(Fixture(), false);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("Second", entries[1].Text);
  EXPECT_EQ(PreviewSeriesColour(1), entries[1].Colour);
  // Swatch 7, text "Second" 36 wide: an entry is 7 + 6 + 36 + 10 = 59 wide and 12 high.
  {
    const TLegendLayout legend = LayoutLegend(inner, LegendBottom, entries, Width, 10);
    EXPECT_EQ(QRectF(200 - 59, 300 - 12, 118, 12), legend.Box);
    EXPECT_EQ(QRectF(0, 0, 400, 300 - 12 - 4), legend.Rest);
    ASSERT_EQ(2u, legend.Swatches.size());
    // Side by side on one row, each text after its swatch.
    EXPECT_DOUBLE_EQ(legend.Swatches[0].top(), legend.Swatches[1].top());
    EXPECT_DOUBLE_EQ(59, legend.Swatches[1].left() - legend.Swatches[0].left());
    EXPECT_DOUBLE_EQ(legend.Swatches[0].right() + 6, legend.Texts[0].Box.left());
    EXPECT_EQ("First", legend.Texts[0].Text);
  }
  {
    const TLegendLayout legend = LayoutLegend(inner, LegendRight, entries, Width, 10);
    EXPECT_EQ(QRectF(400 - 59, 150 - 12, 59, 24), legend.Box);
    EXPECT_DOUBLE_EQ(400 - 59 - 4, legend.Rest.right());
    // One under the other.
    EXPECT_DOUBLE_EQ(legend.Swatches[0].left(), legend.Swatches[1].left());
    EXPECT_DOUBLE_EQ(12, legend.Swatches[1].top() - legend.Swatches[0].top());
  }
  {
    // Too narrow for two entries a row: they wrap.
    const TLegendLayout legend = LayoutLegend(QRectF(0, 0, 100, 300), LegendTop, entries, Width, 10);
    EXPECT_DOUBLE_EQ(24, legend.Box.height());
    EXPECT_DOUBLE_EQ(24 + 4, legend.Rest.top());
  }
  // A pie's legend names its categories.
  const std::vector<TLegendEntry> pie = LegendEntries(Fixture(), true);
  ASSERT_EQ(3u, pie.size());
  EXPECT_EQ("C", pie[2].Text);
}

TEST(ChartPreviewLayout, AxisLabelsSitBesideThePlotOneCategoryPerSlot) {
  const QRectF inner(0, 0, 400, 300);
  const TValueScale scale = ScaleOf(TChartValues(Fixture(), TChartStacking::None));
  const TAxesLayout axes = LayoutAxes(inner, scale, 3, false, {"A", "B", "C"}, Width, 10);
  // The widest value label ("-2") is 12 wide.
  EXPECT_EQ(QRectF(QPointF(20, 5), QPointF(395, 286)), axes.Plot);
  EXPECT_DOUBLE_EQ(125, axes.Slot);
  EXPECT_DOUBLE_EQ(axes.Plot.bottom(), axes.Position(-2));
  EXPECT_DOUBLE_EQ(axes.Plot.top(), axes.Position(6));
  ASSERT_EQ(5u, axes.ValueLabels.size());
  EXPECT_EQ("-2", axes.ValueLabels.front().Text);
  EXPECT_EQ("6", axes.ValueLabels.back().Text);
  for (std::size_t tick = 0; tick < axes.ValueLabels.size(); ++tick) {
    // Left of the plot, level with its grid line.
    EXPECT_LT(axes.ValueLabels[tick].Box.right(), axes.Plot.left());
    EXPECT_DOUBLE_EQ(axes.GridLines[tick].y1(), axes.ValueLabels[tick].Box.center().y());
  }
  ASSERT_EQ(3u, axes.CategoryLabels.size());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GT(axes.CategoryLabels[i].Box.top(), axes.Plot.bottom());
    EXPECT_DOUBLE_EQ(axes.Plot.left() + 125 * (i + 0.5), axes.CategoryLabels[i].Box.center().x());
  }
  // Bars: categories down the left, values along the bottom.
  const TAxesLayout bars = LayoutAxes(inner, scale, 3, true, {"A"}, Width, 10);
  EXPECT_DOUBLE_EQ(40, bars.Plot.left());
  EXPECT_DOUBLE_EQ(bars.Plot.left(), bars.Position(-2));
  EXPECT_DOUBLE_EQ(bars.Plot.right(), bars.Position(6));
  EXPECT_LT(bars.CategoryLabels[0].Box.right(), bars.Plot.left());
  // A category without a name is numbered.
  EXPECT_EQ("3", bars.CategoryLabels[2].Text);
}

TEST(ChartPreviewLayout, BarsStandSideBySideOrStackedFromZero) {
  const QRectF inner(0, 0, 400, 300);
  {
    const TChartValues values(Fixture(), TChartStacking::None);
    const TAxesLayout axes = LayoutAxes(inner, ScaleOf(values), 3, false, {}, Width, 10);
    const std::vector<TBarShape> bars = BarShapes(values, axes, 10);
    ASSERT_EQ(6u, bars.size());
    // The third category: 6 up to the plot's top, -2 down to its bottom, side by side.
    const TBarShape& high = bars[4];
    const TBarShape& low = bars[5];
    EXPECT_EQ(0u, high.Series);
    EXPECT_EQ(2u, high.Point);
    EXPECT_DOUBLE_EQ(axes.Plot.top(), high.Box.top());
    EXPECT_DOUBLE_EQ(axes.Position(0), high.Box.bottom());
    EXPECT_DOUBLE_EQ(axes.Position(0), low.Box.top());
    EXPECT_DOUBLE_EQ(axes.Plot.bottom(), low.Box.bottom());
    EXPECT_DOUBLE_EQ(high.Box.right(), low.Box.left());
    EXPECT_DOUBLE_EQ(125 * 0.35, high.Box.width());
    EXPECT_DOUBLE_EQ(axes.Plot.left() + 2 * 125 + 125 * 0.15, high.Box.left());
    // A label on top of its bar.
    EXPECT_EQ(QPointF(high.Box.center().x(), high.Box.top()), high.LabelAt);
  }
  {
    const TChartValues values(Fixture(), TChartStacking::Stacked);
    const TAxesLayout axes = LayoutAxes(inner, ScaleOf(values), 3, false, {}, Width, 10);
    const std::vector<TBarShape> bars = BarShapes(values, axes, 10);
    // The second category: 4, then 3 on top of it, one bar wide.
    EXPECT_DOUBLE_EQ(bars[2].Box.top(), bars[3].Box.bottom());
    EXPECT_DOUBLE_EQ(axes.Position(7), bars[3].Box.top());
    EXPECT_DOUBLE_EQ(bars[2].Box.left(), bars[3].Box.left());
    EXPECT_DOUBLE_EQ(axes.Slot * 0.7, bars[3].Box.width());
  }
  {
    // Bars lie along the value axis; a label goes after the bar's end.
    const TChartValues values(Fixture(), TChartStacking::None);
    const TAxesLayout axes = LayoutAxes(inner, ScaleOf(values), 3, true, {}, Width, 10);
    const TBarShape bar = BarShapes(values, axes, 10)[0];
    EXPECT_DOUBLE_EQ(axes.Position(0), bar.Box.left());
    EXPECT_DOUBLE_EQ(axes.Position(2), bar.Box.right());
    EXPECT_DOUBLE_EQ(bar.Box.right() + 10, bar.LabelAt.x());
  }
}

TEST(ChartPreviewLayout, LinesHaveAPointPerCategoryAndAreasCloseDownToTheSeriesBelow) {
  const QRectF inner(0, 0, 400, 300);
  const TChartValues values(Fixture(), TChartStacking::Stacked);
  const TAxesLayout axes = LayoutAxes(inner, ScaleOf(values), 3, false, {}, Width, 10);
  const std::vector<TSeriesLine> lines = SeriesLines(values, axes, true);
  ASSERT_EQ(2u, lines.size());
  ASSERT_EQ(3, lines[1].Points.size());
  // Stacked: the second series at 2 + 1, 4 + 3 and 6 - 2, each at its slot's middle.
  const double sums[] = {3, 7, 4};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(axes.Plot.left() + axes.Slot * (i + 0.5), lines[1].Points[i].x());
    EXPECT_DOUBLE_EQ(axes.Position(sums[i]), lines[1].Points[i].y());
  }
  // The area goes back along the first series.
  ASSERT_EQ(6, lines[1].Filled.size());
  EXPECT_EQ(lines[0].Points[2], lines[1].Filled[3]);
  EXPECT_EQ(lines[0].Points[0], lines[1].Filled[5]);
  // Apart, an area closes down to 0; a line has no area.
  const TChartValues apart(Fixture(), TChartStacking::None);
  const TAxesLayout apartAxes = LayoutAxes(inner, ScaleOf(apart), 3, false, {}, Width, 10);
  EXPECT_DOUBLE_EQ(apartAxes.Position(0), SeriesLines(apart, apartAxes, true)[1].Filled[4].y());
  EXPECT_TRUE(SeriesLines(apart, apartAxes, false)[1].Filled.isEmpty());
}

TEST(ChartPreviewLayout, DataLabelsSayTheValueTheShareOrTheCategory) {
  const TChartValues values(Fixture(), TChartStacking::None);
  const std::vector<std::string> categories = {"A", "B", "C"};
  EXPECT_EQ("-2", DataLabelText(values, 1, 2, 2, categories));
  EXPECT_EQ("25%", DataLabelText(values, 1, 2, 5, categories));
  EXPECT_EQ("C", DataLabelText(values, 1, 2, 4, categories));
  EXPECT_EQ("", DataLabelText(values, 1, 2, 4, {}));
  const TChartText label = DataLabel(QPointF(100, 50), "7", 10);
  EXPECT_EQ(QRectF(70, 39, 60, 10), label.Box);
}

TEST(ChartPreviewLayout, PieSlicesGoClockwiseFromTwelveInProportion) {
  const TPreviewSeries series{"Pie", {1, 1, 2, -5}, {"A", "B", "C", "D"}};
  const QRectF pie = PieBox(QRectF(0, 0, 400, 200));
  EXPECT_EQ(QRectF(200 - 85, 100 - 85, 170, 170), pie);
  const std::vector<TPieSlice> slices = PieSlices(series, pie, 5, 10);
  ASSERT_EQ(4u, slices.size());
  EXPECT_EQ(90 * 16, slices[0].Start);
  EXPECT_EQ(90 * 16, slices[0].Span);
  EXPECT_EQ(0, slices[1].Start);
  EXPECT_EQ(180 * 16, slices[2].Span);
  // A value below zero has no slice of its own.
  EXPECT_EQ(0, slices[3].Span);
  EXPECT_EQ("25%", slices[0].Label.Text);
  EXPECT_EQ("50%", slices[2].Label.Text);
  // The first slice's label in the upper right quarter, a third of the way out.
  const QPointF at = slices[0].Label.Box.center();
  EXPECT_GT(at.x(), pie.center().x());
  EXPECT_LT(at.y(), pie.center().y());
  EXPECT_NEAR(170 * 0.33, std::hypot(at.x() - pie.center().x(), at.y() - pie.center().y()), 1e-9);
  EXPECT_EQ("C", PieSlices(series, pie, 4, 10)[2].Label.Text);
  // Nothing to share: no slices.
  EXPECT_TRUE(PieSlices({"Zero", {0, -1}, {}}, pie, 5, 10).empty());
}

TEST(ChartPreviewLayout, ARadarHasASpokePerCategoryAndAPolygonPerSeries) {
  const TChartValues values(Fixture(), TChartStacking::None);
  const TValueScale scale = ScaleOf(values);
  const TRadarLayout radar = LayoutRadar(values, scale, QRectF(0, 0, 200, 200));
  ASSERT_EQ(3u, radar.Spokes.size());
  // The first spoke points up, 0.42 of the side long.
  EXPECT_DOUBLE_EQ(100, radar.Spokes[0].x2());
  EXPECT_DOUBLE_EQ(100 - 84, radar.Spokes[0].y2());
  ASSERT_EQ(2u, radar.Polygons.size());
  // The first series' largest value (6, the scale's top) reaches its spoke's end.
  EXPECT_NEAR(radar.Spokes[2].x2(), radar.Polygons[0][2].x(), 1e-9);
  EXPECT_NEAR(radar.Spokes[2].y2(), radar.Polygons[0][2].y(), 1e-9);
}

} // namespace
