/*
 * Writes datasets out as DATAPACKET XML and splits such files into one smaller file per packet.
 * Both directions share one output: CreateOutput opens it, WriteText and WriteRaw gather bytes in
 * FBuffer, FlushOutput passes them on, and CommitOutput or DiscardOutput ends it. On export
 * WriteMetadata has to run before the rows, because it fills FFieldOpen, which WriteField indexes
 * by field position. A query result is built by a Start call, one Append per dataset and an End
 * call. For splitting, TXMLEventReader walks the input and calls the two handlers set in Split,
 * which turn FIELD elements into attributes of a ROW.
 */
#include "hostdb/ksDataSetParser.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <unistd.h>
#include <utility>

#include "foundation/ksFormatUtils.h"
#include "foundation/ksGUID.h"
#include "foundation/ksInputChecks.h"
#include "foundation/ksParseData.h"
#include "foundation/ksSafeSave.h"
#include "foundation/ksStringFuncs.h"
#include "foundation/ksSysUtils.h"
#include "hostdb/ksClientDataSetXML.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/db/ksDBConnection.h"

namespace {

const std::string CRLF = "\r\n";

// An attribute as the files write it: a blank, the name, "=" and the value in double quotes.
std::string Attr(std::string_view name, std::string_view value) {
  // The value goes in as given, so a caller passes text that may hold markup characters through
  // KsXMLEscape first.
  return " " + std::string(name) + "=\"" + std::string(value) + "\"";
}

// The type value and extra attributes of a field definition.
std::string FieldTypeText(const TFieldDef& def) {
  // The result starts with the quoted type because the caller has already written "fieldtype=". A
  // required string field of size 20 gives "string" required="true" WIDTH="20".
  std::string type, subType;
  bool width = false;
  switch (def.DataType) {
  case ftString:
  case ftFixedChar:
  case ftWideString:
  case ftGuid:
    type = "string", width = true;
    break;
  case ftSmallint:
    type = "i2";
    break;
  // A word reaches 65535, more than a signed 16-bit i2 can hold, so it shares i4 with the
  // integers.
  case ftInteger:
  case ftWord:
    type = "i4";
    break;
  case ftBoolean:
    type = "boolean";
    break;
  case ftFloat:
  case ftBCD:
  case ftFMTBcd:
    type = "r8";
    break;
  case ftCurrency:
    type = "r8", subType = "Money";
    break;
  case ftDate:
    type = "date";
    break;
  case ftTime:
    type = "time";
    break;
  case ftDateTime:
  case ftTimeStamp:
    type = "datetime";
    break;
  case ftAutoInc:
    type = "i4", subType = "Autoinc";
    break;
  case ftMemo:
  case ftFmtMemo:
    type = "bin.hex", subType = "Text";
    break;
  case ftLargeint:
    type = "i8";
    break;
  case ftBlob:
  case ftBytes:
  case ftVarBytes:
  case ftGraphic:
  case ftTypedBinary:
    type = "bin.hex";
    break;
  default:
    break; // no type value
  }
  std::string text = "\"" + type + "\"";
  if (!subType.empty()) text += Attr("SUBTYPE", subType);
  if (def.ReadOnly) text += Attr("readonly", "true");
  if (def.Required) text += Attr("required", "true");
  if (width) text += Attr("WIDTH", IntToStr(def.Size));
  return text;
}

// Midnight is written as the date alone. Otherwise the time follows, with the milliseconds joined
// to the seconds without a separator: 5 March 2024, 14:07:09.250 gives 20240305T14:07:09250.
// AppendDateTimeText builds the same text for held rows, so a change here belongs there too.
std::string DateTimeValueText(TDateTime value) {
  std::string text = FormatDateTime("yyyymmdd", value);
  int hour, minute, second, msec;
  DecodeTime(value, hour, minute, second, msec);
  if (hour != 0 || minute != 0 || second != 0 || msec != 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02d%03d", hour, minute, second, msec);
    text += buffer;
  }
  return text;
}

// The value text of a field of the current row: ValueText's text taken from
// a value already read.
std::string VariantValueText(const Variant& value, TFieldType type) {
  // Null gives empty text, which WriteField then leaves out of the row unless it is the first
  // field.
  if (value.IsNull() || value.IsEmpty()) return "";
  switch (type) {
  case ftBoolean:
    return value.AsBoolean() ? "TRUE" : "FALSE";
  case ftDate:
    return FormatDateTime("yyyymmdd", value.AsDateTime());
  case ftTime:
    // A time field has no colons, unlike the time part of a date and time: 14:07:09 is written as
    // 140709.
    return FormatDateTime("hhnnss", value.AsDateTime());
  case ftDateTime:
    return DateTimeValueText(value.AsDateTime());
  default:
    // Trimming comes before escaping, so a value of blanks only ends up empty and is treated like
    // Null.
    return KsXMLEscape(Trim(value.AsString()));
  }
}

// True for a byte KsXMLEscape writes as it is.
inline bool PlainXMLByte(unsigned char c) {
  // A byte refused here merely takes the longer way through AppendXMLEscaped. The test may
  // therefore be stricter than needed, but it must not let through a byte the escaper would
  // change.
  return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

// Appends KsXMLEscape(text): a plain run is copied, the rest escaped.
void AppendKsXMLEscaped(std::string& out, std::string_view text) {
  // For "Fish & chips" the scan stops at index 5: "Fish " is copied in one piece and "& chips"
  // goes to the escaper as a whole, including the plain text after the ampersand.
  std::size_t i = 0;
  while (i < text.size() && PlainXMLByte(static_cast<unsigned char>(text[i])))
    ++i;
  out.append(text.data(), i);
  if (i < text.size()) AppendXMLEscaped(out, text.substr(i), TXMLEscapeForm::Referenced);
}

// Runs a statement again from its first row; an in-memory dataset goes back to its first row.
void ReopenDataSet(TDataSet& dataSet) {
  // The statement is closed first so that Open runs it anew instead of carrying on from a
  // half-read result. A dataset of some other kind keeps its position.
  if (auto* statement = dynamic_cast<TDBStatement*>(&dataSet)) {
    statement->Close();
    statement->Open();
  } else if (auto* clientDataSet = dynamic_cast<TClientDataSet*>(&dataSet)) {
    clientDataSet->First();
  }
}

// Closes a statement; an in-memory dataset keeps its rows.
void CloseDataSet(TDataSet& dataSet) noexcept {
  // Callers use this while another exception is on its way, so a failing Close is swallowed and
  // the first error is the one reported.
  try {
    if (auto* statement = dynamic_cast<TDBStatement*>(&dataSet)) statement->Close();
  } catch (...) {
  }
}

std::string ErrorText(const std::exception& e) {
  return e.what();
}

// ---------------------------------------------------------------------------
// A small pull reader for the splitters: start tags with their attributes in
// document order (values decoded) and end tags. Declarations, comments,
// CDATA and text are passed over; document type declarations are refused, so
// nothing is ever defined or fetched by the file.

struct TXMLAttribute {
  std::string Name;
  std::string Value;
};

// Holds the whole text and moves FPos forward through it, with the open elements on FStack. Run
// calls both handlers without testing them, so both must be set beforehand. Nothing rewinds FPos,
// so one object serves for one reading.
class TXMLEventReader {
public:
  // source names the file in the messages of the input checks.
  TXMLEventReader(std::string text, std::string source) : FText(std::move(text)), FSource(std::move(source)) {
    // Both checks look at the whole text before Run calls a handler, so Split has not yet opened
    // an output when one of them raises.
    CheckUTF8(FText, FSource);
    const std::size_t bad = FindBadCharacterReference(FText);
    // The message quotes the reference up to its ";". If none follows, npos + 1 wraps to 0, the
    // length becomes huge, and substr takes the rest of the text.
    if (bad != std::string::npos)
      RaiseBadCharacterReference(FSource, std::string_view(FText).substr(bad, FText.find(';', bad) + 1 - bad),
                                 bad);
  }

  // The order of the attributes matters to Split, which takes the first attribute of a FIELD as
  // its name and the second as its value.
  std::function<void(const std::string&, const std::vector<TXMLAttribute>&)> OnStartElement;
  std::function<void(const std::string&)> OnEndElement;

  // Jumps from one "<" to the next, so text between tags is passed over without being looked at.
  // An exception from a handler ends the reading at that element.
  void Run() {
    bool rootSeen = false;
    while (FPos < FText.size()) {
      std::size_t open = FText.find('<', FPos);
      if (open == std::string::npos) break;
      FPos = open;
      if (Ahead("<?")) {
        Skip("?>");
      } else if (Ahead("<!--")) {
        Skip("-->");
      } else if (Ahead("<![CDATA[")) {
        // Skipping to the terminator keeps a "<" inside the section from being read as a tag.
        Skip("]]>");
      } else if (Ahead("<!")) {
        // Any "<!" that is neither a comment nor CDATA lands here. Those two tests must stay ahead
        // of this one, or they would be refused as well.
        Fail("document type declarations are not accepted");
      } else if (Ahead("</")) {
        FPos += 2;
        std::string name = Name();
        SkipBlanks();
        Expect('>');
        // The comparison is exact, so a ROW closed by "row" fails here, although Split's handlers
        // compare element names without regard to case.
        if (FStack.empty() || FStack.back() != name) Fail("end tag </" + name + "> does not match");
        FStack.pop_back();
        OnEndElement(name);
      } else {
        // An empty stack after the first element means the document element has been closed, so
        // another start tag would be a second root.
        if (rootSeen && FStack.empty()) Fail("content after the document element");
        rootSeen = true;
        ++FPos;
        std::string name = Name();
        std::vector<TXMLAttribute> attributes;
        for (;;) {
          SkipBlanks();
          if (FPos >= FText.size()) Fail("unexpected end of file");
          // Only ">" or "/>" ends the list. A stray "/" reaches Name, which fails on an empty
          // name, so the loop cannot stand still.
          if (FText[FPos] == '>' || Ahead("/>")) break;
          TXMLAttribute attribute;
          attribute.Name = Name();
          SkipBlanks();
          Expect('=');
          SkipBlanks();
          attribute.Value = QuotedValue();
          attributes.push_back(std::move(attribute));
        }
        // This must be read before FPos moves past the tag's end, since it also decides how far to
        // move.
        bool empty = Ahead("/>");
        // Tested before the push, so the stack holds at most MaxXMLDepth names. The offset
        // reported is that of the tag's "<".
        if (FStack.size() >= static_cast<std::size_t>(MaxXMLDepth)) RaiseXMLTooDeep(FSource, open);
        FPos += empty ? 2 : 1;
        FStack.push_back(name);
        OnStartElement(name, attributes);
        // An empty element gets both calls, so the handlers need not tell it from a start and end
        // pair and Split's Depth stays balanced.
        if (empty) {
          FStack.pop_back();
          OnEndElement(name);
        }
      }
    }
    if (!rootSeen) Fail("no document element");
    if (!FStack.empty()) Fail("unexpected end of file inside <" + FStack.back() + ">");
  }

private:
  // The line is found by counting the line feeds before FPos, which costs time only on failure.
  // QuotedValue leaves FPos at the start of the value until it is done, so its errors name the
  // line on which the value begins.
  [[noreturn]] void Fail(const std::string& what) const {
    std::size_t line =
        1 + std::count(FText.begin(),
                       FText.begin() + static_cast<std::ptrdiff_t>(std::min(FPos, FText.size())), '\n');
    throw Exception("XML error on line " + IntToStr(static_cast<int64_t>(line)) + ": " + what);
  }
  // FPos may equal the text's size, where compare sees an empty rest and gives false. Beyond the
  // size compare would throw out_of_range, so the other methods keep FPos within the text.
  bool Ahead(std::string_view s) const { return FText.compare(FPos, s.size(), s) == 0; }
  void Skip(std::string_view terminator) {
    std::size_t end = FText.find(terminator, FPos);
    if (end == std::string::npos) Fail("unexpected end of file");
    FPos = end + terminator.size();
  }
  void SkipBlanks() {
    while (FPos < FText.size() &&
           (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\r' || FText[FPos] == '\n'))
      ++FPos;
  }
  void Expect(char c) {
    if (FPos >= FText.size() || FText[FPos] != c) Fail(std::string("expected '") + c + "'");
    ++FPos;
  }
  // Stops at a blank or a delimiter and takes any other byte, so the result need not be a legal
  // XML name. Split filters or encodes names before it writes them as attributes.
  std::string Name() {
    std::size_t start = FPos;
    while (FPos < FText.size()) {
      char c = FText[FPos];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/' || c == '=' || c == '<' ||
          c == '"' || c == '\'')
        break;
      ++FPos;
    }
    if (FPos == start) Fail("a name was expected");
    return FText.substr(start, FPos - start);
  }
  std::string QuotedValue() {
    if (FPos >= FText.size() || (FText[FPos] != '"' && FText[FPos] != '\''))
      Fail("a quoted value was expected");
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    char quote = FText[FPos++];
    std::size_t end = FText.find(quote, FPos);
    if (end == std::string::npos) Fail("unexpected end of file");
    std::string value;
    for (std::size_t i = FPos; i < end; ++i) {
      char c = FText[i];
      if (c == '<') Fail("'<' in an attribute value");
      if (c != '&') {
        value += c;
        continue;
      }
      // The ";" has to come before the closing quote, or text behind the value would be taken as
      // part of the entity.
      std::size_t semi = FText.find(';', i);
      if (semi == std::string::npos || semi > end) Fail("unterminated entity");
      std::string entity = FText.substr(i + 1, semi - i - 1);
      if (entity == "lt")
        value += '<';
      else if (entity == "gt")
        value += '>';
      else if (entity == "amp")
        value += '&';
      else if (entity == "quot")
        value += '"';
      else if (entity == "apos")
        value += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        // "&#x41;" leaves the digits "41" read in base 16 and "&#65;" leaves "65" read in base 10;
        // both give "A".
        bool hex = entity[1] == 'x' || entity[1] == 'X';
        std::string digits = entity.substr(hex ? 2 : 1);
        char* stop = nullptr;
        unsigned long codePoint = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
        // strtoul accepts a sign and would turn "-1" into a very large number, so signs are
        // refused here. The stop test catches anything after the digits, as in "6z".
        if (digits.empty() || *stop != '\0' || digits[0] == '-' || digits[0] == '+')
          Fail("bad character reference &" + entity + ";");
        // The limit is tested on the unsigned long before the cast: where that type has 64 bits,
        // 0x100000041 would otherwise be cut down to 0x41 and pass as "A".
        if (codePoint > 0x10FFFF || !IsXMLChar(static_cast<unsigned>(codePoint)))
          RaiseBadCharacterReference(FSource, "&" + entity + ";", i);
        AppendUTF8Char(value, static_cast<unsigned>(codePoint));
      } else {
        Fail("unknown entity &" + entity + ";");
      }
      // Goes on behind the ";". Decoded text is not scanned again, so "&amp;lt;" gives the four
      // characters "&lt;" and not "<".
      i = semi;
    }
    FPos = end + 1;
    return value;
  }

  std::string FText;
  std::string FSource;
  // Offset of the next unread byte.
  std::size_t FPos = 0;
  // Names of the open elements, outermost first. An end tag must match the last one, and the stack
  // must be empty when the text ends.
  std::vector<std::string> FStack;
};

std::string ReadWholeFile(const std::string& fileName) {
  // Binary mode hands over the bytes unchanged, so the offsets in messages fit the file.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw Exception("Cannot open file " + fileName);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Exception("Cannot read file " + fileName);
  return text;
}

} // namespace

// Uses the same Referenced form as AppendKsXMLEscaped. The two must agree, or a row would read
// differently depending on whether WriteRow or WriteStoredRow wrote it.
std::string KsXMLEscape(std::string_view text) {
  return XMLEscaped(text, TXMLEscapeForm::Referenced);
}

// The null GUID gives a packet a usable file name even when no GUID comes before it in the input.
TKsDataSetParser::TKsDataSetParser() : FGUID(NullGUIDText) {}

// An output that was not committed is thrown away, so an abandoned object leaves no half-written
// result.
TKsDataSetParser::~TKsDataSetParser() {
  DiscardOutput();
}

// An output still open is dropped first. If opening the new one fails, FFile stays null and later
// writes raise "No file is open".
void TKsDataSetParser::CreateOutput(const std::string& fileName) {
  DiscardOutput();
  FFileName = fileName;
  try {
    FFile = std::make_unique<TSafeFile>(fileName);
  } catch (const ESafeSaveError& e) {
    throw Exception("Cannot create file " + fileName + ": " + e.Reason());
  }
  FBuffer.clear();
}

// FFile must be set; WriteRaw and CommitOutput test this before they call. The buffer is emptied
// only after a successful write.
void TKsDataSetParser::FlushOutput() {
  try {
    FFile->Write(FBuffer);
  } catch (const ESafeSaveError& e) {
    throw Exception("Cannot write file " + FFileName + ": " + e.Reason());
  }
  FBuffer.clear();
}

// Does nothing without an open output. Otherwise the rest of the buffer must go out before Commit,
// and a failure in either step discards the output.
void TKsDataSetParser::CommitOutput() {
  if (!FFile) return;
  try {
    FlushOutput();
    FFile->Commit();
  } catch (const ESafeSaveError& e) {
    DiscardOutput();
    throw Exception("Cannot write file " + FFileName + ": " + e.Reason());
  } catch (const std::exception&) {
    // The flush's own message names the file and the reason.
    DiscardOutput();
    throw;
  }
  // With the object gone, a later DiscardOutput, such as the destructor's, has nothing left to
  // throw away.
  FFile.reset();
}

void TKsDataSetParser::DiscardOutput() noexcept {
  // The temporary file goes with the object.
  FFile.reset();
  FBuffer.clear();
}

// Takes out zero dates and puts a line break after a piece that ends in ">", so a tag passed as
// one piece ends its line. WriteRaw does neither.
void TKsDataSetParser::WriteText(std::string piece) {
  piece = StringReplace(piece, "0000-00-00", "", rfReplaceAll);
  if (!piece.empty() && piece.back() == '>') piece += CRLF;
  WriteRaw(piece);
}

// The size is tested only here. WriteField appends to FBuffer directly, so the buffer may pass
// OutputBufferSize until the row's closing text comes through this method.
void TKsDataSetParser::WriteRaw(std::string_view bytes) {
  if (!FFile) throw Exception("No file is open");
  FBuffer.append(bytes);
  if (FBuffer.size() >= OutputBufferSize) FlushOutput();
}

void TKsDataSetParser::WriteMetadata(const TDataSet& dataSet) {
  WriteText("<METADATA><FIELDDEFS>");
  // Refilled for each dataset with one entry per definition, in definition order, so a field's
  // index is also its index here.
  FFieldOpen.clear();
  for (const TFieldDef& def : dataSet.GetFieldDefs()) {
    WriteText("<FIELDDEF" + Attr("fieldname", KsXMLEscape(def.Name)) + " fieldtype=" + FieldTypeText(def) +
              "/>");
    // What WriteText makes of a row's field element up to its value; the
    // value cannot join the name in a "0000-00-00", a quote stands between.
    FFieldOpen.push_back(StringReplace("<FIELD" + Attr("FieldName", KsXMLEscape(def.Name)) + " Data=\"",
                                       "0000-00-00", "", rfReplaceAll));
  }
  WriteText("</FIELDDEFS>");
  WriteText("<PARAMS/>");
  WriteText("</METADATA>");
}

namespace {

// These texts carry their own line breaks because they bypass WriteText, which would otherwise add
// them.
const std::string_view RowOpen = "<ROW>\r\n<FIELDS>\r\n";
const std::string_view RowClose = "</FIELDS>\r\n</ROW>\r\n";
const std::string_view FieldClose = "\"/>\r\n";
const std::string_view ZeroDateText = "0000-00-00";

// WriteStoredRow picks its shortcuts by the kind of the held value. For these types the text
// depends on the field type too, so they are kept out of the shortcuts.
bool IsDateOrBooleanType(TFieldType type) {
  return type == ftBoolean || type == ftDate || type == ftTime || type == ftDateTime;
}

// Appends n (0 <= n < 10^width) with zeros in front up to width digits.
void AppendDigits(std::string& out, int n, int width) {
  // Four places are enough for the widest use, the year. The digits are filled from the right: n 7
  // with width 3 gives "007".
  char text[4];
  for (int i = width - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  out.append(text, static_cast<std::size_t>(width));
}

// Appends VariantValueText's text of a held date (yyyymmdd) or date and time
// (then "Thh:nn:sszzz" after it unless the time is midnight) without
// temporary strings. Raises as VariantValueText does for a value outside the
// calendar.
void AppendDateTimeText(std::string& out, TDateTime value, bool withTime) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  AppendDigits(out, year, 4);
  AppendDigits(out, month, 2);
  AppendDigits(out, day, 2);
  if (!withTime) return;
  int hour, minute, second, msec;
  DecodeTime(value, hour, minute, second, msec);
  // Midnight leaves the date alone, as in DateTimeValueText, so both ways of writing a row give
  // the same text.
  if (hour == 0 && minute == 0 && second == 0 && msec == 0) return;
  out += 'T';
  AppendDigits(out, hour, 2);
  out += ':';
  AppendDigits(out, minute, 2);
  out += ':';
  AppendDigits(out, second, 2);
  AppendDigits(out, msec, 3);
}

} // namespace

// Takes its text from FValue, which WriteRow or WriteStoredRow sets just before, and needs the
// FFieldOpen entries WriteMetadata made for the same dataset.
void TKsDataSetParser::WriteField(int index) {
  // "0000-00-00" never reaches the file, so a value holding only that counts
  // as empty; the piece's own pass takes out what the first one left.
  if (FValue.find(ZeroDateText) != std::string::npos)
    FValue = StringReplace(FValue, ZeroDateText, "", rfReplaceAll);
  // Empty values are left out, but the first field is written even when empty, so a row with
  // fields keeps at least one FIELD element.
  if (index != 0 && FValue.empty()) return;
  // Removing one match can join its neighbours into another: "0000-0000-00-0000-00" loses its
  // middle and becomes "0000-00-00". That passed the test above as not empty, so the field is
  // written with empty Data.
  if (FValue.find(ZeroDateText) != std::string::npos)
    FValue = StringReplace(FValue, ZeroDateText, "", rfReplaceAll);
  FBuffer += FFieldOpen[static_cast<std::size_t>(index)];
  FBuffer += FValue;
  FBuffer += FieldClose;
}

// The general way, reading each value through FieldValue. WriteStoredRow must give the same text
// for the same values.
void TKsDataSetParser::WriteRow(const TDataSet& dataSet) {
  WriteRaw(RowOpen);
  const TFieldDefs& defs = dataSet.GetFieldDefs();
  for (int i = 0; i < static_cast<int>(defs.size()); ++i) {
    try {
      FValue = VariantValueText(dataSet.FieldValue(i), defs[i].DataType);
    } catch (const EConvertError& e) {
      // A host value no text can stand for (a date outside the calendar).
      throw EConvertError("Invalid value in field " + defs[i].Name + ": " + e.what());
    }
    WriteField(i);
  }
  WriteRaw(RowClose);
}

// Writes the common kinds straight into FValue without making a Variant. The values array must
// hold one entry for each definition, in the same order.
void TKsDataSetParser::WriteStoredRow(const TFieldDefs& defs, const TClientDataSet::TStoredValue* values) {
  WriteRaw(RowOpen);
  for (int i = 0; i < static_cast<int>(defs.size()); ++i) {
    const TClientDataSet::TStoredValue& value = values[i];
    const TFieldType type = defs[i].DataType;
    FValue.clear();
    // Nothing is appended: the cleared FValue stands for Null, and WriteField decides whether the
    // field appears.
    if (value.Kind == TVarKind::Null || value.Kind == TVarKind::Empty) {
    } else if (value.Kind == TVarKind::String && !IsDateOrBooleanType(type)) {
      AppendKsXMLEscaped(FValue, TrimView(value.Text));
    } else if (value.Kind == TVarKind::Integer && !IsDateOrBooleanType(type)) {
      // A 64-bit integer needs at most 20 characters with its sign, so to_chars has room enough.
      // Digits and a minus sign need no escaping.
      char text[24];
      FValue.append(text, std::to_chars(text, text + sizeof text, value.Integer).ptr);
    } else if (value.Kind == TVarKind::Float && !IsDateOrBooleanType(type)) {
      char text[FloatTextSize];
      AppendKsXMLEscaped(
          FValue,
          TrimView(std::string_view(text, static_cast<std::size_t>(FloatToChars(text, value.Float) - text))));
    } else if (value.Kind == TVarKind::Currency && !IsDateOrBooleanType(type)) {
      // A currency is held as a scaled whole number in the Integer member, so it must be turned
      // back with FromScaled before it becomes text.
      AppendKsXMLEscaped(FValue, TrimView(CurrToStr(Currency::FromScaled(value.Integer))));
    } else {
      // Takes the date, time and boolean fields and the remaining kinds. A held date has its text
      // built directly; the others go through a Variant so that VariantValueText applies its rules
      // by field type.
      try {
        if (value.Kind == TVarKind::DateTime && (type == ftDate || type == ftDateTime))
          AppendDateTimeText(FValue, TDateTime(value.Float), type == ftDateTime);
        else
          FValue = VariantValueText(value.AsVariant(), type);
      } catch (const EConvertError& e) {
        throw EConvertError("Invalid value in field " + defs[i].Name + ": " + e.what());
      }
    }
    WriteField(i);
  }
  WriteRaw(RowClose);
}

// Starts at the current row, so callers reopen the dataset first. A negative maxRows sets no
// limit, and the result is the number of rows written.
int TKsDataSetParser::WriteRows(TDataSet& dataSet, int maxRows) {
  int rows = 0;
  auto* held = dynamic_cast<TClientDataSet*>(&dataSet);
  // A calculation handler or a single calculated field sends the whole dataset through the slower
  // walk, since the stored rows are read without running any calculation.
  bool calculated = static_cast<bool>(dataSet.OnCalcFields);
  for (const TFieldDef& def : dataSet.GetFieldDefs())
    calculated = calculated || def.Calculated;
  if (held && !calculated) {
    // Held rows are read where they are kept, without a row of values
    // made for each; the dataset ends where the walk below would leave it.
    const TFieldDefs& defs = dataSet.GetFieldDefs();
    // The array is a member, so its memory is reused from one dataset to the next.
    FStored.resize(defs.size());
    const int count = held->RecordCount();
    int row = held->RecNo();
    for (; row < count; ++row) {
      held->ReadStoredRow(row, FStored.data());
      WriteStoredRow(defs, FStored.data());
      ++rows;
      // Leaves before the row number moves on, just as the walk below leaves before Next.
      if (maxRows >= 0 && rows >= maxRows) break;
      // The lower bound of 1 avoids a division by zero. With RowsBetweenCalls at 100 the call
      // comes after rows 100, 200 and so on, but not after the row that reaches maxRows.
      if (OnRowsWritten && rows % std::max(1, RowsBetweenCalls) == 0) OnRowsWritten();
    }
    // With five rows, a start at 0 and maxRows 2, the loop stops at row 1, the last one written.
    // Without a limit it ends at 5, past the last row.
    held->SetRecNo(row);
    return rows;
  }
  for (; !dataSet.Eof(); dataSet.Next()) {
    WriteRow(dataSet);
    ++rows;
    if (maxRows >= 0 && rows >= maxRows) break;
    if (OnRowsWritten && rows % std::max(1, RowsBetweenCalls) == 0) OnRowsWritten();
  }
  return rows;
}

bool TKsDataSetParser::KestrinDatasetToXML(TDataSet& dataSet, const std::string& fileName, int maxRows) {
  try {
    // The file is opened before the dataset is reopened, so a bad path is reported without running
    // the statement.
    CreateOutput(fileName);
    std::string ns = ReportingNamespace;
    WriteText("<?xml version=\"1.0\" standalone=\"yes\"?> " + CRLF + "<DATAPACKET" + Attr("Version", "2.0") +
              Attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance") + " " + CRLF +
              Attr("xmlns", ns) + Attr("xsi:schemaLocation", ns + " " + DatasetSchemaFile) + ">");
    try {
      ReopenDataSet(dataSet);
      WriteMetadata(dataSet);
      WriteText("<ROWDATA>");
      WriteRows(dataSet, maxRows);
    } catch (...) {
      CloseDataSet(dataSet);
      WriteText("</ROWDATA>" + CRLF + "</DATAPACKET>");
      throw;
    }
    CloseDataSet(dataSet);
    WriteText("</ROWDATA>" + CRLF + "</DATAPACKET>");
    // Committing is the last step: an exception from any step before it ends in the outer handler,
    // which throws the output away.
    CommitOutput();
    return true;
  } catch (const std::exception& e) {
    DiscardOutput();
    throw Exception("TKsDatasetParser.KestrinDatasetToXML, Error creating file " + fileName + CRLF +
                    ErrorText(e));
  }
}

// Leaves the QueryResult and StatementResults elements open for the datasets that follow.
// ExportKestrinQueryToXMLEnd closes both, so the calls have to come in that order.
void TKsDataSetParser::ExportKestrinQueryToXMLStart(const std::string& fileName, const std::string& queryGUID,
                                                    const std::string& queryName,
                                                    const std::string& queryVersion,
                                                    const std::string& appVersion, const std::string& orgGUID,
                                                    const std::string& orgName, const std::string& systemName,
                                                    int customerID, int systemID) {
  try {
    CreateOutput(fileName);
    std::string ns = ReportingNamespace;
    WriteText("<?xml version=\"1.0\" standalone=\"yes\"?> " + CRLF + "<QueryResult" + Attr("Version", "1.0") +
              Attr("RunDate", DateTimeToISO(Now())) + " " + CRLF +
              Attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance") + " " + CRLF +
              Attr("xmlns", ns) + " " + Attr("xsi:schemaLocation", ns + " " + QueryResultSchemaFile) + ">");
    WriteText("<SourceQuery" + Attr("GUID", KsXMLEscape(queryGUID)) + Attr("Name", KsXMLEscape(queryName)) +
              Attr("Version", KsXMLEscape(queryVersion)) + Attr("AppVersion", KsXMLEscape(appVersion)) +
              " >");
    std::string organisation = "<SourceOrganisation" + Attr("GUID", KsXMLEscape(orgGUID));
    // The organisation's name, the system's name and the two numbers are left out when empty or
    // not positive, while the GUID attribute is written even when empty.
    if (!orgName.empty()) organisation += Attr("Name", KsXMLEscape(orgName));
    if (customerID > 0) organisation += Attr("ID", IntToStr(customerID));
    if (systemID > 0) organisation += Attr("SystemID", IntToStr(systemID));
    if (!systemName.empty()) organisation += Attr("SystemName", KsXMLEscape(systemName));
    WriteText(organisation + "/>");
    WriteText("</SourceQuery>");
    WriteText("<StatementResults>");
  } catch (const std::exception& e) {
    DiscardOutput();
    throw Exception("TKsDatasetParser.ExportKestrinQueryToXMLStart, Error creating file " + fileName + CRLF +
                    ErrorText(e));
  }
}

// Needs the output opened by the Start call. A failure is raised but the output stays open, so the
// caller can still end the export or abandon it.
bool TKsDataSetParser::ExportKestrinQueryToXMLAppendDataSet(TDataSet& dataSet,
                                                            const std::string& statementName,
                                                            const std::string& statementGUID) {
  FStatementName = statementName;
  // How far the elements of this result were written, so that a failure
  // still leaves every element closed and the file readable.
  enum { None, Result, Packet, Rows } written = None;
  try {
    try {
      // Reopening comes before the first tag, so a statement that cannot be run leaves nothing of
      // its result in the file.
      ReopenDataSet(dataSet);
      WriteText("<StatementResult" + Attr("StatementName", KsXMLEscape(statementName)) +
                Attr("StatementGUID", KsXMLEscape(statementGUID)) + ">");
      // Moves on only after the text has been accepted, so it names elements that really were
      // opened.
      written = Result;
      WriteText("<DATAPACKET" + Attr("Version", "2.0") + " >");
      written = Packet;
      WriteMetadata(dataSet);
      WriteText("<ROWDATA>");
      written = Rows;
      WriteRows(dataSet, -1);
      WriteText("</ROWDATA>" + CRLF + "</DATAPACKET>");
      written = Result;
    } catch (...) {
      CloseDataSet(dataSet);
      // An error while closing the elements is swallowed, so the caller sees the exception that
      // started it.
      try {
        if (written == Rows) WriteText("</ROWDATA>" + CRLF + "</DATAPACKET>");
        if (written == Packet) WriteText("</METADATA></DATAPACKET>");
        if (written != None) WriteText("</StatementResult>");
      } catch (...) {
      }
      throw;
    }
    CloseDataSet(dataSet);
    WriteText("</StatementResult>");
    return true;
  } catch (const std::exception& e) {
    throw Exception("TKsDatasetParser.ExportKestrinQueryToXMLAppendDataSet, Error appending dataset " +
                    statementName + CRLF + ErrorText(e));
  }
}

// Closes the two elements the Start call left open and commits. Does nothing when no output is
// open, as after a failed Start or an Abandon.
void TKsDataSetParser::ExportKestrinQueryToXMLEnd() {
  if (!FFile) return;
  try {
    WriteText("</StatementResults>");
    WriteText("</QueryResult>");
    CommitOutput();
  } catch (...) {
    DiscardOutput();
    throw;
  }
}

// Ends a started export without leaving a result; with no output open there is nothing to discard.
void TKsDataSetParser::ExportKestrinQueryToXMLAbandon() noexcept {
  DiscardOutput();
}

void TKsDataSetParser::ExportKestrinQueryToXML(const std::string& fileName, const TQueryResultSource& source,
                                               const std::vector<TStatementResult>& statements) {
  ExportKestrinQueryToXMLStart(fileName, source.QueryGUID, source.QueryName, source.QueryVersion,
                               source.AppVersion, source.OrgGUID, source.OrgName, source.SystemName,
                               source.CustomerID, source.SystemID);
  // The first failure stops the loop but is kept back until the End call has committed the file.
  // The results written so far are therefore kept, and the caller still gets the exception.
  std::exception_ptr failure;
  for (const TStatementResult& statement : statements) {
    try {
      // A missing dataset counts as a failure of its statement, so it ends the loop in the same
      // way.
      if (!statement.DataSet) throw Exception("No dataset");
      ExportKestrinQueryToXMLAppendDataSet(*statement.DataSet, statement.StatementName,
                                           statement.StatementGUID);
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  ExportKestrinQueryToXMLEnd();
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Splitting

struct TKsDataSetParser::TSplitState {
  // Number of open elements; the document element is at depth 1.
  int Depth = 0;
  bool FirstChildSeen = false;
  bool InPacket = false;
  bool InRow = false;
  // Set by the packet's first ROW, when METADATA is closed and ROWDATA opened. The end of the
  // packet uses it to choose the closing text.
  bool HasRows = false;
  // Set once the closing tag of FIELDS is written. Three places can come first to that point, and
  // this keeps it to one closing tag per packet.
  bool FieldsClosed = false;
  // The ROW tag under construction, kept back until the row's end because its attributes come from
  // the FIELD elements inside it.
  std::string Row;
  std::set<std::string> RowNames;
};

namespace {

// A name that can stand as an attribute name in the written file.
bool IsPlainXMLName(const std::string& name) {
  // Takes ASCII letters, "_" and any byte from 0x80 up; digits, "-" and "." may not come first. A
  // colon is refused, so "xsi:type" is left out and no undeclared prefix reaches the file.
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.'))) return false;
  }
  return true;
}

} // namespace

void TKsDataSetParser::Split(const std::string& fileName, TSplitKind kind) {
  // The split files go into the folder of the input file.
  FFolder = std::filesystem::path(fileName).parent_path().string();
  TXMLEventReader reader(ReadWholeFile(fileName), fileName);
  TSplitState state;

  reader.OnStartElement = [&](const std::string& name, const std::vector<TXMLAttribute>& attributes) {
    ++state.Depth;
    // The attributes of the document element are not searched for GUIDs.
    if (state.Depth > 1) {
      // In a query result the first child is SourceQuery, whose GUID is the query's.
      // SourceOrganisation has a GUID too, but it sits at depth 3 and so is not mistaken for it.
      bool firstChild = state.Depth == 2 && !state.FirstChildSeen;
      if (state.Depth == 2) state.FirstChildSeen = true;
      for (const TXMLAttribute& attribute : attributes) {
        if (kind == TSplitKind::QueryResult) {
          if (firstChild && SameText(attribute.Name, "GUID")) {
            // The prefix becomes part of a file name: only a GUID is taken.
            if (!IsGUIDString(attribute.Value))
              throw Exception("Query GUID " + attribute.Value + " is not a GUID");
            FPrefix = attribute.Value;
          } else if (SameText(attribute.Name, "StatementGUID")) {
            if (!IsGUIDString(attribute.Value))
              throw Exception("Statement GUID " + attribute.Value + " is not a GUID");
            FGUID = UpperCase(attribute.Value);
          }
        } else if (SameText(attribute.Name, "DatasetID") && IsGUIDString(attribute.Value)) {
          // The ID becomes part of a file name, so one that is no GUID is passed over here and
          // FGUID keeps its earlier value.
          FGUID = UpperCase(attribute.Value);
        }
      }
    }
    // The attributes were searched first, so an ID on the DATAPACKET element itself already counts
    // for the name of its file.
    if (SameText(name, "DATAPACKET") && !state.InPacket) {
      std::string path = (std::filesystem::path(FFolder) / (FPrefix + FGUID + ".xml")).string();
      try {
        CreateOutput(path);
      } catch (const std::exception& e) {
        throw Exception(
            std::string(kind == TSplitKind::QueryResult
                            ? "TKsDatasetParser.KsQueryCollectionToMIDASStartElement, Error creating "
                              "file stream"
                            : "TKsDatasetParser.KsExtractCollectionToMIDASStartElement, Error "
                              "creating filestream") +
            CRLF + ErrorText(e));
      }
      state.InPacket = true;
      state.HasRows = false;
      state.FieldsClosed = false;
      WriteText("<?xml version=\"1.0\" standalone=\"yes\"?> <DATAPACKET Version=\"2.0\" >");
      WriteText("<METADATA>");
      WriteText("<FIELDS>");
      // None of the packet's own attributes are copied, as the header just written is fixed.
      return;
    }
    if (!state.InPacket) return;
    // The written file stays well-formed whatever the input holds: an
    // attribute name that cannot stand in XML or comes a second time in one
    // element is left out (the loader reads only the first of a name).
    if (SameText(name, "FIELDDEF")) {
      std::string line = "<FIELD";
      std::set<std::string> names;
      for (const TXMLAttribute& attribute : attributes) {
        // Only the name attribute is renamed; the type, width and other attributes keep theirs. A
        // definition with fieldname="ID" fieldtype="i4" becomes a FIELD with attrname="ID"
        // fieldtype="i4".
        const std::string written = SameText(attribute.Name, "fieldname") ? "attrname" : attribute.Name;
        if (IsPlainXMLName(written) && names.insert(written).second)
          line += Attr(written, KsXMLEscape(attribute.Value));
      }
      WriteText(line + "/>");
    } else if (SameText(name, "ROW")) {
      // Normally the end of FIELDDEFS has closed FIELDS already. This covers a packet whose first
      // row comes without it.
      if (!state.FieldsClosed) WriteText("</FIELDS><PARAMS/>");
      state.FieldsClosed = true;
      if (!state.HasRows) WriteText("</METADATA><ROWDATA>");
      state.HasRows = true;
      state.InRow = true;
      state.Row = "<ROW";
      state.RowNames.clear();
    } else if (state.InRow && SameText(name, "FIELD") && attributes.size() >= 2) {
      // Field names that are not plain XML names are encoded, as the loader expects.
      const std::string written = ClientDataSetAttrName(attributes[0].Value);
      // A FIELD whose first two values are "count(*)" and "7" adds count_x0028__x002A__x0029_="7"
      // to the row. Of a repeated name the first value stays.
      if (!written.empty() && state.RowNames.insert(written).second)
        state.Row += " " + written + "=\"" + KsXMLEscape(attributes[1].Value) + "\"";
    }
  };

  reader.OnEndElement = [&](const std::string& name) {
    --state.Depth;
    if (!state.InPacket) return;
    if (SameText(name, "FIELDDEFS")) {
      if (!state.FieldsClosed) WriteText("</FIELDS><PARAMS/>");
      state.FieldsClosed = true;
    } else if (SameText(name, "ROW") && state.InRow) {
      // The row goes out as one piece through WriteText, which also takes zero dates out of its
      // values and ends the line.
      WriteText(state.Row + "/>");
      state.InRow = false;
    } else if (SameText(name, "DATAPACKET")) {
      if (!state.FieldsClosed) WriteText("</FIELDS><PARAMS/>");
      // With rows, METADATA was closed at the first one. Without any, it is still open and is
      // closed here, followed by an empty ROWDATA.
      if (state.HasRows) {
        WriteRaw("</ROWDATA></DATAPACKET>");
      } else {
        WriteText("</METADATA><ROWDATA/>");
        WriteText("</DATAPACKET>");
      }
      state.InPacket = false;
      // Each packet is committed by itself, so the files of earlier packets stay when a later one
      // fails.
      CommitOutput();
    }
  };

  try {
    reader.Run();
  } catch (...) {
    // Only the packet being written is still open at this point, so only its output is dropped.
    DiscardOutput();
    throw;
  }
}

// Splits a query result: the files are named by the query's GUID followed by the StatementGUID,
// and a value that is no GUID stops the split.
bool TKsDataSetParser::KestrinDatasetToMIDASXMLCollection(const std::string& fileName) {
  try {
    Split(fileName, TSplitKind::QueryResult);
    return true;
  } catch (const std::exception& e) {
    throw Exception("TKsDatasetParser.KestrinDatasetToMIDASXMLCollection, Error parsing dataset" + CRLF +
                    ErrorText(e));
  }
}

// Splits an extract, where the files are named by DatasetID and a GUID on the first child is not
// looked at.
bool TKsDataSetParser::KestrinExtractXMLToMIDASXMLCollection(const std::string& fileName) {
  try {
    Split(fileName, TSplitKind::Extract);
    return true;
  } catch (const std::exception& e) {
    throw Exception("TKsDatasetParser.KestrinExtractXMLToMIDASXMLCollection, Error for InFilename" +
                    fileName + CRLF + ErrorText(e));
  }
}
