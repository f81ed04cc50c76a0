#include "platform/xlsx/ksXlsxReader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <pugixml.hpp>

#include "foundation/ksErrorCodes.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/ksStringFuncs.h"

namespace {

// Parts read whole (workbook, styles, relationships, drawings, charts, a
// sheet without its rows) are small in any real workbook; a larger one is
// refused rather than read into memory.
constexpr std::size_t MaxSmallPart = TXlsxReadBounds().MaxElement;
constexpr std::size_t ChunkSize = TXlsxReadBounds().ChunkSize;
// Days from 1900's count (0 = 30 Dec 1899) to 1904's (0 = 1 Jan 1904).
constexpr double Days1900To1904 = 1462;
constexpr unsigned ParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

struct TZipDeleter {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct TZipFileDeleter {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using TZipPtr = std::unique_ptr<zip_t, TZipDeleter>;
using TZipFilePtr = std::unique_ptr<zip_file_t, TZipFileDeleter>;

TZipPtr OpenZip(const std::string& fileName, int* errorCode) {
  int error = 0;
  zip_t* zip = zip_open(fileName.c_str(), ZIP_RDONLY, &error);
  if (errorCode) *errorCode = error;
  return TZipPtr(zip);
}

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

const char* LocalName(const pugi::xml_node& node) {
  const char* name = node.name();
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

bool Is(const pugi::xml_node& node, const char* local) {
  return std::strcmp(LocalName(node), local) == 0;
}

pugi::xml_node Child(const pugi::xml_node& node, const char* local) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && Is(child, local)) return child;
  return {};
}

// An attribute by local name (r:id and id both answer "id").
pugi::xml_attribute Attr(const pugi::xml_node& node, const char* local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    const char* colon = std::strchr(name, ':');
    if (std::strcmp(colon ? colon + 1 : name, local) == 0) return a;
  }
  return {};
}

bool AttrIsTrue(const pugi::xml_node& node, const char* local, bool missing) {
  pugi::xml_attribute a = Attr(node, local);
  if (!a) return missing;
  std::string v = a.value();
  return v == "1" || v == "true";
}

// The text of all "t" descendants (a shared string or a rich text run list).
std::string RunText(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (Is(child, "t"))
      text += child.child_value();
    else if (Is(child, "r"))
      text += RunText(child);
  }
  return text;
}

double ToDouble(const char* text, double fallback = 0) {
  double value = fallback;
  const char* end = text + std::strlen(text);
  while (text < end && *text == ' ')
    ++text;
  if (text < end && *text == '+') ++text;
  std::from_chars(text, end, value);
  return value;
}

int ToInt(const char* text, int fallback = 0) {
  int value = fallback;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

std::uint32_t ColourOf(const pugi::xml_node& colour) {
  pugi::xml_attribute rgb = Attr(colour, "rgb");
  if (!rgb) return XlsxNoColour;
  std::string v = rgb.value();
  if (v.size() == 8) v = v.substr(2);
  std::uint32_t value = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value, 16);
  return ec == std::errc() ? value : XlsxNoColour;
}

// A part may unpack to at most MaxPartSize bytes, and a part of at least
// RatioFreeSize unpacked bytes to at most MaxPartRatio times its packed size:
// a few kilobytes that unpack to gigabytes of blanks are refused before they
// are read.
constexpr std::uint64_t MaxPartSize = 1024ull * 1024 * 1024;
constexpr std::uint64_t MaxPartRatio = 200;
constexpr std::uint64_t RatioFreeSize = std::uint64_t{1024} * 1024;

// How a part's text is written: the packaging allows UTF-8 and UTF-16 (with
// its byte order mark).
enum class TPartEncoding { UTF8, UTF16LE, UTF16BE };

// Sequential reading of one zip entry, within its declared size, as UTF-8:
// a part in UTF-16 is converted as it is read (its byte order mark left
// out).
class TEntryStream {
public:
  TEntryStream(zip_t* zip, const std::string& name, std::size_t chunkSize = ChunkSize)
      : FZip(zip), FName(name), FChunkSize(chunkSize) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(zip, name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        !(stat.valid & ZIP_STAT_COMP_SIZE))
      throw EXlsxError("Workbook part '" + name + "' cannot be read");
    if (stat.size > MaxPartSize)
      throw EXlsxError("Workbook part '" + name + "' unpacks to more than " + std::to_string(MaxPartSize) +
                       " bytes");
    if (stat.size >= RatioFreeSize && stat.size / MaxPartRatio > stat.comp_size)
      throw EXlsxError("Workbook part '" + name + "' is compressed more than " +
                       std::to_string(MaxPartRatio) + " times");
    FSize = stat.size;
    FFile.reset(zip_fopen(zip, name.c_str(), 0));
    if (!FFile) throw EXlsxError("Workbook part '" + name + "' cannot be read");
  }
  // Appends up to one chunk of the part (as UTF-8); false at the end.
  bool ReadChunk(std::string& into) {
    const std::size_t old = into.size();
    into.resize(old + FChunkSize);
    const zip_int64_t n = zip_fread(FFile.get(), into.data() + old, FChunkSize);
    if (n < 0) throw EXlsxError("Workbook part '" + FName + "' cannot be read");
    into.resize(old + static_cast<std::size_t>(n));
    FRead += static_cast<std::uint64_t>(n);
    if (FRead > FSize) throw EXlsxError("Workbook part '" + FName + "' holds more data than it declares");
    if (!FEncodingKnown) {
      FEncodingKnown = true;
      const std::string_view start = std::string_view(into).substr(old);
      if (start.starts_with("\xFF\xFE"))
        FEncoding = TPartEncoding::UTF16LE;
      else if (start.starts_with("\xFE\xFF"))
        FEncoding = TPartEncoding::UTF16BE;
      if (FEncoding != TPartEncoding::UTF8) {
        FUnits.assign(into, old + 2);
        FUnitsAt = 2;
        into.resize(old);
        return ConvertUnits(into, n == 0);
      }
    }
    if (FEncoding == TPartEncoding::UTF8) return n > 0;
    FUnits.append(into, old);
    into.resize(old);
    return ConvertUnits(into, n == 0);
  }
  // The byte of the part (from 0) where the character at offset of the text
  // read stands.
  std::size_t PartByte(std::size_t offset) const {
    return FEncoding == TPartEncoding::UTF8 ? offset : UTF16PartByte(FZip, FName, FEncoding, offset);
  }

private:
  // The code unit of a UTF-16 part at units[at].
  static unsigned Unit(std::string_view units, std::size_t at, TPartEncoding encoding) {
    const unsigned first = static_cast<unsigned char>(units[at]),
                   second = static_cast<unsigned char>(units[at + 1]);
    return encoding == TPartEncoding::UTF16LE ? first | second << 8 : first << 8 | second;
  }

  // The character at units[at] of a UTF-16 text and its length in bytes; 0
  // when the units end before it does, -1 when it is no character (a lone
  // surrogate).
  static int CharacterAt(std::string_view units, std::size_t at, TPartEncoding encoding,
                         unsigned& codePoint) {
    if (units.size() - at < 2) return 0;
    const unsigned lead = Unit(units, at, encoding);
    codePoint = lead;
    if (lead < 0xD800 || lead > 0xDFFF) return 2;
    if (lead >= 0xDC00) return -1;
    if (units.size() - at < 4) return 0;
    const unsigned trail = Unit(units, at + 2, encoding);
    if (trail < 0xDC00 || trail > 0xDFFF) return -1;
    codePoint = 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00);
    return 4;
  }

  // Converts the whole characters of the units read and keeps what is left;
  // at the end nothing may be left.
  bool ConvertUnits(std::string& into, bool atEnd) {
    std::size_t at = 0;
    for (;;) {
      unsigned codePoint = 0;
      const int length = CharacterAt(FUnits, at, FEncoding, codePoint);
      if (length < 0 || (length == 0 && atEnd && at < FUnits.size()))
        throw EXlsxError("Workbook part '" + FName + "' is not valid UTF-16 at byte " +
                         std::to_string(FUnitsAt + at + 1));
      if (length == 0) break;
      AppendUTF8Char(into, codePoint);
      at += static_cast<std::size_t>(length);
    }
    FUnits.erase(0, at);
    FUnitsAt += at;
    return !atEnd;
  }

  // The byte of a UTF-16 part where the character at offset of its text
  // converted to UTF-8 stands: the part is read again up to there (only a
  // refusal asks).
  static std::size_t UTF16PartByte(zip_t* zip, const std::string& name, TPartEncoding encoding,
                                   std::size_t offset) {
    TZipFilePtr file(zip_fopen(zip, name.c_str(), 0));
    // The units read and not yet counted, and the part's byte of the first.
    std::string units;
    std::size_t unitsAt = 0, converted = 0;
    bool markSkipped = false;
    char buffer[65536];
    zip_int64_t n = 0;
    while (file && (n = zip_fread(file.get(), buffer, sizeof buffer)) > 0) {
      units.append(buffer, static_cast<std::size_t>(n));
      std::size_t at = 0;
      if (!markSkipped) {
        if (units.size() < 2) continue;
        at = 2;
        markSkipped = true;
      }
      for (unsigned codePoint = 0;;) {
        const int length = CharacterAt(units, at, encoding, codePoint);
        if (length <= 0) break;
        converted += codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        if (offset < converted) return unitsAt + at;
        at += static_cast<std::size_t>(length);
      }
      units.erase(0, at);
      unitsAt += at;
    }
    return unitsAt;
  }

  zip_t* FZip;
  std::string FName;
  std::size_t FChunkSize;
  TZipFilePtr FFile;
  std::uint64_t FSize = 0, FRead = 0;
  bool FEncodingKnown = false;
  TPartEncoding FEncoding = TPartEncoding::UTF8;
  // The units of a UTF-16 part read and not yet converted, and the part's
  // byte of the first of them.
  std::string FUnits;
  std::size_t FUnitsAt = 0;
};

