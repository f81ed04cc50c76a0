#pragma once
// Field functions: the small calculator that rewrites one field value of a
// data set before a grid output or a pick list shows it. The function text is
// a name alone or followed by its arguments after commas ("LEFTSTR,3",
// "MIDSTR,2,3"); a text beginning with an apostrophe is a literal. Failures
// never raise: they give an empty text.

#include <string>
#include <string_view>

#include "foundation/ksVariants.h"
#include "platform/db/ksDBTypes.h"

class TDataSet;

// One field of the current row: its definition and its value. A null pointer
// to a TOutputFieldValue means "no field".
struct TOutputFieldValue {
  const TFieldDef* Def = nullptr;
  const Variant* Value = nullptr;
};

class TOutputFunc {
public:
  // The position of the data set field EvaluateOn reads (-1 for a literal part).
  int FieldIndex = -1;
  std::string FunctionText = "FieldAsText";

  // Part n of the function text split at commas (part 0 is the name); raises
  // "List index out of bounds (<n>)" beyond the last part.
  std::string GetParam(int n) const;
  // Part n as an integer when it is numeric, else 0; raises as GetParam.
  int GetIntParam(int n) const;
  // "0" for n <= 0, else "0." followed by n zeros.
  static std::string FloatMask(int n);
  // Empty when the field's integer value is 0 or cannot be read, else the
  // integer date YYYYMMDD as display text (partial dates as month and year or
  // year alone).
  static std::string IntDateText(const TOutputFieldValue* field);

  // True when the text names no function and is no literal, so that
  // Evaluate gives the field's trimmed text itself (writers of many rows
  // read the text straight from the value then).
  bool IsPlainValue() const;

  // The function applied to the field's trimmed text; empty on any failure.
  std::string Evaluate(const TOutputFieldValue* field) const;
  // Evaluate on the current row's field at FieldIndex, or on no field when the
  // index is outside the data set's fields.
  std::string EvaluateOn(const TDataSet& dataSet) const;

  // For workbooks: Evaluate, then a non-null date or date-time field as
  // "yyyy-mm-dd" of its own value, and any other result that is a valid date
  // text rewritten "yyyy-mm-dd".
  std::string GetXMLText(const TOutputFieldValue* field) const;
  // For CSV files: Evaluate; values of text, date and time fields wrapped in
  // the qualifier, each qualifier inside the value doubled. The one-argument
  // form takes the session's text qualifier.
  std::string GetCSVText(const TOutputFieldValue* field) const;
  std::string GetCSVText(const TOutputFieldValue* field, const std::string& qualifier) const;
  // For MIQUEST files: date and date-time fields as "yyyymmdd" of their value
  // (empty when null) without the function, other fields Evaluate; values of
  // text, date and time fields wrapped in double quotes (each one inside
  // doubled) unless the value is exactly "$1".
  std::string GetMIQUESTText(const TOutputFieldValue* field) const;
};

// True for the field types whose CSV values are qualified: string, memo,
// wide-string, date, time and date-time.
bool IsQualifiedFieldType(TFieldType type);
// value between qualifiers, each qualifier inside it doubled; value unchanged
// for an empty qualifier. The Append form adds the result to out.
std::string QualifyText(const std::string& value, const std::string& qualifier);
void AppendQualifiedText(std::string& out, std::string_view value, const std::string& qualifier);
// The field's value as text, as the field itself shows it (dates and times in
// the short forms of the settings, null as an empty text), trimmed: what
// Evaluate gives for a plain value. A text value is read in place; any other
// is written into scratch. Raises when the value has no text form.
std::string_view TrimmedFieldText(const TOutputFieldValue* field, std::string& scratch);
