/*
 * Evaluates conditional format rules for the preview, describes them as text and moves them to and
 * from XML. Stored formulas keep their tokens; the current text is worked out on each call, and
 * both Matches and GetDisplayText use it, so a changed parameter takes effect without reloading. A
 * list hands its query pointer to the formats it creates, and they keep it without owning it, so a
 * query has to outlive its formats. Loading runs from the list into each format, and errors raised
 * there reach the caller.
 */
#include "engine/outputs/uSSConditionalFormats.h"

#include <limits>

#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/KsXMLUtilities.h"
#include "foundation/ksParseData.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"

namespace {

// Indexed by the TConditionComparator value, so the order must follow the enum. These texts are
// also what the XML holds, so changing one makes saved files read as ccUndefined.
constexpr const char* ComparatorTexts[] = {"UNDEFINED", "BETWEEN",          "NOT_BETWEEN",
                                           "EQUAL",     "NOT_EQUAL",        "GREATER",
                                           "LESS",      "GREATER_OR_EQUAL", "LESS_OR_EQUAL"};

// Replaces parameters first and system values second. Replacement works on the growing result, so
// a parameter value that itself contains the token of a later parameter is expanded in turn.
std::string FormulaValue(TVexaQuery* query, const std::string& formula) {
  if (formula.find("$V") == std::string::npos) return formula;
  std::string result = formula;
  if (query != nullptr) {
    for (const TQueryParameter& parameter : query->GetParameters()) {
      const std::string token = parameter.GetToken();
      // Looks for the token before asking for the value, so parameters the formula does not use
      // are not evaluated.
      if (UpperCase(result).find(UpperCase(token)) == std::string::npos) continue;
      try {
        // Caught per parameter, so one value that fails does not keep the others from being
        // replaced.
        result = ReplaceAll(result, token, parameter.GetValue1ISOText());
      } catch (const std::exception&) {
        // A value that cannot be shown leaves its token in the text.
      }
    }
  }
  try {
    // Without a query the version text is that of 1.0. The lookup of the system parameters sits
    // inside the try as well, since it can raise.
    const std::string version = query != nullptr ? query->GetVersionText() : VersionToText(1.0);
    result = RequiredQuorinParams().SubstituteSystemParamsISO(result, version);
  } catch (const std::exception&) {
    // Without a session (or with a value that cannot be read) the system
    // values stay as tokens.
  }
  return result;
}

bool FlagAttr(pugi::xml_node node, const char* name) {
  return YesNoToBool(node.attribute(name).value());
}

// The found flag is not passed on, so callers cannot tell a missing attribute from one that holds
// the returned number.
int IntAttr(pugi::xml_node node, const char* name) {
  bool found = true;
  return GetXMLAttrInt(name, node, found);
}

} // namespace

std::string ConditionComparatorToText(TConditionComparator comparator) {
  // Keeps a number cast to the enum from reading past the table; the type is unsigned, so the
  // upper bound is enough.
  if (comparator > ccLessOrEqual) return ComparatorTexts[ccUndefined];
  return ComparatorTexts[comparator];
}

TConditionComparator ConditionComparatorFromText(const std::string& text) {
  for (int i = ccUndefined; i <= ccLessOrEqual; ++i)
    if (SameText(text, ComparatorTexts[i])) return static_cast<TConditionComparator>(i);
  return ccUndefined;
}

// Each style has its own bit, so they add up: bold and underline give 1 + 4 = 5.
int FontStyleFlags(const TOutputFont& font) {
  return (font.Bold ? FontStyleBold : 0) | (font.Italic ? FontStyleItalic : 0) |
         (font.Underline ? FontStyleUnderline : 0) | (font.StrikeOut ? FontStyleStrikeOut : 0);
}

// ---------------------------------------------------------------------------
// TksSSConditionalFormat

TksSSConditionalFormat::TksSSConditionalFormat(TVexaQuery* query) : FQuery(query) {
  SetDefaults();
}

// Comparator, the formulas and the other font settings are left as they are, so this is not a full
// reset of a used format.
void TksSSConditionalFormat::SetDefaults() {
  Colour = 0xFFFFFF;
  Font.Colour = 0;
  ConditionType = ConditionTypeCellValue;
}

// The query is not copied: the formulas are resolved against this format's own query, even when
// the other belongs to a different one.
void TksSSConditionalFormat::Assign(const TksSSConditionalFormat& other) {
  ConditionType = other.ConditionType;
  Colour = other.Colour;
  Comparator = other.Comparator;
  Font = other.Font;
  Formula1 = other.Formula1;
  Formula2 = other.Formula2;
}

std::string TksSSConditionalFormat::GetFormula1Value() const {
  return FormulaValue(FQuery, Formula1);
}

std::string TksSSConditionalFormat::GetFormula2Value() const {
  return FormulaValue(FQuery, Formula2);
}

// Texts are compared, not numbers: "9" is greater than "10" because "9" sorts after "1", and "100"
// lies between "10" and "20".
bool TksSSConditionalFormat::Matches(const std::string& valueText) const {
  // An expression cannot be evaluated here, so it previews as no match.
  if (ConditionType != ConditionTypeCellValue) return false;
  const std::string a = GetFormula1Value();
  const std::string& v = valueText;
  switch (Comparator) {
  case ccBetween:
    // Both limits count as between, so ccNotBetween uses strict comparisons to stay the exact
    // opposite while the lower limit is not above the upper one.
    return a <= v && v <= GetFormula2Value();
  case ccNotBetween:
    return v < a || v > GetFormula2Value();
  case ccEqual:
    return v == a;
  case ccNotEqual:
    return v != a;
  case ccGreater:
    return v > a;
  case ccLess:
    return v < a;
  case ccGreaterOrEqual:
    return v >= a;
  case ccLessOrEqual:
    return v <= a;
  default:
    return false;
  }
}