bool HasEntry(zip_t* zip, const std::string& name) {
  return zip_name_locate(zip, name.c_str(), 0) >= 0;
}

void ParsePart(pugi::xml_document& document, std::string_view text, const std::string& source,
               unsigned options, const TFileByteOf& partByte) {
  pugi::xml_parse_result result =
      LoadXMLInput(document, text, options, pugi::encoding_utf8, source, partByte);
  if (!result) throw EXlsxError("Workbook part '" + source + "' is not valid XML: " + result.description());
}

// Reads a part that is held whole and parses it.
void ParseSmallPart(pugi::xml_document& document, zip_t* zip, const std::string& name, unsigned options) {
  TEntryStream stream(zip, name);
  std::string text;
  while (stream.ReadChunk(text))
    if (text.size() > MaxSmallPart) throw EXlsxError("Workbook part '" + name + "' is too large");
  ParsePart(document, text, name, options, [&stream](std::size_t offset) { return stream.PartByte(offset); });
}

// Relationship targets of a part, by id, resolved to entry names.
std::map<std::string, std::string> ReadRels(zip_t* zip, const std::string& partName) {
  std::map<std::string, std::string> rels;
  std::size_t slash = partName.rfind('/');
  std::string folder = slash == std::string::npos ? "" : partName.substr(0, slash + 1);
  std::string relsName = folder + "_rels/" + partName.substr(slash + 1) + ".rels";
  if (!HasEntry(zip, relsName)) return rels;
  pugi::xml_document doc;
  ParseSmallPart(doc, zip, relsName, ParseOptions);
  for (pugi::xml_node rel = doc.document_element().first_child(); rel; rel = rel.next_sibling()) {
    if (!Is(rel, "Relationship")) continue;
    std::string target = Attr(rel, "Target").value();
    if (Attr(rel, "TargetMode") && std::string(Attr(rel, "TargetMode").value()) == "External") continue;
    std::string path = target.starts_with("/") ? target.substr(1) : folder + target;
    // Resolve "..": entries are only looked up by name, never extracted.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string piece = path.substr(start, end - start);
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".")
        parts.push_back(piece);
      start = end + 1;
    }
    std::string resolved;
    for (const auto& piece : parts)
      resolved += (resolved.empty() ? "" : "/") + piece;
    rels[Attr(rel, "Id").value()] = resolved;
  }
  return rels;
}

std::string BuiltInNumFormat(int id) {
  static const std::map<int, std::string> formats = {{1, "0"},
                                                     {2, "0.00"},
                                                     {3, "#,##0"},
                                                     {4, "#,##0.00"},
                                                     {9, "0%"},
                                                     {10, "0.00%"},
                                                     {11, "0.00E+00"},
                                                     {12, "# ?/?"},
                                                     {13, "# ?\?/?\?"},
                                                     {14, "mm-dd-yy"},
                                                     {15, "d-mmm-yy"},
                                                     {16, "d-mmm"},
                                                     {17, "mmm-yy"},
                                                     {18, "h:mm AM/PM"},
                                                     {19, "h:mm:ss AM/PM"},
                                                     {20, "h:mm"},
                                                     {21, "h:mm:ss"},
                                                     {22, "m/d/yy h:mm"},
                                                     {37, "#,##0 ;(#,##0)"},
                                                     {38, "#,##0 ;[Red](#,##0)"},
                                                     {39, "#,##0.00;(#,##0.00)"},
                                                     {40, "#,##0.00;[Red](#,##0.00)"},
                                                     {45, "mm:ss"},
                                                     {46, "[h]:mm:ss"},
                                                     {47, "mmss.0"},
                                                     {48, "##0.0E+0"},
                                                     {49, "@"}};
  auto it = formats.find(id);
  return it == formats.end() ? std::string() : it->second;
}

TXlsxBorderLine BorderLineOf(const pugi::xml_node& edge) {
  static const std::map<std::string, TXlsxBorderLine> lines = {
      {"thin", TXlsxBorderLine::Thin},
      {"medium", TXlsxBorderLine::Medium},
      {"dashed", TXlsxBorderLine::Dashed},
      {"dotted", TXlsxBorderLine::Dotted},
      {"thick", TXlsxBorderLine::Thick},
      {"double", TXlsxBorderLine::Double},
      {"hair", TXlsxBorderLine::Hair},
      {"mediumDashed", TXlsxBorderLine::MediumDashed},
      {"dashDot", TXlsxBorderLine::DashDot},
      {"mediumDashDot", TXlsxBorderLine::MediumDashDot},
      {"dashDotDot", TXlsxBorderLine::DashDotDot},
      {"mediumDashDotDot", TXlsxBorderLine::MediumDashDotDot},
      {"slantDashDot", TXlsxBorderLine::SlantDashDot}};
  if (!edge) return TXlsxBorderLine::None;
  auto it = lines.find(Attr(edge, "style").value());
  return it == lines.end() ? TXlsxBorderLine::None : it->second;
}

TXlsxFont FontOf(const pugi::xml_node& font) {
  TXlsxFont result;
  if (!font) return result;
  if (pugi::xml_node n = Child(font, "name")) result.Name = Attr(n, "val").value();
  if (pugi::xml_node n = Child(font, "sz")) result.Size = ToDouble(Attr(n, "val").value(), 11);
  if (pugi::xml_node n = Child(font, "color")) result.Colour = ColourOf(n);
  result.Bold = Child(font, "b") && AttrIsTrue(Child(font, "b"), "val", true);
  result.Italic = Child(font, "i") && AttrIsTrue(Child(font, "i"), "val", true);
  result.StrikeOut = Child(font, "strike") && AttrIsTrue(Child(font, "strike"), "val", true);
  if (pugi::xml_node u = Child(font, "u")) result.Underline = std::string(Attr(u, "val").value()) != "none";
  return result;
}

std::uint32_t FillOf(const pugi::xml_node& fill, bool differential) {
  pugi::xml_node pattern = Child(fill, "patternFill");
  if (!pattern) return XlsxNoColour;
  std::string type = Attr(pattern, "patternType").value();
  if (!differential && type != "solid") return XlsxNoColour;
  // A conditional format's solid fill keeps its colour in bgColor.
  std::uint32_t colour = ColourOf(Child(pattern, differential ? "bgColor" : "fgColor"));
  if (colour == XlsxNoColour) colour = ColourOf(Child(pattern, differential ? "fgColor" : "bgColor"));
  return colour;
}

