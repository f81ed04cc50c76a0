#pragma once
// Pieces of the texts a parameter's values become in SQL and in portable
// requests: the SQL date forms by type, the binary operand of code columns,
// the XML attribute values of the portable form, and the checks on every
// part of a condition that stands in SQL without quotes (the comparator,
// numbers of lists and pairs, the second field of pairs). A part that fails
// its check is refused with a message that names the parameter.

#include <string>
#include <string_view>

#include "engine/uQueryEnums.h"
#include "foundation/ksSysUtils.h"

// A date as the parameter type writes it in SQL: 'DD/MM/YYYY' for Date,
// Period and Date List, the bare integer YYYYMMDD for the Integer date types,
// 'YYYYMMDD' for the String date types.
std::string SQLDateForm(TParamType paramType, TDateTime date);

// Empty, or one of =, >, >=, <, <=, BETWEEN, IN, CONTAINS, LIKE, STARTING
// WITH, in any case and optionally after NOT, words separated by white space.
bool IsValidComparator(std::string_view text);
// The comparator unchanged when valid; raises paramName + " Comparator is
// not a valid comparator: " + comparator.
const std::string& CheckedComparator(const std::string& paramName, const std::string& comparator);

// The number in canonical form: a decimal integer, or the general float
// form. Blanks around are allowed; hex forms, exponents without digits, NAN
// and INF are not. Raises paramName + " " + what + " is not a valid number: " + text.
std::string CanonicalNumber(const std::string& paramName, const std::string& what, const std::string& text);

// A column name: an identifier (a letter or "_", then letters, digits and
// "_"), optionally qualified by others with "."; raises paramName + " Field2
// is not a valid field name: " + text.
const std::string& CheckedFieldName(const std::string& paramName, const std::string& text);

// "Convert(varbinary(5)," + the quoted value + ")".
std::string BinaryOperand(std::string_view value);

// An attribute value of the portable XML form: the bare word NULL for an
// empty text, otherwise the text in double quotes with every quote written
// as two apostrophes, and "&", "<", ">", tabs and line breaks as character
// references, so no value can end the element or add to it.
std::string PortableXMLValue(std::string_view text);
