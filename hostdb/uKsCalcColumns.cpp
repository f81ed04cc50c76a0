#include "hostdb/uKsCalcColumns.h"

#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uQueryFunc.h"

namespace {

std::string JoinLines(const std::vector<std::string>& lines, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

// CR and LF read as blanks.
std::string LineBreaksAsBlanks(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

} // namespace

// ---------------------------------------------------------------------------
// Dialect rewrites

std::string ReplaceConcatOperator(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside a quoted text closes and reopens it.
      const std::size_t end = text.find(c, i + 1);
      const std::size_t next = end == std::string::npos ? text.size() : end + 1;
      result.append(text, i, next - i);
      i = next;
    } else if (text.compare(i, 2, "--") == 0) {
      const std::size_t end = text.find('\n', i);
      const std::size_t next = end == std::string::npos ? text.size() : end + 1;
      result.append(text, i, next - i);
      i = next;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      const std::size_t next = end == std::string::npos ? text.size() : end + 2;
      result.append(text, i, next - i);
      i = next;
    } else if (text.compare(i, 2, "||") == 0) {
      result += '+';
      i += 2;
    } else {
      result += c;
      ++i;
    }
  }
  return result;
}

std::string ConvertSubstringSyntax(const std::string& text) {
  static const std::string Call = "SUBSTRING(";
  std::string result;
  std::string rest = text;
  while (!rest.empty()) {
    const std::size_t start = rest.find(Call);
    if (start == std::string::npos) {
      result += " " + rest;
      break;
    }
    result += rest.substr(0, start);
    const std::size_t close = rest.find(')', start);
    if (close == std::string::npos) {
      // An unclosed call is left as it stands.
      result += rest.substr(start);
      break;
    }
    std::string piece = rest.substr(start, close - start + 1);
    piece = ReplaceFirst(piece, " FROM ", " , ");
    piece = ReplaceFirst(piece, " FOR ", " , ");
    result += piece;
    rest = Trim(std::string_view(rest).substr(close + 1));
  }
  return result;
}

