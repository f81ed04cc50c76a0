/*
 * Gathers the sheets of several xlsx workbooks into one by copying their zip parts, without
 * reading cells. Add takes a workbook only when its sheets depend on nothing but a styles part
 * equal to that of the first one taken, and keeps them as a small in-memory archive in FBooks,
 * with one FSheets entry per sheet. From there Save merges the archives into a single file, while
 * CopyInto loads each one through the reader and copies its sheets into an open workbook. Both
 * leave the gathered sheets in place.
 */
#include "platform/xlsx/ksXlsxGather.h"

#include <zip.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <unistd.h>

#include <pugixml.hpp>

#include "foundation/KsXMLUtilities.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksSafeSave.h"
#include "platform/xlsx/ksXlsxReader.h"

namespace fs = std::filesystem;

namespace {

// zip_discard closes an archive without writing anything, which suits the archives opened for
// reading that TZip holds.
struct TZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
using TZip = std::unique_ptr<zip_t, TZipCloser>;

TZip OpenForReading(const std::string& fileName) {
  int error = 0;
  return TZip(zip_open(fileName.c_str(), ZIP_RDONLY, &error));
}

// The text of a part; false when the part is missing or unreadable.
bool ReadPart(zip_t* zip, const std::string& part, std::string& text) {
  text.clear();
  zip_file_t* file = zip_fopen(zip, part.c_str(), 0);
  if (!file) return false;
  char buffer[65536];
  zip_int64_t n = 0;
  // zip_fread gives 0 at the end and -1 on an error, so a damaged part returns false even though
  // text may already hold its beginning.
  while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  zip_fclose(file);
  return n == 0;
}

// A part parsed with the checks every outside XML gets; false when it is
// missing or fails them (the workbook then goes through the reader, which
// says why).
bool ReadXMLPart(zip_t* zip, const std::string& part, pugi::xml_document& document) {
  std::string text;
  if (!ReadPart(zip, part, text)) return false;
  try {
    return static_cast<bool>(LoadXMLInput(document, text, pugi::parse_default, pugi::encoding_utf8, part));
  } catch (const EInputFileError&) {
    return false;
  }
}

bool HasPart(zip_t* zip, const std::string& part) {
  return zip_name_locate(zip, part.c_str(), 0) >= 0;
}

// A relationship target made a part name, from the folder of the part the
// relationships belong to.
std::string PartPath(const std::string& folder, const std::string& target) {
  // Names inside a zip have no leading slash: "/xl/styles.xml" becomes "xl/styles.xml". Other
  // targets are relative, so "worksheets/sheet1.xml" from folder "xl" gives
  // "xl/worksheets/sheet1.xml", and ".." steps are resolved.
  if (!target.empty() && target[0] == '/') return target.substr(1);
  return (fs::path(folder) / target).lexically_normal().generic_string();
}

// Relationship types are matched by their last piece, so the same kind of relationship is found
// whatever namespace prefix stands before it.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* const MainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const RelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const XmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

} // namespace

// One workbook's sheets, with its styles and theme, as a small workbook of
// their own held in memory (the parts still compressed as the file held them).
struct TXlsxSheetGatherer::TBook {
  // A reference-counted libzip source holding the whole archive. The book owns one reference,
  // which its destructor gives back.
  zip_source_t* Data = nullptr;
  // Checksum and unpacked size of the styles part, compared in Add in place of the styles
  // themselves.
  zip_uint32_t StylesCrc = 0;
  zip_uint64_t StylesSize = 0;
  ~TBook() {
    if (Data) zip_source_free(Data);
  }
  // The archive over the data, for reading; the data stays with the book.
  TZip Open() const {
    // An opened archive takes over one reference and drops it when closed, so an extra one is
    // taken first to leave the book's own untouched. If opening fails nothing was taken over, and
    // the extra reference is given back below.
    zip_source_keep(Data);
    zip_error_t error;
    zip_error_init(&error);
    zip_t* zip = zip_open_from_source(Data, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!zip) zip_source_free(Data);
    return TZip(zip);
  }
};

