#pragma once
// The workbook model: ordered sheets of sparse typed cells with interned
// styles, column and row sizes, conditional formats, an auto filter, panes,
// view flags, a centre header and footer, and chart definitions.
//
// A sheet's cells come from up to three layers, merged row by row whenever
// the sheet is written or read: the cells still stored in the file the
// workbook was read from (never loaded whole), cells set in memory, and row
// sources that stream large blocks (a data set's rows) straight into the
// writer. Rows and columns are 0-based here; Excel's A1 is (0, 0).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ksSysUtils.h"

// The largest sheet a workbook can hold.
inline constexpr int XlsxMaxRows = 1048576;
inline constexpr int XlsxMaxCols = 16384;

class EXlsxError : public Exception {
public:
  using Exception::Exception;
};

enum class TXlsxCellType : std::uint8_t { Blank, Number, String, Boolean, Date, Formula };

struct TXlsxCell {
  int Col = 0;
  TXlsxCellType Type = TXlsxCellType::Blank;
  int Style = 0;     // index into the workbook's style table; 0 is the default style
  double Number = 0; // the number, the date's serial value, 1/0 for booleans
  std::string Text;  // the text, or the formula without its leading "="

  static TXlsxCell MakeNumber(int col, double value, int style = 0);
  static TXlsxCell MakeString(int col, std::string text, int style = 0);
  static TXlsxCell MakeBoolean(int col, bool value, int style = 0);
  static TXlsxCell MakeDate(int col, double serial, int style = 0);
  static TXlsxCell MakeFormula(int col, std::string formula, int style = 0);
  static TXlsxCell MakeBlank(int col, int style);
};

// Border line styles, numbered as the file format's border styles.
enum class TXlsxBorderLine : std::uint8_t {
  None,
  Thin,
  Medium,
  Dashed,
  Dotted,
  Thick,
  Double,
  Hair,
  MediumDashed,
  DashDot,
  MediumDashDot,
  DashDotDot,
  MediumDashDotDot,
  SlantDashDot
};

enum class TXlsxHAlign : std::uint8_t { General, Left, Centre, Right };
enum class TXlsxVAlign : std::uint8_t { Bottom, Centre, Top };

// Colours are RGB (0xRRGGBB); the stored BGR integers of the query files are
// converted by the caller.
inline constexpr std::uint32_t XlsxNoColour = 0xFFFFFFFFu;

struct TXlsxFont {
  std::string Name = "Calibri";
  double Size = 11;
  std::uint32_t Colour = XlsxNoColour;
  bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
  bool operator==(const TXlsxFont&) const = default;
};

struct TXlsxStyle {
  TXlsxFont Font;
  std::uint32_t FillColour = XlsxNoColour;
  TXlsxHAlign HAlign = TXlsxHAlign::General;
  TXlsxVAlign VAlign = TXlsxVAlign::Bottom;
  bool WrapText = false;
  std::string NumFormat; // empty: General
  TXlsxBorderLine Left = TXlsxBorderLine::None, Top = TXlsxBorderLine::None, Right = TXlsxBorderLine::None,
                  Bottom = TXlsxBorderLine::None;
  bool operator==(const TXlsxStyle&) const = default;
};

// True when a number format shows dates or times.
bool IsDateNumFormat(const std::string& numFormat);

enum class TXlsxCFType : std::uint8_t { CellValue, Expression };
enum class TXlsxCFOperator : std::uint8_t {
  Between,
  NotBetween,
  Equal,
  NotEqual,
  GreaterThan,
  LessThan,
  GreaterThanOrEqual,
  LessThanOrEqual
};

// The format a condition applies: only what is set changes the cell.
struct TXlsxDiffFormat {
  std::uint32_t FontColour = XlsxNoColour;
  std::uint32_t FillColour = XlsxNoColour;
  bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
  bool operator==(const TXlsxDiffFormat&) const = default;
};

struct TXlsxRange {
  int FirstRow = 0, FirstCol = 0, LastRow = 0, LastCol = 0;
  bool operator==(const TXlsxRange&) const = default;
};

// "B2:C5", or "B2" for one cell.
std::string XlsxRangeText(const TXlsxRange& range);
// Reads "B2:C5" or "B2" ("$" marks allowed); false when it is not one.
bool ParseXlsxRange(const std::string& text, TXlsxRange& range);
// "A" for 0, "AA" for 26.
std::string XlsxColumnLetters(int col);

struct TXlsxConditionalFormat {
  TXlsxRange Range;
  TXlsxCFType Type = TXlsxCFType::CellValue;
  TXlsxCFOperator Operator = TXlsxCFOperator::Equal;
  std::string Formula1, Formula2; // Formula2 for the between operators only
  TXlsxDiffFormat Format;
  bool operator==(const TXlsxConditionalFormat&) const = default;
};

