/*
 * Works out what the SQL editor can offer at the cursor of the query's current statement. The text
 * is cut at the cursor and folded to upper case with blanks for line breaks, so that clauses can
 * be found by plain searches such as " FROM ". A scan of the whole statement then fills the
 * statement's own lists of relations, temporary tables and populations; the clause before the
 * cursor gives a context, and the context decides which entries are collected and sorted. The scan
 * has to come first, because both the context and the field entries depend on those lists. The
 * lists and the query's CompletionContext keep their new values after the call.
 */
#include "engine/uSQLCompletion.h"

#include <algorithm>

#include "engine/uPopulations.h"
#include "engine/uStatements.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"
#include "hostdb/uDataDictionary.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uTempTables.h"

namespace {

// The host-system code of the program database as a statement's host.
const char* const ProgramDataBaseCode = "999KSQUORIN";
const char* const StatementKeywords[] = {"DELETE", "INSERT", "SELECT", "UPDATE"};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Upper-cased with every CR LF as a blank.
std::string Folded(const std::string& text) {
  // A CR LF pair becomes one blank, so the result can be shorter than the text: byte offsets of
  // the original do not fit it.
  return UpperCase(StringReplace(text, "\r\n", " ", rfReplaceAll));
}

bool Matches(const std::string& prefix, const std::string& text) {
  // Only text is upper-cased here; prefix is expected to be so already, as it is when cut from
  // folded text. An empty prefix matches everything.
  return prefix.empty() || StartsText(prefix, UpperCase(text));
}

// The words of a clause: up to a blank or "(".
std::string FirstWord(const std::string& text) {
  const std::size_t end = text.find_first_of(" (");
  return end == std::string::npos ? text : text.substr(0, end);
}

// The text without any whole-word occurrence of word.
std::string RemoveWord(const std::string& text, const std::string& word) {
  // Separators are kept and only the words between them are dropped: "A B A" without "A" becomes "
  // B " and, trimmed, "B". A longer word that merely contains the word stays.
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" (", at), text.size());
    if (text.compare(at, end - at, word) != 0) result.append(text, at, end - at);
    if (end < text.size()) result += text[end];
    at = end + 1;
  }
  return Trim(result);
}

// The statement host's dictionary; none when it cannot be read (the editor
// then offers what the query itself knows).
TDBRelationList* Dictionary(TStatement& statement) {
  // Getting the host is inside the try as well, so a host that fails is logged and treated like a
  // missing one. Callers have to test for null.
  try {
    THostDataBase* host = statement.GetHostDataBase();
    return host ? &host->GetDBRelationList() : nullptr;
  } catch (const std::exception& e) {
    KestrinLog().Log("Completion list without the data dictionary", lmGeneral, llWarning, e.what());
    return nullptr;
  }
}

bool OnProgramDatabase(TStatement& statement) {
  THostDataBase* host = statement.GetHostDataBase();
  return host && host->DBStorageName == ProgramDataBaseCode;
}

// A table made by a statement before the current one.
bool MadeEarlier(TVexaQuery& query, const TTempTable& table, const TStatement& current) {
  const auto* maker = dynamic_cast<const TStatement*>(table.Statement);
  if (!maker) return false;
  // The maker has to be in this query's list and stand strictly before the current statement: with
  // the maker at 0 and the current one at 1 the table counts, with both at 1 it does not.
  const TStatementList& statements = query.GetStatements();
  return statements.IndexOf(maker) >= 0 && statements.IndexOf(maker) < statements.IndexOf(&current);
}

// Collects entries into a list it only refers to, so the query, the statement and the list must
// outlive it. Prefix has to be set before the collecting methods run, and the entries come out
// unsorted.
class TCompletion {
public:
  TCompletion(TVexaQuery& query, TStatement& statement, std::vector<TCompletionEntry>& entries)
      : FQuery(query), FStatement(statement), FEntries(entries) {}

  std::string Before;
  std::string After;
  std::string Prefix;

  void Keyword(const std::string& text) {
    if (Matches(Prefix, text)) FEntries.push_back({text, TCompletionTag::KeywordMarker});
  }

