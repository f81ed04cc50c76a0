#include "platform/db/ksSchemaGuard.h"

#include <cctype>
#include <vector>

#include "foundation/ksSysUtils.h"

namespace {

struct TReading {
  bool Backticks;
  bool Brackets;
  bool NestedComments;
  bool DollarQuotes;
  bool EscapeStrings;
};

const TReading Readings[] = {
    {true, true, false, false, false},   // SQLite
    {false, false, false, false, false}, // Firebird
    {false, false, true, true, true},    // PostgreSQL
    {false, true, true, false, false},   // SQL Server
};

// Length of the blank at text[i]: ASCII blanks and controls, and the Unicode
// spaces; 0 when there is none.
std::size_t BlankLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned c = byte(i);
  if (c <= 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;
  if (c == 0xE2 && byte(i + 1) == 0x80 &&
      ((byte(i + 2) >= 0x80 && byte(i + 2) <= 0x8B) || byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9 ||
       byte(i + 2) == 0xAF))
    return 3;
  if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;
  if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;
  if (c == 0xEF && byte(i + 1) == 0xBB && byte(i + 2) == 0xBF) return 3;
  return 0;
}

bool IsWordByte(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80) return BlankLength(text, i) == 0;
  return std::isalnum(c) || c == '_' || c == '$';
}