// The chart types the writer draws.
enum class TXlsxChartType : std::uint8_t {
  Area,
  AreaStacked,
  AreaStacked100,
  Bar,
  BarStacked,
  BarStacked100,
  Column,
  ColumnStacked,
  ColumnStacked100,
  Doughnut,
  Line,
  LineStacked,
  LineStacked100,
  Pie,
  Scatter,
  ScatterStraight,
  ScatterStraightMarkers,
  ScatterSmooth,
  ScatterSmoothMarkers,
  Radar,
  RadarMarkers,
  RadarFilled
};

enum class TXlsxLegendPosition : std::uint8_t { Right, Left, Top, Bottom, Corner };

struct TXlsxChartSeries {
  std::string Name;          // shown when NameRef is empty
  std::string NameRef;       // 'Sheet'!$B$1
  std::string ValuesRef;     // 'Sheet'!$B$2:$B$10
  std::string CategoriesRef; // may be empty
  bool operator==(const TXlsxChartSeries&) const = default;
};

struct TXlsxChart {
  TXlsxChartType Type = TXlsxChartType::Column;
  std::string Title, CategoryAxisTitle, ValueAxisTitle;
  bool HasLegend = true;
  TXlsxLegendPosition LegendPosition = TXlsxLegendPosition::Right;
  bool LabelValue = false, LabelCategory = false, LabelSeriesName = false, LabelPercentage = false;
  // Line and radar charts: points marked.
  bool Markers = true;
  // Position and size on the sheet in pixels.
  int Left = 0, Top = 0, Width = 480, Height = 288;
  std::uint32_t ChartAreaColour = XlsxNoColour, PlotAreaColour = XlsxNoColour;
  bool ChartAreaBorder = true, PlotAreaBorder = false;
  std::string FontName;
  std::vector<TXlsxChartSeries> Series;
  bool operator==(const TXlsxChart&) const = default;
};

struct TXlsxColumn {
  double Width = -1; // in characters; -1 the sheet's default
  bool Hidden = false;
};

// One row as the layers deliver it.
struct TXlsxRowData {
  int Row = 0;
  double Height = -1; // in points; -1 the default
  bool Hidden = false;
  std::vector<TXlsxCell> Cells; // ordered by column, one per column
};

// Streams rows in ascending order (each row's cells ordered by column).
class TXlsxRowSource {
public:
  virtual ~TXlsxRowSource() = default;
  // The next row; false when there are no more.
  virtual bool NextRow(TXlsxRowData& row) = 0;
};

class TXlsxWorkbook;
class TXlsxStoredSheet;

// Which file a path named, and in which state: its device and inode, size
// and modification time. Exists is false when there was no file.
struct TXlsxFileStamp {
  bool Exists = false;
  std::uint64_t Device = 0, Inode = 0;
  std::int64_t Size = 0, ModifiedNs = 0;
  bool operator==(const TXlsxFileStamp&) const = default;
};

// The stamp of the file at the path now, or of an open file.
TXlsxFileStamp XlsxFileStampOf(const std::string& fileName);
TXlsxFileStamp XlsxFileStampOf(int fd);

// A column whose width the writer estimates from the texts of rows
// FirstRow..LastRow.
struct TXlsxAutoFit {
  int Col = 0, FirstRow = 0, LastRow = 0;
};

class TXlsxSheet {
public:
  TXlsxSheet(TXlsxWorkbook& workbook, std::string name);
  ~TXlsxSheet();
  TXlsxSheet(const TXlsxSheet&) = delete;
  TXlsxSheet& operator=(const TXlsxSheet&) = delete;

  TXlsxWorkbook& Workbook() const { return FWorkbook; }
  const std::string& Name() const { return FName; }
  // Raises EXlsxError when the name is not a valid sheet name or another
  // sheet of the workbook has it (ignoring case).
  void SetName(const std::string& name);

  // Cells set in memory win over stored cells and row sources.
  void SetCell(int row, const TXlsxCell& cell);
  void SetNumber(int row, int col, double value, int style = 0);
  void SetString(int row, int col, const std::string& text, int style = 0);
  void ClearCell(int row, int col);
  // Streams rows over the stored cells at write time; later sources win over
  // earlier ones where they meet.
  void AddRowSource(std::unique_ptr<TXlsxRowSource> source);
  // Empties the rectangle of everything the sheet holds so far (stored cells,
  // cells set, rows of the sources added before); what comes after is kept.
  void ClearRange(const TXlsxRange& range);

  void SetRowHeight(int row, double points, bool hidden = false);
  std::map<int, TXlsxColumn> Columns;
  std::vector<TXlsxAutoFit> AutoFits;
  std::vector<TXlsxConditionalFormat> ConditionalFormats;
  // Replaces the conditional formats of exactly that range.
  void SetConditionalFormats(const TXlsxRange& range, std::vector<TXlsxConditionalFormat> formats);
  bool HasAutoFilter = false;
  TXlsxRange AutoFilter;
  int FreezeRows = 0, FreezeCols = 0;
  bool ShowGridLines = true, ShowHeadings = true;
  std::string Header, Footer; // centre sections, plain text
  std::vector<TXlsxChart> Charts;

