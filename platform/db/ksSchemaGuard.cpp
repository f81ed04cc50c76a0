/*
 * Splits a statement into tokens once for each entry of SQLReadings and judges each token list on
 * its own, so a text that engines would divide differently is judged under every division. The two
 * judgements lean opposite ways: TextMayChangeMetadata answers true as soon as one reading finds a
 * change, while DescribeSchemaChange names a change only when all readings give the same one. Both
 * scan past the head of the statement with FindChange, and both take an unread blank as the
 * cautious answer. Nothing is kept between calls.
 */
#include "platform/db/ksSchemaGuard.h"

#include <vector>

#include "foundation/ksSQLTokens.h"
#include "foundation/ksSysUtils.h"

namespace {

// A text is read in the words each engine would read, as statement kinds are.
using TPiece = TSQLToken;
using TPieceKind = TSQLTokenKind;

struct TPieces {
  std::vector<TPiece> Items;
  bool UnreadBlank = false;
};

TPieces ReadPieces(const std::string& text, const TSQLReading& reading) {
  TPieces pieces;
  pieces.Items = ReadSQLTokens(text, reading, &pieces.UnreadBlank);
  return pieces;
}

// Words that start a change of the schema, or run a text as SQL, wherever
// they stand.
bool IsChangeWord(const TPiece& piece) {
  static const char* const words[] = {"CREATE", "ALTER",  "DROP",          "RECREATE",  "TRUNCATE",
                                      "GRANT",  "REVOKE", "sp_executesql", "sp_rename", "DENY"};
  // A quoted name names something, so a table called "DROP" is no change. The two procedures count
  // even when quoted, because SQL Server runs [sp_executesql] just as it runs the bare word.
  if (piece.Kind == TPieceKind::QuotedName)
    return SameText(piece.Text, "sp_executesql") || SameText(piece.Text, "sp_rename");
  if (piece.Kind != TPieceKind::Word) return false;
  for (const char* word : words)
    if (SameText(piece.Text, word)) return true;
  return false;
}

// The first change-making piece at or after from: a change word, EXEC or
// EXECUTE of a text or a variable, or an INTO that does not follow INSERT or
// MERGE (SELECT ... INTO makes a table); the count of pieces when none.
std::size_t FindChange(const std::vector<TPiece>& items, std::size_t from) {
  const auto at = [&items](std::size_t k) { return k < items.size() ? &items[k] : nullptr; };
  for (std::size_t i = from; i < items.size(); ++i) {
    const TPiece& piece = items[i];
    if (IsChangeWord(piece)) return i;
    if (IsSQLWord(&piece, "EXEC") || IsSQLWord(&piece, "EXECUTE")) {
      std::size_t k = i + 1;
      // Steps over a variable that takes the return value: in EXEC @r = name the pieces @, r and =
      // are skipped and next becomes name, a plain procedure call. EXEC @sql has no "=", so next
      // stays at the @ and the statement counts as running a text.
      if (IsSQLOther(at(k), '@') && at(k + 1) && at(k + 1)->Kind == TPieceKind::Word &&
          IsSQLOther(at(k + 2), '='))
        k += 3;
      const TPiece* next = at(k);
      if (IsSQLOther(next, '(') || IsSQLOther(next, '@') || (next && next->Kind == TPieceKind::Literal) ||
          IsSQLWord(next, "BLOCK") || IsSQLWord(next, "STATEMENT") || IsSQLWord(next, "IMMEDIATE"))
        return i;
    }
    // INSERT INTO t passes because the piece before INTO is INSERT. In SELECT a INTO t that piece
    // is a, so the index of INTO is returned. An INTO that opens the text has nothing before it
    // and counts too.
    if (IsSQLWord(&piece, "INTO") &&
        !(i > 0 && (IsSQLWord(at(i - 1), "INSERT") || IsSQLWord(at(i - 1), "MERGE"))))
      return i;
  }
  return items.size();
}

// A name as the statement writes it: a word or a quoted name, or several
// joined by full stops (a catalogue or schema first). Advances k past it.
bool ReadName(const std::vector<TPiece>& items, std::size_t& k, std::string& name) {
  // When this returns false, k may already have moved and name may hold a part, so callers must
  // drop both, as DescribeReading does by returning Unnamed at once.
  name.clear();
  for (;;) {
    if (k >= items.size() || (items[k].Kind != TPieceKind::Word && items[k].Kind != TPieceKind::QuotedName))
      return false;
    name += items[k++].Text;
    if (k < items.size() && IsSQLOther(&items[k], '.')) {
      // "catalogue..name": an empty schema between the full stops.
      while (k < items.size() && IsSQLOther(&items[k], '.')) {
        // Each full stop is kept, so db..t gives the name "db..t", which stays distinct from
        // "db.t". A name must still follow the last full stop.
        name += '.';
        ++k;
      }
      continue;
    }
    return true;
  }
}

TMetadataRequest Unnamed() {
  return {TSchemaAction::Other, TSchemaObject::Other, "", ""};
}

TMetadataRequest DescribeReading(const TPieces& pieces) {
  const std::vector<TPiece>& items = pieces.Items;
  if (pieces.UnreadBlank || items.empty()) return Unnamed();
  const auto at = [&items](std::size_t k) { return k < items.size() ? &items[k] : nullptr; };
  // Nothing but the head may change anything.
  if (FindChange(items, 1) != items.size()) return Unnamed();
  // Even a closing ";" leaves the text unnamed, as none of the accepted forms has one.
  for (const TPiece& piece : items)
    if (IsSQLOther(&piece, ';')) return Unnamed();
  std::size_t k = 1;
  std::string name, table;
  if (IsSQLWord(at(0), "CREATE")) {
    if (IsSQLWord(at(k), "GLOBAL") && IsSQLWord(at(k + 1), "TEMPORARY"))
      k += 2;
    else if (IsSQLWord(at(k), "TEMP") || IsSQLWord(at(k), "TEMPORARY"))
      ++k;
    if (IsSQLWord(at(k), "TABLE")) {
      ++k;
      // Only the opening bracket is checked; the column list is not parsed, though FindChange has
      // already found no change word in it. CREATE TABLE IF NOT EXISTS t (...) stays unnamed: IF
      // is read as the name and NOT is not a bracket.
      if (!ReadName(items, k, name) || !IsSQLOther(at(k), '(')) return Unnamed();
      return {TSchemaAction::Create, TSchemaObject::Table, name, name};
    }
    // k has moved only when a word for a temporary table was read, and those are accepted before
    // TABLE alone, so CREATE TEMP INDEX ends here.
    if (k != 1) return Unnamed();
    if (IsSQLWord(at(k), "UNIQUE")) ++k;
    if (IsSQLWord(at(k), "ASC") || IsSQLWord(at(k), "ASCENDING") || IsSQLWord(at(k), "DESC") ||
        IsSQLWord(at(k), "DESCENDING"))
      ++k;
    if (!IsSQLWord(at(k), "INDEX")) return Unnamed();
    ++k;
    if (!ReadName(items, k, name) || !IsSQLWord(at(k), "ON")) return Unnamed();
    ++k;
    // CREATE UNIQUE DESC INDEX i ON t (c) arrives here with k at t and gives name "i" and table
    // "t".
    if (!ReadName(items, k, table) || !IsSQLOther(at(k), '(')) return Unnamed();
    return {TSchemaAction::Create, TSchemaObject::Index, name, table};
  }
  if (IsSQLWord(at(0), "DROP") && IsSQLWord(at(1), "TABLE")) {
    k = 2;
    // The name must be the last piece: DROP TABLE a, b would otherwise be reported as a drop of a
    // alone.
    if (!ReadName(items, k, name) || k != items.size()) return Unnamed();
    return {TSchemaAction::Drop, TSchemaObject::Table, name, name};
  }
  if (IsSQLWord(at(0), "GRANT") && IsSQLWord(at(1), "ALL") && IsSQLWord(at(2), "ON")) {
    k = 3;
    if (!ReadName(items, k, name) || !IsSQLWord(at(k), "TO") || !IsSQLWord(at(k + 1), "PUBLIC") ||
        k + 2 != items.size())
      return Unnamed();
    return {TSchemaAction::Grant, TSchemaObject::Table, name, name};
  }
  return Unnamed();
}

bool SameRequest(const TMetadataRequest& a, const TMetadataRequest& b) {
  return a.Action == b.Action && a.Object == b.Object && a.Name == b.Name && a.Table == b.Table;
}

bool IsDataWord(const TPiece* piece) {
  static const char* const words[] = {"SELECT", "INSERT", "UPDATE", "DELETE",   "WITH",
                                      "VALUES", "MERGE",  "EXEC",   "EXECUTE",  "CALL",
                                      "SET",    "BEGIN",  "COMMIT", "ROLLBACK", "SAVE"};
  if (!piece || piece->Kind != TPieceKind::Word) return false;
  for (const char* word : words)
    if (SameText(piece->Text, word)) return true;
  return false;
}

bool ReadingMayChange(const TPieces& pieces) {
  const std::vector<TPiece>& items = pieces.Items;
  if (pieces.UnreadBlank) return true;
  std::size_t first = 0;
  // Leading brackets are passed over so that (SELECT ...) UNION ... is judged by its SELECT.
  while (first < items.size() && IsSQLOther(&items[first], '('))
    ++first;
  if (first >= items.size()) return false; // blanks and comments only: the engine says so
  if (!IsDataWord(&items[first])) return true;
  // The scan starts at the first word itself, not after it: EXEC is a data word, yet EXEC (...)
  // runs a text and has to be caught here.
  if (FindChange(items, first) != items.size()) return true;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (IsSQLOther(&items[i], ';')) {
      // Closing semicolons may repeat, so SELECT 1;; still counts as one statement, while SELECT
      // 1; SELECT 2 does not.
      for (std::size_t k = i + 1; k < items.size(); ++k)
        if (!IsSQLOther(&items[k], ';')) return true;
    }
  return false;
}

} // namespace

bool HoldsUnreadBlank(const std::string& text) {
  for (const TSQLReading& reading : SQLReadings)
    if (ReadPieces(text, reading).UnreadBlank) return true;
  return false;
}

TMetadataRequest DescribeSchemaChange(const std::string& text) {
  TMetadataRequest result = Unnamed();
  bool first = true;
  for (const TSQLReading& reading : SQLReadings) {
    const TMetadataRequest request = DescribeReading(ReadPieces(text, reading));
    // One reading without a name settles the matter, since the engine in use might be the one that
    // reads the text that way.
    if (request.Action == TSchemaAction::Other) return Unnamed();
    if (!first && !SameRequest(request, result)) return Unnamed();
    result = request;
    first = false;
  }
  return result;
}

bool TextMayChangeMetadata(const std::string& text) {
  for (const TSQLReading& reading : SQLReadings)
    if (ReadingMayChange(ReadPieces(text, reading))) return true;
  return false;
}
