// Chart definitions: defaults, the ChartObject element written and read back
// with series links kept as positions until the grid resolves them to object
// ids, legend positions in both stored forms, and hostile series lists.

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/outputs/uSSChart.h"
#include "foundation/ksSysUtils.h"

namespace {

// Writes the chart below a root element as one unindented line without an XML declaration, so that
// texts can be compared exactly. The function turns an object id into its position in the grid;
// for a negative position the link attribute is left out.
std::string Written(const TksSSChart& chart, const std::function<int(int)>& positionOfObject) {
  pugi::xml_document document;
  chart.SaveToXML(document.append_child("OutputChart"), positionOfObject);
  std::ostringstream out;
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

TEST(SSChartTest, DefaultsNameAndLabels) {
  TksSSChart chart;
  // -1 marks a chart that is not in a list yet. The name shows Index + 1, hence "Chart 0" here and
  // "Chart 1" for Index 0.
  EXPECT_EQ(-1, chart.Index);
  EXPECT_EQ(50, chart.Width);
  EXPECT_EQ(50, chart.Height);
  EXPECT_EQ(0, chart.LegendPosition);
  EXPECT_EQ("Chart 0", chart.GetChartName());
  chart.Index = 0;
  EXPECT_EQ("Chart 1", chart.GetChartName());
  EXPECT_FALSE(chart.HasDataLabels());
  // One of the label settings is enough to count as having labels.
  chart.labPercentage = 1;
  EXPECT_TRUE(chart.HasDataLabels());
}

TEST(SSChartTest, ElementRoundTripWithLinks) {
  TksSSChart chart;
  chart.Index = 0;
  // The angle brackets check the escaping. The title is written as an element of its own, the
  // other texts as attributes.
  chart.Title = "Patients <by age>";
  chart.CategoryTitle = "Band";
  chart.AxisTitle = "Count";
  chart.Left = 10;
  chart.Top = 20;
  chart.Width = 300;
  chart.Height = 200;
  // A negative type must keep its sign through writing and reading.
  chart.ChartType = -4169;
  chart.labValue = 1;
  chart.HasLegend = 1;
  chart.LegendPosition = LegendRight;
  chart.ChartAreaFontName = "Arial";
  chart.ChartAreaBorder = 1;
  chart.ChartAreaShadow = 1;
  chart.ChartAreaColour = -1;
  chart.PlotAreaBorder = 1;
  chart.PlotAreaColour = 16777215;
  TksSSChartSeries& first = chart.Series.Add();
  first.Index = 1;
  first.SeriesName = "Men";
  first.ValueRange = "'Totals'!$B$2:$B$10";
  first.NameRange = "'Totals'!$B$1";
  first.CategoryLabelsRange = "'Totals'!$A$2:$A$10";
  first.FormulaLocal = "=SERIES('Totals'!$B$1,'Totals'!$A$2:$A$10,'Totals'!$B$2:$B$10,1)";
  first.ValueObjectId = 17;
  first.NameObjectId = 12;
  first.CatNamesObjectId = 99; // an object the grid no longer holds
  TksSSChartSeries& second = chart.Series.Add();
  // This series has neither ranges nor links. Its empty ranges are still written as empty
  // attributes, while its links are not written at all.
  second.Index = 2;
  second.SeriesName = "Women";

  // The grid's objects: ids 12 and 17 at positions 0 and 3.
  const std::map<int, int> positions{{12, 0}, {17, 3}};
  // Id 17 gives 3 and id 12 gives 0, while 99 gives -1. Position 0 is a real object, so 0 cannot
  // stand for "not found".
  auto positionOf = [&](int id) {
    auto found = positions.find(id);
    return found == positions.end() ? -1 : found->second;
  };
  const std::string text = Written(chart, positionOf);
  // The order of the attributes is part of the expectation. Flags are stored in two ways:
  // HasLegend, ChartAreaShadow and PlotAreaBorder as Yes, but ChartAreaBorder and the label
  // settings as numbers. Object 99 has no position, so there is no CatNamesDataset.
  EXPECT_EQ(
      "<OutputChart><ChartObject Index=\"0\" CategoryTitle=\"Band\" AxisTitle=\"Count\" Left=\"10\" "
      "Top=\"20\" Width=\"300\" Height=\"200\" ChartType=\"-4169\" labSeriesName=\"0\" "
      "labCategoryName=\"0\" labValue=\"1\" labPercentage=\"0\" HasLegend=\"Yes\" LegendPosition=\"4\" "
      "ChartAreaFontName=\"Arial\" ChartAreaBorder=\"1\" ChartAreaShadow=\"Yes\" ChartAreaColour=\"-1\" "
      "PlotAreaBorder=\"Yes\" PlotAreaColour=\"16777215\"><Title>Patients &lt;by age&gt;</Title>"
      "<ChartSeriesList Count=\"2\">"
      "<ChartSeries SeriesName=\"Men\" Index=\"1\" CategoryLabelsRange=\"'Totals'!$A$2:$A$10\" "
      "FormulaLocal=\"=SERIES('Totals'!$B$1,'Totals'!$A$2:$A$10,'Totals'!$B$2:$B$10,1)\" "
      "NameRange=\"'Totals'!$B$1\" ValueRange=\"'Totals'!$B$2:$B$10\" ValueDataset=\"3\" NameDataset=\"0\"/>"
      "<ChartSeries SeriesName=\"Women\" Index=\"2\" CategoryLabelsRange=\"\" FormulaLocal=\"\" "
      "NameRange=\"\" ValueRange=\"\"/>"
      "</ChartSeriesList></ChartObject></OutputChart>",
      text);

  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(text.c_str()));
  TksSSChart read;
  // The loader is given the parent element and looks for the ChartObject inside it.
  read.LoadFromXML(document.document_element());
  ASSERT_EQ(2, read.Series.Count());
  // This reference is used through the later steps, since resolving and clearing change the series
  // in place.
  const TksSSChartSeries& readFirst = *read.Series.GetItem(0);
  // Until the grid resolves them the links are the positions of the file.
  EXPECT_EQ(0, readFirst.ValueObjectId);
  // An open position uses -1 for "none" and an object id uses 0. Mixing them up would lose links
  // to the first object, at position 0.
  EXPECT_EQ(3, readFirst.PendingValuePos);
  EXPECT_EQ(0, readFirst.PendingNamePos);
  EXPECT_EQ(-1, readFirst.PendingCatNamesPos);
  // The grid loaded its objects again with new ids: position p has id 100 + p.
  read.ResolveLinks([](int position) { return position < 4 ? 100 + position : 0; });
  // Position 3 became id 103 and position 0 became id 100. The missing category link stays 0.
  EXPECT_EQ(103, readFirst.ValueObjectId);
  EXPECT_EQ(100, readFirst.NameObjectId);
  EXPECT_EQ(0, readFirst.CatNamesObjectId);
  // A resolved position is reset, so it cannot be applied a second time.
  EXPECT_EQ(-1, readFirst.PendingValuePos);
  EXPECT_EQ("Patients <by age>", read.Title);
  EXPECT_EQ(LegendRight, read.LegendPosition);
  EXPECT_EQ(1, read.ChartAreaShadow);
  EXPECT_EQ(-1, read.ChartAreaColour);
  // The inverse mapping gives back the positions: 103 becomes 3 and 100 becomes 0. For the
  // unlinked categories 0 - 100 would be negative, so the attribute is again left out and the text
  // is the same as before.
  EXPECT_EQ(text, Written(read, [](int id) { return id - 100; }));

  // A removed object leaves the series unlinked.
  read.ClearObjectId(103);
  // Only links equal to the removed id are cleared; the name link to 100 stays.
  EXPECT_EQ(0, readFirst.ValueObjectId);
  EXPECT_EQ(100, readFirst.NameObjectId);

  TksSSChart copy;
  copy.Assign(read);
  // Comparing the written forms covers the settings, the series and the remaining name link in one
  // step.
  EXPECT_EQ(Written(read, [](int id) { return id - 100; }), Written(copy, [](int id) { return id - 100; }));
}

TEST(SSChartTest, ReadingRules) {
  pugi::xml_document document;
  // Series out of order, a duplicate Index (the first wins), links that are
  // negative, not numbers or out of range.
  ASSERT_TRUE(document.load_string(
      "<OutputChart><ChartObject Index=\"2\" HasLegend=\"No\" LegendPosition=\"-4131\">"
      "<ChartSeriesList Count=\"3\">"
      "<ChartSeries Index=\"3\" SeriesName=\"c\" ValueDataset=\"7\"/>"
      "<ChartSeries Index=\" 1\" SeriesName=\"a\" ValueDataset=\"-1\" NameDataset=\"x\"/>"
      "<ChartSeries Index=\"2\" SeriesName=\"b\" CatNamesDataset=\"1\"/>"
      "<ChartSeries Index=\"2\" SeriesName=\"b2\"/>"
      "</ChartSeriesList></ChartObject></OutputChart>"));
  // Series are looked up by their Index from 1 up to Count, not taken in file order. With Count 3
  // that finds a, b and c; b2 is passed over because b already answered for 2. The space in " 1"
  // does not hinder the match.
  TksSSChart chart;
  chart.LoadFromXML(document.document_element());
  EXPECT_EQ(2, chart.Index);
  // The legend position is read even though HasLegend is No, and from the negative form of the
  // code.
  EXPECT_EQ(LegendLeft, chart.LegendPosition);
  // The default of 50 does not survive reading a ChartObject that lacks the attribute.
  EXPECT_EQ(0, chart.Width); // missing attributes read as 0
  ASSERT_EQ(3, chart.Series.Count());
  EXPECT_EQ("a", chart.Series.GetItem(0)->SeriesName);
  EXPECT_EQ("b", chart.Series.GetItem(1)->SeriesName);
  EXPECT_EQ("c", chart.Series.GetItem(2)->SeriesName);
  EXPECT_EQ(3, chart.Series.GetItem(2)->Index);
  // This grid has two objects: position 0 gives id 1, position 1 gives id 2, and anything beyond
  // gives 0, which means no link.
  chart.ResolveLinks([](int position) { return position < 2 ? position + 1 : 0; });
  EXPECT_EQ(0, chart.Series.GetItem(0)->ValueObjectId);
  EXPECT_EQ(0, chart.Series.GetItem(0)->NameObjectId);
  EXPECT_EQ(2, chart.Series.GetItem(1)->CatNamesObjectId);
  EXPECT_EQ(0, chart.Series.GetItem(2)->ValueObjectId); // position 7 is past the objects

  // Without a ChartObject nothing is read.
  pugi::xml_document empty;
  ASSERT_TRUE(empty.load_string("<OutputChart/>"));
  TksSSChart untouched;
  // A title set beforehand shows that the chart is not reset when there is no element to read.
  untouched.Title = "kept";
  untouched.LoadFromXML(empty.document_element());
  EXPECT_EQ("kept", untouched.Title);

  // A missing series, also behind a huge count, raises at once.
  const struct {
    const char* Text;
    const char* Message;
  } failures[] = {
      {"<OutputChart><ChartObject><ChartSeriesList Count=\"2\"><ChartSeries Index=\"1\"/>"
       "</ChartSeriesList></ChartObject></OutputChart>",
       "Missing XML node for Chart Series 2"},
      {"<OutputChart><ChartObject><ChartSeriesList Count=\"2147483647\"><ChartSeries Index=\"2\"/>"
       "</ChartSeriesList></ChartObject></OutputChart>",
       "Missing XML node for Chart Series 1"},
  };
  // The first text lacks series 2. The second has only series 2, so reading must stop at number 1,
  // before the huge Count leads to any long loop or large allocation.
  for (const auto& f : failures) {
    pugi::xml_document bad;
    ASSERT_TRUE(bad.load_string(f.Text));
    // A new chart for each text keeps a half-read one from affecting the next.
    TksSSChart failing;
    try {
      failing.LoadFromXML(bad.document_element());
      // Reached only when nothing was raised.
      ADD_FAILURE() << f.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(f.Message, e.Message());
    }
  }
}

// Codes 1 to 5 and the negative Excel codes must read as the same positions. Corner is listed in
// one form only.
TEST(SSChartTest, LegendPositions) {
  const struct {
    int Stored;
    int Read;
    int Excel;
  } cases[] = {
      {1, LegendBottom, xlLegendPositionBottom},
      {2, LegendCorner, xlLegendPositionCorner},
      {3, LegendTop, xlLegendPositionTop},
      {4, LegendRight, xlLegendPositionRight},
      {5, LegendLeft, xlLegendPositionLeft},
      {-4107, LegendBottom, xlLegendPositionBottom},
      {-4160, LegendTop, xlLegendPositionTop},
      {-4152, LegendRight, xlLegendPositionRight},
      {-4131, LegendLeft, xlLegendPositionLeft},
      {0, 0, 0},
      {6, 0, 0},
      {-4161, 0, 0},
  };
  // Each code is read and then turned into Excel's: -4152 gives LegendRight and then
  // xlLegendPositionRight. Unknown codes such as 6, or -4161 right next to a valid one, give 0
  // both times.
  for (const auto& c : cases) {
    EXPECT_EQ(c.Read, LegendPositionFromStored(c.Stored)) << c.Stored;
    EXPECT_EQ(c.Excel, LegendPositionToExcel(LegendPositionFromStored(c.Stored))) << c.Stored;
  }
}

} // namespace