  // Field entries of a named object whose name or the part of the prefix
  // before its "." matches.
  void NamedFields(const std::string& name, const std::vector<std::string>& fields, TCompletionTag tag) {
    // This first gate is on the object, the second below on each field. With the prefix "CUST.NA"
    // the part "CUST" lets the object CUSTOMER through, yet a field is added only when its own
    // text starts with the whole "CUST.NA".
    if (!Prefix.empty()) {
      const std::string upperName = UpperCase(name);
      const std::size_t dot = Prefix.find('.');
      if (!StartsText(Prefix, upperName) &&
          !(dot != std::string::npos && StartsText(Prefix.substr(0, dot), upperName)))
        return;
    }
    for (const std::string& field : fields)
      if (Matches(Prefix, field)) FEntries.push_back({Trim(field), tag});
  }

  void Fields() {
    // Pointers are sorted rather than the statement's list, which keeps its order. Since the final
    // sort is stable, fields with equal text stay in the order of their tables' names.
    std::vector<TVexaDBRelation*> sorted;
    for (TVexaDBRelation& relation : FStatement.Relations)
      sorted.push_back(&relation);
    std::stable_sort(sorted.begin(), sorted.end(), [](TVexaDBRelation* a, TVexaDBRelation* b) {
      return TVexaDBRelation::CompareByName(*a, *b) < 0;
    });
    for (TVexaDBRelation* relation : sorted)
      NamedFields(relation->TableName, relation->GetFieldNames(), TCompletionTag::PermanentMarker);
    for (TTempTable& table : FStatement.GetTempTables())
      if (MadeEarlier(FQuery, table, FStatement))
        NamedFields(table.Name, table.Fields, TCompletionTag::TemporaryMarker);
    if (OnProgramDatabase(FStatement))
      for (TPopulation& population : FStatement.Populations) {
        // The try is inside the loop, so a population whose fields cannot be read is logged and
        // the others are still offered.
        try {
          NamedFields(population.Alias, population.GetFieldList(), TCompletionTag::PopulationMarker);
        } catch (const std::exception& e) {
          KestrinLog().Log("Completion list without a population's fields", lmGeneral, llWarning, e.what());
        }
      }
    Keyword("COUNT(*)");
  }

  void Tables() {
    if (TDBRelationList* dictionary = Dictionary(FStatement))
      for (TVexaDBRelation& relation : *dictionary)
        if (relation.CheckHasFields() && Matches(Prefix, relation.TableName)) {
          // The entry points at the dictionary's own relation, not at a copy.
          TCompletionEntry entry{relation.TableName, TCompletionTag::Relation};
          entry.Relation = &relation;
          FEntries.push_back(std::move(entry));
        }
    THostDataBase* host = FStatement.GetHostDataBase();
    // These are the temporary tables of the whole query, so they are narrowed to those on this
    // statement's host that an earlier statement made.
    for (TTempTable& table : FQuery.GetTempTables())
      if (table.Host == host && MadeEarlier(FQuery, table, FStatement) && Matches(Prefix, table.Name)) {
        TCompletionEntry entry{table.Name, TCompletionTag::TempTable};
        entry.Table = &table;
        FEntries.push_back(std::move(entry));
      }
    // The prefix is compared with the alias, while the entry shows the display name.
    if (OnProgramDatabase(FStatement))
      for (TPopulation& population : FQuery.GetUsedPopulations())
        if (Matches(Prefix, population.Alias)) PopulationName(population);
  }

  void OtherQueriesPopulations() {
    for (TPopulation& population : FQuery.GetCompletionPopulations())
      if (!SameText(population.OwnerGUID, FQuery.GUID) && Matches(Prefix, population.GetDisplayName()))
        PopulationName(population);
  }

private:
  void PopulationName(TPopulation& population) {
    TCompletionEntry entry{population.GetDisplayName(), TCompletionTag::Population};
    entry.Population = &population;
    FEntries.push_back(std::move(entry));
  }

  TVexaQuery& FQuery;
  TStatement& FStatement;
  std::vector<TCompletionEntry>& FEntries;
};

// The position of part in text counted from 1; 0 when absent.
std::size_t Pos(const std::string& part, const std::string& text) {
  // Shifted by one so that 0 is free to mean absent.
  const std::size_t at = text.find(part);
  return at == std::string::npos ? 0 : at + 1;
}

