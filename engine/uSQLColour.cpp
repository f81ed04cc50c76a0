#include "engine/uSQLColour.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/ksSQLKeywords.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"

namespace {

// The scan works on 1-based positions as the word rules are written; a
// position outside the text reads as a NUL character, so a word at the very
// end never reads past it.
class TScanner {
public:
  explicit TScanner(std::string_view text) : FText(text), FLength(static_cast<int>(text.size())) {}

  char At(int i) const { return i >= 1 && i <= FLength ? FText[static_cast<std::size_t>(i - 1)] : '\0'; }
  int Length() const { return FLength; }

  // One step from scan point e: false when the scan stops there; else the
  // word's run (0-based, clipped to the text) and the next scan point.
  bool Step(int e, TSQLColourRun& run, int& next) const {
    int s = e;
    while (s < FLength && IsBlank(At(s)))
      ++s;
    e = s;
    if (s >= FLength) return false;
    const char first = At(s);
    if (!IsSingle(first) && first != '\'') e = s + 1;
    if (first == '\'' && At(s + 1) != '\r') {
      e = s + 1;
      while (e < FLength && At(e) != '\'')
        ++e;
    } else if (first == '$' && At(s + 1) == 'V') {
      e = s + 2;
      while (e < FLength && At(e) != '$')
        ++e;
    } else {
      while (e < FLength && !IsS2(At(e)))
        ++e;
    }
    int last;
    if (e > s) {
      const char end = At(e);
      // A run ends on its closing mark, or at the text's end on a character.
      if (end == '$' || end == '\'' || (e >= FLength && end != ' '))
        last = e;
      else
        last = e - 1;
    } else {
      last = e;
    }
    MakeRun(s, last, run);
    if ((At(e) == '\'' && At(e - 1) != '\n') || IsSingle(first)) ++e;
    next = e;
    return true;
  }

private:
  static bool IsBlank(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '<' || c == '>'; }
  static bool IsSingle(char c) { return c == '(' || c == ')' || c == ',' || c == '|'; }
  static bool IsS2(char c) {
    return c == '\n' || c == '\r' || c == ' ' || c == '(' || c == ')' || c == ',' || c == '<' || c == '>' ||
           c == '|';
  }

  void MakeRun(int s, int last, TSQLColourRun& run) const {
    const int from = std::clamp(s, 1, FLength + 1);
    const int to = std::clamp(last, from - 1, FLength);
    run.Start = from - 1;
    run.Length = to - from + 1;
    const std::string_view word =
        FText.substr(static_cast<std::size_t>(run.Start), static_cast<std::size_t>(run.Length));
    if (IsSQLKeyword(word))
      run.Kind = TSQLColourKind::Reserved;
    else if (!word.empty() && word[0] == '$')
      run.Kind = TSQLColourKind::Variable;
    else if (!word.empty() && word[0] == '\'')
      run.Kind = TSQLColourKind::String;
    else
      run.Kind = TSQLColourKind::Font;
  }

  std::string_view FText;
  int FLength;
};

struct TKeywordSet {
  std::unordered_set<std::string_view> Words;
  std::size_t Longest = 0;
  TKeywordSet() {
    for (std::string_view word : InterBaseKeywords) {
      Words.insert(word);
      Longest = std::max(Longest, word.size());
    }
  }
};

const TKeywordSet& Keywords() {
  static const TKeywordSet keywords;
  return keywords;
}

// Scans from scan point `from` and appends the runs and scan points to
// colouring until the scan stops, or until accept(next) says the rest is known.
template <typename TAccept>
int ScanFrom(const TScanner& scanner, int from, TSQLColouring& colouring, TAccept accept) {
  int e = from;
  TSQLColourRun run;
  for (;;) {
    if (accept(e)) return e;
    colouring.ScanPoints.push_back(e);
    int next = 0;
    if (!scanner.Step(e, run, next)) return -1;
    colouring.Runs.push_back(run);
    e = next;
  }
}

} // namespace

bool IsSQLKeyword(std::string_view word) {
  const TKeywordSet& keywords = Keywords();
  if (word.empty() || word.size() > keywords.Longest) return false;
  char upper[64];
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return keywords.Words.count(std::string_view(upper, word.size())) > 0;
}

TSQLColouring ColourSQL(std::string_view text) {
  TSQLColouring colouring;
  const TScanner scanner(text);
  ScanFrom(scanner, 1, colouring, [](int) { return false; });
  return colouring;
}

TSQLColourChange ColourSQLEdit(std::string_view newText, int start, int removed, int added,
                               TSQLColouring& colouring) {
  std::vector<int>& points = colouring.ScanPoints;
  if (points.empty()) {
    colouring = ColourSQL(newText);
    return {0, static_cast<int>(newText.size())};
  }
  const TScanner scanner(newText);
  const int delta = added - removed;
  // Restart at the last scan point whose words before it read nothing at or
  // behind the edit: they read the text up to the scan point itself (1-based)
  // and compared positions up to it with the length. The first scan point
  // (1) always serves.
  const auto after = std::upper_bound(points.begin(), points.end(), start - 1);
  const std::size_t k = after == points.begin() ? 0 : static_cast<std::size_t>(after - points.begin()) - 1;
  const int from = points[k];

  // The old scan from k on is kept aside; the new scan replaces it up to a
  // scan point that both share behind the edit.
  const auto runsKept = static_cast<std::ptrdiff_t>(std::min(k, colouring.Runs.size()));
  std::vector<TSQLColourRun> oldRuns(colouring.Runs.begin() + runsKept, colouring.Runs.end());
  std::vector<int> oldPoints(points.begin() + static_cast<std::ptrdiff_t>(k), points.end());
  colouring.Runs.resize(static_cast<std::size_t>(runsKept));
  points.resize(k);

  // From position start + added + 1 on (1-based) the new text is the old
  // one shifted by delta; a step reads from the character before its scan point.
  const int suffix = start + added + 1;
  std::size_t j = 0;
  const int met = ScanFrom(scanner, from, colouring, [&](int e) {
    if (e - 1 < suffix) return false;
    const int old = e - delta;
    while (j < oldPoints.size() && oldPoints[j] < old)
      ++j;
    return j < oldPoints.size() && oldPoints[j] == old;
  });
  TSQLColourChange change;
  change.From = from - 1;
  if (met < 0) {
    change.To = static_cast<int>(newText.size());
    return change;
  }
  change.To = met - 1;
  for (std::size_t i = j; i < oldPoints.size(); ++i)
    points.push_back(oldPoints[i] + delta);
  for (std::size_t i = j; i < oldRuns.size(); ++i) {
    TSQLColourRun run = oldRuns[i];
    run.Start += delta;
    colouring.Runs.push_back(run);
  }
  return change;
}

std::string BeautifySQL(std::string_view text, TBeautifyRule rule) {
  std::string result(text);
  const TSQLColouring colouring = ColourSQL(text);
  for (const TSQLColourRun& run : colouring.Runs) {
    if (run.Length <= 0 || run.Kind == TSQLColourKind::Variable) continue;
    const std::string_view word =
        text.substr(static_cast<std::size_t>(run.Start), static_cast<std::size_t>(run.Length));
    std::string changed;
    if (run.Kind == TSQLColourKind::Reserved)
      changed = UpperCase(word);
    else if (rule == brLowerCase)
      changed = LowerCaseOutsideQuotes(word);
    else if (rule == brUpperCase)
      changed = UpperCaseOutsideQuotes(word);
    else
      continue;
    result.replace(static_cast<std::size_t>(run.Start), changed.size(), changed);
  }
  return result;
}
