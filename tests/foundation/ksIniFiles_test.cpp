/*
 * Runs TIniFile against real files in a temporary folder. The tests write raw bytes and read them
 * through the class, or change values through it and compare the resulting file byte for byte. The
 * file is the state that readers and writers share, so several tests rewrite it behind a live
 * object and expect the next read to follow. Failed writes must throw and leave the disk as it
 * was, while failed reads fall back to the caller's default.
 */
#include "foundation/ksIniFiles.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The order of a directory listing is unspecified; the callers expect a single entry, so the names
// need no sorting.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

} // namespace

TEST(IniFileRead, ValuesAsTheProgramReadsThem) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* section;
    const char* key;
    std::string expected;
  };
  // A default that no row stores, which tells a key that is absent from one whose value is empty.
  const std::string missing = "<default>";
  // Quotes are removed only as a matching pair around the value, and after trimming, so the blanks
  // inside " padded " survive. Repeated sections are not merged: B stands only in the second [s]
  // and is therefore missing.
  const Case cases[] = {
      {"names ignore case", "[Paths]\r\nParamPath=C:\\data\\\r\n", "PATHS", "parampath", "C:\\data\\"},
      {"names and value trimmed", "  [ Paths ]  \r\n  Key  =  a value  \r\n", "Paths", "Key", "a value"},
      {"double quotes removed", "[S]\r\nK=\" padded \"\r\n", "S", "K", " padded "},
      {"single quotes removed", "[S]\r\nK='x'\r\n", "S", "K", "x"},
      {"unmatched quotes kept", "[S]\r\nK=\"x'\r\n", "S", "K", "\"x'"},
      {"lone quote kept", "[S]\r\nK=\"\r\n", "S", "K", "\""},
      {"value after the first =", "[DB]\r\nConn=Provider=SQLOLEDB.1;Data Source=srv\r\n", "DB", "Conn",
       "Provider=SQLOLEDB.1;Data Source=srv"},
      {"; and # in a value are data", "[S]\r\nPwd=a;b#c ; d\r\n", "S", "Pwd", "a;b#c ; d"},
      {"empty value is not the default", "[S]\r\nK=\r\n", "S", "K", ""},
      {"first duplicate key wins", "[S]\r\nK=first\r\nk=second\r\n", "S", "K", "first"},
      {"first duplicate section wins", "[S]\r\nA=1\r\n[s]\r\nA=2\r\nB=3\r\n", "S", "B", missing},
      {"comment line ignored", "[S]\r\n;K=commented\r\n  ; K=also\r\n", "S", "K", missing},
      {"line without = ignored", "[S]\r\nK\r\n", "S", "K", missing},
      {"keys before any section ignored", "K=v\r\n[S]\r\n", "S", "K", missing},
      {"key of another section", "[A]\r\nK=a\r\n[B]\r\nX=b\r\n", "B", "K", missing},
      {"missing section", "[A]\r\nK=a\r\n", "B", "K", missing},
      {"LF only", "[S]\nK=v\n", "S", "K", "v"},
      {"last line without break", "[S]\r\nK=v", "S", "K", "v"},
      {"UTF-8 BOM skipped", "\xEF\xBB\xBF[S]\r\nK=v\r\n", "S", "K", "v"},
      {"UTF-8 kept", "[S]\r\nName=Ren\xC3\xA9\r\n", "S", "Name", "Ren\xC3\xA9"},
      {"Windows-1252 converted", "[S]\r\nName=Ren\xE9 \x80 \x93\r\n", "S", "Name",
       "Ren\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9C"},
  };
  TTempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("read.ini");
    WriteFileBytes(path, c.bytes);
    // A new object for each row, so nothing remembered from the previous bytes at this same path
    // can answer.
    TIniFile ini(path);
    EXPECT_EQ(c.expected, ini.ReadString(c.section, c.key, missing)) << c.name;
  }
}

TEST(IniFileRead, MissingFileReadsEmpty) {
  TTempDir dir;
  TIniFile ini(dir.File("none.ini"));
  EXPECT_EQ("dflt", ini.ReadString("S", "K", "dflt"));
  EXPECT_EQ(7, ini.ReadInteger("S", "K", 7));
  // Starts with an entry to show that ReadSections clears the list and does not append to it.
  Lines sections{"x"};
  ini.ReadSections(sections);
  EXPECT_EQ(Lines{}, sections);
  // Reading must not create the file.
  EXPECT_FALSE(std::filesystem::exists(ini.FileName()));
}