// Shows the formulas with their current values, not their tokens. An undefined comparator gives an
// empty text.
std::string TksSSConditionalFormat::GetDisplayText() const {
  const std::string a = GetFormula1Value();
  if (ConditionType != ConditionTypeCellValue) return "Formula : " + a;
  switch (Comparator) {
  case ccBetween:
    return "between " + a + " and " + GetFormula2Value();
  case ccNotBetween:
    return "NOT between " + a + " and " + GetFormula2Value();
  case ccEqual:
    return "equals " + a;
  case ccNotEqual:
    return "doesn't equal " + a;
  case ccGreater:
    return "greater than " + a;
  case ccLess:
    return "less than " + a;
  case ccGreaterOrEqual:
    return "greater than or equal to " + a;
  case ccLessOrEqual:
    return "less than or equal to " + a;
  default:
    return std::string();
  }
}

void TksSSConditionalFormat::LoadFromXML(pugi::xml_node element) {
  int64_t conditionType = 0;
  // A type that is missing, not a number or outside 0 to 255 is passed over and the present one
  // stays, which is ConditionTypeCellValue for a newly made format.
  if (TryStrToInt(Trim(GetXMLChildText("ConditionType", element)), conditionType) && conditionType >= 0 &&
      conditionType <= std::numeric_limits<unsigned char>::max())
    ConditionType = static_cast<unsigned char>(conditionType);

  pugi::xml_node font = element.child("Font");
  // Raised after ConditionType may have been set, so a failed load can leave the format partly
  // read.
  if (!font) throw Exception("Missing XML node for Conditional Format");
  Font.Size = IntAttr(font, "Size");
  Font.Colour = IntAttr(font, "Colour");
  Font.Bold = FlagAttr(font, "Bold");
  Font.Italic = FlagAttr(font, "Italic");
  Font.Underline = FlagAttr(font, "Underline");
  Font.StrikeOut = FlagAttr(font, "Strikethrough");

  const std::string colour = Trim(GetXMLChildText("Colour", element));
  const int64_t colourValue = StrToInt(colour);
  // Checked in 64 bits before the cast, because a larger number would otherwise be cut to a
  // different colour.
  if (colourValue < std::numeric_limits<int>::min() || colourValue > std::numeric_limits<int>::max())
    throw EConvertError("'" + colour + "' is not a valid integer value");
  Colour = static_cast<int>(colourValue);

  Comparator = ConditionComparatorFromText(GetXMLChildText("Comparator", element));
  Formula1 = GetXMLChildText("Formula1", element);
  Formula2 = GetXMLChildText("Formula2", element);
}

// Writes the formulas as stored, tokens included, so they are resolved again after loading.
// Element and attribute names must stay the same as in LoadFromXML.
void TksSSConditionalFormat::SaveToXML(pugi::xml_node element) const {
  AddXMLTextElement(element, "ConditionType", IntToStr(ConditionType));
  pugi::xml_node font = element.append_child("Font");
  font.append_attribute("Size").set_value(IntToStr(Font.Size).c_str());
  font.append_attribute("Colour").set_value(IntToStr(Font.Colour).c_str());
  font.append_attribute("Bold").set_value(BoolToYesNo(Font.Bold).c_str());
  font.append_attribute("Italic").set_value(BoolToYesNo(Font.Italic).c_str());
  font.append_attribute("Underline").set_value(BoolToYesNo(Font.Underline).c_str());
  font.append_attribute("Strikethrough").set_value(BoolToYesNo(Font.StrikeOut).c_str());
  AddXMLTextElement(element, "Colour", IntToStr(Colour));
  AddXMLTextElement(element, "Comparator", ConditionComparatorToText(Comparator));
  AddXMLTextElement(element, "Formula1", Formula1);
  if (!Formula2.empty()) AddXMLTextElement(element, "Formula2", Formula2);
}

// ---------------------------------------------------------------------------
// TksSSConditionalFormats

TksSSConditionalFormats::TksSSConditionalFormats(TVexaQuery* query) : FQuery(query) {}

// Takes ownership of the format, which keeps the query it was created with rather than this
// list's.
int TksSSConditionalFormats::Add(std::unique_ptr<TksSSConditionalFormat> format) {
  return FItems.Add(std::move(format));
}

TksSSConditionalFormat& TksSSConditionalFormats::AddFormat() {
  return FItems.AddItem(std::make_unique<TksSSConditionalFormat>(FQuery));
}

void TksSSConditionalFormats::Assign(const TksSSConditionalFormats& other) {
  // Clearing first would destroy the formats about to be copied if both were the same list.
  if (this == &other) return;
  Clear();
  for (const TksSSConditionalFormat& format : other)
    AddFormat().Assign(format);
}

void TksSSConditionalFormats::Clear() {
  FItems.Clear();
}

void TksSSConditionalFormats::Delete(int index) {
  FItems.Delete(index);
}

// Each format is appended before it is read, so when an element raises, the earlier formats and
// the partly read one remain in the list.
void TksSSConditionalFormats::LoadFromXML(pugi::xml_node outputObjectElement) {
  Clear();
  for (pugi::xml_node element : outputObjectElement.children("ConditionalFormat"))
    AddFormat().LoadFromXML(element);
}

// Elements are appended in list order, which LoadFromXML restores; ConditionalFormat children
// already present are not removed.
void TksSSConditionalFormats::SaveToXML(pugi::xml_node outputObjectElement) const {
  for (const TksSSConditionalFormat& format : FItems)
    format.SaveToXML(outputObjectElement.append_child("ConditionalFormat"));
}