// The context of the cursor from the text before it.
uint8_t ContextOf(const std::string& before, bool hasRelations) {
  // The tests run in a fixed order and a later match replaces an earlier one, so moving a line
  // changes the result. In " SELECT A FROM T WHERE " the context passes from the select list to
  // the FROM clause and ends at WHERE.
  uint8_t context = ccStatementStart;
  if (Has(before, " USE POPULATION ")) context = ccUsePopulation;
  if (Has(before, "/*") && !Has(before, "*/")) return ccComment;
  const std::string trimmed = Trim(before);
  const std::size_t blank = trimmed.rfind(' ');
  const std::string lastWord = blank == std::string::npos ? trimmed : trimmed.substr(blank + 1);
  // Counted from 1 at the first place the word's text occurs. For " SELECT " the last word is at 2
  // and the clause at 1, which gives ccSelectList.
  const std::size_t lastWordAt = Pos(lastWord, before);
  if (Has(before, " INSERT ")) context = ccTables;
  // " CREATE INDEX I ON T (" has both marks and asks for fields; before the bracket it still asks
  // for tables.
  if (Has(before, " CREATE ")) context = Has(before, " ON ") && Has(before, "(") ? ccFields : ccTables;
  if (Has(before, " UPDATE ")) context = ccTables;
  if (Has(before, " SELECT ")) context = Pos(" SELECT ", before) < lastWordAt ? ccSelectList : ccFields;
  // Until the scan has found a known name, only tables are offered; after that WHERE is offered
  // too.
  if (Has(before, " FROM ")) context = hasRelations ? ccAfterFrom : ccTables;
  if (Has(before, " SET ")) context = ccFields;
  if (Has(before, " WHERE ")) context = Pos(" WHERE ", before) < lastWordAt ? ccAfterWhere : ccFields;
  if (Has(before, " GROUP BY ")) context = ccFields;
  if (Has(before, " ORDER BY ")) context = ccFields;
  return context;
}

// A word "NAME." or "NAME.begun" whose NAME is a table of the data
// dictionary stands for one of that table's fields wherever it is typed,
// whether or not the statement names the table in a clause: the table joins
// the statement's scanned relations, whose fields are then offered.
bool TableBeforeDot(TStatement& statement, const std::string& prefix) {
  const std::size_t dot = prefix.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  TDBRelationList* dictionary = Dictionary(statement);
  TVexaDBRelation* relation = dictionary ? dictionary->FindByName(prefix.substr(0, dot)) : nullptr;
  if (!relation) return false;
  // The check keeps a relation the scan has already found from being added twice.
  if (!statement.Relations.Contains(relation)) statement.Relations.Add(relation);
  return true;
}

} // namespace

std::size_t CharacterToByteOffset(const std::string& text, int characters) {
  // For "aéb" and 2 characters the result is 3, as "é" takes two bytes. A count past the end gives
  // the text's size, and zero or less gives 0.
  std::size_t at = 0;
  for (int count = 0; count < characters && at < text.size(); ++count) {
    ++at;
    // Continuation bytes of a UTF-8 sequence belong to the same character.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      ++at;
  }
  return at;
}

bool ScanRelations(TVexaQuery& query, const std::string& startWord, const std::string& endWord) {
  TStatement* statement = query.GetCurrentStatement();
  if (!statement) return false;
  // Each scan starts from empty lists, so one that finds nothing also discards what the scan
  // before it left.
  statement->Relations.Clear();
  statement->GetTempTables().Clear();
  statement->Populations.Clear();

  // The added blanks let a clause word match at the very start or end of the statement, as in "
  // UPDATE ".
  std::string text = " " + Folded(statement->GetSQL()) + " ";
  const std::size_t start = text.find(startWord);
  if (start == std::string::npos) return false;
  text = text.substr(start + startWord.size());
  const std::size_t end = text.find(endWord);
  if (end != std::string::npos) text.resize(end);
  text = Trim(StringReplace(text, ",", "", rfReplaceAll));

  TDBRelationList* dictionary = Dictionary(*statement);
  while (!text.empty()) {
    const std::string word = FirstWord(text);
    // A text that begins with "(" gives an empty word, and the scan ends there.
    if (word.empty()) break;
    // Removing every occurrence adds a name once and makes the text shorter each round, so the
    // loop ends.
    text = RemoveWord(text, word);
    // A name is looked up in the dictionary first, then among the temporary tables, then among the
    // populations. Words found in none of them, such as a table's alias, are passed over.
    if (TVexaDBRelation* relation = dictionary ? dictionary->FindByName(word) : nullptr)
      statement->Relations.Add(relation);
    else if (TTempTable* table = query.GetTempTables().FindByName(word))
      statement->GetTempTables().Add(table);
    else if (TPopulation* population = query.GetUsedPopulations().FindByAlias(word))
      statement->Populations.Add(population);
  }
  return statement->Relations.GetCount() > 0 || statement->GetTempTables().GetCount() > 0 ||
         statement->Populations.GetCount() > 0;
}

