#pragma once
// Chart definitions of a grid output: a workbook chart placed on the output's
// worksheet with its type, titles, position and size, data labels, legend,
// chart and plot areas, and its series. A series follows the output objects
// that feed it through their object ids (0 = unset), never through pointers,
// so removing an object cannot leave a series pointing at freed memory.
//
// While a ChartObject element is read the series' links are kept as the
// positions the file names (Pending...Pos); the grid resolves them to ids once
// all its objects are loaded (ResolveLinks). Writing asks the grid for the
// position of each linked object.

#include <functional>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "foundation/ksObjectList.h"

// The legend's place as the chart designer stores it.
inline constexpr int LegendBottom = 1;
inline constexpr int LegendCorner = 2;
inline constexpr int LegendTop = 3;
inline constexpr int LegendRight = 4;
inline constexpr int LegendLeft = 5;
// The workbook's own legend position constants.
inline constexpr int xlLegendPositionBottom = -4107;
inline constexpr int xlLegendPositionCorner = 2;
inline constexpr int xlLegendPositionTop = -4160;
inline constexpr int xlLegendPositionRight = -4152;
inline constexpr int xlLegendPositionLeft = -4131;
// A stored legend position 1-5 as is; one of the workbook's constants as its
// 1-5 form; anything else 0 (not set).
int LegendPositionFromStored(int value);
// 1-5 as the workbook's constant; 0 for anything else.
int LegendPositionToExcel(int legendPosition);

class TksSSChartSeriesList;
class TOutputObjectList;
class TXlsxSheet;

// The cells of a range reference: "'Sheet'!$B$2:$C$9", "B2:C9" or "B2"
// (1-based, edges included). False for anything else.
bool ParseChartRange(const std::string& ref, int& left, int& top, int& right, int& bottom);

class TksSSChartSeries {
public:
  std::string CategoryLabelsRange;
  std::string FormulaLocal;
  int Index = 0;
  // Object ids of the grid objects whose cells hold the category names, the
  // series name and the values; 0 = unset.
  int CatNamesObjectId = 0;
  int NameObjectId = 0;
  int ValueObjectId = 0;
  std::string NameRange;
  std::string SeriesName;
  std::string ValueRange;
  // Positions in the grid's object list named by the file, -1 when absent;
  // turned into ids by ResolveLinks.
  int PendingCatNamesPos = -1;
  int PendingNamePos = -1;
  int PendingValuePos = -1;

  void Assign(const TksSSChartSeries& other);
  // Clears every link that is the id (after the object was removed).
  void ClearObjectId(int objectId);
  void ResolveLinks(const std::function<int(int position)>& objectIdAt);
  // Clears the three links, then links the data set objects whose cells are
  // exactly the value, name or category-labels range (sheet and "$" marks
  // ignored); a later object wins over an earlier one.
  void LinkOutputObjects(const TOutputObjectList& objects);
  void LoadFromXML(pugi::xml_node seriesElement);
  void SaveToXML(pugi::xml_node seriesElement,
                 const std::function<int(int objectId)>& positionOfObject) const;
};

class TksSSChartSeriesList {
public:
  TksSSChartSeriesList() = default;
  TksSSChartSeriesList(const TksSSChartSeriesList&) = delete;
  TksSSChartSeriesList& operator=(const TksSSChartSeriesList&) = delete;

