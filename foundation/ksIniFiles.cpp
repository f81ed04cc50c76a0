#include "foundation/ksIniFiles.h"

#include "foundation/ksInputChecks.h"
#include "foundation/ksSafeSave.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

const std::string Utf8Bom = "\xEF\xBB\xBF";

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Windows-1252 to UTF-8; the five unassigned bytes map to the C1 controls of
// the same number, as Windows converts them.
std::string Windows1252ToUtf8(std::string_view s) {
  static const unsigned short high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    AppendUtf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
  }
  return out;
}

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// False when the file cannot be opened or read (no rights, a folder).
bool ReadWholeFile(const std::string& fileName, std::string& content) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

[[noreturn]] void RaiseWriteError(const std::string& fileName, const std::string& reason) {
  throw EIniFileException("Cannot write INI file " + fileName + ": " + reason);
}

} // namespace

TIniFile::TIniFile(const std::string& fileName) : FFileName(fileName) {}

TIniFile::TLine TIniFile::ParseLine(std::string text) {
  TLine line;
  std::string trimmed = Trim(text);
  line.Text = std::move(text);
  if (trimmed.empty() || trimmed[0] == ';') return line;
  if (trimmed[0] == '[') {
    std::size_t close = trimmed.rfind(']');
    if (close != std::string::npos) {
      line.Kind = TLineKind::Section;
      line.Name = Trim(std::string_view(trimmed).substr(1, close - 1));
    }
    return line;
  }
  std::size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return line;
  line.Name = Trim(std::string_view(trimmed).substr(0, equals));
  if (line.Name.empty()) return line;
  line.Kind = TLineKind::Key;
  line.Value = Unquote(Trim(std::string_view(trimmed).substr(equals + 1)));
  return line;
}

TIniFile::TFileStamp TIniFile::CurrentStamp() const {
  TFileStamp stamp;
  struct stat st;
  if (::stat(FFileName.c_str(), &st) != 0) return stamp;
  stamp.Exists = true;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
  stamp.Size = static_cast<std::uintmax_t>(st.st_size);
  stamp.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

bool TIniFile::Refresh() const {
  // The stamp is taken before reading: a change during the read shows as a
  // different stamp next time and the file is read again.
  TFileStamp stamp = CurrentStamp();
  if (FLoaded && !FRecentlyChanged && stamp == FStamp) return !FUnreadable;
  FLines.clear();
  Changed();
  FHasBom = false;
  FCrLf = true;
  FUnreadable = false;
  FRecentlyChanged = false;
  FStamp = stamp;
  FLoaded = true;
  if (!stamp.Exists) return true;

  std::string content;
  if (!ReadWholeFile(FFileName, content)) {
    FUnreadable = true;
    return false;
  }
  // File times are coarse (a few milliseconds here, seconds on some shares):
  // a file changed that recently may change again without a new stamp, so it
  // is read again next time until it has been quiet for a while.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A time ahead of the clock (a share whose clock is ahead, a copy that kept
  // its time) is no sign of a recent change: that file is compared by its stamp.
  const std::int64_t age =
      static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - stamp.ModifiedNs;
  FRecentlyChanged = age >= 0 && age < 3000000000LL;
  std::string_view rest(content);
  if (rest.starts_with(Utf8Bom)) {
    FHasBom = true;
    rest.remove_prefix(Utf8Bom.size());
  }
  std::size_t firstBreak = rest.find('\n');
  FCrLf = firstBreak == std::string_view::npos || (firstBreak > 0 && rest[firstBreak - 1] == '\r');
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    FLines.push_back(ParseLine(IsValidUTF8(text) ? std::string(text) : Windows1252ToUtf8(text)));
  }
  return true;
}

void TIniFile::LoadForWrite() {
  if (!Refresh()) RaiseWriteError(FFileName, "the file cannot be read");
}

