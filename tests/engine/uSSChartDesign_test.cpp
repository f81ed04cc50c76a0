// The chart designer's side of chart definitions: reading range references,
// plotting a source range into series (headings, direction, one line),
// taking the settings and series of the chart as drawn, and linking series
// to the data sets of a grid run on an SQLite host.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/outputs/uOutputGrid.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace {

// Columns are counted from 1, so B is 2 and D is 4. The sheet name and dollar signs do not affect
// the result. A single cell gives equal corners, $D$4 becoming 4, 4, 4, 4, and corners given
// backwards are sorted, so C9:B2 comes back as 2, 2, 3, 9.
TEST(SSChartDesignTest, RangeReferencesAreReadWithOrWithoutSheet) {
  struct TCase {
    std::string Ref;
    bool Ok;
    int Left, Top, Right, Bottom;
  };
  // The refused texts are an empty reference, a range without its second corner, text after a
  // complete range, a sheet name without cells, and a word without a row number.
  const std::vector<TCase> cases = {
      {"'Totals'!$B$2:$C$9", true, 2, 2, 3, 9},
      {"B2:C9", true, 2, 2, 3, 9},
      {"$D$4", true, 4, 4, 4, 4},
      {"C9:B2", true, 2, 2, 3, 9},
      {"", false, 0, 0, 0, 0},
      {"B2:", false, 0, 0, 0, 0},
      {"B2:C9x", false, 0, 0, 0, 0},
      {"'S'!", false, 0, 0, 0, 0},
      {"Total", false, 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_EQ(c.Ok, ParseChartRange(c.Ref, left, top, right, bottom)) << c.Ref;
    // What a refused reference leaves in the four outputs is not checked, so callers should look
    // at the return value first.
    if (!c.Ok) continue;
    EXPECT_EQ((std::vector<int>{c.Left, c.Top, c.Right, c.Bottom}),
              (std::vector<int>{left, top, right, bottom}))
        << c.Ref;
  }
}

// A small sheet: a heading row, category labels in column B, numbers in C and D.
std::string SheetText(int col, int row) {
  // Keys are column first, then row, the order in which PlotRange asks for cells: {3, 2} is C2.
  static const std::map<std::pair<int, int>, std::string> cells = {
      {{3, 2}, "Men"}, {{4, 2}, "Women"}, {{2, 3}, "0-9"}, {{3, 3}, "4"},
      {{4, 3}, "5"},   {{2, 4}, "10-19"}, {{3, 4}, "6"},   {{4, 4}, "7"},
  };
  auto found = cells.find({col, row});
  // A cell that is not listed reads as empty text. This matters for B2, the corner between the two
  // headings, which belongs to neither.
  return found == cells.end() ? std::string() : found->second;
}

// Each series becomes one line of number, name, name range, value range and category range, so a
// whole list is compared at once and a missing range shows as a gap between the bars.
std::vector<std::string> SeriesTexts(const TksSSChart& chart) {
  std::vector<std::string> texts;
  for (const TksSSChartSeries& series : chart.Series)
    texts.push_back(std::to_string(series.Index) + " " + series.SeriesName + " | " + series.NameRange +
                    " | " + series.ValueRange + " | " + series.CategoryLabelsRange);
  return texts;
}

TEST(SSChartDesignTest, PlottingARangeFindsHeadingsInEitherDirection) {
  TksSSChart chart;
  // True puts the series in columns. Row 2 and column B hold texts, so they are taken off as names
  // and categories, and the values start at C3: column C gives C3:C4 and column D gives D3:D4.
  ASSERT_TRUE(chart.PlotRange("B2:D4", true, "'Age'", SheetText));
  EXPECT_EQ((std::vector<std::string>{
                "1 Men | 'Age'!$C$2 | 'Age'!$C$3:$C$4 | 'Age'!$B$3:$B$4",
                "2 Women | 'Age'!$D$2 | 'Age'!$D$3:$D$4 | 'Age'!$B$3:$B$4",
            }),
            SeriesTexts(chart));
  // Series in rows: the bands become the series, the sexes the categories.
  ASSERT_TRUE(chart.PlotRange("'Age'!$B$2:$D$4", false, "'Age'", SheetText));
  // The same cells are now read across, so column B supplies the names and C2:D2 the categories.
  // Two series, not four, show that plotting replaces the earlier list.
  EXPECT_EQ((std::vector<std::string>{
                "1 0-9 | 'Age'!$B$3 | 'Age'!$C$3:$D$3 | 'Age'!$C$2:$D$2",
                "2 10-19 | 'Age'!$B$4 | 'Age'!$C$4:$D$4 | 'Age'!$C$2:$D$2",
            }),
            SeriesTexts(chart));
  // Numbers only: no names, no categories; one column is one series.
  ASSERT_TRUE(chart.PlotRange("C3:D4", true, "'Age'", SheetText));
  // C3 and C4 hold numbers, so no heading is split off; the names are made up from the series
  // number and the name range stays empty.
  EXPECT_EQ(
      (std::vector<std::string>{"1 Series1 |  | 'Age'!$C$3:$C$4 | ", "2 Series2 |  | 'Age'!$D$3:$D$4 | "}),
      SeriesTexts(chart));
  ASSERT_TRUE(chart.PlotRange("C2:C4", true, "'Age'", SheetText));
  // C2 holds "Men", yet in a range one column wide it is not taken as a heading: it stays in the
  // value range and the name is made up.
  EXPECT_EQ((std::vector<std::string>{"1 Series1 |  | 'Age'!$C$2:$C$4 | "}), SeriesTexts(chart));
  // A range that cannot be read leaves the series as they were.
  EXPECT_FALSE(chart.PlotRange("C2:", true, "'Age'", SheetText));
  // The single series of the preceding one-column plot is still there.
  EXPECT_EQ(1, chart.Series.Count());
}

TEST(SSChartDesignTest, TakingTheDrawnChartCopiesSettingsAndSeriesButNoLinks) {
  TksSSChart drawn;
  // A negative Index means the chart has no place in a list. The target must then keep its own
  // number, here 2.
  drawn.Index = -1;
  drawn.Title = "Ages";
  drawn.ChartType = 57;
  drawn.CategoryTitle = "Band";
  drawn.AxisTitle = "Patients";
  drawn.Left = 5;
  drawn.Top = 6;
  drawn.Width = 300;
  drawn.Height = 200;
  drawn.labPercentage = 1;
  drawn.HasLegend = 1;
  drawn.LegendPosition = LegendLeft;
  drawn.ChartAreaFontName = "DejaVu Sans";
  // -1 must arrive as -1 and not be taken for a missing colour.
  drawn.ChartAreaColour = -1;
  drawn.ChartAreaBorder = 1;
  drawn.ChartAreaShadow = 1;
  drawn.PlotAreaColour = 0xCCFFFF;
  drawn.PlotAreaBorder = 1;
  TksSSChartSeries& series = drawn.Series.Add();
  // The number differs from the position in the list, so the renumbering to 1 in the copy can be
  // seen.
  series.Index = 7;
  series.SeriesName = "Men";
  series.ValueRange = "'Age'!$C$3:$C$4";
  series.NameRange = "'Age'!$C$2";
  series.CategoryLabelsRange = "'Age'!$B$3:$B$4";
  series.FormulaLocal = "=SERIES(...)";
  // A link is the id of an object in a grid, which a drawn chart knows nothing about. The copy
  // must end with 0.
  series.ValueObjectId = 4;

  TksSSChart stored;
  stored.Index = 2;
  // This series must disappear: the list is replaced, not extended, so the count is 1 afterwards.
  stored.Series.Add().SeriesName = "Old";
  stored.AssignFromExcel(drawn);
  EXPECT_EQ(2, stored.Index); // the drawn copy has no place of its own
  EXPECT_EQ("Ages", stored.Title);
  EXPECT_EQ(57, stored.ChartType);
  EXPECT_EQ("Band", stored.CategoryTitle);
  EXPECT_EQ("Patients", stored.AxisTitle);
  EXPECT_EQ((std::vector<int>{5, 6, 300, 200}),
            (std::vector<int>{stored.Left, stored.Top, stored.Width, stored.Height}));
  EXPECT_EQ(1, stored.labPercentage);
  EXPECT_EQ(LegendLeft, stored.LegendPosition);
  EXPECT_EQ("DejaVu Sans", stored.ChartAreaFontName);
  EXPECT_EQ(-1, stored.ChartAreaColour);
  EXPECT_EQ(0xCCFFFF, stored.PlotAreaColour);
  EXPECT_EQ(1, stored.ChartAreaShadow);
  ASSERT_EQ(1, stored.Series.Count());
  const TksSSChartSeries& copy = *stored.Series.GetItem(0);
  EXPECT_EQ(1, copy.Index);
  EXPECT_EQ("Men", copy.SeriesName);
  EXPECT_EQ("'Age'!$C$3:$C$4", copy.ValueRange);
  EXPECT_EQ("'Age'!$C$2", copy.NameRange);
  EXPECT_EQ("'Age'!$B$3:$B$4", copy.CategoryLabelsRange);
  EXPECT_EQ("=SERIES(...)", copy.FormulaLocal);
  EXPECT_EQ(0, copy.ValueObjectId);
  // 0 is a real place, the first one, so this time the Index is copied over the stored 2.
  drawn.Index = 0;
  stored.AssignFromExcel(drawn);
  EXPECT_EQ(0, stored.Index);
}

// Gives each test a query that has already run on a three-row host table, with a grid to place
// objects on. Objects are added after the run, when the number of result rows is known.
class ChartLinkTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    ASSERT_TRUE(ConnectSQLiteProgramDB());
    DM->ExecSQL("CREATE TABLE KSSQLTEMPTABLES (TABLENAME VARCHAR(255), GUID VARCHAR(38), CREATEDATE DATE, "
                "HOSTDATABASE VARCHAR(50), OWNERSESSION VARCHAR(38))");
    ASSERT_TRUE(ConnectSQLiteHost());
    ASSERT_TRUE(HostDB(*Params).HostExecSQL("create table A (BAND varchar(10), MEN integer, WOMEN integer)"));
    ASSERT_TRUE(
        HostDB(*Params).HostExecSQL("insert into A values ('0-9', 4, 5), ('10-19', 6, 7), ('20+', 8, 9)"));
    Query = std::make_unique<TVexaQuery>();
    Query->SetSQLName("Ages");
    // The cast is not checked at run time; it relies on otOutputGrid making a TQueryOutputGrid.
    Grid = static_cast<TQueryOutputGrid*>(Query->GetOutputs().AddNew(otOutputGrid));
    TStatement& statement = Query->GetStatements().AddNew();
    statement.SetSQL("SELECT * FROM A ORDER BY BAND");
    ASSERT_TRUE(Query->RunToStatement(0));
    // Set only after the run has succeeded; an earlier failed assertion leaves it null.
    Statement = &statement;
  }
  void TearDown() override {
    // The query goes before the base class takes down what its own SetUp made.
    Query.reset();
    DataModuleTest::TearDown();
  }
  // Takes the row before the column, the reverse of GetCellText. With one field the object is one
  // column wide, so row 3 and column 3 with three result rows cover C3:C5.
  TOutputObject& AddField(int row, int col, const std::string& field) {
    TOutputObject& object = Grid->OutputObjects.AddObject(odtDataSet, row, col, Statement);
    object.FieldList.AddFieldNames({field});
    return object;
  }

  // Owns the grid and the statement; the two plain pointers below are valid only as long as it
  // lives.
  std::unique_ptr<TVexaQuery> Query;
  TQueryOutputGrid* Grid = nullptr;
  TStatement* Statement = nullptr;
};

