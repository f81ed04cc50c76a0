// Cost of writing a run's query-result file: N rows x 10 mixed columns of an
// SQLite table held in memory as a run holds them, written by the run's
// writer (TKsDataSetParser, safe save included) from a second dataset over
// the held rows, as a run writes it beside its outputs, against a plain C writer of
// the same bytes from the same values in C arrays (numbers formatted by
// printf and by hand, text escaped byte by byte, into a 64 KB buffer; the
// file written under a temporary name, synced and renamed, as the safe save
// does). Rounds interleave the two; each round's two files are compared byte
// for byte, and a difference fails the run.
//   resultfile_bench [--check] [rows] [rounds] [folder]
// Exits 1 when the bytes differ or the median ratio misses its goal (1.3);
// --check runs the checks only (the ratio is printed, not held to the goal).

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSQLite.h"
#include "bench/BenchTiming.h"
#include "foundation/ksFileUtilities.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksDataSetParser.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBConnection.h"

namespace fs = std::filesystem;

namespace {

// Both writers must be given these same two GUIDs, or the byte comparison fails. QueryGUID appears
// twice in the file head, as the query's own GUID and as that of its source organisation.
const char* const QueryGUID = "{1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D}";
const char* const StatementGUID = "{2C3D4E5F-6071-4B8C-9DAE-1F2A3B4C5D6E}";

// Texts with markup and blanks to trim, floats with and without decimals,
// dates, date-times with and without a time, every third note null.
void Fill(const std::string& file, int rows) {
  sqlite3* db = nullptr;
  CheckSQLite(sqlite3_open(file.c_str(), &db), db, "open");
  // The BEGIN at the end keeps the inserts in one transaction until the COMMIT below, so SQLite
  // does not commit row by row.
  CheckSQLite(sqlite3_exec(db,
                           "CREATE TABLE BENCH (ID INTEGER NOT NULL, CODE VARCHAR(10), NAME VARCHAR(40), "
                           "AMOUNT DOUBLE PRECISION, RATIO DOUBLE PRECISION, BORN DATE, SEEN DATETIME, "
                           "FLAG SMALLINT, QTY BIGINT, NOTE VARCHAR(60)); BEGIN",
                           nullptr, nullptr, nullptr),
              db, "create");
  sqlite3_stmt* insert = nullptr;
  CheckSQLite(sqlite3_prepare_v2(db, "INSERT INTO BENCH VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr),
              db, "prepare");
  // Reused for the BORN and SEEN texts of a row. Both are bound before the step, so
  // SQLITE_TRANSIENT is needed: it makes SQLite copy the text at once. The same holds for the
  // note, whose string is gone before the step.
  char text[64];
  for (int i = 0; i < rows; ++i) {
    sqlite3_bind_int(insert, 1, i);
    // Every ninth code ends in two blanks which the writers must trim: row 9 holds "C9" and two
    // blanks, and is written as "C9".
    const std::string code = "C" + std::to_string(i % 1000) + (i % 9 == 0 ? "  " : "");
    sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
    const std::string name = (i % 5 == 0 ? "Jo \"JJ\" Lee & <Co> " : "Patient name ") + std::to_string(i);
    sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    // Exact quarters, so the text stays short: row 3 gives 325 / 100 = 3.25. RATIO, by contrast,
    // mostly needs the full 15 digits, as 1 / 7 does.
    sqlite3_bind_double(insert, 4, (i * 100 + 25) / 100.0);
    sqlite3_bind_double(insert, 5, i / 7.0);
    // The day is at most 28, so the date exists in any month.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1950 + i % 70, 1 + i % 12, 1 + i % 28);
    sqlite3_bind_text(insert, 6, text, -1, SQLITE_TRANSIENT);
    // Rows divisible by 4 get a date alone. The others never fall in hour 0, because i % 24 is 0
    // only when i is divisible by 4, so a missing time and a midnight time cannot be confused.
    if (i % 4 == 0)
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2000 + i % 25, 1 + i % 12, 1 + i % 28);
    else
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + i % 25, 1 + i % 12, 1 + i % 28,
                    i % 24, i % 60, (i * 7) % 60);
    sqlite3_bind_text(insert, 7, text, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 8, i % 2);
    // Passes the 32-bit range from row 3 on (3000000021), so the column needs 64-bit values on
    // both sides.
    sqlite3_bind_int64(insert, 9, 1000000007LL * i);
    if (i % 3 == 0) {
      sqlite3_bind_null(insert, 10);
    } else {
      const std::string note = "Seen at the surgery, visit " + std::to_string(i % 97);
      sqlite3_bind_text(insert, 10, note.c_str(), -1, SQLITE_TRANSIENT);
    }
    CheckSQLite(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  CheckSQLite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// ---------------------------------------------------------------------------
// The plain C writer: values in C arrays, read from the same held rows.

struct TCRows {
  // The vectors run in parallel, one entry per row, except Texts, which has three per row: code,
  // name, note. Row 2 has its texts at 6, 7 and 8.
  int Count = 0;
  std::vector<long long> Id, Flag, Qty;
  std::vector<const char*> Code, Name, Note; // null for a null value
  std::vector<double> Amount, Ratio;
  std::vector<int> Born, Seen, SeenTime; // yyyymmdd, yyyymmdd, hhmmss or -1
  std::vector<std::string> Texts;        // owns the texts
};

// Converts the held rows before any timing, so the C writer is charged for formatting and writing
// only. It works in two passes: the first fills Texts, the second takes pointers into it.
void LoadCRows(TClientDataSet& rows, TCRows& c) {
  c.Count = rows.RecordCount();
  c.Texts.reserve(static_cast<std::size_t>(c.Count) * 3);
  for (int row = 0; row < c.Count; ++row) {
    Variant v[10];
    for (int f = 0; f < 10; ++f)
      v[f] = rows.ValueAt(row, f);
    // The indexes follow the column order of the SELECT in main, so a column moved there must be
    // moved here too.
    c.Id.push_back(v[0].AsInteger());
    for (int f : {1, 2, 9})
      c.Texts.push_back(v[f].IsNull() ? std::string() : v[f].AsString());
    c.Amount.push_back(v[3].AsFloat());
    c.Ratio.push_back(v[4].AsFloat());
    int year, month, day, hour, minute, second, msec;
    DecodeDate(v[5].AsDateTime(), year, month, day);
    // The date becomes one decimal number, so that "%08d" prints it directly: 1950-01-01 is
    // 19500101.
    c.Born.push_back(year * 10000 + month * 100 + day);
    DecodeDate(v[6].AsDateTime(), year, month, day);
    c.Seen.push_back(year * 10000 + month * 100 + day);
    DecodeTime(v[6].AsDateTime(), hour, minute, second, msec);
    // The time is packed the same way: 05:05:35 is 50535. Midnight becomes -1, which the writer
    // takes as a date without a time.
    c.SeenTime.push_back(hour || minute || second ? hour * 10000 + minute * 100 + second : -1);
    c.Flag.push_back(v[7].AsInteger());
    c.Qty.push_back(v[8].AsInteger());
    // The empty text only marks the note as present; the second pass replaces it with the real
    // pointer. A null note still has its empty entry in Texts, which keeps the step of three per
    // row.
    c.Note.push_back(v[9].IsNull() ? nullptr : "");
  }
  // Pointers are taken only once Texts is complete. A short string keeps its characters inside the
  // string object, so a vector that grew would leave earlier pointers dangling.
  for (int row = 0; row < c.Count; ++row) {
    c.Code.push_back(c.Texts[3 * row].c_str());
    c.Name.push_back(c.Texts[3 * row + 1].c_str());
    if (c.Note[row]) c.Note[row] = c.Texts[3 * row + 2].c_str();
  }
}

// Output is gathered in Buffer and reaches Fd only through CFlush. Used is the number of bytes
// waiting.
struct TCOut {
  int Fd = -1;
  char Buffer[65536 + 4096];
  std::size_t Used = 0;
};

void CFlush(TCOut& out) {
  // A short write is not continued: it ends the program with status 2, as a failed one does.
  // Status 1 is left for differing bytes or a missed goal.
  if (write(out.Fd, out.Buffer, out.Used) != static_cast<ssize_t>(out.Used)) {
    std::perror("write");
    std::exit(2);
  }
  out.Used = 0;
}

void CPut(TCOut& out, const char* text, std::size_t length) {
  // No piece is longer than the room kept past the buffer's 64 KB.
  if (out.Used + length > 65536) CFlush(out);
  std::memcpy(out.Buffer + out.Used, text, length);
  out.Used += length;
}

void CPuts(TCOut& out, const char* text) {
  CPut(out, text, std::strlen(text));
}

// Trimmed, the five markup characters escaped (the texts hold nothing else to escape).
void CPutEscaped(TCOut& out, const char* text) {
  // The trimming only moves the two ends, so nothing is copied. The casts matter where char is
  // signed: bytes from 0x80 up, as in UTF-8 text, would otherwise be negative and count as blanks.
  // A text of blanks alone writes nothing.
  const char* end = text + std::strlen(text);
  while (text < end && static_cast<unsigned char>(*text) <= ' ')
    ++text;
  while (end > text && static_cast<unsigned char>(end[-1]) <= ' ')
    --end;
  for (; text < end; ++text) {
    switch (*text) {
    case '&':
      CPuts(out, "&amp;");
      break;
    case '<':
      CPuts(out, "&lt;");
      break;
    case '>':
      CPuts(out, "&gt;");
      break;
    case '"':
      CPuts(out, "&quot;");
      break;
    case '\'':
      CPuts(out, "&apos;");
      break;
    default:
      // Plain characters skip CPut, so the room has to be tested here as well.
      if (out.Used >= 65536) CFlush(out);
      out.Buffer[out.Used++] = *text;
    }
  }
}

// For values without markup, as nothing is escaped here. The length says how much of value to
// print. The whole line must stay below 256 bytes, because snprintf returns the uncut length and
// CPut copies that many.
void CPutField(TCOut& out, const char* name, const char* value, int length) {
  char line[256];
  const int n =
      std::snprintf(line, sizeof line, "<FIELD FieldName=\"%s\" Data=\"%.*s\"/>\r\n", name, length, value);
  CPut(out, line, static_cast<std::size_t>(n));
}

void CWriteFile(const std::string& path, const TCRows& c, const std::string& runDate) {
  const std::string temp = path + ".c.tmp";
  // Static, so the large buffer stays off the stack and is reused by later rounds; Used is
  // therefore reset below.
  static TCOut out;
  out.Fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out.Fd < 0) {
    std::perror(temp.c_str());
    std::exit(2);
  }
  out.Used = 0;
  const std::string ns = ReportingNamespace;
  char head[2048];
  // The odd blanks and line ends are part of the format the run's writer produces, and must be
  // kept exactly for the bytes to match.
  int n = std::snprintf(
      head, sizeof head,
      "<?xml version=\"1.0\" standalone=\"yes\"?> \r\n<QueryResult Version=\"1.0\" RunDate=\"%s\" \r\n "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \r\n xmlns=\"%s\"  "
      "xsi:schemaLocation=\"%s %s\">\r\n<SourceQuery GUID=\"%s\" Name=\"Result file\" Version=\"1.0\" "
      "AppVersion=\"0.1.0.0\" >\r\n<SourceOrganisation "
      "GUID=\"%s\"/>\r\n</SourceQuery>\r\n<StatementResults>\r\n"
      "<StatementResult StatementName=\"Rows\" StatementGUID=\"%s\">\r\n<DATAPACKET Version=\"2.0\" >\r\n"
      "<METADATA><FIELDDEFS>\r\n",
      runDate.c_str(), ns.c_str(), ns.c_str(), QueryResultSchemaFile, QueryGUID, QueryGUID, StatementGUID);
  CPut(out, head, static_cast<std::size_t>(n));
  // Repeats the table made in Fill, in column order: WIDTH is the VARCHAR size, and only ID is
  // required, being NOT NULL. A change to the table must be made here too.
  CPuts(out, "<FIELDDEF fieldname=\"ID\" fieldtype=\"i4\" required=\"true\"/>\r\n"
             "<FIELDDEF fieldname=\"CODE\" fieldtype=\"string\" WIDTH=\"10\"/>\r\n"
             "<FIELDDEF fieldname=\"NAME\" fieldtype=\"string\" WIDTH=\"40\"/>\r\n"
             "<FIELDDEF fieldname=\"AMOUNT\" fieldtype=\"r8\"/>\r\n"
             "<FIELDDEF fieldname=\"RATIO\" fieldtype=\"r8\"/>\r\n"
             "<FIELDDEF fieldname=\"BORN\" fieldtype=\"date\"/>\r\n"
             "<FIELDDEF fieldname=\"SEEN\" fieldtype=\"datetime\"/>\r\n"
             "<FIELDDEF fieldname=\"FLAG\" fieldtype=\"i2\"/>\r\n"
             "<FIELDDEF fieldname=\"QTY\" fieldtype=\"i8\"/>\r\n"
             "<FIELDDEF fieldname=\"NOTE\" fieldtype=\"string\" WIDTH=\"60\"/>\r\n"
             "</FIELDDEFS>\r\n<PARAMS/>\r\n</METADATA>\r\n<ROWDATA>\r\n");
  char value[64];
  for (int i = 0; i < c.Count; ++i) {
    CPuts(out, "<ROW>\r\n<FIELDS>\r\n");
    // The call's arguments are evaluated before its body runs, so value is already filled when
    // CPutField reads it, and snprintf's result is its length.
    CPutField(out, "ID", value, std::snprintf(value, sizeof value, "%lld", c.Id[i]));
    CPuts(out, "<FIELD FieldName=\"CODE\" Data=\"");
    CPutEscaped(out, c.Code[i]);
    CPuts(out, "\"/>\r\n<FIELD FieldName=\"NAME\" Data=\"");
    CPutEscaped(out, c.Name[i]);
    CPuts(out, "\"/>\r\n");
    // Fifteen significant digits, trailing zeros dropped: 3.25 stays "3.25" and 1 / 7 becomes
    // "0.142857142857143".
    CPutField(out, "AMOUNT", value, std::snprintf(value, sizeof value, "%.15G", c.Amount[i]));
    CPutField(out, "RATIO", value, std::snprintf(value, sizeof value, "%.15G", c.Ratio[i]));
    CPutField(out, "BORN", value, std::snprintf(value, sizeof value, "%08d", c.Born[i]));
    // Row 5 unpacks 50535 into 5, 5 and 35 and gives "20050606T05:05:35000", three zeros directly
    // after the seconds. Row 4 has no time and gives "20040505".
    if (c.SeenTime[i] < 0)
      CPutField(out, "SEEN", value, std::snprintf(value, sizeof value, "%08d", c.Seen[i]));
    else
      CPutField(out, "SEEN", value,
                std::snprintf(value, sizeof value, "%08dT%02d:%02d:%02d000", c.Seen[i], c.SeenTime[i] / 10000,
                              c.SeenTime[i] / 100 % 100, c.SeenTime[i] % 100));
    CPutField(out, "FLAG", value, std::snprintf(value, sizeof value, "%lld", c.Flag[i]));
    CPutField(out, "QTY", value, std::snprintf(value, sizeof value, "%lld", c.Qty[i]));
    // A null note has no FIELD element at all, rather than an empty one.
    if (c.Note[i]) {
      CPuts(out, "<FIELD FieldName=\"NOTE\" Data=\"");
      CPutEscaped(out, c.Note[i]);
      CPuts(out, "\"/>\r\n");
    }
    CPuts(out, "</FIELDS>\r\n</ROW>\r\n");
  }
  CPuts(out,
        "</ROWDATA>\r\n</DATAPACKET>\r\n</StatementResult>\r\n</StatementResults>\r\n</QueryResult>\r\n");
  CFlush(out);
  // The order matters: the bytes are synced before the rename, so the final name does not come to
  // stand for a file whose content is not yet on disk.
  if (fsync(out.Fd) != 0 || close(out.Fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
  // Syncing the folder makes the rename itself durable. This is best effort: a failure here is
  // ignored.
  const int dir = open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)fsync(dir);
    close(dir);
  }
}

std::string FileText(const std::string& path) {
  std::string text;
  if (!ReadFileBytes(path, text)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return text;
}

// The RunDate attribute of a written file.
std::string RunDateOf(const std::string& text) {
  const std::size_t at = text.find("RunDate=\"");
  if (at == std::string::npos) return std::string();
  // The 9 skips RunDate=" itself, and the value runs to the next quote.
  return text.substr(at + 9, text.find('"', at + 9) - at - 9);
}

} // namespace

int main(int argc, char** argv) {
  // Taken before the arguments are read by position, since the row count is expected at argv[1].
  const bool checkOnly = TakeCheckFlag(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path folder =
      argc > 3 ? fs::path(argv[3])
               : fs::temp_directory_path() / ("quorin-resultfile-bench-" + std::to_string(getpid()));
  // Whatever the folder held is deleted, also when it was named on the command line, and the
  // folder itself goes at the end if the files match.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string dbFile = (folder / "bench.db").string();
  Fill(dbFile, rows);

  auto connection = CreateDBConnection(TDBEngine::SQLite);
  TDBConnectParams params;
  params.Database = dbFile;
  connection->Connect(params);
  auto statement = connection->Prepare("SELECT ID, CODE, NAME, AMOUNT, RATIO, BORN, SEEN, FLAG, QTY, NOTE "
                                       "FROM BENCH ORDER BY ID");
  statement->Open();
  TClientDataSet held;
  held.LoadFromDataSet(*statement);
  // The rows now live in held, so the timed rounds do not query the database for them.
  statement.reset();
  TCRows c;
  LoadCRows(held, c);

  const std::string engineFile = (folder / "engine.kqd").string(), cFile = (folder / "c.kqd").string();
  TQueryResultSource source{QueryGUID, "Result file", "1.0", "0.1.0.0", QueryGUID, "", "", 0, 0};
  std::vector<double> engineTimes, cTimes, ratios;
  bool same = true;
  for (int round = 0; round < rounds; ++round) {
    // Both files are removed first, so that neither writer has an old file to replace.
    fs::remove(engineFile);
    fs::remove(cFile);
    // The span covers making the parser and the second dataset as well as the export; reading the
    // file back for the comparison is left out on both sides.
    auto start = std::chrono::steady_clock::now();
    TKsDataSetParser parser;
    const std::unique_ptr<TClientDataSet> shared = held.ShareRows();
    parser.ExportKestrinQueryToXML(engineFile, source, {{"Rows", StatementGUID, shared.get()}});
    engineTimes.push_back(Seconds(start));
    // The C writer gets the run date the engine wrote, so the bytes can match.
    const std::string engineText = FileText(engineFile);
    start = std::chrono::steady_clock::now();
    CWriteFile(cFile, c, RunDateOf(engineText));
    cTimes.push_back(Seconds(start));
    // Taken within a round, so a slow spell of the machine tends to weigh on both sides: 0.65 s
    // against 0.50 s gives 1.3.
    ratios.push_back(engineTimes.back() / cTimes.back());
    const std::string cText = FileText(cFile);
    if (engineText != cText) {
      // Finds the first differing byte. If one file is the beginning of the other, this is the
      // shorter one's length. The message shows up to 80 bytes from 20 before it, to give some
      // context.
      std::size_t at = 0;
      while (at < engineText.size() && at < cText.size() && engineText[at] == cText[at])
        ++at;
      std::fprintf(
          stderr,
          "round %d: the files differ at byte %zu (sizes %zu and %zu)\n  run:  %.80s\n  C:    %.80s\n",
          round + 1, at, engineText.size(), cText.size(), engineText.c_str() + (at > 20 ? at - 20 : 0),
          cText.c_str() + (at > 20 ? at - 20 : 0));
      same = false;
      // No further rounds, so the two differing files stay in the folder for a look.
      break;
    }
  }
  std::printf("Query-result file, %d rows x 10 columns (%.1f MB), %d rounds:\n", rows,
              static_cast<double>(fs::file_size(engineFile)) / 1e6, rounds);
  PrintRounds("  run's writer", engineTimes);
  PrintRounds("  plain C writer", cTimes);
  const bool met = ReportGoal("  writer / C writer", ratios, 1.3, checkOnly);
  if (same)
    fs::remove_all(folder);
  else
    std::printf("FAILED: the run's file differs from the C writer's (both kept in %s)\n", folder.c_str());
  return same && met ? 0 : 1;
}