void TIniFile::Save() {
  std::string content = FHasBom ? Utf8Bom : std::string();
  const char* eol = FCrLf ? "\r\n" : "\n";
  for (const TLine& line : FLines) {
    content += line.Text;
    content += eol;
  }

  // A link is kept: its target is replaced.
  std::error_code ec;
  std::string target = FFileName;
  if (std::filesystem::is_symlink(target, ec)) target = std::filesystem::canonical(target, ec).string();
  if (ec) target = FFileName;

  struct stat written;
  try {
    TSafeFile file(target);
    file.Write(content);
    // The file renamed into place is this one, with this size and time.
    if (::lstat(file.TempPath().c_str(), &written) != 0)
      throw ESafeSaveError(target, std::generic_category().message(errno));
    file.Commit();
  } catch (const ESafeSaveError& e) {
    FLoaded = false; // memory no longer matches the file: read it again next time
    RaiseWriteError(FFileName, e.Reason());
  }
  // The renamed file is the one just written: remember its identity so the
  // next read does not parse it again.
  FRecentlyChanged = false;
  FStamp.Exists = true;
  FStamp.Device = written.st_dev;
  FStamp.Inode = written.st_ino;
  FStamp.Size = static_cast<std::uintmax_t>(written.st_size);
  FStamp.ModifiedNs =
      static_cast<std::int64_t>(written.st_mtim.tv_sec) * 1000000000 + written.st_mtim.tv_nsec;
}

void TIniFile::BuildIndex() const {
  if (FIndexed) return;
  FSections.clear();
  TSectionEntry* open = nullptr; // the section whose keys are being indexed
  std::size_t* openEnd = nullptr;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const TLine& line = FLines[i];
    if (line.Kind == TLineKind::Section) {
      if (openEnd) *openEnd = i;
      openEnd = nullptr;
      auto [entry, added] = FSections.try_emplace(UpperCase(line.Name));
      open = added ? &entry->second : nullptr;
      if (open) {
        open->Header = i;
        openEnd = &open->End;
      }
    } else if (line.Kind == TLineKind::Key && open) {
      open->Keys.try_emplace(UpperCase(line.Name), i);
    }
  }
  if (openEnd) *openEnd = FLines.size();
  FIndexed = true;
}

const TIniFile::TSectionEntry* TIniFile::FindSection(const std::string& section) const {
  BuildIndex();
  const auto found = FSections.find(UpperCase(Trim(section)));
  return found == FSections.end() ? nullptr : &found->second;
}

long TIniFile::FindKey(const TSectionEntry* entry, const std::string& ident) const {
  if (!entry) return -1;
  const auto found = entry->Keys.find(UpperCase(Trim(ident)));
  return found == entry->Keys.end() ? -1 : static_cast<long>(found->second);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const {
  std::lock_guard<std::mutex> guard(FLock);
  Refresh();
  long key = FindKey(FindSection(section), ident);
  return key < 0 ? defaultValue : FLines[static_cast<std::size_t>(key)].Value;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) const {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(FLock);
    Refresh();
    long key = FindKey(FindSection(section), ident);
    if (key < 0) return defaultValue;
    text = FLines[static_cast<std::size_t>(key)].Value;
  }
  int64_t value;
  if (!TryStrToInt(text, value)) return defaultValue;
  if (value >= INT_MIN && value <= INT_MAX) return static_cast<int>(value);
  // Eight hex digits fill the 32 bits: "$FFFFFFFF" is -1.
  bool hex = text[0] == '$' || text.starts_with("0x") || text.starts_with("0X");
  if (hex && value > INT_MAX && value <= int64_t(UINT32_MAX))
    return static_cast<int>(static_cast<uint32_t>(value));
  return defaultValue;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) const {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  std::string sectionName = Trim(section);
  std::string keyName = Trim(ident);
  // A line break, or an "=" in a key name, would change the file's structure.
  if (HasLineBreak(sectionName) || HasLineBreak(value) || HasLineBreak(keyName) || keyName.empty() ||
      keyName.find('=') != std::string::npos || keyName[0] == ';' || keyName[0] == '[')
    throw EIniFileException("Invalid INI entry [" + sectionName + "] " + keyName);
  // Blanks at either end, or quotes around the whole value, would be lost on
  // reading: such a value is written inside double quotes.
  std::string stored = value;
  if (!value.empty() && (Trim(value) != value || Unquote(value) != value)) stored = '"' + value + '"';

  std::lock_guard<std::mutex> guard(FLock);
  LoadForWrite();
  const TSectionEntry* entry = FindSection(sectionName);
  long key = FindKey(entry, keyName);
  if (key >= 0) {
    TLine& line = FLines[static_cast<std::size_t>(key)];
    std::string text = line.Name + "=" + stored;
    if (text == line.Text) return;
    line = ParseLine(text);
  } else if (entry) {
    // After the section's last non-blank line, so blank lines before the next section stay there.
    std::size_t at = entry->End;
    while (at > entry->Header + 1 && Trim(FLines[at - 1].Text).empty())
      --at;
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), ParseLine(keyName + "=" + stored));
  } else {
    if (!FLines.empty() && !Trim(FLines.back().Text).empty()) FLines.push_back(ParseLine(""));
    FLines.push_back(ParseLine("[" + sectionName + "]"));
    FLines.push_back(ParseLine(keyName + "=" + stored));
  }
  Changed();
  Save();
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