// What a package shares between its sheets: the cell styles and the shared
// strings.
struct TPackage {
  std::string FileName;
  // The file the package was read from: stored cells come from it only.
  TXlsxFileStamp Stamp;
  std::vector<TXlsxStyle> XfStyles;
  std::vector<TXlsxDiffFormat> DiffFormats;
  std::vector<std::string> SharedStrings;
  int ActiveTab = 0;
  // Dates count days from 1 Jan 1904: they are moved to the model's count
  // from 1900 (the writer writes that count).
  bool Date1904 = false;
  TXlsxReadBounds Bounds;
};

void ReadStyles(zip_t* zip, const std::string& partName, TPackage& package) {
  if (partName.empty() || !HasEntry(zip, partName)) return;
  pugi::xml_document doc;
  ParseSmallPart(doc, zip, partName, ParseOptions);
  pugi::xml_node root = doc.document_element();
  std::map<int, std::string> numFormats;
  for (pugi::xml_node f = Child(Child(root, "numFmts"), "numFmt"); f; f = f.next_sibling())
    if (Is(f, "numFmt")) numFormats[ToInt(Attr(f, "numFmtId").value())] = Attr(f, "formatCode").value();
  std::vector<TXlsxFont> fonts;
  for (pugi::xml_node f = Child(root, "fonts").first_child(); f; f = f.next_sibling())
    if (Is(f, "font")) fonts.push_back(FontOf(f));
  std::vector<std::uint32_t> fills;
  for (pugi::xml_node f = Child(root, "fills").first_child(); f; f = f.next_sibling())
    if (Is(f, "fill")) fills.push_back(FillOf(f, false));
  struct TBorder {
    TXlsxBorderLine Left, Top, Right, Bottom;
  };
  std::vector<TBorder> borders;
  for (pugi::xml_node b = Child(root, "borders").first_child(); b; b = b.next_sibling())
    if (Is(b, "border"))
      borders.push_back({BorderLineOf(Child(b, "left")), BorderLineOf(Child(b, "top")),
                         BorderLineOf(Child(b, "right")), BorderLineOf(Child(b, "bottom"))});
  for (pugi::xml_node xf = Child(root, "cellXfs").first_child(); xf; xf = xf.next_sibling()) {
    if (!Is(xf, "xf")) continue;
    TXlsxStyle style;
    std::size_t font = ToInt(Attr(xf, "fontId").value());
    if (font < fonts.size()) style.Font = fonts[font];
    std::size_t fill = ToInt(Attr(xf, "fillId").value());
    if (fill < fills.size()) style.FillColour = fills[fill];
    std::size_t border = ToInt(Attr(xf, "borderId").value());
    if (border < borders.size()) {
      style.Left = borders[border].Left;
      style.Top = borders[border].Top;
      style.Right = borders[border].Right;
      style.Bottom = borders[border].Bottom;
    }
    int numFmt = ToInt(Attr(xf, "numFmtId").value());
    auto custom = numFormats.find(numFmt);
    style.NumFormat = custom != numFormats.end() ? custom->second : BuiltInNumFormat(numFmt);
    if (style.NumFormat == "General") style.NumFormat.clear();
    if (pugi::xml_node align = Child(xf, "alignment")) {
      std::string h = Attr(align, "horizontal").value();
      style.HAlign = h == "left"     ? TXlsxHAlign::Left
                     : h == "center" ? TXlsxHAlign::Centre
                     : h == "right"  ? TXlsxHAlign::Right
                                     : TXlsxHAlign::General;
      std::string v = Attr(align, "vertical").value();
      style.VAlign = v == "top"      ? TXlsxVAlign::Top
                     : v == "center" ? TXlsxVAlign::Centre
                                     : TXlsxVAlign::Bottom;
      style.WrapText = AttrIsTrue(align, "wrapText", false);
    }
    package.XfStyles.push_back(style);
  }
  for (pugi::xml_node dxf = Child(root, "dxfs").first_child(); dxf; dxf = dxf.next_sibling()) {
    if (!Is(dxf, "dxf")) continue;
    TXlsxDiffFormat format;
    if (pugi::xml_node font = Child(dxf, "font")) {
      TXlsxFont f = FontOf(font);
      format.FontColour = f.Colour;
      format.Bold = f.Bold;
      format.Italic = f.Italic;
      format.Underline = f.Underline;
      format.StrikeOut = f.StrikeOut;
    }
    if (pugi::xml_node fill = Child(dxf, "fill")) format.FillColour = FillOf(fill, true);
    package.DiffFormats.push_back(format);
  }
}

// Streams the elements named local (with the part's prefix) out of a part in
// batches parsed as fragments, so that no document of the whole part is
// built.
class TElementBatches {
public:
  TElementBatches(zip_t* zip, const std::string& partName, const std::string& containerLocal,
                  const std::string& elementLocal, const TXlsxReadBounds& bounds = {})
      : FStream(zip, partName, bounds.ChunkSize), FPartName(partName), FBounds(bounds) {
    // Read up to the container's start tag; what lies before it (and the
    // prefix of the document element) is kept for the caller.
    for (;;) {
      if (FPrefix.empty() && !FPrefixKnown) FindPrefix();
      if (FPrefixKnown) {
        const std::string open = "<" + FPrefix + containerLocal;
        std::size_t at = FindTag(open);
        if (at != std::string::npos) {
          std::size_t close = FBuffer.find('>', at);
          if (close != std::string::npos) {
            Head = FBuffer.substr(0, at);
            bool empty = FBuffer[close - 1] == '/';
            FContainer = FPrefix + containerLocal;
            FElementLocal = elementLocal;
            if (empty) {
              TakeTail(close + 1);
            } else {
              FBuffer.erase(0, close + 1);
              FBase = close + 1;
            }
            return;
          }
        }
      }
      if (FBuffer.size() > MaxSmallPart) throw EXlsxError("Workbook part '" + partName + "' is not valid");
      if (!FStream.ReadChunk(FBuffer)) {
        // No container: everything is head.
        Head = FBuffer;
        FBuffer.clear();
        FDone = true;
        return;
      }
    }
  }

  // The next batch of whole elements; false when the container ended. A
  // batch ends after any element of the container (a start and an end tag,
  // or one empty-element tag, with blanks or attributes however written),
  // once it holds a chunk. Each byte is read once, however long an element
  // or a run between elements is: one element (a row, a shared string) is
  // held whole only up to the element bound (a larger one is refused), and
  // blanks between elements are not held at all.
  bool Next(pugi::xml_document& document) {
    while (!FDone) {
      Scan();
      if (FEnd != std::string::npos) {
        const std::size_t base = FBase;
        const std::string batch = FBuffer.substr(0, FEnd);
        TakeTail(FEndClose);
        return Parse(document, batch, base);
      }
      if (FCut > 0 && FBuffer.size() >= FBounds.ChunkSize) {
        const std::size_t base = FBase;
        const std::string batch = FBuffer.substr(0, FCut);
        Drop(FCut);
        return Parse(document, batch, base);
      }
      if (FCut == 0) DropLeadingBlanks();
      if (!FStream.ReadChunk(FBuffer)) throw EXlsxError("Workbook part '" + FPartName + "' ends early");
    }
    return false;
  }

  // Passes over the rest of the container's elements without parsing them
  // (what follows the container becomes the tail); an element larger than
  // the bound is refused as Next refuses it.
  void SkipRest() {
    while (!FDone) {
      Scan();
      if (FEnd != std::string::npos) {
        TakeTail(FEndClose);
        return;
      }
      if (FCut > 0) Drop(FCut);
      DropLeadingBlanks();
      if (!FStream.ReadChunk(FBuffer)) throw EXlsxError("Workbook part '" + FPartName + "' ends early");
    }
  }

  const std::string& Prefix() const { return FPrefix; }
  // The byte of the part (from 0) of a byte of the text before the container
  // (Head) and the text after it (Tail) read as one.
  std::size_t SettingsPartByte(std::size_t offset) const {
    return FStream.PartByte(offset < Head.size() ? offset : FTailAt + (offset - Head.size()));
  }
  std::string Head, Tail;

private:
  // What the scan is reading: text between tags, a "<" whose kind is not
  // known yet, a start or end tag, a comment, a CDATA section, a processing
  // instruction or another declaration ("<!...>").
  enum class TMarkup { Text, Open, StartTag, EndTag, Comment, CData, Instruction, Declaration };