std::string ConvertSQLForServer(const std::vector<std::string>& lines, const TSQLDialect& dialect) {
  std::string text = UpperCaseOutsideQuotes(JoinLines(lines, "\r\n"));
  if (dialect.IsSQLServer()) {
    text = ReplaceConcatOperator(text);
    if (text.find("SUBSTRING(") != std::string::npos) text = ConvertSubstringSyntax(text);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Insert-select with calculated fields

bool SplitInsertSelect(const std::vector<std::string>& lines, std::string& insertClause,
                       std::string& selectSQL) {
  const std::string text =
      UpperCaseOutsideQuotes(StringReplace(JoinLines(lines, "\r\n"), "\r\n", " ", rfReplaceAll));
  if (text.rfind("INSERT INTO ", 0) != 0) return false;
  const std::size_t select = text.find(" SELECT ");
  if (select == std::string::npos) throw Exception("Invalid insert into clause");
  insertClause = text.substr(0, select + 1);
  selectSQL = text.substr(select);
  return true;
}

std::vector<std::string> InsertValuesSQL(const std::string& insertClause, int columnCount) {
  std::vector<std::string> lines = {insertClause, "VALUES ("};
  for (int i = 0; i < columnCount; ++i)
    lines.push_back(":Param" + IntToStr(i) + (i + 1 < columnCount ? "," : ")"));
  return lines;
}

void RunInsertSelectWithCalcFields(TKsQuery& query) {
  std::string insertClause;
  std::string selectSQL;
  query.InsertClause.clear();
  if (SplitInsertSelect(query.GetSQL(), insertClause, selectSQL)) {
    query.InsertClause = insertClause;
    query.GetSQL() = {selectSQL};
  }
  if (query.InsertClause.empty()) throw Exception("Unable to run this query with calculated fields");
  // The access sets up the calculated fields as it reads the select's rows.
  query.InsertCalculatedRows();
}

// ---------------------------------------------------------------------------
// Taking calls out of a select list

std::vector<std::string> SelectListFunctionCalls(const std::string& sql) {
  std::vector<std::string> calls;
  const std::string copy = " " + LineBreaksAsBlanks(sql) + " ";
  const std::string upper = UpperCase(copy);
  const std::size_t select = upper.find(" SELECT ");
  if (select == std::string::npos) return calls;
  const std::size_t start = select + 8;
  const std::size_t from = upper.find(" FROM ", start);
  std::string list =
      Trim(from == std::string::npos ? copy.substr(start) : copy.substr(start, from + 1 - start));
  // Commas between columns become blanks, so calls written without a blank
  // after the comma still stand apart.
  list = ReplaceCharOutsideBrackets(list, ',', " ");
  // Each item is where the rest of the list begins: the rest goes on after
  // it, trimmed.
  std::string_view rest = list;
  for (;;) {
    const std::string item = FirstToken(rest);
    if (item.empty()) break;
    if (item[0] == '$') {
      if (item.find('(') == std::string::npos)
        throw Exception("Function " + item + " has no opening bracket");
      if (item.find(')') == std::string::npos)
        throw Exception("Function " + item + " has no closing bracket");
      calls.push_back(item);
    }
    rest = TrimView(rest.substr(item.size()));
  }
  return calls;
}

namespace {

// A call replaced with others in one pass over the text: it starts with
// "$", holds no other "$", and what replaces it holds none.
bool OnePassCall(const std::pair<std::string, std::string>& call) {
  return !call.first.empty() && call.first[0] == '$' && call.first.find('$', 1) == std::string::npos &&
         call.second.find('$') == std::string::npos;
}

// The calls' texts upper-cased, by character: a node's children and, for the
// end of a call, the call (the first of those equal ignoring case).
class TCallTree {
public:
  TCallTree() : FNodes(1) {}
  // False when the call is the start of another call or another the start
  // of it: it cannot be replaced in one pass with those. The tree is left
  // as it was then.
  bool Add(const std::string& call, std::size_t index) {
    std::size_t node = 0;
    for (const char c : call) {
      if (FNodes[node].Call != NoCall) return false;
      std::size_t next = Child(node, UpCase(c));
      if (next == NoCall) {
        next = FNodes.size();
        FNodes[node].Children.emplace_back(UpCase(c), next);
        FNodes.emplace_back();
      }
      node = next;
    }
    if (FNodes[node].Call == NoCall && !FNodes[node].Children.empty()) return false;
    if (FNodes[node].Call == NoCall) FNodes[node].Call = index;
    return true;
  }
  // From text[at] (a "$") on, up to the next "$" or the end: the call that
  // stands there (NoCall for none) and its length; runsOn when a longer
  // call goes on from where the text reaches that "$", with reached the
  // node the text reached there.
  std::size_t Match(std::string_view text, std::size_t at, std::size_t& length, bool& runsOn,
                    std::size_t& reached) const {
    std::size_t node = 0;
    runsOn = false;
    for (std::size_t i = at; i < text.size(); ++i) {
      if (i > at && text[i] == '$') {
        runsOn = !FNodes[node].Children.empty();
        reached = node;
        length = i - at;
        break;
      }
      node = Child(node, UpCase(text[i]));
      if (node == NoCall) return NoCall;
      if (FNodes[node].Call != NoCall) {
        length = i + 1 - at;
        return FNodes[node].Call;
      }
    }
    return NoCall;
  }
  // Whether a call could go on from node through the text: one ends within
  // it, or the text is the start of what follows node in one.
  bool RunsThrough(std::size_t node, std::string_view text) const {
    for (const char c : text) {
      node = Child(node, UpCase(c));
      if (node == NoCall) return false;
      if (FNodes[node].Call != NoCall) return true;
    }
    return true;
  }
  static constexpr std::size_t NoCall = std::string::npos;

private:
  struct TNode {
    std::vector<std::pair<char, std::size_t>> Children;
    std::size_t Call = NoCall;
  };
  std::size_t Child(std::size_t node, char c) const {
    for (const auto& [key, child] : FNodes[node].Children)
      if (key == c) return child;
    return NoCall;
  }
  std::vector<TNode> FNodes;
};

using TCallList = std::vector<std::pair<std::string, std::string>>;

std::string ReplaceOneAfterAnother(std::string text, const TCallList& calls, std::size_t first,
                                   std::size_t last) {
  for (std::size_t i = first; i < last; ++i)
    text = StringReplace(text, calls[i].first, calls[i].second, rfReplaceAll | rfIgnoreCase);
  return text;
}

// The calls of the tree (one-pass calls, none the start of another) replaced
// in one pass over the text. Every call starts at a "$" and ends before the
// next, and no replacement brings a "$": a call found where it stands in the
// text is what the replaces one after another find there. Only a call that
// could reach the next "$" and go on into what replaced the call standing
// there might find more: false then, and the text is left to the replaces
// one after another.
bool ReplaceInOnePass(const TCallTree& tree, const std::string& text, const TCallList& calls,
                      std::string& result) {
  result.clear();
  result.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
    std::size_t length = 0, reached = 0;
    bool runsOn = false;
    const std::size_t call = tree.Match(text, at, length, runsOn, reached);
    if (runsOn) {
      // What stands at the next "$" decides: nothing replaces a "$" that
      // no call starts at (nothing goes on through it then), and a call
      // that stands there is replaced by its text, through which the call
      // begun here may not go on.
      const std::size_t next = at + length;
      std::size_t nextLength = 0, nextReached = 0;
      bool nextRunsOn = false;
      const std::size_t nextCall = tree.Match(text, next, nextLength, nextRunsOn, nextReached);
      if (nextRunsOn) return false;
      if (nextCall != TCallTree::NoCall && tree.RunsThrough(reached, calls[nextCall].second)) return false;
    }
    if (call == TCallTree::NoCall) continue;
    result.append(text, copied, at - copied);
    result += calls[call].second;
    copied = at + length;
  }
  result.append(text, copied);
  return true;
}

} // namespace

std::string ReplaceCallsInTurn(const std::string& text, const TCallList& calls) {
  // The calls in list order, in runs that one pass replaces; a call that
  // holds or brings another "$" is replaced on its own, over the whole text.
  std::string result = text;
  std::string replaced;
  std::size_t first = 0;
  while (first < calls.size()) {
    if (!OnePassCall(calls[first])) {
      result = ReplaceOneAfterAnother(result, calls, first, first + 1);
      ++first;
      continue;
    }
    TCallTree tree;
    std::size_t last = first;
    while (last < calls.size() && OnePassCall(calls[last]) && tree.Add(calls[last].first, last))
      ++last;
    if (ReplaceInOnePass(tree, result, calls, replaced))
      result.swap(replaced);
    else
      result = ReplaceOneAfterAnother(result, calls, first, last);
    first = last;
  }
  return result;
}

std::string TakeOutFunctionCalls(TKsQuery& query, const std::string& sql, const std::string& authorityName,
                                 int64_t authorityId) {
  query.ClearFunctions();
  std::vector<std::pair<std::string, std::string>> columns;
  for (const std::string& call : SelectListFunctionCalls(sql)) {
    query.AddFunction(call, authorityName, authorityId);
    columns.emplace_back(call, query.GetFunctionList().Last()->GetColumnSQL());
  }
  return ReplaceCallsInTurn(sql, columns);
}
