#pragma once
// The system values and functions that queries write as "$" tokens: the 33
// entries the designer offers, and the replacement of the value tokens in a
// text, for SQL (values optionally as SQL literals) or for the texts of
// outputs (ISO dates). The function entries are computed per row by the
// calculated-field functions and are left in the text here.
//
// Today and now come from the replaceable clock (SetClock).

#include <string>
#include <vector>

// Parameter types of the entries: a date, a text, or a function.
inline constexpr int SystemParamDateType = 5;
inline constexpr int SystemParamTextType = 1;
inline constexpr int SystemParamFunctionType = 15;

struct TSystemParamDef {
  const char* Name; // the token is "$" + Name
  const char* Description;
  int ParamType;
};

// The 33 entries, in the order they are offered.
const std::vector<TSystemParamDef>& SystemParamDefs();

// One line of a list of system parameters: the name shown, and the entry it
// stands for.
struct TSystemParamLine {
  std::string Name;
  const TSystemParamDef* Param = nullptr;
};

// Appends every entry (all) or the short list of value tokens to lines.
void ListSystemParams(std::vector<TSystemParamLine>& lines, bool all);

// What the replacement needs from the session: the organisation's name and
// code, and the version text of the query ("0.00" form).
struct TSystemValueSources {
  std::string OrgName;
  std::string OrgCode;
  std::string QueryVersion;
};

// The value tokens of text replaced, ignoring case; with quoteValues texts and
// dates become SQL literals. Raises Exception "<token> not formatted correctly
// \r\n<cause>" for an age-date or time token whose argument list does not read.
std::string SubstituteSystemValues(const std::string& text, bool quoteValues,
                                   const TSystemValueSources& sources);
// The same for the texts of outputs: dates as "YYYY-MM-DD", texts never
// quoted (the query version is), base dates read as ISO date texts. The
// current time is not replaced here.
std::string SubstituteSystemValuesISO(const std::string& text, const TSystemValueSources& sources);
