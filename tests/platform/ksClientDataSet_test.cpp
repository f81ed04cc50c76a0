/*
 * Tests TClientDataSet first on a few rows (cursor, look-ups, edits, calculated fields), then on
 * the storage of many rows, in memory or in a temporary file once a byte bound is passed. The
 * storage tests fill their sets from MixedRow, which gives the same values for the same number, so
 * expected values are computed again instead of being kept. Row and field numbers count from 0.
 * TTempFolderVariable changes TMPDIR for the whole process and has to be in place before a bounded
 * set loads its rows.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/db/ksClientDataSet.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"

namespace {

// The rows are picked for the tests below: "jones" and "Jonesy" differ in case and length for the
// partial and case-insensitive searches, row 1 has explicit nulls, and row 2 is given three values
// for four fields. SetUp ends on row 0, where each test starts.
class ClientDataSet : public ::testing::Test {
protected:
  void SetUp() override {
    FData.AddFieldDef({"ID", ftInteger});
    FData.AddFieldDef({"NAME", ftString, 20});
    FData.AddFieldDef({"BORN", ftDate});
    FData.AddFieldDef({"SCORE", ftFloat});
    FData.CreateDataSet();
    FData.AppendRecord({1, "Smith", EncodeDate(1970, 1, 2), 1.5});
    FData.AppendRecord({2, "jones", Null(), Null()});
    FData.AppendRecord({3, "Jonesy", EncodeDate(1980, 5, 6)});
    FData.First();
  }
  TClientDataSet FData;
};

TEST_F(ClientDataSet, ReadsForwardAndCounts) {
  EXPECT_EQ(3, FData.RecordCount());
  std::vector<std::string> names;
  for (FData.First(); !FData.Eof(); FData.Next())
    names.push_back(FData.FieldByName("name").AsString());
  EXPECT_EQ((std::vector<std::string>{"Smith", "jones", "Jonesy"}), names);
  // The loop has left the cursor past the last row, where a field reads as null and does not
  // throw. An unknown field name does throw.
  EXPECT_TRUE(FData.FieldValue(0).IsNull());
  EXPECT_THROW(FData.FieldByName("MISSING"), EDatabaseError);
}

TEST_F(ClientDataSet, FieldReadersGiveDefaultsForAbsentAndNullFields) {
  // Row 1 is "jones", with BORN and SCORE null. A null field and a missing one give the same
  // default, -70000 for dates, so callers of these readers cannot tell the two apart.
  FData.SetRecNo(1);
  EXPECT_EQ(2, GetFieldAsInteger("ID", FData));
  EXPECT_EQ(0, GetFieldAsInteger("MISSING", FData));
  EXPECT_EQ(0.0, GetFieldAsFloat("SCORE", FData));
  EXPECT_EQ(-70000.0, GetFieldAsDateTime("BORN", FData).Val);
  EXPECT_EQ(-70000.0, GetFieldAsDateTime("MISSING", FData).Val);
  EXPECT_EQ("", GetFieldAsString("MISSING", FData));
  EXPECT_EQ("jones", GetFieldAsString("NAME", FData));
  FData.First();
  EXPECT_EQ(EncodeDate(1970, 1, 2).Val, GetFieldAsDateTime("BORN", FData).Val);
  EXPECT_EQ(1.5, GetFieldAsFloat("SCORE", FData));
  EXPECT_EQ("1", GetFieldAsString("ID", FData));
}

TEST_F(ClientDataSet, LocateByOneOrSeveralFields) {
  struct TCase {
    const char* Fields;
    Variant Values;
    unsigned Options;
    int Expected; // -1: not found
  };
  // Expected is the first matching row. "Jon" as a partial key passes over "jones" because of its
  // case and finds "Jonesy" in row 2; ignoring case, "jon" already stops at row 1. With two fields
  // both must match: 2 with "Smith" finds nothing, as Smith has ID 1. Searching for Null finds the
  // row whose BORN is null.
  const TCase cases[] = {{"ID", 3, loNone, 2},
                         {"NAME", "JONES", loNone, -1},
                         {"NAME", "JONES", loCaseInsensitive, 1},
                         {"NAME", "Jon", loPartialKey, 2},
                         {"NAME", "jon", loPartialKey | loCaseInsensitive, 1},
                         {"ID;NAME", VarArrayOf({2, "jones"}), loNone, 1},
                         {"ID; NAME", VarArrayOf({2, "Smith"}), loNone, -1},
                         {"BORN", Null(), loNone, 1}};
  for (const TCase& c : cases) {
    FData.First();
    EXPECT_EQ(c.Expected >= 0, FData.Locate(c.Fields, c.Values, c.Options)) << c.Fields;
    // A failed search must leave the cursor where it was, which is row 0 after First.
    EXPECT_EQ(c.Expected >= 0 ? c.Expected : 0, FData.RecNo()) << c.Fields;
  }
  // Two field names need an array of values; a single value is refused.
  EXPECT_THROW(FData.Locate("ID;NAME", 1), EDatabaseError);
}

TEST_F(ClientDataSet, EditsAndCalculatedFields) {
  TClientDataSet data;
  data.AddFieldDef({"A", ftInteger});
  data.AddCalcField({"DOUBLED", ftInteger});
  int calls = 0;
  data.OnCalcFields = [&calls](TDataSet& row) {
    ++calls;
    // The handler also runs for the row Append has just made, while A is still null; without this
    // test it would calculate with a null.
    if (!row.FieldValue(0).IsNull()) row.SetCalcValue(1, row.FieldValue(0).AsInteger() * 2);
  };
  data.CreateDataSet();
  data.Append();
  EXPECT_TRUE(data.FieldValue(1).IsNull());
  // Append left the cursor on the new row, so this edits that row, and DOUBLED later reads 21 * 2
  // = 42.
  data.SetFieldValue("A", 21);
  data.AppendRecord({5});
  data.First();
  EXPECT_EQ(42, data.FieldByName("DOUBLED").AsInteger());
  data.Next();
  EXPECT_EQ(10, data.FieldByName("DOUBLED").AsInteger());
  // Only a lower bound: how often a row is recalculated is not fixed, so handlers must bear being
  // called repeatedly.
  EXPECT_GE(calls, 4);
  // Field 0 is a stored field, and SetCalcValue takes calculated ones only. The next line gives
  // three values to a set of two fields.
  EXPECT_THROW(data.SetCalcValue(0, 1), EDatabaseError);
  EXPECT_THROW(data.AppendRecord({1, 2, 3}), EDatabaseError);
  data.Next();
  // The cursor is now past the last row, so there is no row to edit.
  EXPECT_THROW(data.SetFieldValue(0, 1), EDatabaseError);
}

TEST_F(ClientDataSet, ACalculationClearsItsInputForTheCurrentRowOnly) {
  TClientDataSet data;
  data.AddFieldDef({"A", ftInteger});
  data.AddCalcField({"COPY", ftInteger});
  data.OnCalcFields = [](TDataSet& row) {
    // The copy has to come before the clearing, or COPY would be null too. The clearing must not
    // reach the other rows: row 1 still has its 8 to copy after row 0 was cleared.
    row.SetCalcValue(1, row.FieldValue(0));
    row.ClearFieldValue(0);
  };
  data.CreateDataSet();
  data.AppendRecord({7});
  data.AppendRecord({8});
  data.First();
  EXPECT_EQ(7, data.FieldValue(1).AsInteger());
  EXPECT_TRUE(data.FieldValue(0).IsNull());
  data.Next();
  EXPECT_EQ(8, data.FieldValue(1).AsInteger());
  EXPECT_TRUE(data.FieldValue(0).IsNull());
  EXPECT_THROW(data.ClearFieldValue(2), EDatabaseError);
}

// Points the temporary folder at a folder of the test's own for its life.
class TTempFolderVariable {
public:
  explicit TTempFolderVariable(const std::filesystem::path& folder) {
    // The value is copied because setenv may invalidate the pointer getenv returned. FHadOld tells
    // a variable that was not set from one set to an empty text, so the destructor can restore
    // either state.
    if (const char* old = std::getenv("TMPDIR")) FOld = old, FHadOld = true;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TTempFolderVariable() {
    if (FHadOld)
      setenv("TMPDIR", FOld.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

private:
  std::string FOld;
  bool FHadOld = false;
};

// One row of every kind a value can be; texts of many lengths, one larger
// than a page; numbers and dates small, large and at their limits.
std::vector<Variant> MixedRow(int i) {
  std::string text(static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26));
  if (i == 700) text.assign(3 * 1024 * 1024, 'L');
  // MONEY takes one of these when i % 13 is below 4, BIG when i % 7 is below 4 and i % 9 is not 0.
  static const long long Limits[] = {INT64_MIN, INT64_MAX, -1, 0};
  static const double Dates[] = {-0.0, 2147483648.0, -2147483647.0, 1e300, -693593.0};
  // Row 5, for example, has TEXT "fffff", MONEY 5 * 12345 - 99 = 61626 scaled units, WHEN
  // 40005.25, FLAG false and BIG 5 shifted left by 40 bits. The different divisors make nulls,
  // limits and plain values meet in changing combinations. Row 50 has an empty TEXT, which must
  // not come back as null.
  return {i,
          i % 4 == 0 ? Null() : Variant(text),
          Variant::FromBytes(std::string("\0\1", 2) + std::to_string(i)),
          i % 13 < 4 ? Currency::FromScaled(Limits[i % 13]) : Currency::FromScaled(i * 12345LL - 99),
          i / 3.0,
          i % 17 < 5 ? TDateTime(Dates[i % 17]) : TDateTime(i % 2 ? 40000.25 + i : 40000 - i),
          (i % 2) == 0,
          i % 9 == 0  ? Variant()
          : i % 7 < 4 ? Variant(Limits[i % 7])
                      : Variant(static_cast<long long>(i) << 40),
          VarArrayOf({i, "in an array"})};
}

// The fields are ftUnknown so that one column can hold different kinds, as BIG does with empty
// values and integers. The set has to be new, since this also creates it.
TClientDataSet& DefineMixed(TClientDataSet& data) {
  for (const char* name : {"ID", "TEXT", "BYTES", "MONEY", "RATIO", "WHEN", "FLAG", "BIG", "LIST"})
    data.AddFieldDef({name, ftUnknown});
  data.CreateDataSet();
  return data;
}

TEST(ClientDataSetRows, RowsBeyondTheBoundGoToAFileNoOneElseSees) {
  TTempDir folder;
  TTempFolderVariable tmp(folder.Path());
  constexpr int Rows = 5000;
  constexpr std::size_t Bound = 64 * 1024;
  TClientDataSet held;
  DefineMixed(held);
  for (int i = 0; i < Rows; ++i)
    held.AppendRecord(MixedRow(i));
  EXPECT_FALSE(held.RowsSpilled());
  {
    // Only this set is given a bound; the one it loads from holds the same rows and stays in
    // memory.
    TClientDataSet bounded(Bound);
    held.First();
    bounded.LoadFromDataSet(held);
    ASSERT_EQ(Rows, bounded.RecordCount());
    EXPECT_TRUE(bounded.RowsSpilled());
    // Only the page rows are added to, and the page of the large row, stay.
    EXPECT_LE(bounded.HeldBytes(), Bound);
    // The file was unlinked with its folder at once.
    EXPECT_EQ(0, folder.EntryCount());
    // Every mismatch is counted but only three are reported, as 5000 rows of 9 fields could
    // otherwise give 45000 messages.
    int wrong = 0;
    auto check = [&](int row) {
      const std::vector<Variant> expected = MixedRow(row);
      for (int field = 0; field < 9; ++field) {
        const Variant& value = bounded.ValueAt(row, field);
        // The kind is compared as well as the value, so a number that came back as another kind of
        // number counts as wrong.
        if (value.Kind() != expected[field].Kind() || VarCompareValue(value, expected[field]) != vrEqual) {
          if (++wrong <= 3) ADD_FAILURE() << "row " << row << " field " << field;
        }
      }
    };
    for (int row = 0; row < Rows; ++row)
      check(row);
    // Going backwards in steps of 13 reads the rows in another order than they were written in.
    for (int row = Rows - 1; row >= 0; row -= 13)
      check(row);
    EXPECT_EQ(0, wrong);
    // The reading thread's rows are its own: another thread reads the same.
    std::string other;
    // Row 1 has a TEXT of one letter, 'a' + 1, hence "b".
    std::thread reader([&] { other = bounded.ValueAt(1, 1).AsString(); });
    reader.join();
    EXPECT_EQ("b", other);
    // Edits of rows in the file read back, the rows around them unchanged.
    bounded.SetRecNo(5);
    bounded.SetFieldValue(1, "changed");
    bounded.SetFieldValue("MONEY", Currency::FromScaled(1));
    EXPECT_EQ("changed", bounded.ValueAt(5, 1).AsString());
    EXPECT_EQ(1, bounded.ValueAt(5, 3).AsCurrency().Scaled);
    EXPECT_EQ(MixedRow(6)[1].AsString(), bounded.ValueAt(6, 1).AsString());
    EXPECT_TRUE(bounded.Locate("TEXT", "changed"));
    EXPECT_EQ(5, bounded.RecNo());
  }
  EXPECT_EQ(0, folder.EntryCount());
}

// Rows read as stored values hold what ValueAt reads, in memory and from the
// file, the row larger than a page included.
TEST(ClientDataSetRows, StoredRowsHoldTheValuesRead) {
  TTempDir folder;
  TTempFolderVariable tmp(folder.Path());
  constexpr int Rows = 9000; // past the first block of row places
  TClientDataSet held;
  DefineMixed(held);
  for (int i = 0; i < Rows; ++i)
    held.AppendRecord(MixedRow(i));
  TClientDataSet bounded(64 * 1024);
  held.First();
  bounded.LoadFromDataSet(held);
  ASSERT_TRUE(bounded.RowsSpilled());
  for (const TClientDataSet* data : {&held, &bounded}) {
    // One entry for each of the nine fields; the same buffer serves every row, so each call has to
    // overwrite what the row before left.
    std::vector<TClientDataSet::TStoredValue> stored(9);
    int wrong = 0;
    for (int row = Rows - 1; row >= 0; --row) {
      data->ReadStoredRow(row, stored.data());
      const std::vector<Variant> expected = MixedRow(row);
      for (int field = 0; field < 9; ++field) {
        const TClientDataSet::TStoredValue& value = stored[static_cast<std::size_t>(field)];
        const Variant& want = expected[static_cast<std::size_t>(field)];
        // For null and empty values the kind is all there is to compare. Booleans, integers and
        // the scaled units of a currency share the Integer member, so Kind must be looked at
        // before the value is read.
        bool same = value.Kind == want.Kind();
        if (same) switch (want.Kind()) {
          case TVarKind::Boolean:
            same = (value.Integer != 0) == want.AsBoolean();
            break;
          case TVarKind::Integer:
            same = value.Integer == want.AsInteger();
            break;
          case TVarKind::Currency:
            same = value.Integer == want.AsCurrency().Scaled;
            break;
          case TVarKind::Float:
          case TVarKind::DateTime: {
            // The same bits: -0 stays -0.
            const double wanted = want.Kind() == TVarKind::Float ? want.AsFloat() : want.AsDateTime().Val;
            same = std::memcmp(&value.Float, &wanted, sizeof wanted) == 0;
            break;
          }
          case TVarKind::String:
          case TVarKind::Bytes:
            same = value.Text == want.StringView();
            break;
          case TVarKind::Array:
            same = value.Other != nullptr && VarToStr((*value.Other)[1]) == VarToStr(want[1]);
            break;
          default:
            break;
          }
        if (!same && ++wrong <= 3) ADD_FAILURE() << "row " << row << " field " << field;
      }
    }
    EXPECT_EQ(0, wrong);
    // Rows is one past the last row number.
    EXPECT_THROW(data->ReadStoredRow(Rows, stored.data()), EDatabaseError);
  }
}

// Pages a store gives back are written again by the next store: what the
// earlier rows left in them never shows in the later ones.
TEST(ClientDataSetRows, RowsInPagesGivenBackReadAsWritten) {
  // The set is destroyed at the end of each pass, which gives its pages back for the next one.
  // Letter and length both change: row 0 is 100 times 'a' in the first pass and 101 times 'b' in
  // the second, so leftovers would show.
  for (int pass = 0; pass < 3; ++pass) {
    TClientDataSet data;
    data.AddFieldDef({"ID", ftInteger});
    data.AddFieldDef({"TEXT", ftString, 200});
    data.CreateDataSet();
    // About 6 MB: pages of the pass before, and fresh ones past them.
    const int rows = 40000 + 10000 * pass;
    const char fill = static_cast<char>('a' + pass);
    for (int i = 0; i < rows; ++i)
      data.AppendRecord({i, std::string(static_cast<std::size_t>(100 + (i + pass) % 50), fill)});
    int wrong = 0;
    for (int i = 0; i < rows; ++i) {
      const Variant text = data.ValueAt(i, 1);
      if ((data.ValueAt(i, 0).AsInteger() != i ||
           text.StringView() != std::string(static_cast<std::size_t>(100 + (i + pass) % 50), fill)) &&
          ++wrong <= 3)
        ADD_FAILURE() << "pass " << pass << " row " << i;
    }
    EXPECT_EQ(0, wrong);
  }
}

// A reader may keep what it read: the current row's values while other rows
// of any dataset are read, and copies of values from every row read before.
TEST(ClientDataSetRows, ValuesReadStayWhatTheyWereWhileOtherRowsAreRead) {
  TClientDataSet first, second;
  DefineMixed(first);
  DefineMixed(second);
  constexpr int Rows = 200;
  for (int i = 0; i < Rows; ++i) {
    first.AppendRecord(MixedRow(i));
    second.AppendRecord(MixedRow(Rows - i));
  }
  first.SetRecNo(7);
  // A reference, not a copy: it has to stay good through the 400 reads below, until the cursor of
  // this set moves.
  const Variant& current = first.FieldValue(1);
  std::vector<Variant> copies;
  for (int row = 0; row < Rows; ++row) {
    // The copies alternate, row r of the first set at 2 * r and of the second at 2 * r + 1. The
    // second set holds MixedRow(200 - r) in row r, so a mix-up between the sets would show.
    copies.push_back(first.ValueAt(row, 1));
    copies.push_back(second.ValueAt(row, 1));
  }
  second.First();
  while (!second.Eof()) {
    EXPECT_EQ(VarToStr(MixedRow(Rows - second.RecNo())[1]), VarToStr(second.FieldValue(1)));
    second.Next();
  }
  // This must come before first.Next(), which ends the life of the values behind the reference.
  EXPECT_EQ(MixedRow(7)[1].AsString(), current.AsString());
  for (int row = 0; row < Rows; ++row) {
    EXPECT_EQ(VarToStr(MixedRow(row)[1]), VarToStr(copies[2 * row])) << row;
    EXPECT_EQ(VarToStr(MixedRow(Rows - row)[1]), VarToStr(copies[2 * row + 1])) << row;
  }
  // Moving on makes the current row's values those of the new row.
  first.Next();
  // Row 7 had seven times 'h' here; row 8 has a null, as 8 is divisible by 4.
  EXPECT_EQ(VarToStr(MixedRow(8)[1]), VarToStr(first.FieldValue(1)));
}

TEST(ClientDataSetRows, AFullDiskFailsTheLoadAndLeavesNothing) {
  TTempDir folder;
  TClientDataSet held;
  DefineMixed(held);
  for (int i = 0; i < 2000; ++i)
    held.AppendRecord(MixedRow(i == 700 ? 701 : i));
  // The function hands back only a text, so the error message, whether the set is still open and
  // the number of folder entries are all packed into it.
  const std::string result = RunOnFullDisk(folder.Path().string(), [&]() -> std::string {
    TTempFolderVariable tmp(folder.Path());
    TClientDataSet bounded(16384);
    held.First();
    try {
      bounded.LoadFromDataSet(held);
    } catch (const EDatabaseError& e) {
      // The set still exists here, so the open state and the entry count show what the failed load
      // itself cleaned up, not what the destructor did.
      return std::string(e.what()) + (bounded.GetActive() ? " (still open)" : "") + " entries " +
             std::to_string(folder.EntryCount());
    }
    return "loaded";
  });
  // A result with this prefix means that no full disk could be set up, so the test is skipped, not
  // failed.
  if (result.rfind("(no full disk", 0) == 0) GTEST_SKIP() << result;
  EXPECT_NE(std::string::npos, result.find("Cannot keep the rows in a temporary file")) << result;
  EXPECT_EQ(std::string::npos, result.find("still open")) << result;
  // Only the disk's filler file is left.
  EXPECT_NE(std::string::npos, result.find("entries 1")) << result;
}

} // namespace