// Position after a literal opened at text[i], where a doubled quote stands
// for itself (and a backslash escapes the next character when asked).
std::size_t SkipQuoted(const std::string& text, std::size_t i, char close, bool backslash) {
  for (++i; i < text.size(); ++i) {
    if (backslash && text[i] == '\\') {
      ++i;
    } else if (text[i] == close) {
      if (i + 1 < text.size() && text[i + 1] == close) {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return text.size();
}

std::size_t SkipBlockComment(const std::string& text, std::size_t i, bool nested) {
  int depth = 1;
  for (i += 2; i < text.size() && depth > 0;) {
    if (nested && text.compare(i, 2, "/*") == 0) {
      ++depth;
      i += 2;
    } else if (text.compare(i, 2, "*/") == 0) {
      --depth;
      i += 2;
    } else {
      ++i;
    }
  }
  return std::min(i, text.size());
}

std::string DollarTag(const std::string& text, std::size_t i) {
  std::size_t k = i + 1;
  while (k < text.size() && (std::isalpha(static_cast<unsigned char>(text[k])) || text[k] == '_' ||
                             (k > i + 1 && std::isdigit(static_cast<unsigned char>(text[k])))))
    ++k;
  if (k >= text.size() || text[k] != '$') return {};
  return text.substr(i, k + 1 - i);
}

enum class TPieceKind { Word, QuotedName, Literal, Other };
struct TPiece {
  TPieceKind Kind;
  std::string Text;
};

struct TPieces {
  std::vector<TPiece> Items;
  bool UnreadBlank = false;
};

TPieces ReadPieces(const std::string& text, const TReading& reading) {
  TPieces pieces;
  auto& items = pieces.Items;
  const auto quoted = [&](TPieceKind kind, std::size_t start, std::size_t end, std::size_t open,
                          std::size_t close) {
    items.push_back(
        {kind, text.substr(start + open, end > start + open + close ? end - start - open - close : 0)});
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const std::size_t start = i;
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\r' && text[i] != '\n')
        ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = SkipBlockComment(text, i, reading.NestedComments);
    } else if (c == '\'') {
      i = SkipQuoted(text, i, c, false);
      quoted(TPieceKind::Literal, start, i, 1, 1);
    } else if (c == '"' || (c == '`' && reading.Backticks)) {
      i = SkipQuoted(text, i, c, false);
      quoted(TPieceKind::QuotedName, start, i, 1, 1);
    } else if (c == '[' && reading.Brackets) {
      i = SkipQuoted(text, i, ']', false);
      quoted(TPieceKind::QuotedName, start, i, 1, 1);
    } else if (c == '$' && reading.DollarQuotes && !DollarTag(text, i).empty()) {
      const std::string tag = DollarTag(text, i);
      const std::size_t close = text.find(tag, i + tag.size());
      i = close == std::string::npos ? text.size() : close + tag.size();
      quoted(TPieceKind::Literal, start, i, tag.size(), tag.size());
    } else if (IsWordByte(text, i)) {
      while (i < text.size() && IsWordByte(text, i))
        ++i;
      const std::string word = text.substr(start, i - start);
      if (reading.EscapeStrings && SameText(word, "E") && i < text.size() && text[i] == '\'') {
        const std::size_t open = i;
        i = SkipQuoted(text, i, '\'', true);
        quoted(TPieceKind::Literal, open, i, 1, 1);
      } else {
        items.push_back({TPieceKind::Word, word});
      }
    } else if (const std::size_t blank = BlankLength(text, i)) {
      if (blank > 1 || static_cast<unsigned char>(c) >= 0x80) pieces.UnreadBlank = true;
      i += blank;
    } else {
      items.push_back({TPieceKind::Other, std::string(1, c)});
      ++i;
    }
  }
  return pieces;
}

bool IsWord(const TPiece* piece, const char* word) {
  return piece && piece->Kind == TPieceKind::Word && SameText(piece->Text, word);
}

bool IsOther(const TPiece* piece, char c) {
  return piece && piece->Kind == TPieceKind::Other && piece->Text[0] == c;
}

// Words that start a change of the schema, or run a text as SQL, wherever
// they stand.
bool IsChangeWord(const TPiece& piece) {
  static const char* const words[] = {"CREATE", "ALTER",  "DROP",          "RECREATE",  "TRUNCATE",
                                      "GRANT",  "REVOKE", "sp_executesql", "sp_rename", "DENY"};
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
    if (IsWord(&piece, "EXEC") || IsWord(&piece, "EXECUTE")) {
      std::size_t k = i + 1;
      if (IsOther(at(k), '@') && at(k + 1) && at(k + 1)->Kind == TPieceKind::Word && IsOther(at(k + 2), '='))
        k += 3;
      const TPiece* next = at(k);
      if (IsOther(next, '(') || IsOther(next, '@') || (next && next->Kind == TPieceKind::Literal) ||
          IsWord(next, "BLOCK") || IsWord(next, "STATEMENT") || IsWord(next, "IMMEDIATE"))
        return i;
    }
    if (IsWord(&piece, "INTO") && !(i > 0 && (IsWord(at(i - 1), "INSERT") || IsWord(at(i - 1), "MERGE"))))
      return i;
  }
  return items.size();
}

// A name as the statement writes it: a word or a quoted name, or several
// joined by full stops (a catalogue or schema first). Advances k past it.
bool ReadName(const std::vector<TPiece>& items, std::size_t& k, std::string& name) {
  name.clear();
  for (;;) {
    if (k >= items.size() || (items[k].Kind != TPieceKind::Word && items[k].Kind != TPieceKind::QuotedName))
      return false;
    name += items[k++].Text;
    if (k < items.size() && IsOther(&items[k], '.')) {
      // "catalogue..name": an empty schema between the full stops.
      while (k < items.size() && IsOther(&items[k], '.')) {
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
  for (const TPiece& piece : items)
    if (IsOther(&piece, ';')) return Unnamed();
  std::size_t k = 1;
  std::string name, table;
  if (IsWord(at(0), "CREATE")) {
    if (IsWord(at(k), "GLOBAL") && IsWord(at(k + 1), "TEMPORARY"))
      k += 2;
    else if (IsWord(at(k), "TEMP") || IsWord(at(k), "TEMPORARY"))
      ++k;
    if (IsWord(at(k), "TABLE")) {
      ++k;
      if (!ReadName(items, k, name) || !IsOther(at(k), '(')) return Unnamed();
      return {TSchemaAction::Create, TSchemaObject::Table, name, name};
    }
    if (k != 1) return Unnamed();
    if (IsWord(at(k), "UNIQUE")) ++k;
    if (IsWord(at(k), "ASC") || IsWord(at(k), "ASCENDING") || IsWord(at(k), "DESC") ||
        IsWord(at(k), "DESCENDING"))
      ++k;
    if (!IsWord(at(k), "INDEX")) return Unnamed();
    ++k;
    if (!ReadName(items, k, name) || !IsWord(at(k), "ON")) return Unnamed();
    ++k;
    if (!ReadName(items, k, table) || !IsOther(at(k), '(')) return Unnamed();
    return {TSchemaAction::Create, TSchemaObject::Index, name, table};
  }
  if (IsWord(at(0), "DROP") && IsWord(at(1), "TABLE")) {
    k = 2;
    if (!ReadName(items, k, name) || k != items.size()) return Unnamed();
    return {TSchemaAction::Drop, TSchemaObject::Table, name, name};
  }
  if (IsWord(at(0), "GRANT") && IsWord(at(1), "ALL") && IsWord(at(2), "ON")) {
    k = 3;
    if (!ReadName(items, k, name) || !IsWord(at(k), "TO") || !IsWord(at(k + 1), "PUBLIC") ||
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
  while (first < items.size() && IsOther(&items[first], '('))
    ++first;
  if (first >= items.size()) return false; // blanks and comments only: the engine says so
  if (!IsDataWord(&items[first])) return true;
  if (FindChange(items, first) != items.size()) return true;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (IsOther(&items[i], ';')) {
      for (std::size_t k = i + 1; k < items.size(); ++k)
        if (!IsOther(&items[k], ';')) return true;
    }
  return false;
}

} // namespace

bool HoldsUnreadBlank(const std::string& text) {
  for (const TReading& reading : Readings)
    if (ReadPieces(text, reading).UnreadBlank) return true;
  return false;
}

TMetadataRequest DescribeSchemaChange(const std::string& text) {
  TMetadataRequest result = Unnamed();
  bool first = true;
  for (const TReading& reading : Readings) {
    const TMetadataRequest request = DescribeReading(ReadPieces(text, reading));
    if (request.Action == TSchemaAction::Other) return Unnamed();
    if (!first && !SameRequest(request, result)) return Unnamed();
    result = request;
    first = false;
  }
  return result;
}

bool TextMayChangeMetadata(const std::string& text) {
  for (const TReading& reading : Readings)
    if (ReadingMayChange(ReadPieces(text, reading))) return true;
  return false;
}
