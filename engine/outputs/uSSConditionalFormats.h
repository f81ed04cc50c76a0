#pragma once
// Conditional formats of a grid output object: rules that change the font
// style, font colour and background colour of a cell when its value meets a
// condition. Workbooks get them as their own format conditions; the designer
// previews them with Matches. Formulas may hold parameter tokens ("$V" + name
// + "$") and system values, replaced by the current values before use.

#include <memory>
#include <string>

#include <pugixml.hpp>

#include "engine/outputs/uOutputFont.h"
#include "foundation/ksObjectList.h"

class TVexaQuery;

// The numbers are the workbook's format-condition operators.
enum TConditionComparator : unsigned char {
  ccUndefined = 0,
  ccBetween = 1,
  ccNotBetween = 2,
  ccEqual = 3,
  ccNotEqual = 4,
  ccGreater = 5,
  ccLess = 6,
  ccGreaterOrEqual = 7,
  ccLessOrEqual = 8,
};

// "UNDEFINED", "BETWEEN", ..., "LESS_OR_EQUAL".
std::string ConditionComparatorToText(TConditionComparator comparator);
// The text forms compared ignoring case; any other text gives ccUndefined.
TConditionComparator ConditionComparatorFromText(const std::string& text);

// Font style flags as workbooks take them.
inline constexpr int FontStyleBold = 1;
inline constexpr int FontStyleItalic = 2;
inline constexpr int FontStyleUnderline = 4;
inline constexpr int FontStyleStrikeOut = 8;
int FontStyleFlags(const TOutputFont& font);

// ConditionType 1: the cell's value is compared; any other value: Formula1 is
// an expression that decides.
inline constexpr unsigned char ConditionTypeCellValue = 1;
inline constexpr unsigned char ConditionTypeExpression = 2;

class TksSSConditionalFormat {
public:
  explicit TksSSConditionalFormat(TVexaQuery* query);

  int Colour = 0xFFFFFF;
  TConditionComparator Comparator = ccUndefined;
  unsigned char ConditionType = ConditionTypeCellValue;
  TOutputFont Font;
  std::string Formula1;
  std::string Formula2;

  TVexaQuery* GetQuery() const { return FQuery; }
  // Colour white, font colour black, ConditionType 1.
  void SetDefaults();
  // ConditionType, Colour, Comparator, Font, Formula1 and Formula2.
  void Assign(const TksSSConditionalFormat& other);

  // The formula with the query's parameter tokens (exact case) and then the
  // system values replaced in ISO form; a formula without "$V" is returned
  // unchanged. Never raises: unknown tokens stay in the text.
  std::string GetFormula1Value() const;
  std::string GetFormula2Value() const;
  // The designer's preview: for ConditionType 1 the value text compared with
  // the formula values as texts, byte by byte, case-sensitive.
  bool Matches(const std::string& valueText) const;
  // "between 10 and 20", "equals 5", "Formula : ...".
  std::string GetDisplayText() const;

  // The ConditionalFormat element. Reading raises "Missing XML node for
  // Conditional Format" without Font, and EConvertError for a Colour that is
  // not an integer.
  void LoadFromXML(pugi::xml_node element);
  void SaveToXML(pugi::xml_node element) const;

private:
  TVexaQuery* FQuery;
};

class TksSSConditionalFormats {
public:
  explicit TksSSConditionalFormats(TVexaQuery* query);
  TksSSConditionalFormats(const TksSSConditionalFormats&) = delete;
  TksSSConditionalFormats& operator=(const TksSSConditionalFormats&) = delete;

  TVexaQuery* GetQuery() const { return FQuery; }
  int Add(std::unique_ptr<TksSSConditionalFormat> format);
  // A new format for the same query, appended.
  TksSSConditionalFormat& AddFormat();
  // Clears, then appends a copy of each of other's formats.
  void Assign(const TksSSConditionalFormats& other);
  void Clear();
  void Delete(int index);
  int Count() const { return FItems.GetCount(); }
  // Raises "List index out of bounds (<index>)".
  TksSSConditionalFormat* GetItem(int index) const { return FItems.GetItem(index); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // Clears, then one format per ConditionalFormat child of the object's
  // element, in document order.
  void LoadFromXML(pugi::xml_node outputObjectElement);
  // Appends one ConditionalFormat element per format.
  void SaveToXML(pugi::xml_node outputObjectElement) const;

private:
  TVexaQuery* FQuery;
  TOwningList<TksSSConditionalFormat> FItems;
};
