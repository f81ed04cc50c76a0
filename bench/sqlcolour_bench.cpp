// SQL colouring speed: full colouring of a 1 MB statement (goal under 100 ms)
// and the recolouring after one keystroke in a 100 KB statement (goal under
// 16 ms, one frame), by the colouring core and by the SQL editor widget
// (offscreen) as a user types. Baseline, measured in the same rounds: a plain
// scan of the same text that counts its separators.
//   sqlcolour_bench [rounds (at least 5)] [keystrokes per round]

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "designer/uSQLEditor.h"
#include "engine/uSQLColour.h"

namespace {

const char* const Lines[] = {
    "SELECT P.PATIENT_ID, P.SURNAME, P.FORENAMES, E.READCODE, E.EVENTDATE\r\n",
    "FROM PATIENTS P INNER JOIN EVENTS E ON (E.PATIENT_ID = P.PATIENT_ID)\r\n",
    "WHERE E.EVENTDATE BETWEEN $VStart Date$ AND $TODAY\r\n",
    "  AND E.READCODE IN ('G30..', 'G31..', 'G32..') AND P.SEX = 'F'\r\n",
    "  AND P.DOB <= $AGEDATEYRS(18) OR (P.REGISTERED = 1 AND P.AGE > 65)\r\n",
    "GROUP BY P.PATIENT_ID, P.SURNAME ORDER BY P.SURNAME, E.EVENTDATE DESC\r\n",
};

std::string MakeText(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i)
    text += Lines[i % std::size(Lines)];
  return text;
}

// The baseline: one pass over the text that counts the separators.
std::size_t PlainScan(const std::string& text) {
  std::size_t count = 0;
  for (char c : text)
    count += c == ' ' || c == '\r' || c == '\n' || c == '(' || c == ')' || c == ',' || c == '<' || c == '>' ||
             c == '|';
  return count;
}

} // namespace

int main(int argc, char** argv) {
  // At least five rounds, so that the median and the spread mean something.
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
  const int keystrokes = argc > 2 ? std::atoi(argv[2]) : 200;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  const std::string large = MakeText(1 << 20);
  const std::string statement = MakeText(100 * 1024);
  std::mt19937 random(7);

  std::printf("load at start %.2f\n", MachineLoad());
  TSQLEditor editor;
  editor.resize(900, 700);
  editor.show();
  editor.SetText(statement);

  std::vector<double> scanLarge, fullLarge, scanStatement, coreKey, coreKeyMax, editorKey, editorKeyMax;
  std::size_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    sink += PlainScan(large);
    scanLarge.push_back(Seconds(start));
    start = std::chrono::steady_clock::now();
    sink += ColourSQL(large).Runs.size();
    fullLarge.push_back(Seconds(start));

    start = std::chrono::steady_clock::now();
    sink += PlainScan(statement);
    scanStatement.push_back(Seconds(start));
    // The core: one character typed at a random place, then recoloured.
    std::string text = statement;
    TSQLColouring colouring = ColourSQL(text);
    std::vector<double> keys;
    for (int k = 0; k < keystrokes; ++k) {
      const int at = static_cast<int>(random() % text.size());
      start = std::chrono::steady_clock::now();
      text.insert(static_cast<std::size_t>(at), 1, "a'$ ("[k % 5]);
      ColourSQLEdit(text, at, 0, 1, colouring);
      keys.push_back(Seconds(start));
    }
    coreKey.push_back(Median(keys));
    coreKeyMax.push_back(*std::max_element(keys.begin(), keys.end()));
    // The editor: a key typed where the caret is, the change shown.
    keys.clear();
    for (int k = 0; k < keystrokes; ++k) {
      editor.SetCursorBytePosition(static_cast<int>(random() % editor.Text().size()));
      start = std::chrono::steady_clock::now();
      QTest::keyClick(&editor, "a'$ ("[k % 5]);
      keys.push_back(Seconds(start));
    }
    editorKey.push_back(Median(keys));
    editorKeyMax.push_back(*std::max_element(keys.begin(), keys.end()));
    editor.SetText(statement);
    std::printf("round %d: 1 MB scan %.2f ms, full colouring %.2f ms; 100 KB scan %.3f ms, keystroke core "
                "%.3f ms (max %.3f), editor %.3f ms (max %.3f)\n",
                round + 1, scanLarge.back() * 1e3, fullLarge.back() * 1e3, scanStatement.back() * 1e3,
                coreKey.back() * 1e3, coreKeyMax.back() * 1e3, editorKey.back() * 1e3,
                editorKeyMax.back() * 1e3);
  }
  // Spread: (slowest - quickest) / median of the rounds.
  std::printf("load at end %.2f, %d interleaved rounds\n", MachineLoad(), rounds);
  std::printf(
      "full colouring of 1 MB: median %.2f ms (spread %.0f%%), goal < 100 ms; plain scan median %.2f ms "
      "(spread %.0f%%); ratio %.1f\n",
      Median(fullLarge) * 1e3, Spread(fullLarge) * 100, Median(scanLarge) * 1e3, Spread(scanLarge) * 100,
      Median(fullLarge) / Median(scanLarge));
  std::printf(
      "keystroke in 100 KB, core: median %.3f ms (spread %.0f%%), worst %.3f ms, goal < 16 ms; plain scan "
      "of the statement median %.3f ms (spread %.0f%%); ratio %.2f\n",
      Median(coreKey) * 1e3, Spread(coreKey) * 100,
      *std::max_element(coreKeyMax.begin(), coreKeyMax.end()) * 1e3, Median(scanStatement) * 1e3,
      Spread(scanStatement) * 100, Median(coreKey) / Median(scanStatement));
  std::printf(
      "keystroke in 100 KB, editor: median %.3f ms (spread %.0f%%), worst %.3f ms, goal < 16 ms; ratio "
      "to the plain scan %.2f\n",
      Median(editorKey) * 1e3, Spread(editorKey) * 100,
      *std::max_element(editorKeyMax.begin(), editorKeyMax.end()) * 1e3,
      Median(editorKey) / Median(scanStatement));
  return sink == 0 ? 1 : 0;
}