TEST(IniFileRead, IntegersAndBooleans) {
  struct Case {
    const char* text;
    int expected; // with the default 42
  };
  // The whole value has to be a number, so "12abc" and "1.5" give the default. Hexadecimal may use
  // all 32 bits, which makes $FFFFFFFF -1, while 99999999999 does not fit and gives 42. Quotes go
  // before the conversion, so "5" in quotes reads as 5.
  const Case cases[] = {
      {"12", 12},  {"-7", -7},    {"0x1F", 31}, {"$ff", 255},        {"$FFFFFFFF", -1}, {"", 42},
      {"abc", 42}, {"12abc", 42}, {"1.5", 42},  {"99999999999", 42}, {"\"5\"", 5},
  };
  TTempDir dir;
  TIniFile ini(dir.File("n.ini"));
  // One object stays alive while its file changes. "12" and "-7" give files of equal size, so a
  // size comparison alone would return the old number.
  for (const Case& c : cases) {
    WriteFileBytes(ini.FileName(), std::string("[N]\r\nV=") + c.text + "\r\n");
    EXPECT_EQ(c.expected, ini.ReadInteger("N", "V", 42)) << c.text;
  }
  WriteFileBytes(ini.FileName(), "[B]\r\nOne=1\r\nZero=0\r\nTwo=2\r\nWord=true\r\nEmpty=\r\n");
  // The default is the opposite of the expected result in these three reads, so a silent fallback
  // would fail the test.
  EXPECT_TRUE(ini.ReadBool("B", "One", false));
  EXPECT_FALSE(ini.ReadBool("B", "Zero", true));
  EXPECT_TRUE(ini.ReadBool("B", "Two", false));
  EXPECT_FALSE(ini.ReadBool("B", "Word", false)); // not a number: the default
  EXPECT_TRUE(ini.ReadBool("B", "Word", true));
  EXPECT_TRUE(ini.ReadBool("B", "Empty", true));
  EXPECT_TRUE(ini.ReadBool("B", "Missing", true));
}

TEST(IniFileRead, SectionsAndKeyLists) {
  TTempDir dir;
  TIniFile ini(dir.File("list.ini"));
  WriteFileBytes(ini.FileName(),
                 "[First]\r\nA=1\r\n;c=3\r\nB=x=y\r\na=dup\r\n[Empty]\r\n\r\n[first]\r\nC=9\r\n"
                 "[Last]\r\nK=\r\n");
  Lines values;
  ini.ReadSections(values);
  EXPECT_EQ((Lines{"First", "Empty", "Last"}), values);
  ini.ReadSection("FIRST", values);
  // The commented c and the duplicate a are left out, and C belongs to the repeated [first], which
  // is not merged in.
  EXPECT_EQ((Lines{"A", "B"}), values);
  ini.ReadSectionValues("first", values);
  EXPECT_EQ((Lines{"A=1", "B=x=y"}), values);
  ini.ReadSection("Nowhere", values);
  // An unknown section still empties the list filled by the call before.
  EXPECT_EQ(Lines{}, values);

  EXPECT_TRUE(ini.SectionExists("first"));
  EXPECT_FALSE(ini.SectionExists("Empty")); // a header without keys
  // K has no value, but the key alone is enough for the section to exist.
  EXPECT_TRUE(ini.SectionExists("Last"));
  EXPECT_FALSE(ini.SectionExists("Nowhere"));
  EXPECT_TRUE(ini.ValueExists("Last", "k"));
  EXPECT_FALSE(ini.ValueExists("First", "C"));
}