  bool Parse(pugi::xml_document& document, const std::string& batch, std::size_t base) {
    ParsePart(document, batch, FPartName, ParseOptions | pugi::parse_fragment,
              [this, base](std::size_t offset) { return FStream.PartByte(base + offset); });
    return true;
  }

  // Reads the buffer on from where the last scan stopped, up to its end or
  // the container's end tag (FEnd, with FEndClose just after its ">"). After
  // every whole element, comment, CDATA section or instruction that stands
  // between the container's elements FCut is just after it; quoted attribute
  // values may hold any character.
  void Scan() {
    const char* text = FBuffer.data();
    const std::size_t size = FBuffer.size();
    while (FScan < size) {
      switch (FState) {
      case TMarkup::Text: {
        const void* open = std::memchr(text + FScan, '<', size - FScan);
        if (!open) {
          FScan = size;
          break;
        }
        FMarkupAt = static_cast<std::size_t>(static_cast<const char*>(open) - text);
        FScan = FMarkupAt + 1;
        FState = TMarkup::Open;
        break;
      }
      case TMarkup::Open: {
        const std::string_view rest(text + FScan, size - FScan);
        if (rest[0] == '/') {
          FState = TMarkup::EndTag;
          ++FScan;
        } else if (rest[0] == '?') {
          FState = TMarkup::Instruction;
          ++FScan;
        } else if (rest[0] != '!') {
          FState = TMarkup::StartTag;
          FQuote = 0;
        } else if (rest.starts_with("!--")) {
          FState = TMarkup::Comment;
          FScan += 3;
        } else if (rest.starts_with("![CDATA[")) {
          FState = TMarkup::CData;
          FScan += 8;
        } else if (std::string_view("!--").starts_with(rest) ||
                   std::string_view("![CDATA[").starts_with(rest)) {
          // The rest of what tells the kind is still to come.
          CheckElementSize(size);
          return;
        } else {
          FState = TMarkup::Declaration;
          ++FScan;
        }
        break;
      }
      case TMarkup::StartTag: {
        if (FQuote) {
          const std::size_t close = NextOf(FQuote);
          FScan = close == std::string::npos ? size : close + 1;
          if (close != std::string::npos) FQuote = 0;
          break;
        }
        const std::size_t close = NextOf('>');
        const std::size_t quote = std::min(NextOf('"'), NextOf('\''));
        if (quote < close) {
          FQuote = text[quote];
          FScan = quote + 1;
          break;
        }
        if (close == std::string::npos) {
          FScan = size;
          break;
        }
        FScan = close + 1;
        FState = TMarkup::Text;
        // Outside quotes a "/" just before the ">" ends an empty element.
        if (text[close - 1] != '/')
          ++FDepth;
        else if (FDepth == 0)
          Cut(FScan);
        break;
      }
      case TMarkup::EndTag:
      case TMarkup::Declaration: {
        const std::size_t close = NextOf('>');
        if (close == std::string::npos) {
          FScan = size;
          break;
        }
        FScan = close + 1;
        const bool endTag = FState == TMarkup::EndTag;
        FState = TMarkup::Text;
        if (endTag && FDepth == 0) {
          CheckContainerEnd(close);
          CheckElementSize(FMarkupAt);
          FEnd = FMarkupAt;
          FEndClose = FScan;
          return;
        }
        if (endTag) --FDepth;
        if (FDepth == 0) Cut(FScan);
        break;
      }
      case TMarkup::Comment:
      case TMarkup::CData:
      case TMarkup::Instruction: {
        const std::string_view end = FState == TMarkup::Comment ? "-->"
                                     : FState == TMarkup::CData ? "]]>"
                                                                : "?>";
        const std::size_t at = FBuffer.find(end, FScan);
        if (at == std::string::npos) {
          // The end may begin in the last bytes.
          FScan = std::max(FScan, size - std::min(size, end.size() - 1));
          CheckElementSize(size);
          return;
        }
        FScan = at + end.size();
        FState = TMarkup::Text;
        if (FDepth == 0) Cut(FScan);
        break;
      }
      }
    }
    CheckElementSize(size);
  }

  // The first c in the buffer from the scan on; npos for none. Where each
  // of the characters a tag is read by was found is kept, so that however
  // many attributes a tag has, every byte is searched once for each.
  std::size_t NextOf(char c) {
    std::size_t& at = FNext[c == '>' ? 0 : c == '"' ? 1 : 2];
    if (at < FScan) at = FScan;
    if (at < FBuffer.size() && FBuffer[at] == c) return at;
    const std::size_t found = FBuffer.find(c, at);
    at = found == std::string::npos ? FBuffer.size() : found;
    return found;
  }

  // An end tag between the container's elements must be the container's own.
  void CheckContainerEnd(std::size_t close) const {
    std::string_view name(FBuffer.data() + FMarkupAt + 2, close - FMarkupAt - 2);
    name = name.substr(0, name.find_first_of(" \t\r\n"));
    if (name != FContainer)
      throw EXlsxError("Workbook part '" + FPartName + "' is not valid XML: Start-end tags mismatch");
  }

  void Cut(std::size_t end) {
    CheckElementSize(end);
    FCut = end;
  }

  // Refuses the element that ends at end (or goes on past it), from the
  // first character after the last cut, when it is larger than the bound.
  void CheckElementSize(std::size_t end) const {
    const std::size_t start = FBuffer.find_first_not_of(" \t\r\n", FCut);
    if (start < end && end - start > FBounds.MaxElement)
      throw EXlsxError("Workbook part '" + FPartName + "' holds a " + FElementLocal +
                       " element larger than " + std::to_string(FBounds.MaxElement) + " bytes");
  }

  // The first count bytes of the buffer go; the scan goes on from the same
  // bytes.
  void Drop(std::size_t count) {
    FBuffer.erase(0, count);
    FBase += count;
    FScan -= count;
    FMarkupAt = FMarkupAt > count ? FMarkupAt - count : 0;
    for (std::size_t& at : FNext)
      at = at > count ? at - count : 0;
    FCut = FCut > count ? FCut - count : 0;
  }

  // The blanks before the first element of the buffer go.
  void DropLeadingBlanks() {
    std::size_t blanks = FBuffer.find_first_not_of(" \t\r\n");
    if (blanks == std::string::npos) blanks = FBuffer.size();
    if (blanks > 0) Drop(std::min(blanks, FScan));
  }

  // What follows the container, from the buffer's byte at on, is the tail.
  void TakeTail(std::size_t at) {
    Tail = FBuffer.substr(at);
    FTailAt = FBase + at;
    while (FStream.ReadChunk(Tail))
      if (Tail.size() > MaxSmallPart) throw EXlsxError("Workbook part '" + FPartName + "' is too large");
    FBuffer.clear();
    FDone = true;
  }

  void FindPrefix() {
    std::size_t pos = FPrefixFrom;
    while ((pos = FBuffer.find('<', pos)) != std::string::npos) {
      FPrefixFrom = pos;
      if (pos + 1 >= FBuffer.size()) return;
      char c = FBuffer[pos + 1];
      if (c == '?' || c == '!') {
        ++pos;
        continue;
      }
      std::size_t end = FBuffer.find_first_of(" \t\r\n/>", pos);
      if (end == std::string::npos) {
        if (FBuffer.size() - pos > MaxSmallPart)
          throw EXlsxError("Workbook part '" + FPartName + "' is not valid");
        return;
      }
      std::string name = FBuffer.substr(pos + 1, end - pos - 1);
      std::size_t colon = name.find(':');
      FPrefix = colon == std::string::npos ? "" : name.substr(0, colon + 1);
      FPrefixKnown = true;
      return;
    }
  }

  // An element start tag: the name followed by a blank, "/" or ">".
  std::size_t FindTag(const std::string& open) {
    std::size_t at = FTagFrom;
    while ((at = FBuffer.find(open, at)) != std::string::npos) {
      std::size_t after = at + open.size();
      if (after < FBuffer.size() && std::strchr(" \t\r\n/>", FBuffer[after])) return at;
      if (after >= FBuffer.size()) {
        FTagFrom = at;
        return std::string::npos;
      }
      ++at;
    }
    FTagFrom = FBuffer.size() >= open.size() ? FBuffer.size() - open.size() + 1 : 0;
    return std::string::npos;
  }