  // Every row of the merged layers in ascending order; rows with neither cells
  // nor a size are skipped. Sources are consumed: a sheet is walked once
  // after rows were streamed into it.
  void ForEachRow(const std::function<void(const TXlsxRowData&)>& visit);
  // Reads the stored cells and drains the sources into memory.
  void LoadCells();
  // The merged cell at (row, col), loading the cells first; nullptr when
  // empty.
  const TXlsxCell* FindCell(int row, int col);
  bool HasRowSources() const { return !FSources.empty(); }

  // Internal: the reader and the saving workbook point the sheet at its cells
  // in a file.
  void SetStored(std::shared_ptr<TXlsxStoredSheet> stored) { FStored = std::move(stored); }
  const std::shared_ptr<TXlsxStoredSheet>& Stored() const { return FStored; }
  // Forgets the in-memory cells and sources (after the sheet was stored).
  void DropMemoryCells();
  std::map<int, TXlsxRowData>& MemoryRows() { return FRows; }

private:
  TXlsxWorkbook& FWorkbook;
  std::string FName;
  std::map<int, TXlsxRowData> FRows;
  std::vector<std::unique_ptr<TXlsxRowSource>> FSources;
  std::shared_ptr<TXlsxStoredSheet> FStored;
  // Cleared rectangles, each with the number of sources added before it.
  std::vector<std::pair<TXlsxRange, std::size_t>> FCleared;
};

// Where a sheet's cells are stored in a file; opens a row stream over them.
class TXlsxStoredSheet {
public:
  virtual ~TXlsxStoredSheet() = default;
  // A stream of the stored rows with styles mapped into the workbook's table;
  // cells inside the hidden rectangles are left out (rows keep their size).
  virtual std::unique_ptr<TXlsxRowSource> OpenRows(TXlsxWorkbook& workbook,
                                                   std::vector<TXlsxRange> hidden = {}) = 0;
};

class TXlsxWorkbook {
public:
  TXlsxWorkbook();
  ~TXlsxWorkbook();
  TXlsxWorkbook(const TXlsxWorkbook&) = delete;
  TXlsxWorkbook& operator=(const TXlsxWorkbook&) = delete;

  int SheetCount() const { return static_cast<int>(FSheets.size()); }
  TXlsxSheet& Sheet(int index) const;
  // Index of the sheet with exactly that name; -1 when none.
  int IndexOfSheet(const std::string& name) const;
  TXlsxSheet* FindSheet(const std::string& name) const;
  // Appends (index -1) or inserts a new empty sheet; raises EXlsxError for a
  // bad or taken name.
  TXlsxSheet& AddSheet(const std::string& name, int index = -1);
  // A name "Sheet<n>" not yet used.
  std::string NewSheetName() const;
  void DeleteSheet(int index);
  void MoveSheet(int from, int to);
  // Deep copy of a sheet of another workbook (cells, sizes, formats, filter,
  // panes, flags, header and footer, charts), appended under newName. Chart
  // ranges that name the source sheet are made to name the copy.
  TXlsxSheet& CopySheet(TXlsxSheet& source, const std::string& newName);

  // The style table: equal styles share one index; index 0 is the default.
  int AddStyle(const TXlsxStyle& style);
  const TXlsxStyle& Style(int index) const;
  int StyleCount() const { return static_cast<int>(FStyles.size()); }

  // The sheet shown when the file is opened.
  int ActiveSheet = 0;

  // The file the workbook was read from or last saved to; empty for a new one.
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& fileName) { FFileName = fileName; }
  // The file as the workbook read or saved it (or found it missing). Stored
  // cells are read from that file only: a sheet whose file was changed or
  // replaced since raises EXlsxError rather than mixing the workbook's styles
  // and strings with another file's cells.
  const TXlsxFileStamp& FileStamp() const { return FFileStamp; }
  void SetFileStamp(const TXlsxFileStamp& stamp) { FFileStamp = stamp; }
  // The file at FileName is not the one the workbook read or saved any more
  // (another program saved it, or it is gone): read it again before using it.
  bool FileChangedOnDisk() const { return !FFileName.empty() && XlsxFileStampOf(FFileName) != FFileStamp; }

private:
  struct TStyleHash {
    std::size_t operator()(const TXlsxStyle& style) const;
  };
  std::vector<std::unique_ptr<TXlsxSheet>> FSheets;
  std::vector<TXlsxStyle> FStyles;
  std::unordered_map<TXlsxStyle, int, TStyleHash> FStyleIndex;
  std::string FFileName;
  TXlsxFileStamp FFileStamp;
};

// A valid sheet name: 1 to 31 characters, none of : \ / ? * [ ], not
// beginning or ending with an apostrophe.
bool IsValidSheetName(const std::string& name);
