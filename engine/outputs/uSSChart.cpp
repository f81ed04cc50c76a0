/*
 * Holds the description of a chart and its series and moves it to and from XML. In memory a series
 * refers to other objects by id, but the XML stores their positions. Loading therefore takes two
 * steps: LoadFromXML keeps the positions as pending values, and ResolveLinks turns them into ids
 * once the caller can look objects up by position. Saving takes one step, with positionOfObject
 * giving the position for each id. TksSSChart keeps the chart-wide settings and leaves its series
 * to TksSSChartSeriesList.
 */
#include "engine/outputs/uSSChart.h"

#include <limits>
#include <unordered_map>

#include "foundation/KsXMLUtilities.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSysUtils.h"

namespace {

// Appends without looking for an existing attribute, so an element should be saved into once; a
// second save would duplicate the names.
void SetAttr(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(value.c_str());
}

void SetIntAttr(pugi::xml_node node, const char* name, int64_t value) {
  SetAttr(node, name, IntToStr(value));
}

std::string Text(pugi::xml_node node, const char* name) {
  return node.attribute(name).value();
}

int IntAttr(pugi::xml_node node, const char* name) {
  bool found = true;
  return GetXMLAttrInt(name, node, found);
}

unsigned char ByteAttr(pugi::xml_node node, const char* name) {
  return static_cast<unsigned char>(IntAttr(node, name));
}

unsigned char YesNoAttr(pugi::xml_node node, const char* name) {
  return YesNoToBool(node.attribute(name).value()) ? 1 : 0;
}

// A link attribute: the position it names, -1 when it is absent, negative or
// not an integer.
int LinkAttr(pugi::xml_node node, const char* name) {
  // Position 0 is a real position, so -1 stands for no link: "0" gives 0, while "-3", "abc" and
  // "2147483648" give -1.
  pugi::xml_attribute attr = node.attribute(name);
  int64_t value = -1;
  if (!attr || !TryStrToInt(Trim(attr.value()), value)) return -1;
  if (value < 0 || value > std::numeric_limits<int>::max()) return -1;
  return static_cast<int>(value);
}

void WriteLink(pugi::xml_node node, const char* name, int objectId,
               const std::function<int(int objectId)>& positionOfObject) {
  // A series without a link gets no attribute at all, which LinkAttr reads back as -1.
  if (objectId <= 0 || !positionOfObject) return;
  const int position = positionOfObject(objectId);
  if (position >= 0) SetIntAttr(node, name, position);
}

int ResolveLink(int& pending, const std::function<int(int position)>& objectIdAt) {
  const int position = pending;
  // The pending position is used up here. A second ResolveLinks without a load in between finds -1
  // and sets the id to 0, so it must run once per load.
  pending = -1;
  if (position < 0 || !objectIdAt) return 0;
  const int id = objectIdAt(position);
  return id > 0 ? id : 0;
}

} // namespace

// Accepts both the Legend values and Excel's constants, so a stored xlLegendPositionTop and a
// stored LegendTop both give LegendTop. A number that matches no case gives 0.
int LegendPositionFromStored(int value) {
  switch (value) {
  case LegendBottom:
  case LegendCorner:
  case LegendTop:
  case LegendRight:
  case LegendLeft:
    return value;
  case xlLegendPositionBottom:
    return LegendBottom;
  case xlLegendPositionTop:
    return LegendTop;
  case xlLegendPositionRight:
    return LegendRight;
  case xlLegendPositionLeft:
    return LegendLeft;
  default:
    return 0;
  }
}

// Returns 0 for a value with no case here. That is no Excel legend constant, so a caller must test
// for it before using the result.
int LegendPositionToExcel(int legendPosition) {
  switch (legendPosition) {
  case LegendBottom:
    return xlLegendPositionBottom;
  case LegendCorner:
    return xlLegendPositionCorner;
  case LegendTop:
    return xlLegendPositionTop;
  case LegendRight:
    return xlLegendPositionRight;
  case LegendLeft:
    return xlLegendPositionLeft;
  default:
    return 0;
  }
}

// ---------------------------------------------------------------------------
// TksSSChartSeries

void TksSSChartSeries::Assign(const TksSSChartSeries& other) {
  *this = other;
}

void TksSSChartSeries::ClearObjectId(int objectId) {
  // An id of 0 means no link, so such an argument has nothing to clear.
  if (objectId <= 0) return;
  if (CatNamesObjectId == objectId) CatNamesObjectId = 0;
  if (NameObjectId == objectId) NameObjectId = 0;
  if (ValueObjectId == objectId) ValueObjectId = 0;
}

void TksSSChartSeries::ResolveLinks(const std::function<int(int position)>& objectIdAt) {
  ValueObjectId = ResolveLink(PendingValuePos, objectIdAt);
  NameObjectId = ResolveLink(PendingNamePos, objectIdAt);
  CatNamesObjectId = ResolveLink(PendingCatNamesPos, objectIdAt);
}