TEST(IniFileWrite, ChangesKeepTheRestOfTheFile) {
  TTempDir dir;
  const std::string path = dir.File("Settings.INI");
  WriteFileBytes(path, "; settings\r\n"
                       "[Paths]\r\n"
                       "Data = old\r\n"
                       "; the log folder\r\n"
                       "Log=logs\r\n"
                       "\r\n"
                       "[Security]\r\n"
                       "Level=1\r\n");
  TIniFile ini(path);
  ini.WriteString("paths", "DATA", "new;value");  // in place, the file's spelling of the key
  ini.WriteString("Paths", "Temp", "C:\\Temp\\"); // end of its section, before the blank line
  ini.WriteInteger("Window", "Left", -20);        // new section at the end
  ini.WriteBool("Window", "Maximised", true);
  ini.WriteBool("Security", "Audit", false);
  // The changed line loses the blanks around its "=", while untouched lines and comments keep
  // their bytes. The new section is set off by a blank line, which the writer adds.
  EXPECT_EQ("; settings\r\n"
            "[Paths]\r\n"
            "Data=new;value\r\n"
            "; the log folder\r\n"
            "Log=logs\r\n"
            "Temp=C:\\Temp\\\r\n"
            "\r\n"
            "[Security]\r\n"
            "Level=1\r\n"
            "Audit=0\r\n"
            "\r\n"
            "[Window]\r\n"
            "Left=-20\r\n"
            "Maximised=1\r\n",
            ReadFileBytes(path));
  EXPECT_EQ((std::vector<std::string>{"Settings.INI"}), FolderEntries(dir.Path())); // no temporary file left

  // The writer reads its own changes, in every section they moved.
  EXPECT_EQ("C:\\Temp\\", ini.ReadString("PATHS", "temp", ""));
  EXPECT_EQ("logs", ini.ReadString("Paths", "Log", ""));
  EXPECT_EQ("0", ini.ReadString("Security", "Audit", ""));
  EXPECT_EQ(1, ini.ReadInteger("Security", "Level", 0));
  EXPECT_TRUE(ini.ReadBool("Window", "Maximised", false));

  // Another reader sees the values as written.
  TIniFile other(path);
  EXPECT_EQ("new;value", other.ReadString("Paths", "Data", ""));
  EXPECT_EQ(-20, other.ReadInteger("Window", "Left", 0));
  EXPECT_TRUE(other.ReadBool("Window", "Maximised", false));
}

TEST(IniFileWrite, NewFileLineEndingsAndEncoding) {
  TTempDir dir;
  {
    TIniFile ini(dir.File("new.ini"));
    ini.WriteString("Login", "User", "Ren\xC3\xA9");
    // A file created by the writer uses CRLF, has no BOM even with non-ASCII text, and gets no
    // blank line before its first section.
    EXPECT_EQ("[Login]\r\nUser=Ren\xC3\xA9\r\n", ReadFileBytes(ini.FileName()));
  }
  {
    // LF files stay LF; a BOM stays; Windows-1252 lines become UTF-8.
    TIniFile ini(dir.File("unix.ini"));
    WriteFileBytes(ini.FileName(), "\xEF\xBB\xBF[S]\nName=Ren\xE9\n");
    // Adding K writes the whole file again, which is why the Name line, not itself changed, goes
    // from the single byte E9 to C3 A9.
    ini.WriteString("S", "K", "v");
    EXPECT_EQ("\xEF\xBB\xBF[S]\nName=Ren\xC3\xA9\nK=v\n", ReadFileBytes(ini.FileName()));
  }
}

TEST(IniFileWrite, ValuesReadBackAsWritten) {
  TTempDir dir;
  TIniFile ini(dir.File("round.ini"));
  // Values that reading would alter if they were stored bare: " padded " would be trimmed and
  // 'single' would lose its quotes. The writer has to protect them so that the reader's stripping
  // gives back the original.
  const std::string values[] = {" padded ", "\"quoted\"", "'single'", "a=b;c", "", "#hash"};
  for (const std::string& value : values) {
    ini.WriteString("S", "K", value);
    EXPECT_EQ(value, TIniFile(ini.FileName()).ReadString("S", "K", "<default>")) << value;
  }
  // Line breaks or an "=" in a key name would change the file's structure.
  EXPECT_THROW(ini.WriteString("S", "K", "one\r\n[Other]\r\nX=1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S]\r\n[T", "K", "v"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S", "K=x", "v"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S", "", "v"), EIniFileException);
  // The refused writes left the file as the last round of the loop made it. The value starting
  // with # needs no quotes, since only its position after the "=" counts.
  EXPECT_EQ("[S]\r\nK=#hash\r\n", ReadFileBytes(ini.FileName()));
}

TEST(IniFileWrite, DeleteKeyAndEraseSection) {
  TTempDir dir;
  TIniFile ini(dir.File("del.ini"));
  WriteFileBytes(ini.FileName(),
                 "[A]\r\nK=1\r\nL=2\r\nk=3\r\n\r\n[B]\r\nX=1\r\n[a]\r\nM=4\r\n[C]\r\nY=1\r\n");
  // Removes both K=1 and k=3. As the first duplicate wins on reading, deleting just that one would
  // bring the value 3 to light.
  ini.DeleteKey("a", "K");
  EXPECT_FALSE(ini.ValueExists("A", "K")); // the duplicate does not take its place
  // Deleting a key or section that is not there is no error and changes nothing.
  ini.DeleteKey("A", "Missing");
  ini.DeleteKey("Missing", "K");
  EXPECT_EQ("[A]\r\nL=2\r\n\r\n[B]\r\nX=1\r\n[a]\r\nM=4\r\n[C]\r\nY=1\r\n", ReadFileBytes(ini.FileName()));
  // Erases [A] together with its blank line, and the later [a] too, which would otherwise become
  // the section found under that name.
  ini.EraseSection("A");
  EXPECT_FALSE(ini.SectionExists("A"));
  EXPECT_EQ("[B]\r\nX=1\r\n[C]\r\nY=1\r\n", ReadFileBytes(ini.FileName()));
}