void TIniFile::ReadSection(const std::string& section, std::vector<std::string>& idents) const {
  idents.clear();
  std::lock_guard<std::mutex> guard(FLock);
  Refresh();
  const TSectionEntry* entry = FindSection(section);
  if (!entry) return;
  for (std::size_t i = entry->Header + 1; i < entry->End; ++i)
    if (FLines[i].Kind == TLineKind::Key && FindKey(entry, FLines[i].Name) == static_cast<long>(i))
      idents.push_back(FLines[i].Name);
}

void TIniFile::ReadSections(std::vector<std::string>& sections) const {
  sections.clear();
  std::lock_guard<std::mutex> guard(FLock);
  Refresh();
  for (std::size_t i = 0; i < FLines.size(); ++i)
    if (FLines[i].Kind == TLineKind::Section && FindSection(FLines[i].Name)->Header == i)
      sections.push_back(FLines[i].Name);
}

void TIniFile::ReadSectionValues(const std::string& section, std::vector<std::string>& values) const {
  values.clear();
  std::lock_guard<std::mutex> guard(FLock);
  Refresh();
  const TSectionEntry* entry = FindSection(section);
  if (!entry) return;
  for (std::size_t i = entry->Header + 1; i < entry->End; ++i)
    if (FLines[i].Kind == TLineKind::Key && FindKey(entry, FLines[i].Name) == static_cast<long>(i))
      values.push_back(FLines[i].Name + "=" + FLines[i].Value);
}

bool TIniFile::SectionExists(const std::string& section) const {
  std::lock_guard<std::mutex> guard(FLock);
  Refresh();
  const TSectionEntry* entry = FindSection(section);
  return entry && !entry->Keys.empty();
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  std::lock_guard<std::mutex> guard(FLock);
  Refresh();
  return FindKey(FindSection(section), ident) >= 0;
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  std::lock_guard<std::mutex> guard(FLock);
  LoadForWrite();
  long key = FindKey(FindSection(section), ident);
  if (key < 0) return;
  // Later duplicates go too, or the next one would take the deleted key's place.
  for (; key >= 0; key = FindKey(FindSection(section), ident)) {
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(key));
    Changed();
  }
  Save();
}

void TIniFile::EraseSection(const std::string& section) {
  std::lock_guard<std::mutex> guard(FLock);
  LoadForWrite();
  if (!FindSection(section)) return;
  // Every section of that name goes, or a later duplicate would take its place.
  for (const TSectionEntry* entry = FindSection(section); entry; entry = FindSection(section)) {
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(entry->Header),
                 FLines.begin() + static_cast<std::ptrdiff_t>(entry->End));
    Changed();
  }
  Save();
}