void TksSSChartSeries::LoadFromXML(pugi::xml_node seriesElement) {
  SeriesName = Text(seriesElement, "SeriesName");
  CategoryLabelsRange = Text(seriesElement, "CategoryLabelsRange");
  FormulaLocal = Text(seriesElement, "FormulaLocal");
  NameRange = Text(seriesElement, "NameRange");
  ValueRange = Text(seriesElement, "ValueRange");
  // The old ids are dropped at once, so until ResolveLinks runs the series points at no object
  // rather than at one from before the load.
  ValueObjectId = 0;
  NameObjectId = 0;
  CatNamesObjectId = 0;
  PendingValuePos = LinkAttr(seriesElement, "ValueDataset");
  PendingNamePos = LinkAttr(seriesElement, "NameDataset");
  PendingCatNamesPos = LinkAttr(seriesElement, "CatNamesDataset");
}

void TksSSChartSeries::SaveToXML(pugi::xml_node seriesElement,
                                 const std::function<int(int objectId)>& positionOfObject) const {
  SetAttr(seriesElement, "SeriesName", SeriesName);
  SetIntAttr(seriesElement, "Index", Index);
  SetAttr(seriesElement, "CategoryLabelsRange", CategoryLabelsRange);
  SetAttr(seriesElement, "FormulaLocal", FormulaLocal);
  SetAttr(seriesElement, "NameRange", NameRange);
  SetAttr(seriesElement, "ValueRange", ValueRange);
  WriteLink(seriesElement, "ValueDataset", ValueObjectId, positionOfObject);
  WriteLink(seriesElement, "NameDataset", NameObjectId, positionOfObject);
  WriteLink(seriesElement, "CatNamesDataset", CatNamesObjectId, positionOfObject);
}

// ---------------------------------------------------------------------------
// TksSSChartSeriesList

TksSSChartSeries& TksSSChartSeriesList::Add() {
  return FItems.AddItem(std::make_unique<TksSSChartSeries>());
}

void TksSSChartSeriesList::Assign(const TksSSChartSeriesList& other) {
  // Assigning a list to itself would otherwise clear the source before it is copied.
  if (this == &other) return;
  Clear();
  for (const TksSSChartSeries& series : other)
    Add().Assign(series);
}

void TksSSChartSeriesList::Clear() {
  FItems.Clear();
}

void TksSSChartSeriesList::Delete(int index) {
  FItems.Delete(index);
}

void TksSSChartSeriesList::ClearObjectId(int objectId) {
  for (TksSSChartSeries& series : FItems)
    series.ClearObjectId(objectId);
}

void TksSSChartSeriesList::ResolveLinks(const std::function<int(int position)>& objectIdAt) {
  for (TksSSChartSeries& series : FItems)
    series.ResolveLinks(objectIdAt);
}

void TksSSChartSeriesList::LoadFromXML(pugi::xml_node listElement) {
  Clear();
  const int count = IntAttr(listElement, "Count");
  if (count <= 0) return;
  // One walk over the children: the first ChartSeries of each Index.
  std::unordered_map<int64_t, pugi::xml_node> byIndex;
  for (pugi::xml_node child : listElement.children("ChartSeries")) {
    int64_t index = 0;
    // emplace keeps the first entry for a key. With Count 2 and elements indexed 2, 1, 1 and 5,
    // the map holds 2 and the first 1.
    if (TryStrToInt(Trim(child.attribute("Index").value()), index) && index >= 1 && index <= count)
      byIndex.emplace(index, child);
  }
  // Series are added in Index order, whatever their order in the XML. A gap raises: Count 3 with
  // only 1 and 3 present fails at 2, with series 1 already in the list.
  for (int n = 1; n <= count; ++n) {
    auto found = byIndex.find(n);
    if (found == byIndex.end()) throw Exception("Missing XML node for Chart Series " + IntToStr(n));
    TksSSChartSeries& series = Add();
    series.LoadFromXML(found->second);
    series.Index = n;
  }
}

void TksSSChartSeriesList::SaveToXML(pugi::xml_node listElement,
                                     const std::function<int(int objectId)>& positionOfObject) const {
  // Each series writes its own Index, and reading needs every value from 1 to Count, so the Index
  // values must form that run before a save.
  SetIntAttr(listElement, "Count", Count());
  for (const TksSSChartSeries& series : FItems)
    series.SaveToXML(listElement.append_child("ChartSeries"), positionOfObject);
}

// ---------------------------------------------------------------------------
// TksSSChart

void TksSSChart::Clear() {
  Index = -1;
  Title.clear();
  AxisTitle.clear();
  CategoryTitle.clear();
  Left = 0;
  Top = 0;
  Width = 50;
  Height = 50;
  LegendPosition = 0;
}

