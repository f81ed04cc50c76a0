#pragma once
// The words of an SQL text as a database engine reads them: words, quoted
// names, string literals and single characters, without the blanks and the
// comments between them. A statement's kind and the right to alter metadata
// are both read from these words, so that nothing written in a comment or a
// string literal decides what a statement is.
//
// The hosts differ in how they quote and comment (SQLite takes `name` and
// [name]; PostgreSQL nests comments and has $tag$ and E'..' strings; SQL
// Server nests comments and takes [name]); a reading says which of these
// forms apply. Every blank separates words: ASCII blanks and controls and the
// Unicode spaces (U+00A0, U+2000 to U+200B, U+3000, ...) in UTF-8.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TSQLTokenKind : uint8_t { Word, QuotedName, Literal, Other };

struct TSQLToken {
  TSQLTokenKind Kind;
  // A word as written; a quoted name or literal without its quotes; one character.
  std::string Text;
};

struct TSQLReading {
  bool Backticks;
  bool Brackets;
  bool NestedComments;
  bool DollarQuotes;
  bool EscapeStrings;
};

// SQLite, Firebird, PostgreSQL and SQL Server, in that order.
extern const std::array<TSQLReading, 4> SQLReadings;
// The forms every host shares: '..' literals, ".." names, /* */ and -- comments.
inline constexpr TSQLReading CommonSQLReading{false, false, false, false, false};

// Length of the blank at text[i]: ASCII blanks and controls, and the Unicode
// spaces; 0 when there is none.
std::size_t SQLBlankLength(const std::string& text, std::size_t i);

// A word is a run of letters, digits, "_", "$" and non-blank bytes above
// ASCII; digits at its start stand as a word of their own (a number), since
// some hosts read a keyword straight after a number. When unreadBlank is
// given, it is set to whether the text holds a blank outside its literals,
// quoted names and comments that no engine reads as one (a Unicode space).
std::vector<TSQLToken> ReadSQLTokens(const std::string& text, const TSQLReading& reading,
                                     bool* unreadBlank = nullptr);
// The same into tokens, emptied first: its room is kept, so that a long
// text read in several readings is given memory once.
void ReadSQLTokens(const std::string& text, const TSQLReading& reading, std::vector<TSQLToken>& tokens,
                   bool* unreadBlank = nullptr);

// Is token (which may be none) the word, ignoring case? The character?
bool IsSQLWord(const TSQLToken* token, const char* word);
bool IsSQLOther(const TSQLToken* token, char c);

// The position after the bracket closing the one opened at tokens[open]
// (end when it is not closed before end).
std::size_t SkipSQLBrackets(const std::vector<TSQLToken>& tokens, std::size_t open, std::size_t end);

// The position of the word that says what the statement at tokens[first, end)
// does: first itself, or for WITH the word after its common table
// expressions (WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED]
// (...), ...). end when a WITH clause is not followed by a word.
std::size_t SQLStatementVerb(const std::vector<TSQLToken>& tokens, std::size_t first, std::size_t end);