  TEntryStream FStream;
  std::string FPartName;
  TXlsxReadBounds FBounds;
  std::string FBuffer;
  // The part's text offset of the buffer's first byte, and of the tail's.
  std::size_t FBase = 0, FTailAt = 0;
  std::string FPrefix;
  bool FPrefixKnown = false;
  // The container's qualified name; the local name of its elements.
  std::string FContainer, FElementLocal;
  // The scan: where it goes on, what it is in (the "<" that began it, the
  // quote of an attribute value it is in), how deep in the container's
  // elements; just after the last whole element (0 for none yet); the
  // container's end tag once found.
  std::size_t FScan = 0, FMarkupAt = 0, FCut = 0;
  TMarkup FState = TMarkup::Text;
  char FQuote = 0;
  std::size_t FDepth = 0;
  // Where NextOf found each of ">", "\"" and "'" (or where its search ended).
  std::size_t FNext[3] = {0, 0, 0};
  std::size_t FEnd = std::string::npos, FEndClose = 0;
  // Where the searches for the container's start tag and the prefix go on.
  std::size_t FTagFrom = 0, FPrefixFrom = 0;
  bool FDone = false;
};

void ReadSharedStrings(zip_t* zip, const std::string& partName, TPackage& package) {
  if (partName.empty() || !HasEntry(zip, partName)) return;
  TElementBatches batches(zip, partName, "sst", "si", package.Bounds);
  pugi::xml_document doc;
  while (batches.Next(doc))
    for (pugi::xml_node si = doc.first_child(); si; si = si.next_sibling())
      if (si.type() == pugi::node_element && Is(si, "si")) package.SharedStrings.push_back(RunText(si));
}

// Days since 30 Dec 1899 of an ISO date or date-time text.
double IsoToSerial(const std::string& text) {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0;
  double ss = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &m, &d, &hh, &mm, &ss) < 3) return 0;
  // Days from civil (Howard Hinnant's algorithm), then from 1899-12-30.
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = era * 146097 + doe - 719468; // since 1970-01-01
  return static_cast<double>(days + 25569) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

void LogDropped(const std::string& what, const std::string& sheetName) {
  KestrinLog().Log("Workbook content not kept: " + what, lmGeneral, llWarning,
                   "Worksheet '" + sheetName + "'");
}

// Opens the workbook file; stamp is the file that was opened (what its path
// names may change while it is open).
TZipPtr OpenPackageZip(const std::string& fileName, TXlsxFileStamp& stamp) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw EXlsxError("Workbook '" + fileName +
                     "' cannot be read: " + ZipErrorText(errno == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN));
  stamp = XlsxFileStampOf(fd);
  int error = 0;
  // On success the archive owns the descriptor.
  TZipPtr zip(zip_fdopen(fd, 0, &error));
  if (!zip) {
    ::close(fd);
    throw EXlsxError("Workbook '" + fileName + "' cannot be read: " + ZipErrorText(error));
  }
  return zip;
}

// The stored rows of one sheet part.
class TStoredSheetPart : public TXlsxStoredSheet {
public:
  TStoredSheetPart(std::shared_ptr<const TPackage> package, std::string partName, std::string sheetName)
      : FPackage(std::move(package)), FPartName(std::move(partName)), FSheetName(std::move(sheetName)) {}
  std::unique_ptr<TXlsxRowSource> OpenRows(TXlsxWorkbook& workbook, std::vector<TXlsxRange> hidden) override;

private:
  std::shared_ptr<const TPackage> FPackage;
  std::string FPartName, FSheetName;
};

class TStoredRowReader : public TXlsxRowSource {
public:
  TStoredRowReader(std::shared_ptr<const TPackage> package, const std::string& partName,
                   const std::string& sheetName, TXlsxWorkbook& workbook, std::vector<TXlsxRange> hidden)
      : FPackage(std::move(package)), FSheetName(sheetName), FHidden(std::move(hidden)) {
    TXlsxFileStamp stamp;
    FZip = OpenPackageZip(FPackage->FileName, stamp);
    // Another file's rows would be read with this package's strings and styles.
    if (stamp != FPackage->Stamp)
      throw EXlsxError("Workbook '" + FPackage->FileName +
                       "' was changed on disk after it was read: read it again before using it");
    FBatches = std::make_unique<TElementBatches>(FZip.get(), partName, "sheetData", "row", FPackage->Bounds);
    for (const TXlsxStyle& style : FPackage->XfStyles)
      FStyleMap.push_back(workbook.AddStyle(style));
    for (std::size_t i = 0; i < FPackage->XfStyles.size(); ++i)
      FDateStyle.push_back(IsDateNumFormat(FPackage->XfStyles[i].NumFormat));
  }

  bool NextRow(TXlsxRowData& row) override {
    while (FRows.empty()) {
      if (!FBatches->Next(FDocument)) return false;
      for (pugi::xml_node node = FDocument.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_element && Is(node, "row")) ReadRow(node);
    }
    row = std::move(FRows.front());
    FRows.pop_front();
    return true;
  }

private:
  void ReadRow(const pugi::xml_node& node) {
    TXlsxRowData row;
    pugi::xml_attribute r = Attr(node, "r");
    row.Row = r ? ToInt(r.value()) - 1 : FLastRow + 1;
    if (row.Row <= FLastRow || row.Row >= XlsxMaxRows)
      throw EXlsxError("Worksheet '" + FSheetName + "' has rows out of order");
    FLastRow = row.Row;
    if (AttrIsTrue(node, "customHeight", false) || Attr(node, "ht"))
      row.Height = AttrIsTrue(node, "customHeight", false) ? ToDouble(Attr(node, "ht").value(), -1) : -1;
    row.Hidden = AttrIsTrue(node, "hidden", false);
    FRowHidden.clear();
    for (const TXlsxRange& range : FHidden)
      if (row.Row >= range.FirstRow && row.Row <= range.LastRow) FRowHidden.push_back(&range);
    int lastCol = -1;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element || !Is(c, "c")) continue;
      TXlsxCell cell;
      pugi::xml_attribute ref = Attr(c, "r");
      TXlsxRange at;
      if (ref && ParseXlsxRange(ref.value(), at))
        cell.Col = at.FirstCol;
      else
        cell.Col = lastCol + 1;
      if (cell.Col <= lastCol) continue;
      lastCol = cell.Col;
      if (std::any_of(FRowHidden.begin(), FRowHidden.end(), [&](const TXlsxRange* range) {
            return cell.Col >= range->FirstCol && cell.Col <= range->LastCol;
          }))
        continue;
      std::size_t xf = ToInt(Attr(c, "s").value());
      cell.Style = xf < FStyleMap.size() ? FStyleMap[xf] : 0;
      bool dateStyle = xf < FDateStyle.size() && FDateStyle[xf];
      std::string type = Attr(c, "t").value();
      pugi::xml_node v = Child(c, "v");
      pugi::xml_node f = Child(c, "f");
      const char* value = v.child_value();
      if (f && *f.child_value()) {
        cell.Type = TXlsxCellType::Formula;
        cell.Text = f.child_value();
        cell.Number = ToDouble(value);
      } else if (type == "s") {
        std::size_t index = ToInt(value, -1);
        cell.Type = TXlsxCellType::String;
        if (index < FPackage->SharedStrings.size()) cell.Text = FPackage->SharedStrings[index];
      } else if (type == "inlineStr") {
        cell.Type = TXlsxCellType::String;
        cell.Text = RunText(Child(c, "is"));
      } else if (type == "str" || type == "e") {
        cell.Type = TXlsxCellType::String;
        cell.Text = value;
      } else if (type == "b") {
        cell.Type = TXlsxCellType::Boolean;
        cell.Number = std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0;
      } else if (type == "d") {
        cell.Type = TXlsxCellType::Date;
        cell.Number = IsoToSerial(value);
      } else if (v) {
        cell.Type = dateStyle ? TXlsxCellType::Date : TXlsxCellType::Number;
        cell.Number = ToDouble(value);
        if (dateStyle && FPackage->Date1904) cell.Number += Days1900To1904;
      } else if (cell.Style == 0) {
        continue;
      }
      row.Cells.push_back(std::move(cell));
    }
    if (!row.Cells.empty() || row.Height >= 0 || row.Hidden) FRows.push_back(std::move(row));
  }

  std::shared_ptr<const TPackage> FPackage;
  std::string FSheetName;
  TZipPtr FZip;
  std::unique_ptr<TElementBatches> FBatches;
  pugi::xml_document FDocument;
  std::deque<TXlsxRowData> FRows;
  std::vector<int> FStyleMap;
  std::vector<bool> FDateStyle;
  int FLastRow = -1;
  // Cells of these rectangles are not read; those covering the current row.
  std::vector<TXlsxRange> FHidden;
  std::vector<const TXlsxRange*> FRowHidden;
};

