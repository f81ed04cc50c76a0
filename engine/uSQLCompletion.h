#pragma once
// The SQL editor's completion list: the words that may follow the cursor in
// the current statement of a query (statement and clause keywords, the host's
// tables, the query's temporary tables and populations, and the fields of the
// tables the statement names), each tagged with what it is.

#include <cstdint>
#include <string>
#include <vector>

class TPopulation;
class TTempTable;
class TVexaDBRelation;
class TVexaQuery;

// What an entry is: a keyword ("COUNT(*)" included), a field of a host table,
// of a temporary table or of a population, or the name of a relation,
// temporary table or population (whose object the entry carries).
enum class TCompletionTag : uint8_t {
  KeywordMarker,
  PermanentMarker,
  TemporaryMarker,
  PopulationMarker,
  Relation,
  TempTable,
  Population
};

struct TCompletionEntry {
  std::string Text;
  TCompletionTag Tag = TCompletionTag::KeywordMarker;
  TVexaDBRelation* Relation = nullptr;
  TTempTable* Table = nullptr;
  TPopulation* Population = nullptr;
};

// Where the cursor stands (TVexaQuery::CompletionContext).
enum TCompletionContext : uint8_t {
  ccStatementStart = 0,
  ccFields = 1,
  ccTables = 2,
  ccSelectList = 3,
  ccAfterFrom = 4,
  ccComment = 5,
  ccAfterWhere = 6,
  ccUsePopulation = 9
};

// Fills lines with the sorted entries for the cursor in the current
// statement. position counts characters (not bytes) of the statement's SQL
// text, lines joined by CR LF: the character at position (from 1) is the one
// just before the cursor. True when lines holds entries; inside an unclosed
// comment true with lines left as they were.
bool GetCompletionList(TVexaQuery& query, std::vector<TCompletionEntry>& lines, int position);

// Fills the current statement's relations, temporary tables and populations
// from the clause between startWord and endWord of its SQL; true when any of
// the three has an entry.
bool ScanRelations(TVexaQuery& query, const std::string& startWord, const std::string& endWord);

// The byte offset of the first byte after the first `characters` characters
// of the UTF-8 text (its size when the text is shorter).
std::size_t CharacterToByteOffset(const std::string& text, int characters);
