#pragma once
// Named parameters in SQL text. Statements are written with ":name" markers;
// each engine receives positional "?" markers instead and the values are bound
// by position.

#include <string>
#include <string_view>
#include <vector>

struct TTranslatedSQL {
  // The statement with every marker replaced by "?".
  std::string SQL;
  // One entry per marker, in order of appearance; a name used twice is listed twice.
  std::vector<std::string> ParamNames;
};

// Replaces each ":name" by "?". Quoted texts and identifiers ('..', "..",
// [..]), comments (-- and /* */), PostgreSQL dollar-quoted bodies and "::"
// casts are left alone, as are "@name" variables and a colon that follows an
// identifier character (as in "a:b" or a time literal outside quotes).
TTranslatedSQL TranslateParams(std::string_view sql);