  TksSSChartSeries& Add();
  void Assign(const TksSSChartSeriesList& other);
  void Clear();
  void Delete(int index);
  int Count() const { return FItems.GetCount(); }
  // Raises "List index out of bounds (<index>)".
  TksSSChartSeries* GetItem(int index) const { return FItems.GetItem(index); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  void ClearObjectId(int objectId);
  void ResolveLinks(const std::function<int(int position)>& objectIdAt);
  // Links every series (TksSSChartSeries::LinkOutputObjects).
  void LinkOutputObjects(const TOutputObjectList& objects);
  // Replaces the series by those of the chart as drawn (the chart
  // designer's own definition): each one's name, index, category-labels
  // range, formula, name range and value range; links start unset.
  void AssignFromExcel(const TksSSChartSeriesList& drawn);
  // The ChartSeriesList element: for n = 1 to Count the ChartSeries whose
  // Index is n; a missing one raises "Missing XML node for Chart Series " + n.
  void LoadFromXML(pugi::xml_node listElement);
  void SaveToXML(pugi::xml_node listElement, const std::function<int(int objectId)>& positionOfObject) const;

private:
  TOwningList<TksSSChartSeries> FItems;
};

class TksSSChart {
public:
  TksSSChart() { Clear(); }
  TksSSChart(const TksSSChart&) = delete;
  TksSSChart& operator=(const TksSSChart&) = delete;

  std::string AxisTitle;
  std::string CategoryTitle;
  unsigned char ChartAreaBorder = 0;
  int ChartAreaColour = 0;
  std::string ChartAreaFontName;
  unsigned char ChartAreaShadow = 0;
  int ChartType = 0;
  unsigned char HasLegend = 0;
  int Height = 50;
  // The chart's position among the charts of the sheet; -1: not drawn.
  int Index = -1;
  unsigned char labCategoryName = 0;
  unsigned char labPercentage = 0;
  unsigned char labSeriesName = 0;
  unsigned char labValue = 0;
  int Left = 0;
  // 1 Bottom, 2 Corner, 3 Top, 4 Right, 5 Left; 0 not set.
  int LegendPosition = 0;
  unsigned char PlotAreaBorder = 0;
  int PlotAreaColour = 0;
  TksSSChartSeriesList Series;
  std::string Title;
  int Top = 0;
  int Width = 50;

  // Index -1, titles empty, Left 0, Top 0, Width 50, Height 50, LegendPosition 0.
  void Clear();
  // Every field and the series.
  void Assign(const TksSSChart& other);
  // "Chart " followed by Index + 1.
  std::string GetChartName() const;
  bool HasDataLabels() const;

  // Takes the settings of the chart as drawn (the chart designer's own
  // definition: type, titles, place and size, labels, legend, chart and plot
  // areas) and its series (TksSSChartSeriesList::AssignFromExcel); Index is
  // kept when drawn has none.
  void AssignFromExcel(const TksSSChart& drawn);
  // Replaces the series by those of the range, as a workbook plots a source
  // range: with series in columns, each column of values is a series (rows
  // when byColumns is false). A first row (column) whose cells are not all
  // numbers names the series, and a first column (row) of such cells holds
  // the category labels, unless the range is one line. Ranges are written
  // as absolute references on sheetRef ("'Output'"). False, nothing changed,
  // for a range that cannot be read.
  bool PlotRange(const std::string& range, bool byColumns, const std::string& sheetRef,
                 const std::function<std::string(int col, int row)>& cellText);

  void ClearObjectId(int objectId) { Series.ClearObjectId(objectId); }
  // After all the grid's objects are loaded: each pending position becomes
  // the id of the object there (0 when the position is out of range).
  void ResolveLinks(const std::function<int(int position)>& objectIdAt) { Series.ResolveLinks(objectIdAt); }

  // Draws the chart on the sheet: the sheet's chart at Index, or a new one
  // past its charts; nothing when Index < 0. Linked series first take their
  // ranges from the objects (rangeOfObject gives an object's absolute
  // reference, empty when it has none). Types the workbook cannot draw fall
  // back to the nearest flat type (logged). Never raises: a chart that cannot
  // be made is left out and logged.
  void ApplyToWorksheet(TXlsxSheet& sheet, const std::function<std::string(int objectId)>& rangeOfObject);

  // Reads the ChartObject child of the OutputChart element; nothing when it
  // has none. Raises "Missing XML node for Chart Series <n>".
  void LoadFromXML(pugi::xml_node outputChartElement);
  // Appends the ChartObject element; a link is written only when
  // positionOfObject(id) >= 0.
  void SaveToXML(pugi::xml_node outputChartElement,
                 const std::function<int(int objectId)>& positionOfObject) const;
};
