#pragma once
// INI files as the program has always read them: section and key names ignore
// case, names and values are trimmed, the value is everything after the first
// "=", ";" and "#" inside a value are data, a value wholly inside one pair of
// matching quotes loses them, and the first of duplicate keys or sections wins.
//
// Each write goes straight to disk through a temporary file in the same folder
// that is renamed into place, keeping the other lines, their order, comments
// and line endings. Reads come from a copy in memory that is refreshed when the
// file changes on disk. A missing file reads as empty and is created on the
// first write. Text is UTF-8 in memory; lines that are not valid UTF-8 are read
// as Windows-1252.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ksSysUtils.h"

// A file that cannot be written (folder missing, no rights, disk full).
class EIniFileException : public Exception {
public:
  using Exception::Exception;
};

class TIniFile {
public:
  explicit TIniFile(const std::string& fileName);
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return FFileName; }

  // The value of the first key named ident in the first section named section;
  // defaultValue when there is none. A key that is present but empty gives "".
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) const;
  // Decimal, or hexadecimal after "0x" or "$"; defaultValue for anything else.
  int ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const;
  // ReadInteger(section, ident, defaultValue ? 1 : 0) != 0.
  bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const;

  // Writes raise EIniFileException when the file cannot be written.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int value);
  // Writes "1" or "0".
  void WriteBool(const std::string& section, const std::string& ident, bool value);

  // Key names of the section, in file order, each once.
  void ReadSection(const std::string& section, std::vector<std::string>& idents) const;
  // Section names in file order, each once.
  void ReadSections(std::vector<std::string>& sections) const;
  // "key=value" for each key of the section, in file order, each once.
  void ReadSectionValues(const std::string& section, std::vector<std::string>& values) const;
  // A section exists when it holds at least one key.
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;

  // Removes the first key of that name from the section; nothing when absent.
  void DeleteKey(const std::string& section, const std::string& ident);
  // Removes the section header and every line up to the next section.
  void EraseSection(const std::string& section);

private:
  enum class TLineKind { Other, Section, Key };
  struct TLine {
    std::string Text; // the line as in the file (UTF-8), without its line break
    TLineKind Kind = TLineKind::Other;
    std::string Name;  // section or key name, trimmed
    std::string Value; // key value, trimmed and unquoted
  };
  // Identity of the file's version on disk, to notice changes.
  struct TFileStamp {
    bool Exists = false;
    std::uintmax_t Device = 0, Inode = 0, Size = 0;
    std::int64_t ModifiedNs = 0;
    bool operator==(const TFileStamp&) const = default;
  };

  // Where a section's lines are: its first header, the end of its lines (the
  // next header or the line count) and its keys by upper-case name (the first
  // of each name). Later sections of the same name are not indexed: the first wins.
  struct TSectionEntry {
    std::size_t Header = 0, End = 0;
    std::unordered_map<std::string, std::size_t> Keys;
  };

  static TLine ParseLine(std::string text);
  TFileStamp CurrentStamp() const;
  // Re-reads the file when it changed on disk; false when it exists but cannot
  // be read (it then reads as empty). FLock held.
  bool Refresh() const;
  // Refresh for a change: raises rather than overwrite a file it could not read.
  void LoadForWrite();
  // Writes FLines through a temporary file renamed into place. FLock held.
  void Save();
  // The first section of that name, or null; valid until FLines changes.
  const TSectionEntry* FindSection(const std::string& section) const;
  // Line index of the first key of that name in the section, or -1.
  long FindKey(const TSectionEntry* entry, const std::string& ident) const;
  // Builds FSections from FLines when a change of FLines made it stale.
  void BuildIndex() const;
  // After FLines changed in memory.
  void Changed() const { FIndexed = false; }

  std::string FFileName;
  mutable std::mutex FLock;
  mutable std::vector<TLine> FLines;
  mutable std::unordered_map<std::string, TSectionEntry> FSections; // by upper-case name
  mutable bool FIndexed = false;
  mutable TFileStamp FStamp;
  mutable bool FLoaded = false;
  mutable bool FUnreadable = false;
  mutable bool FRecentlyChanged = false;
  mutable bool FHasBom = false;
  mutable bool FCrLf = true;
};