namespace {

// A sheet part to write, from an open archive.
struct TPartRef {
  // Borrowed. It must stay open until the target archive is closed, because libzip reads copied
  // parts only then.
  zip_t* Source = nullptr;
  std::string Part;
  std::string Name;
  bool Unselect = false;
};

// Writes into target a workbook of the sheets (parts copied as they are
// stored, or, to unselect them, read and written again) with the styles and
// theme parts of source (the theme may be empty). texts keeps the written
// texts until the archive is closed. False when a part cannot be added.
bool WriteWorkbook(zip_t* target, const std::vector<TPartRef>& sheets, zip_t* source,
                   const std::string& styles, const std::string& theme, std::deque<std::string>& texts) {
  // A failure does not end the work early; it is remembered here, and the caller has to discard
  // the target when the result is false.
  bool ok = true;
  const auto addText = [&](const std::string& name, std::string text) {
    texts.push_back(std::move(text));
    // libzip keeps only a pointer to the text and reads it at zip_close. A deque does not move its
    // elements when it grows at the end; in a vector, short strings would move and leave the
    // pointer dangling.
    zip_source_t* data = zip_source_buffer(target, texts.back().data(), texts.back().size(), 0);
    // zip_file_add takes ownership of the source only on success, so after a failure it is freed
    // here.
    if (!data || zip_file_add(target, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
      if (data) zip_source_free(data);
      ok = false;
    }
  };
  const auto addCopy = [&](const std::string& name, zip_t* from, const std::string& part) {
    const zip_int64_t index = zip_name_locate(from, part.c_str(), 0);
    // Start 0 and length -1 take the whole part, which lets libzip pass on the compressed bytes
    // without unpacking them.
    zip_source_t* data = index < 0 ? nullptr : zip_source_zip(target, from, zip_uint64_t(index), 0, 0, -1);
    if (!data || zip_file_add(target, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
      if (data) zip_source_free(data);
      ok = false;
    }
  };
  std::string types =
      std::string(XmlHead) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  if (!theme.empty())
    types += "<Override PartName=\"/xl/theme/theme1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>";
  std::string list,
      rels = std::string(XmlHead) +
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // One number ties the part name, sheetId and relationship id together: the first sheet is
    // sheet1.xml, sheetId 1 and rId1. The part names written further down must follow the same
    // count.
    const std::string n = std::to_string(i + 1);
    types +=
        "<Override PartName=\"/xl/worksheets/sheet" + n +
        ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    // The name goes into an XML attribute, so characters such as & and quotes must be escaped.
    list +=
        "<sheet name=\"" + XMLEscaped(sheets[i].Name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + RelNS + "/worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
  }
  // Styles and theme take the ids after the sheets: with three sheets they are rId4 and rId5, so
  // no id occurs twice.
  rels += "<Relationship Id=\"rId" + std::to_string(sheets.size() + 1) + "\" Type=\"" + RelNS +
          "/styles\" Target=\"styles.xml\"/>";
  if (!theme.empty())
    rels += "<Relationship Id=\"rId" + std::to_string(sheets.size() + 2) + "\" Type=\"" + RelNS +
            "/theme\" Target=\"theme/theme1.xml\"/>";
  addText("[Content_Types].xml", types + "</Types>");
  addText("_rels/.rels",
          std::string(XmlHead) +
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"" +
              RelNS + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  addText("xl/workbook.xml", std::string(XmlHead) + "<workbook xmlns=\"" + MainNS + "\" xmlns:r=\"" + RelNS +
                                 "\"><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>" + list +
                                 "</sheets></workbook>");
  addText("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  addCopy("xl/styles.xml", source, styles);
  if (!theme.empty()) addCopy("xl/theme/theme1.xml", source, theme);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const TPartRef& sheet = sheets[i];
    const std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    if (!sheet.Unselect) {
      addCopy(name, sheet.Source, sheet.Part);
      continue;
    }
    std::string text;
    if (!ReadPart(sheet.Source, sheet.Part, text)) {
      ok = false;
      continue;
    }
    // The erased 16 characters are the searched text including its leading space. When this exact
    // spelling is absent, the sheet is written unchanged.
    const std::size_t at = text.find(" tabSelected=\"1\"");
    if (at != std::string::npos) text.erase(at, 16);
    addText(name, std::move(text));
  }
  return ok;
}

} // namespace

// Defined here, where TBook is complete, because destroying the books that FBooks owns needs the
// full type.
TXlsxSheetGatherer::TXlsxSheetGatherer() = default;
TXlsxSheetGatherer::~TXlsxSheetGatherer() = default;

// newNames gives one new name per sheet, in the workbook's order. FSheets and FBooks are changed
// only at the very end, so a false result leaves what was gathered before as it was.
bool TXlsxSheetGatherer::Add(const TXlsxWorkbook& workbook, const std::vector<std::string>& newNames) {
  const std::string& file = workbook.FileName();
  std::error_code error;
  // The error_code form makes a file that cannot be examined count as unsuitable instead of
  // throwing.
  if (file.empty() || !fs::is_regular_file(file, error) ||
      newNames.size() != std::size_t(workbook.SheetCount()))
    return false;
  for (int i = 0; i < workbook.SheetCount(); ++i) {
    TXlsxSheet& sheet = workbook.Sheet(i);
    // Only the sheet's part in the file is copied, so a sheet with rows or charts held by the
    // object is turned away. A filter is refused as well.
    if (!sheet.Stored() || sheet.HasRowSources() || !sheet.MemoryRows().empty() || !sheet.Charts.empty() ||
        sheet.HasAutoFilter)
      return false;
  }
  TZip zip = OpenForReading(file);
  if (!zip) return false;
  pugi::xml_document rootRels, main, mainRels;
  if (!ReadXMLPart(zip.get(), "_rels/.rels", rootRels)) return false;
  std::string mainPart;
  for (pugi::xml_node rel : rootRels.document_element().children("Relationship"))
    if (EndsWith(rel.attribute("Type").value(), "/officeDocument"))
      mainPart = PartPath("", rel.attribute("Target").value());
  if (mainPart.empty() || !ReadXMLPart(zip.get(), mainPart, main)) return false;
  const std::string folder = fs::path(mainPart).parent_path().generic_string();
  // For "xl/workbook.xml" the folder is "xl" and this gives "xl/_rels/workbook.xml.rels".
  const std::string relsPart = folder + "/_rels/" + fs::path(mainPart).filename().string() + ".rels";
  if (!ReadXMLPart(zip.get(), relsPart, mainRels)) return false;
  // Defined names (filters, print areas) name sheets of this workbook.
  if (main.document_element().child("definedNames")) return false;
  std::map<std::string, std::string> parts;
  std::string styles, theme;
  for (pugi::xml_node rel : mainRels.document_element().children("Relationship")) {
    const std::string type = rel.attribute("Type").value();
    const std::string part = PartPath(folder, rel.attribute("Target").value());
    parts[rel.attribute("Id").value()] = part;
    if (EndsWith(type, "/styles")) styles = part;
    if (EndsWith(type, "/theme")) theme = part;
    // Cells point into the shared strings by index, and the gathered workbook gets no such table.
    // A table without entries does no harm and is let through.
    if (EndsWith(type, "/sharedStrings")) {
      pugi::xml_document strings;
      if (!ReadXMLPart(zip.get(), part, strings) || strings.document_element().child("si")) return false;
    }
  }
  auto book = std::make_unique<TBook>();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (styles.empty() || zip_stat(zip.get(), styles.c_str(), 0, &stat) != 0) return false;
  book->StylesCrc = stat.crc;
  book->StylesSize = stat.size;
  // Cells also name their formats by index, and Save writes the styles of the first book for all
  // sheets. A workbook with other styles would show wrong formats, so it is refused.
  if (!FBooks.empty() &&
      (book->StylesCrc != FBooks[0]->StylesCrc || book->StylesSize != FBooks[0]->StylesSize))
    return false;
  std::map<std::string, std::string> byName;
  for (pugi::xml_node entry : main.document_element().child("sheets").children("sheet")) {
    // The attribute is looked up with the literal prefix "r". A workbook using another prefix
    // finds no part here, and Add then returns false at the name lookup below.
    const auto found = parts.find(entry.attribute("r:id").value());
    if (found != parts.end()) byName[entry.attribute("name").value()] = found->second;
  }
  std::vector<TPartRef> refs;
  for (int i = 0; i < workbook.SheetCount(); ++i) {
    const auto found = byName.find(workbook.Sheet(i).Name());
    if (found == byName.end()) return false;
    const fs::path part(found->second);
    // Drawings, comments and links of a sheet live in parts of their own.
    if (HasPart(zip.get(),
                (part.parent_path() / "_rels" / (part.filename().string() + ".rels")).generic_string()))
      return false;
    refs.push_back({zip.get(), found->second, workbook.Sheet(i).Name(), false});
  }

  // The parts taken into a workbook in memory: the file may be written again
  // before the gathered workbook is saved.
  zip_error_t zipError;
  zip_error_init(&zipError);
  book->Data = zip_source_buffer_create(nullptr, 0, 0, &zipError);
  zip_error_fini(&zipError);
  if (!book->Data) return false;
  // Two references are needed from here on: one that the archive takes over and drops when closed,
  // and one that stays with the book.
  zip_source_keep(book->Data);
  zip_error_init(&zipError);
  zip_t* memory = zip_open_from_source(book->Data, ZIP_CREATE | ZIP_TRUNCATE, &zipError);
  zip_error_fini(&zipError);
  if (!memory) {
    // The archive did not take its reference: the book frees the data.
    zip_source_free(book->Data);
    return false;
  }
  std::deque<std::string> texts;
  // zip_close does the actual copying, so zip and texts must still be alive here. When it fails
  // the archive stays open and has to be discarded.
  if (!WriteWorkbook(memory, refs, zip.get(), styles, theme, texts) || zip_close(memory) < 0) {
    zip_discard(memory);
    return false;
  }
  // Must run before the book is appended, as FBooks.size() is then the index the book will get:
  // with two books present, the new sheets carry 2. The in-memory archive keeps the old sheet
  // names, so both names are stored.
  for (int i = 0; i < workbook.SheetCount(); ++i)
    FSheets.push_back({static_cast<int>(FBooks.size()),
                       "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", workbook.Sheet(i).Name(),
                       newNames[std::size_t(i)], i == workbook.ActiveSheet});
  FBooks.push_back(std::move(book));
  return true;
}

// Books and their sheets are visited in the order they were added, so the sheets reach target in
// the order Save would write them.
void TXlsxSheetGatherer::CopyInto(TXlsxWorkbook& target) {
  for (std::size_t b = 0; b < FBooks.size(); ++b) {
    // The reader takes files: the book's workbook written to a private one.
    std::string path = (fs::temp_directory_path() / "quorin-gather-XXXXXX").string();
    // mkstemp fills in the X characters of path itself and creates the file, so the name cannot
    // collide with an existing one. Only the name is needed, hence the immediate close.
    const int handle = mkstemp(path.data());
    if (handle < 0) throw EXlsxError("A gathered workbook cannot be read again");
    close(handle);
    std::unique_ptr<TXlsxWorkbook> book;
    try {
      std::string bytes;
      // Read as a plain byte source, not as an archive: the bytes are the complete zip file as
      // zip_close left it.
      zip_source_t* data = FBooks[b]->Data;
      if (zip_source_open(data) < 0) throw EXlsxError("A gathered workbook cannot be read again");
      char buffer[65536];
      zip_int64_t n = 0;
      while ((n = zip_source_read(data, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
      zip_source_close(data);
      SafeSaveFile(path, bytes, TSafeMode::KeepTarget);
      book = LoadXlsxWorkbook(path);
      for (const TSheet& sheet : FSheets) {
        if (sheet.Book != static_cast<int>(b)) continue;
        // Searched by the old name, which is what the in-memory workbook was written with; the new
        // name is given only in the copy.
        TXlsxSheet* source = book->FindSheet(sheet.SourceName);
        if (!source)
          throw EXlsxError("The sheet " + sheet.SourceName + " is missing from a gathered workbook");
        target.CopySheet(*source, sheet.NewName);
      }
    } catch (...) {
      // With an error_code the removal cannot throw, so the original exception is the one that
      // reaches the caller.
      std::error_code ignored;
      fs::remove(path, ignored);
      throw;
    }
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

void TXlsxSheetGatherer::Save(const std::string& fileName) {
  // Checked before the temporary file is made. It also ensures that sources[0] exists below, since
  // Add appends a book along with its sheets.
  if (FSheets.empty()) throw EXlsxError("A workbook needs at least one worksheet");
  try {
    TSafeFile stage(fileName);
    // Keeps every book's archive open until the target is closed, since the parts are read only at
    // that point.
    std::vector<TZip> sources;
    for (const auto& book : FBooks) {
      sources.push_back(book->Open());
      if (!sources.back()) throw EXlsxError("A gathered workbook cannot be read again");
    }
    std::vector<TPartRef> refs;
    // With sheets A, B and C, where B and C were the active ones of their workbooks, B and C are
    // marked for unselecting. A is copied as stored, since the new workbook opens on it.
    for (std::size_t i = 0; i < FSheets.size(); ++i) {
      const TSheet& sheet = FSheets[i];
      // The first sheet alone is selected in the new workbook.
      refs.push_back(
          {sources[std::size_t(sheet.Book)].get(), sheet.PartName, sheet.NewName, sheet.Selected && i > 0});
    }
    int error = 0;
    zip_t* target = zip_open(stage.TempPath().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!target) throw EXlsxError("The workbook cannot be created");
    std::deque<std::string> texts;
    // Styles and theme come from the first book; an empty theme name leaves the theme out of the
    // new workbook.
    const bool ok =
        WriteWorkbook(target, refs, sources[0].get(), "xl/styles.xml",
                      HasPart(sources[0].get(), "xl/theme/theme1.xml") ? "xl/theme/theme1.xml" : "", texts);
    // zip_close runs only if every part was added. After either failure the target is still open,
    // and its error text must be fetched before zip_discard frees it.
    if (!ok || zip_close(target) < 0) {
      const std::string reason = zip_strerror(target);
      zip_discard(target);
      throw EXlsxError("The workbook cannot be written: " + reason);
    }
    // The archive reaches the temporary file in zip_close, so the commit has to come after it. An
    // exception before this point leaves the file at fileName unreplaced.
    stage.Commit();
  } catch (const ESafeSaveError& e) {
    // Turned into the error type the rest of this code raises, so callers get a failed save in the
    // same form as a failed archive.
    throw EXlsxError(e.Message());
  }
}
