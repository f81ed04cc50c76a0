#pragma once
// The colouring and Beautify core of the SQL editor, without any user
// interface: it splits a statement's SQL text into the words the editor
// colours (keywords, parameter tokens, string literals and plain words) and,
// for Beautify, changes the letter case of those words.
//
// The text is the SQL as the query file stores it (lines joined by CR LF).
// Positions are 0-based byte offsets of that text; the separators are ASCII,
// so UTF-8 text is split between characters and case changes fold ASCII
// letters only.
//
// The words follow one forward scan of the text. Its only state between two
// words is the position the next word is looked for from (a scan point), so
// after an edit the scan can restart at a scan point before the edit and stop
// as soon as it meets a scan point of the previous colouring behind the
// edit: ColourSQLEdit gives exactly what ColourSQL gives on the new text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a coloured word is: a plain word (the font colour), a keyword (the
// reserved-words colour), a parameter token ("$V...$" or "$NAME", the
// variables colour) or a string literal (the strings colour).
enum class TSQLColourKind : uint8_t { Font, Reserved, Variable, String };

// The case rule of Beautify for words that are not keywords (the options
// dialog's "SQL Beautify" item index): lower case, upper case, left as they are.
enum TBeautifyRule : uint8_t { brLowerCase = 0, brUpperCase = 1, brLeave = 2 };

struct TSQLColourRun {
  int Start = 0;
  int Length = 0;
  TSQLColourKind Kind = TSQLColourKind::Font;

  bool operator==(const TSQLColourRun& other) const = default;
};

// The colouring of a whole text. Text not covered by a run is left
// uncoloured (the editor shows it in the font colour): blanks, line breaks,
// "<" and ">", and a single character that ends the text.
struct TSQLColouring {
  // Sorted by Start (and by end); a word may begin on the last character of
  // the word before it (the closing "$" of a parameter token).
  std::vector<TSQLColourRun> Runs;
  // The scan points: ScanPoints[i] is where the word of Runs[i] was looked
  // for from; the last one is where the scan stopped (one more than Runs).
  std::vector<int> ScanPoints;

  bool operator==(const TSQLColouring& other) const = default;
};

// What an edit changed in the colouring, in the new text's offsets: the runs
// between From and To (exclusive) may differ from before; outside them the
// runs are the previous ones (shifted by the edit behind it).
struct TSQLColourChange {
  int From = 0;
  int To = 0;
};

// A word is a keyword when, in upper case, it is one of the SQL keywords.
bool IsSQLKeyword(std::string_view word);

// Colours the whole text.
TSQLColouring ColourSQL(std::string_view text);

// Brings colouring (the colouring of the text before the edit) up to the
// text after an edit that replaced `removed` bytes at `start` with `added`
// bytes (newText is the whole text after the edit). The result equals
// ColourSQL(newText).
TSQLColourChange ColourSQLEdit(std::string_view newText, int start, int removed, int added,
                               TSQLColouring& colouring);

// Beautify: every keyword in upper case; other words, and the parts of
// string literals outside their quotes, by the rule; parameter tokens and
// the characters between quotes as they are. The text keeps its length and
// its words (so its colouring stays the same).
std::string BeautifySQL(std::string_view text, TBeautifyRule rule);