// Reads a source's rows ahead on a thread of its own, a few batches at a
// time, while the caller works on the rows before them: a sheet read back
// from its file is inflated and parsed beside the writing of the new one.
// Failures of the source reach the caller at the row where they happened.
class TReadAheadRows : public TXlsxRowSource {
public:
  explicit TReadAheadRows(std::unique_ptr<TXlsxRowSource> source) : FSource(std::move(source)) {
    FThread = std::thread([this] { Produce(); });
  }

  ~TReadAheadRows() override {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
  }

  bool NextRow(TXlsxRowData& row) override {
    if (FAt == FBatch.size()) {
      std::unique_lock<std::mutex> lock(FMutex);
      FChanged.wait(lock, [this] { return !FBatches.empty() || FEnded; });
      if (FBatches.empty()) {
        if (FError) std::rethrow_exception(FError);
        return false;
      }
      FBatch = std::move(FBatches.front());
      FBatches.pop_front();
      FAt = 0;
      lock.unlock();
      FChanged.notify_all();
    }
    row = std::move(FBatch[FAt++]);
    return true;
  }

private:
  static constexpr std::size_t BatchRows = 512;
  static constexpr std::size_t MaxBatches = 8;

  void Produce() {
    try {
      for (;;) {
        std::vector<TXlsxRowData> batch;
        batch.reserve(BatchRows);
        TXlsxRowData row;
        while (batch.size() < BatchRows && FSource->NextRow(row))
          batch.push_back(std::move(row));
        const bool last = batch.size() < BatchRows;
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [this] { return FBatches.size() < MaxBatches || FStop; });
        if (FStop) return;
        if (!batch.empty()) FBatches.push_back(std::move(batch));
        if (last) FEnded = true;
        lock.unlock();
        FChanged.notify_all();
        if (last) return;
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(FMutex);
      FError = std::current_exception();
      FEnded = true;
    }
    FChanged.notify_all();
  }

  std::unique_ptr<TXlsxRowSource> FSource;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::vector<TXlsxRowData>> FBatches;
  bool FEnded = false;
  bool FStop = false;
  std::exception_ptr FError;
  std::vector<TXlsxRowData> FBatch;
  std::size_t FAt = 0;
  std::thread FThread;
};

std::unique_ptr<TXlsxRowSource> TStoredSheetPart::OpenRows(TXlsxWorkbook& workbook,
                                                           std::vector<TXlsxRange> hidden) {
  return std::make_unique<TReadAheadRows>(
      std::make_unique<TStoredRowReader>(FPackage, FPartName, FSheetName, workbook, std::move(hidden)));
}

std::string HeaderCentre(const std::string& text) {
  // Sections: &L, &C, &R; "&&" is a literal ampersand.
  std::string centre;
  bool inCentre = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      char code = text[i + 1];
      if (code == '&') {
        if (inCentre) centre += '&';
        ++i;
        continue;
      }
      if (code == 'L' || code == 'C' || code == 'R') {
        inCentre = code == 'C';
        ++i;
        continue;
      }
    }
    if (inCentre) centre += text[i];
  }
  return centre;
}

TXlsxCFOperator OperatorOf(const std::string& text) {
  static const std::map<std::string, TXlsxCFOperator> operators = {
      {"between", TXlsxCFOperator::Between},
      {"notBetween", TXlsxCFOperator::NotBetween},
      {"equal", TXlsxCFOperator::Equal},
      {"notEqual", TXlsxCFOperator::NotEqual},
      {"greaterThan", TXlsxCFOperator::GreaterThan},
      {"lessThan", TXlsxCFOperator::LessThan},
      {"greaterThanOrEqual", TXlsxCFOperator::GreaterThanOrEqual},
      {"lessThanOrEqual", TXlsxCFOperator::LessThanOrEqual}};
  auto it = operators.find(text);
  return it == operators.end() ? TXlsxCFOperator::Equal : it->second;
}

std::string ChartText(const pugi::xml_node& title) {
  std::string text;
  std::function<void(const pugi::xml_node&)> walk = [&](const pugi::xml_node& node) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      if (Is(child, "t"))
        text += child.child_value();
      else if (Is(child, "f") && text.empty())
        text = child.child_value();
      else
        walk(child);
    }
  };
  walk(title);
  return text;
}

std::string RefOf(const pugi::xml_node& node) {
  for (const char* kind : {"strRef", "numRef"})
    if (pugi::xml_node ref = Child(node, kind)) return Child(ref, "f").child_value();
  return {};
}

bool ReadChartPart(zip_t* zip, const std::string& partName, TXlsxChart& chart) {
  pugi::xml_document doc;
  ParseSmallPart(doc, zip, partName, ParseOptions);
  pugi::xml_node c = Child(doc.document_element(), "chart");
  pugi::xml_node plot = Child(c, "plotArea");
  if (!plot) return false;
  if (pugi::xml_node title = Child(c, "title")) chart.Title = ChartText(title);
  pugi::xml_node typeNode;
  for (pugi::xml_node n = plot.first_child(); n && !typeNode; n = n.next_sibling())
    if (n.type() == pugi::node_element && std::string(LocalName(n)).ends_with("Chart")) typeNode = n;
  if (!typeNode) return false;
  std::string kind = LocalName(typeNode);
  std::string grouping = Attr(Child(typeNode, "grouping"), "val").value();
  int group = grouping == "stacked" ? 1 : grouping == "percentStacked" ? 2 : 0;
  auto pick = [&](TXlsxChartType plain, TXlsxChartType stacked, TXlsxChartType percent) {
    return group == 1 ? stacked : group == 2 ? percent : plain;
  };
  if (kind == "barChart" || kind == "bar3DChart") {
    bool bar = std::string(Attr(Child(typeNode, "barDir"), "val").value()) == "bar";
    chart.Type =
        bar ? pick(TXlsxChartType::Bar, TXlsxChartType::BarStacked, TXlsxChartType::BarStacked100)
            : pick(TXlsxChartType::Column, TXlsxChartType::ColumnStacked, TXlsxChartType::ColumnStacked100);
  } else if (kind == "lineChart" || kind == "line3DChart")
    chart.Type = pick(TXlsxChartType::Line, TXlsxChartType::LineStacked, TXlsxChartType::LineStacked100);
  else if (kind == "areaChart" || kind == "area3DChart")
    chart.Type = pick(TXlsxChartType::Area, TXlsxChartType::AreaStacked, TXlsxChartType::AreaStacked100);
  else if (kind == "pieChart" || kind == "pie3DChart" || kind == "ofPieChart")
    chart.Type = TXlsxChartType::Pie;
  else if (kind == "doughnutChart")
    chart.Type = TXlsxChartType::Doughnut;
  else if (kind == "radarChart") {
    std::string style = Attr(Child(typeNode, "radarStyle"), "val").value();
    chart.Type = style == "filled"   ? TXlsxChartType::RadarFilled
                 : style == "marker" ? TXlsxChartType::RadarMarkers
                                     : TXlsxChartType::Radar;
  } else if (kind == "scatterChart") {
    std::string style = Attr(Child(typeNode, "scatterStyle"), "val").value();
    chart.Type = style == "smoothMarker" ? TXlsxChartType::ScatterSmoothMarkers
                 : style == "lineMarker" ? TXlsxChartType::ScatterStraightMarkers
                                         : TXlsxChartType::Scatter;
  } else
    chart.Type = TXlsxChartType::Column;
  for (pugi::xml_node ser = typeNode.first_child(); ser; ser = ser.next_sibling()) {
    if (!Is(ser, "ser")) continue;
    TXlsxChartSeries series;
    if (pugi::xml_node tx = Child(ser, "tx")) {
      series.NameRef = RefOf(tx);
      if (series.NameRef.empty()) series.Name = Child(tx, "v").child_value();
    }
    series.CategoriesRef = RefOf(Child(ser, "cat"));
    if (series.CategoriesRef.empty()) series.CategoriesRef = RefOf(Child(ser, "xVal"));
    series.ValuesRef = RefOf(Child(ser, "val"));
    if (series.ValuesRef.empty()) series.ValuesRef = RefOf(Child(ser, "yVal"));
    if (kind == "lineChart")
      chart.Markers = std::string(Attr(Child(Child(ser, "marker"), "symbol"), "val").value()) != "none";
    if (pugi::xml_node labels = Child(ser, "dLbls")) {
      chart.LabelValue = AttrIsTrue(Child(labels, "showVal"), "val", false);
      chart.LabelCategory = AttrIsTrue(Child(labels, "showCatName"), "val", false);
      chart.LabelSeriesName = AttrIsTrue(Child(labels, "showSerName"), "val", false);
      chart.LabelPercentage = AttrIsTrue(Child(labels, "showPercent"), "val", false);
    }
    chart.Series.push_back(std::move(series));
  }
  bool first = true;
  for (pugi::xml_node axis = plot.first_child(); axis; axis = axis.next_sibling()) {
    bool category =
        Is(axis, "catAx") || Is(axis, "dateAx") || (Is(axis, "valAx") && kind == "scatterChart" && first);
    if (!Is(axis, "catAx") && !Is(axis, "valAx") && !Is(axis, "dateAx")) continue;
    first = false;
    if (pugi::xml_node title = Child(axis, "title"))
      (category ? chart.CategoryAxisTitle : chart.ValueAxisTitle) = ChartText(title);
  }
  pugi::xml_node legend = Child(c, "legend");
  chart.HasLegend = legend;
  std::string position = Attr(Child(legend, "legendPos"), "val").value();
  chart.LegendPosition = position == "l"    ? TXlsxLegendPosition::Left
                         : position == "t"  ? TXlsxLegendPosition::Top
                         : position == "b"  ? TXlsxLegendPosition::Bottom
                         : position == "tr" ? TXlsxLegendPosition::Corner
                                            : TXlsxLegendPosition::Right;
  return true;
}