bool GetCompletionList(TVexaQuery& query, std::vector<TCompletionEntry>& lines, int position) {
  TStatement* statement = query.GetCurrentStatement();
  if (!statement) {
    lines.clear();
    return false;
  }
  const std::string sql = statement->GetSQL();
  // Measured on the original text, before folding can change its length.
  const std::size_t cut = CharacterToByteOffset(sql, std::max(position, 0));

  std::vector<TCompletionEntry> work;
  TCompletion completion(query, *statement, work);
  completion.Before = " " + Folded(sql.substr(0, cut));
  completion.After = Folded(sql.substr(cut)) + " ";
  // No blank is added behind Before, so a final blank means the word is finished. "SELECT NA"
  // gives the prefix "NA"; "SELECT " gives none, and everything matches. The leading blank keeps
  // back() valid on an empty text.
  if (completion.Before.back() != ' ') {
    const std::string trimmed = Trim(completion.Before);
    const std::size_t blank = trimmed.rfind(' ');
    completion.Prefix = blank == std::string::npos ? trimmed : trimmed.substr(blank + 1);
  }
  const std::string& prefix = completion.Prefix;

  // The scans read the whole statement, so a table named behind the cursor still supplies fields
  // to the select list. Each further scan runs only when the one before found nothing.
  bool hasRelations = ScanRelations(query, " FROM ", " WHERE ");
  if (!hasRelations) hasRelations = ScanRelations(query, " ON ", " ( ");
  if (!hasRelations) hasRelations = ScanRelations(query, " UPDATE ", " SET ");
  query.CompletionContext = ContextOf(completion.Before, hasRelations);
  // Where the context offers no fields, a table's name and a dot makes it one that does.
  const uint8_t context = query.CompletionContext;
  // TableBeforeDot stands before the last three tests because it also adds the table to the
  // statement's relations. Placed after them, it would be skipped in the contexts that already
  // offer fields, and the table's fields would be missing.
  if (context != ccComment && context != ccUsePopulation && TableBeforeDot(*statement, prefix) &&
      context != ccFields && context != ccSelectList && context != ccAfterWhere)
    query.CompletionContext = ccFields;

  switch (query.CompletionContext) {
  case ccStatementStart:
    for (const char* keyword : StatementKeywords)
      completion.Keyword(keyword);
    break;
  case ccFields:
    completion.Fields();
    break;
  case ccSelectList:
    if (!Has(completion.After, " FROM ")) completion.Keyword("FROM");
    completion.Fields();
    break;
  case ccAfterFrom:
    if (!Has(completion.After, " WHERE ")) completion.Keyword("WHERE");
    completion.Tables();
    break;
  case ccAfterWhere:
    // The prefix holds no blank, so comparing it with the first word of "GROUP BY" is enough.
    if (!Has(completion.After, " GROUP BY ") && (prefix.empty() || StartsText(prefix, "GROUP")))
      work.push_back({"GROUP BY", TCompletionTag::KeywordMarker});
    if (!Has(completion.After, " ORDER BY ") && (prefix.empty() || StartsText(prefix, "ORDER")))
      work.push_back({"ORDER BY", TCompletionTag::KeywordMarker});
    completion.Fields();
    break;
  case ccUsePopulation:
    completion.OtherQueriesPopulations();
    break;
  case ccComment:
    // Returns before lines is assigned: the caller's list stays as it was although the result is
    // true.
    return true;
  default:
    completion.Tables();
    break;
  }

  std::stable_sort(work.begin(), work.end(), [](const TCompletionEntry& a, const TCompletionEntry& b) {
    return CompareText(a.Text, b.Text) < 0;
  });
  lines = std::move(work);
  return !lines.empty();
}