TEST(IniFileWrite, UnreadableFileIsNotReplaced) {
  // A folder in the file's place cannot be read (as a file without rights).
  TTempDir dir;
  TIniFile ini(dir.File("folder.ini"));
  std::filesystem::create_directory(ini.FileName());
  WriteFileBytes(dir.File("folder.ini/inside.txt"), "kept");
  // A failed read gives the default, but a write must throw: going ahead as if the file were empty
  // would lose the settings it could not read.
  EXPECT_EQ("d", ini.ReadString("S", "K", "d"));
  EXPECT_THROW(ini.WriteString("S", "K", "x"), EIniFileException);
  EXPECT_EQ("kept", ReadFileBytes(dir.File("folder.ini/inside.txt")));
  // The failed write also leaves no temporary file beside the target.
  EXPECT_EQ((std::vector<std::string>{"folder.ini"}), FolderEntries(dir.Path()));
}

TEST(IniFileWrite, MissingFolderRaises) {
  TTempDir dir;
  TIniFile ini(dir.File("no-such-folder/x.ini"));
  // WriteString creates a missing file but not a missing folder. Constructing the object on such a
  // path does not throw.
  EXPECT_THROW(ini.WriteString("S", "K", "v"), EIniFileException);
  EXPECT_EQ("d", ini.ReadString("S", "K", "d"));
}

TEST(IniFileCache, ChangesOnDiskAreSeen) {
  TTempDir dir;
  const std::string path = dir.File("shared.ini");
  // Created before the file exists, and kept through the whole test, so the absence itself must
  // not be remembered.
  TIniFile reader(path);
  EXPECT_EQ("none", reader.ReadString("S", "K", "none"));
  WriteFileBytes(path, "[S]\r\nK=one\r\n");
  EXPECT_EQ("one", reader.ReadString("S", "K", "none"));
  WriteFileBytes(path, "[S]\r\nK=two\r\n"); // same size, rewritten in place
  // The size is equal and both writes may carry the same timestamp, so size and time cannot be
  // relied on for a file changed moments ago.
  EXPECT_EQ("two", reader.ReadString("S", "K", "none"));
  TIniFile writer(path);
  writer.WriteString("S", "K", "three");
  EXPECT_EQ("three", reader.ReadString("S", "K", "none"));
  std::filesystem::remove(path);
  // Once the file is gone the default returns, not the last value read.
  EXPECT_EQ("none", reader.ReadString("S", "K", "none"));
}

namespace {

// Stamps a file's modification time, keeping its inode.
void SetModified(const std::string& path, std::filesystem::file_time_type time) {
  std::filesystem::last_write_time(path, time);
}

} // namespace

TEST(IniFileCache, AFileDatedAheadOfTheClockIsComparedByItsStamp) {
  // Such a file is not "recently changed": it is read again only when its
  // size or time differs from what was read, not at every key.
  TTempDir dir;
  const std::string path = dir.File("ahead.ini");
  const auto ahead = std::filesystem::file_time_type::clock::now() + std::chrono::hours(24 * 365);
  WriteFileBytes(path, "[S]\r\nK=one\r\n");
  SetModified(path, ahead);
  TIniFile reader(path);
  EXPECT_EQ("one", reader.ReadString("S", "K", "none"));
  WriteFileBytes(path, "[S]\r\nK=two\r\n"); // same size, same inode, same time
  SetModified(path, ahead);
  // The old value is expected here: it proves that the file was not read again while its size and
  // time were unchanged.
  EXPECT_EQ("one", reader.ReadString("S", "K", "none"));
  WriteFileBytes(path, "[S]\r\nK=three\r\n");
  SetModified(path, ahead);
  // The time is the same, but "three" is two bytes longer, so the size alone triggers the new
  // read.
  EXPECT_EQ("three", reader.ReadString("S", "K", "none"));
  WriteFileBytes(path, "[S]\r\nK=four!\r\n");
  SetModified(path, ahead + std::chrono::seconds(1));
  // "four!" is as long as "three", so here the time, one second later, is the only difference.
  EXPECT_EQ("four!", reader.ReadString("S", "K", "none"));
}