// Pixels of an anchor marker, with the default column width and row height.
int MarkerPixels(const pugi::xml_node& marker, const char* cell, const char* offset, int cellPixels) {
  return ToInt(Child(marker, cell).child_value()) * cellPixels +
         static_cast<int>(ToDouble(Child(marker, offset).child_value()) / 9525);
}

void ReadCharts(zip_t* zip, const std::string& drawingPart, TXlsxSheet& sheet) {
  pugi::xml_document doc;
  ParseSmallPart(doc, zip, drawingPart, ParseOptions);
  std::map<std::string, std::string> rels = ReadRels(zip, drawingPart);
  bool dropped = false;
  for (pugi::xml_node anchor = doc.document_element().first_child(); anchor; anchor = anchor.next_sibling()) {
    if (anchor.type() != pugi::node_element) continue;
    pugi::xml_node frame = Child(anchor, "graphicFrame");
    pugi::xml_node chartRef = Child(Child(Child(frame, "graphic"), "graphicData"), "chart");
    auto part = rels.find(Attr(chartRef, "id").value());
    TXlsxChart chart;
    if (!chartRef || part == rels.end() || !HasEntry(zip, part->second) ||
        !ReadChartPart(zip, part->second, chart)) {
      dropped = true;
      continue;
    }
    if (Is(anchor, "twoCellAnchor")) {
      pugi::xml_node from = Child(anchor, "from"), to = Child(anchor, "to");
      chart.Left = MarkerPixels(from, "col", "colOff", 64);
      chart.Top = MarkerPixels(from, "row", "rowOff", 20);
      chart.Width = std::max(1, MarkerPixels(to, "col", "colOff", 64) - chart.Left);
      chart.Height = std::max(1, MarkerPixels(to, "row", "rowOff", 20) - chart.Top);
    } else {
      pugi::xml_node from = Child(anchor, "from");
      pugi::xml_node pos = Child(anchor, "pos");
      if (from) {
        chart.Left = MarkerPixels(from, "col", "colOff", 64);
        chart.Top = MarkerPixels(from, "row", "rowOff", 20);
      } else {
        chart.Left = static_cast<int>(ToDouble(Attr(pos, "x").value()) / 9525);
        chart.Top = static_cast<int>(ToDouble(Attr(pos, "y").value()) / 9525);
      }
      pugi::xml_node ext = Child(anchor, "ext");
      chart.Width = std::max(1, static_cast<int>(ToDouble(Attr(ext, "cx").value()) / 9525));
      chart.Height = std::max(1, static_cast<int>(ToDouble(Attr(ext, "cy").value()) / 9525));
    }
    sheet.Charts.push_back(std::move(chart));
  }
  if (dropped) LogDropped("images and drawings other than charts", sheet.Name());
}

// A column width as the file stores it (with the padding of the cell
// margins, in widths of the default font's digit: 7 pixels) as the width in
// characters that was set.
double CharactersOfWidth(double stored) {
  if (stored < 0) return -1;
  const double pixels = std::round(stored * 7);
  const double characters = pixels >= 12 ? (pixels - 5) / 7 : pixels / 12;
  return std::round(characters * 100) / 100;
}