void TksSSChart::Assign(const TksSSChart& other) {
  if (this == &other) return;
  // Copied member by member, so a field added to the class needs a line here as well.
  AxisTitle = other.AxisTitle;
  CategoryTitle = other.CategoryTitle;
  ChartAreaBorder = other.ChartAreaBorder;
  ChartAreaColour = other.ChartAreaColour;
  ChartAreaFontName = other.ChartAreaFontName;
  ChartAreaShadow = other.ChartAreaShadow;
  ChartType = other.ChartType;
  HasLegend = other.HasLegend;
  Height = other.Height;
  Index = other.Index;
  labCategoryName = other.labCategoryName;
  labPercentage = other.labPercentage;
  labSeriesName = other.labSeriesName;
  labValue = other.labValue;
  Left = other.Left;
  LegendPosition = other.LegendPosition;
  PlotAreaBorder = other.PlotAreaBorder;
  PlotAreaColour = other.PlotAreaColour;
  // Makes new series objects with the same object ids: both charts refer to the same objects,
  // while changes to one chart's series leave the other alone.
  Series.Assign(other.Series);
  Title = other.Title;
  Top = other.Top;
  Width = other.Width;
}

std::string TksSSChart::GetChartName() const {
  // Index counts from 0, so Index 0 is "Chart 1". Widening first keeps the addition from
  // overflowing at the largest int.
  return "Chart " + IntToStr(static_cast<int64_t>(Index) + 1);
}

bool TksSSChart::HasDataLabels() const {
  return labCategoryName != 0 || labPercentage != 0 || labSeriesName != 0 || labValue != 0;
}

void TksSSChart::LoadFromXML(pugi::xml_node outputChartElement) {
  pugi::xml_node chart = outputChartElement.child("ChartObject");
  // Without a ChartObject child the chart keeps its present values.
  if (!chart) return;
  Index = IntAttr(chart, "Index");
  CategoryTitle = Text(chart, "CategoryTitle");
  AxisTitle = Text(chart, "AxisTitle");
  Left = IntAttr(chart, "Left");
  Top = IntAttr(chart, "Top");
  Width = IntAttr(chart, "Width");
  Height = IntAttr(chart, "Height");
  ChartType = IntAttr(chart, "ChartType");
  labSeriesName = ByteAttr(chart, "labSeriesName");
  labCategoryName = ByteAttr(chart, "labCategoryName");
  labValue = ByteAttr(chart, "labValue");
  labPercentage = ByteAttr(chart, "labPercentage");
  // Flags stored as yes or no must be read with YesNoAttr and the numeric ones with ByteAttr,
  // matching SaveToXML: ChartAreaBorder is a number, PlotAreaBorder a yes or no.
  HasLegend = YesNoAttr(chart, "HasLegend");
  LegendPosition = LegendPositionFromStored(IntAttr(chart, "LegendPosition"));
  ChartAreaFontName = Text(chart, "ChartAreaFontName");
  ChartAreaBorder = ByteAttr(chart, "ChartAreaBorder");
  ChartAreaShadow = YesNoAttr(chart, "ChartAreaShadow");
  ChartAreaColour = IntAttr(chart, "ChartAreaColour");
  PlotAreaBorder = YesNoAttr(chart, "PlotAreaBorder");
  PlotAreaColour = IntAttr(chart, "PlotAreaColour");
  Title = GetXMLChildText("Title", chart);
  // A gap among the series raises from here, after the chart's own fields have been replaced. The
  // links stay pending until ResolveLinks is called on Series.
  Series.LoadFromXML(chart.child("ChartSeriesList"));
}

void TksSSChart::SaveToXML(pugi::xml_node outputChartElement,
                           const std::function<int(int objectId)>& positionOfObject) const {
  pugi::xml_node chart = outputChartElement.append_child("ChartObject");
  SetIntAttr(chart, "Index", Index);
  SetAttr(chart, "CategoryTitle", CategoryTitle);
  SetAttr(chart, "AxisTitle", AxisTitle);
  SetIntAttr(chart, "Left", Left);
  SetIntAttr(chart, "Top", Top);
  SetIntAttr(chart, "Width", Width);
  SetIntAttr(chart, "Height", Height);
  SetIntAttr(chart, "ChartType", ChartType);
  SetIntAttr(chart, "labSeriesName", labSeriesName);
  SetIntAttr(chart, "labCategoryName", labCategoryName);
  SetIntAttr(chart, "labValue", labValue);
  SetIntAttr(chart, "labPercentage", labPercentage);
  // Any nonzero byte is stored as yes and comes back as 1.
  SetAttr(chart, "HasLegend", BoolToYesNo(HasLegend != 0));
  SetIntAttr(chart, "LegendPosition", LegendPosition);
  SetAttr(chart, "ChartAreaFontName", ChartAreaFontName);
  SetIntAttr(chart, "ChartAreaBorder", ChartAreaBorder);
  SetAttr(chart, "ChartAreaShadow", BoolToYesNo(ChartAreaShadow != 0));
  SetIntAttr(chart, "ChartAreaColour", ChartAreaColour);
  SetAttr(chart, "PlotAreaBorder", BoolToYesNo(PlotAreaBorder != 0));
  SetIntAttr(chart, "PlotAreaColour", PlotAreaColour);
  AddXMLTextElement(chart, "Title", Title);
  Series.SaveToXML(chart.append_child("ChartSeriesList"), positionOfObject);
}