TEST_F(ChartLinkTest, SeriesLinkToTheDataSetsWhoseCellsTheyUse) {
  TOutputObject& bands = AddField(3, 2, "BAND");
  TOutputObject& men = AddField(3, 3, "MEN");
  TOutputObject& women = AddField(3, 4, "WOMEN");
  // This is cell C2, directly above the men. A text object needs no statement.
  TOutputObject& heading = Grid->OutputObjects.AddObject(odtText, 2, 3, nullptr);
  heading.Text = "Men";
  // A label over the same cells as a data set is no data set: it is never linked.
  TOutputObject& label = Grid->OutputObjects.AddObject(odtText, 3, 4, nullptr);
  label.Text = "x";
  ASSERT_EQ("C3:C5", men.RangeText());

  TksSSChart chart;
  // The grid itself supplies the cell texts. Row 2 is split off as headings although only C2 has a
  // text, so the values start at row 3.
  ASSERT_TRUE(chart.PlotRange("B2:D5", true, Grid->GetSheetRefName(), [this](int col, int row) {
    return Grid->OutputObjects.GetCellText(col, row);
  }));
  ASSERT_EQ(2, chart.Series.Count());
  EXPECT_EQ("'Output 1'!$C$3:$C$5", chart.Series.GetItem(0)->ValueRange);
  EXPECT_EQ("'Output 1'!$B$3:$B$5", chart.Series.GetItem(0)->CategoryLabelsRange);
  // A stale link goes whatever the ranges say.
  chart.Series.GetItem(1)->NameObjectId = heading.GetObjectId();
  // Each of the three ranges is matched separately against the data sets: C3:C5 finds men and
  // B3:B5 finds bands.
  chart.Series.LinkOutputObjects(Grid->OutputObjects);
  const TksSSChartSeries& first = *chart.Series.GetItem(0);
  const TksSSChartSeries& second = *chart.Series.GetItem(1);
  EXPECT_EQ(men.GetObjectId(), first.ValueObjectId);
  EXPECT_EQ(bands.GetObjectId(), first.CatNamesObjectId);
  EXPECT_EQ(0, first.NameObjectId); // C2 is a label
  // The label at D3 was added after the women, but being later counts only among data sets.
  EXPECT_EQ(women.GetObjectId(), second.ValueObjectId);
  EXPECT_EQ(bands.GetObjectId(), second.CatNamesObjectId);
  // The heading id set by hand is gone, because linking writes 0 where it finds no data set.
  EXPECT_EQ(0, second.NameObjectId);

  // A later data set over the same cells wins; an unreadable range links nothing.
  TOutputObject& again = AddField(3, 3, "MEN");
  TksSSChartSeries& typed = chart.Series.Add();
  // No sheet name and no dollar signs: the range is matched by its cells, not by its spelling.
  typed.ValueRange = "C3:C5";
  typed.NameRange = "nonsense";
  chart.Series.LinkOutputObjects(Grid->OutputObjects);
  EXPECT_EQ(again.GetObjectId(), typed.ValueObjectId);
  EXPECT_EQ(0, typed.NameObjectId);
  // The category range was never set, and an empty range links nothing either.
  EXPECT_EQ(0, typed.CatNamesObjectId);
}

} // namespace