// The sheet's settings from its part without the rows.
void ReadSheetSettings(zip_t* zip, const std::string& partName, const TElementBatches& batches,
                       const TPackage& package, TXlsxSheet& sheet) {
  std::string settings = batches.Head + batches.Tail;
  pugi::xml_document doc;
  ParsePart(doc, settings, partName, ParseOptions,
            [&batches](std::size_t offset) { return batches.SettingsPartByte(offset); });
  pugi::xml_node root = doc.document_element();
  if (pugi::xml_node view = Child(Child(root, "sheetViews"), "sheetView")) {
    sheet.ShowGridLines = AttrIsTrue(view, "showGridLines", true);
    sheet.ShowHeadings = AttrIsTrue(view, "showRowColHeaders", true);
    if (pugi::xml_node pane = Child(view, "pane")) {
      std::string state = Attr(pane, "state").value();
      if (state == "frozen" || state == "frozenSplit") {
        sheet.FreezeCols = static_cast<int>(ToDouble(Attr(pane, "xSplit").value()));
        sheet.FreezeRows = static_cast<int>(ToDouble(Attr(pane, "ySplit").value()));
      }
    }
  }
  for (pugi::xml_node col = Child(root, "cols").first_child(); col; col = col.next_sibling()) {
    if (!Is(col, "col")) continue;
    int first = ToInt(Attr(col, "min").value()) - 1, last = ToInt(Attr(col, "max").value()) - 1;
    if (first < 0 || last < first || last >= XlsxMaxCols) continue;
    TXlsxColumn column;
    if (AttrIsTrue(col, "customWidth", false) || Attr(col, "width"))
      column.Width = CharactersOfWidth(ToDouble(Attr(col, "width").value(), -1));
    column.Hidden = AttrIsTrue(col, "hidden", false);
    if (column.Width < 0 && !column.Hidden) continue;
    // Excel writes the widths of all remaining columns as one entry.
    for (int c = first; c <= last && c <= first + 255; ++c)
      sheet.Columns[c] = column;
  }
  if (pugi::xml_node filter = Child(root, "autoFilter"))
    sheet.HasAutoFilter = ParseXlsxRange(Attr(filter, "ref").value(), sheet.AutoFilter);
  for (pugi::xml_node cf = root.first_child(); cf; cf = cf.next_sibling()) {
    if (!Is(cf, "conditionalFormatting")) continue;
    std::string sqref = Attr(cf, "sqref").value();
    TXlsxRange range;
    if (sqref.find(' ') != std::string::npos || !ParseXlsxRange(sqref, range)) {
      LogDropped("conditional formats over several ranges", sheet.Name());
      continue;
    }
    std::vector<std::pair<int, TXlsxConditionalFormat>> rules;
    for (pugi::xml_node rule = cf.first_child(); rule; rule = rule.next_sibling()) {
      if (!Is(rule, "cfRule")) continue;
      TXlsxConditionalFormat format;
      format.Range = range;
      std::string type = Attr(rule, "type").value();
      if (type == "cellIs")
        format.Type = TXlsxCFType::CellValue;
      else if (type == "expression")
        format.Type = TXlsxCFType::Expression;
      else {
        LogDropped("conditional formats of type " + type, sheet.Name());
        continue;
      }
      format.Operator = OperatorOf(Attr(rule, "operator").value());
      int n = 0;
      for (pugi::xml_node formula = rule.first_child(); formula; formula = formula.next_sibling())
        if (Is(formula, "formula")) (n++ == 0 ? format.Formula1 : format.Formula2) = formula.child_value();
      std::size_t dxf = ToInt(Attr(rule, "dxfId").value(), -1);
      if (dxf < package.DiffFormats.size()) format.Format = package.DiffFormats[dxf];
      rules.emplace_back(ToInt(Attr(rule, "priority").value()), std::move(format));
    }
    std::stable_sort(rules.begin(), rules.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& rule : rules)
      sheet.ConditionalFormats.push_back(std::move(rule.second));
  }
  if (pugi::xml_node hf = Child(root, "headerFooter")) {
    sheet.Header = HeaderCentre(Child(hf, "oddHeader").child_value());
    sheet.Footer = HeaderCentre(Child(hf, "oddFooter").child_value());
  }
  std::map<std::string, std::string> rels;
  bool relsRead = false;
  for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    std::string name = LocalName(node);
    if (name == "drawing") {
      if (!relsRead) {
        rels = ReadRels(zip, partName);
        relsRead = true;
      }
      auto drawing = rels.find(Attr(node, "id").value());
      if (drawing != rels.end() && HasEntry(zip, drawing->second)) ReadCharts(zip, drawing->second, sheet);
    } else if (name == "mergeCells")
      LogDropped("merged cells", sheet.Name());
    else if (name == "legacyDrawing")
      LogDropped("comments", sheet.Name());
    else if (name == "picture" || name == "legacyDrawingHF")
      LogDropped("images", sheet.Name());
    else if (name == "hyperlinks")
      LogDropped("hyperlinks", sheet.Name());
    else if (name == "dataValidations")
      LogDropped("data validations", sheet.Name());
    else if (name == "tableParts")
      LogDropped("tables", sheet.Name());
  }
}

struct TSheetEntry {
  std::string Name, PartName;
};

// The package's shared parts and its sheets in order.
std::vector<TSheetEntry> ReadPackage(zip_t* zip, TPackage& package) {
  const std::string workbookPart = "xl/workbook.xml";
  if (!HasEntry(zip, workbookPart)) throw EXlsxError("'" + package.FileName + "' is not a workbook");
  std::map<std::string, std::string> rels = ReadRels(zip, workbookPart);
  pugi::xml_document doc;
  ParseSmallPart(doc, zip, workbookPart, ParseOptions);
  std::vector<TSheetEntry> sheets;
  for (pugi::xml_node s = Child(Child(doc.document_element(), "sheets"), "sheet"); s; s = s.next_sibling()) {
    if (!Is(s, "sheet")) continue;
    auto part = rels.find(Attr(s, "id").value());
    if (part == rels.end() || !HasEntry(zip, part->second)) {
      LogDropped("chart sheets and sheets without cells", Attr(s, "name").value());
      continue;
    }
    if (part->second.find("chartsheets/") != std::string::npos) {
      LogDropped("chart sheets", Attr(s, "name").value());
      continue;
    }
    sheets.push_back({Attr(s, "name").value(), part->second});
  }
  package.Date1904 = AttrIsTrue(Child(doc.document_element(), "workbookPr"), "date1904", false);
  package.ActiveTab =
      ToInt(Attr(Child(Child(doc.document_element(), "bookViews"), "workbookView"), "activeTab").value());
  // The auto filter's own name comes back with the filter.
  for (pugi::xml_node name = Child(Child(doc.document_element(), "definedNames"), "definedName"); name;
       name = name.next_sibling())
    if (std::string(Attr(name, "name").value()) != "_xlnm._FilterDatabase") {
      KestrinLog().Log("Workbook content not kept: defined names", lmGeneral, llWarning, package.FileName);
      break;
    }
  // Styles and shared strings are found through the workbook's relationships
  // (their usual names as a fallback).
  std::string styles = "xl/styles.xml", strings = "xl/sharedStrings.xml";
  for (const auto& [id, target] : rels) {
    if (target.ends_with("styles.xml"))
      styles = target;
    else if (target.ends_with("sharedStrings.xml"))
      strings = target;
  }
  ReadStyles(zip, styles, package);
  ReadSharedStrings(zip, strings, package);
  return sheets;
}

} // namespace

std::unique_ptr<TXlsxWorkbook> LoadXlsxWorkbook(const std::string& fileName, const TXlsxReadBounds& bounds) {
  auto package = std::make_shared<TPackage>();
  package->FileName = fileName;
  package->Bounds = bounds;
  TZipPtr zip = OpenPackageZip(fileName, package->Stamp);
  std::vector<TSheetEntry> entries = ReadPackage(zip.get(), *package);
  auto workbook = std::make_unique<TXlsxWorkbook>();
  for (const TSheetEntry& entry : entries) {
    TXlsxSheet& sheet = workbook->AddSheet(entry.Name);
    TElementBatches batches(zip.get(), entry.PartName, "sheetData", "row", bounds);
    // The rows are passed over here (only the end of the row data is sought,
    // each row held no longer than it is read) and parsed when the cells are
    // wanted.
    batches.SkipRest();
    ReadSheetSettings(zip.get(), entry.PartName, batches, *package, sheet);
    sheet.SetStored(std::make_shared<TStoredSheetPart>(package, entry.PartName, entry.Name));
  }
  workbook->ActiveSheet = std::clamp(package->ActiveTab, 0, std::max(0, workbook->SheetCount() - 1));
  if (workbook->SheetCount() == 0) workbook->AddSheet("Sheet1");
  workbook->SetFileName(fileName);
  workbook->SetFileStamp(package->Stamp);
  return workbook;
}

std::unique_ptr<TXlsxWorkbook> OpenXlsxWorkbook(const std::string& fileName, bool& existed) {
  existed = false;
  std::error_code ec;
  if (std::filesystem::exists(fileName, ec)) {
    int error = 0;
    TZipPtr zip = OpenZip(fileName, &error);
    if (zip || error != ZIP_ER_NOZIP) {
      existed = true;
      zip.reset();
      return LoadXlsxWorkbook(fileName);
    }
    KestrinLog().Log("Workbook file is not a workbook and will be replaced", lmGeneral, llWarning, fileName);
  }
  auto workbook = std::make_unique<TXlsxWorkbook>();
  workbook->AddSheet("Sheet1");
  workbook->SetFileName(fileName);
  workbook->SetFileStamp(XlsxFileStampOf(fileName));
  return workbook;
}

void AttachStoredCells(TXlsxWorkbook& workbook, const std::string& fileName) {
  auto package = std::make_shared<TPackage>();
  package->FileName = fileName;
  TZipPtr zip = OpenPackageZip(fileName, package->Stamp);
  std::vector<TSheetEntry> entries = ReadPackage(zip.get(), *package);
  for (int i = 0; i < workbook.SheetCount(); ++i) {
    TXlsxSheet& sheet = workbook.Sheet(i);
    sheet.DropMemoryCells();
    sheet.SetStored(nullptr);
    for (const TSheetEntry& entry : entries)
      if (entry.Name == sheet.Name())
        sheet.SetStored(std::make_shared<TStoredSheetPart>(package, entry.PartName, entry.Name));
  }
  workbook.SetFileName(fileName);
  workbook.SetFileStamp(package->Stamp);
}
