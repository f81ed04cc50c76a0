// The checks every reader of outside files applies: UTF-8 validity with the
// position of the first bad byte, and the nesting bound of XML documents
// however deep the file goes.

#include <gtest/gtest.h>

#include "foundation/ksInputChecks.h"

namespace {

TEST(FindInvalidUTF8, PositionOfTheFirstBadByte) {
  const struct {
    const char* Name;
    std::string Text;
    std::size_t Expected;
  } cases[] = {
      {"ascii", "plain text", std::string::npos},
      {"every length", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", std::string::npos},
      {"nul is valid", std::string("a\0b", 3), std::string::npos},
      {"lone continuation", "ab\x80", 2},
      {"truncated at the end", "ab\xE2\x82", 2},
      {"truncated before ascii", "\xE2\x82x", 0},
      {"overlong two", "\xC0\xAF", 0},
      {"overlong three", "\xE0\x80\xAF", 0},
      {"overlong four", "\xF0\x80\x80\xAF", 0},
      {"surrogate", "x\xED\xA0\x80", 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"F5 and up", "\xF5\x80\x80\x80", 0},
      {"latin-1", "caf\xE9", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Expected, FindInvalidUTF8(c.Text)) << c.Name;
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += "<e>";
  for (int i = 0; i < depth; ++i)
    text += "</e>";
  return text;
}

TEST(LoadXMLInput, NestingUpToTheBoundLoadsAndDeeperIsRefused) {
  pugi::xml_document document;
  EXPECT_TRUE(LoadXMLInput(document, Nested(MaxXMLDepth), pugi::parse_default, pugi::encoding_auto, "f.xml"));
  // A million levels parse without recursion and are refused at the first too deep.
  for (const int depth : {MaxXMLDepth + 1, 1000000}) {
    try {
      LoadXMLInput(document, "<?xml version=\"1.0\"?>" + Nested(depth), pugi::parse_default,
                   pugi::encoding_auto, "f.xml");
      ADD_FAILURE() << depth << ": no error";
    } catch (const EInputFileError& e) {
      EXPECT_EQ("f.xml: elements nested deeper than 256 at byte " + std::to_string(21 + 256 * 3 + 1),
                std::string(e.what()));
    }
  }
}

TEST(LoadXMLInput, UTF8IsCheckedWhenTheTextIsReadAsUTF8) {
  pugi::xml_document document;
  try {
    LoadXMLInput(document, "<a>caf\xE9</a>", pugi::parse_default, pugi::encoding_auto, "");
    ADD_FAILURE() << "no error";
  } catch (const EInputFileError& e) {
    EXPECT_EQ("Invalid UTF-8 at byte 7", std::string(e.what()));
  }
  // A file that says it is Latin-1 is converted, and a broken one is left to the caller.
  EXPECT_TRUE(LoadXMLInput(document, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
                           pugi::parse_default, pugi::encoding_auto, ""));
  EXPECT_EQ("caf\xC3\xA9", std::string(document.child("a").text().get()));
  EXPECT_FALSE(LoadXMLInput(document, "<a>\xFF", pugi::parse_default, pugi::encoding_utf8, ""));
}

// Character references to characters XML does not allow are refused with
// the file and the reference's byte; allowed ones, and texts that only look
// like references (in comments, CDATA and processing instructions), load.
TEST(LoadXMLInput, ReferencesToCharactersXMLDoesNotAllowAreRefused) {
  const struct {
    const char* Text;
    const char* Reference; // nullptr: the text loads
    std::size_t Byte;
  } cases[] = {
      {"<a>&#xD800;</a>", "&#xD800;", 4},
      {"<a>&#xdfff;</a>", "&#xdfff;", 4},
      {"<a>x&#xFFFE;</a>", "&#xFFFE;", 5},
      {"<a>&#65535;</a>", "&#65535;", 4},
      {"<a b=\"&#1;\"/>", "&#1;", 7},
      {"<a>&#0;</a>", "&#0;", 4},
      {"<a>&#x110000;</a>", "&#x110000;", 4},
      {"<a>&#99999999999999999999;</a>", "&#99999999999999999999;", 4},
      {"<a>&#x1F;&#9;</a>", "&#x1F;", 4},
      {"<a>&#9;&#10;&#13;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;</a>", nullptr, 0},
      {"<a><!-- &#1; --><![CDATA[&#xD800;]]><?p &#xFFFE;?></a>", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    pugi::xml_document document;
    try {
      EXPECT_TRUE(LoadXMLInput(document, c.Text, pugi::parse_default | pugi::parse_pi | pugi::parse_comments,
                               pugi::encoding_auto, "f.xml"));
      EXPECT_EQ(nullptr, c.Reference) << "no error";
    } catch (const EInputFileError& e) {
      ASSERT_NE(nullptr, c.Reference) << e.what();
      EXPECT_EQ("f.xml: character reference " + std::string(c.Reference) +
                    " to a character XML does not allow at byte " + std::to_string(c.Byte),
                std::string(e.what()));
    }
  }
  // A document read from another encoding is checked in its values.
  pugi::xml_document document;
  EXPECT_THROW(LoadXMLInput(document, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>&#xFFFE;</a>",
                            pugi::parse_default, pugi::encoding_auto, "f.xml"),
               EInputFileError);
}

// A character XML does not allow is refused written as itself too, wherever
// it stands, with the file and its byte; the first of the two forms is
// named. Tab, LF and CR load as they stand.
TEST(LoadXMLInput, CharactersXMLDoesNotAllowAreRefusedWrittenAsThemselves) {
  const struct {
    std::string Text;
    const char* Message; // nullptr: the text loads as it stands
  } cases[] = {
      {"<a>x\fy</a>", "character U+000C that XML does not allow at byte 5"},
      {"<a b=\"\x01\"/>", "character U+0001 that XML does not allow at byte 7"},
      {"<a>\xEF\xBF\xBE</a>", "character U+FFFE that XML does not allow at byte 4"},
      {"<a>\xC3\xA9\xEF\xBF\xBF</a>", "character U+FFFF that XML does not allow at byte 6"},
      {"<a><!-- \x1B --></a>", "character U+001B that XML does not allow at byte 9"},
      {"<a>\x0C&#1;</a>", "character U+000C that XML does not allow at byte 4"},
      {"<a>&#1;\x0C</a>", "character reference &#1; to a character XML does not allow at byte 4"},
      {"<a>x\ty\r\nz\n\xEF\xBF\xBD</a>", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    pugi::xml_document document;
    try {
      EXPECT_TRUE(LoadXMLInput(document, c.Text,
                               (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_comments,
                               pugi::encoding_auto, "f.xml"));
      ASSERT_EQ(nullptr, c.Message) << "no error";
      EXPECT_EQ("x\ty\r\nz\n\xEF\xBF\xBD", std::string(document.child("a").text().get()));
    } catch (const EInputFileError& e) {
      ASSERT_NE(nullptr, c.Message) << e.what();
      EXPECT_EQ("f.xml: " + std::string(c.Message), std::string(e.what()));
    }
  }
}

} // namespace

namespace {

// text (ASCII, or UTF-8 for the other cases) written in UTF-16 with its
// byte order mark, little- or big-endian.
std::string UTF16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// A document read from another encoding is checked whole, comments and
// processing instructions too, as one read as UTF-8 is, and a refusal names
// the byte of the file as it was read (not of the text converted to UTF-8);
// broken UTF-16 is refused as broken UTF-8 is.
TEST(LoadXMLInput, ADocumentInAnotherEncodingIsCheckedWholeNamingTheFilesByte) {
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  std::u16string deep;
  for (const char c : Nested(MaxXMLDepth + 1))
    deep += static_cast<char16_t>(c);
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {"form feed, UTF-16", UTF16(u"<a>x\fy</a>", false),
       "character U+000C that XML does not allow at byte 11"},
      {"form feed, UTF-16 big-endian", UTF16(u"<a>\u00E9\U0001F600\fy</a>", true),
       "character U+000C that XML does not allow at byte 15"},
      {"in a comment", UTF16(u"<a><!-- \x1B --></a>", false),
       "character U+001B that XML does not allow at byte 19"},
      {"reference in an attribute", UTF16(u"<a b=\"&#1;\"/>", false),
       "character reference &#1; to a character XML does not allow at byte 15"},
      {"Latin-1, after an accented letter", latin1 + "<a>caf\xE9\x0B</a>",
       "character U+000B that XML does not allow at byte 51"},
      {"Latin-1, in an instruction", latin1 + "<a><?p \xE9\x01?></a>",
       "character U+0001 that XML does not allow at byte 52"},
      {"lone surrogate",
       UTF16(u"<a>x", false) + std::string("\x00\xD8", 2) + UTF16(u"y</a>", false).substr(2),
       "invalid UTF-16 at byte 11"},
      {"nested too deep, UTF-16", UTF16(deep, false),
       "elements nested deeper than 256 at byte " + std::to_string(2 + 256 * 6 + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    pugi::xml_document document;
    try {
      LoadXMLInput(document, c.Bytes, pugi::parse_default, pugi::encoding_auto, "f.xml");
      ADD_FAILURE() << "no error";
    } catch (const EInputFileError& e) {
      EXPECT_EQ("f.xml: " + c.Message, std::string(e.what()));
    }
  }
  // What XML allows loads, from either byte order.
  for (const bool bigEndian : {false, true}) {
    pugi::xml_document document;
    ASSERT_TRUE(LoadXMLInput(document, UTF16(u"<a b=\"\u00E9\">x\ty\U0001F600<!-- c --></a>", bigEndian),
                             pugi::parse_default, pugi::encoding_auto, "f.xml"));
    EXPECT_EQ("x\ty\xF0\x9F\x98\x80", std::string(document.child("a").text().get()));
    EXPECT_EQ("\xC3\xA9", std::string(document.child("a").attribute("b").value()));
  }
}

// A reader that hands over a piece of a file (or a file it converted as it
// read) has the file's byte named, whatever the check that refuses.
TEST(LoadXMLInput, TheFilesByteOfAPieceIsNamed) {
  const TFileByteOf piece = [](std::size_t offset) { return offset + 1000; };
  const struct {
    std::string Bytes;
    pugi::xml_encoding Encoding;
    const char* Message;
  } cases[] = {
      {"<a>x\fy</a>", pugi::encoding_utf8, "character U+000C that XML does not allow at byte 1005"},
      {"<a>&#xFFFF;</a>", pugi::encoding_utf8,
       "character reference &#xFFFF; to a character XML does not allow at byte 1004"},
      {"<a>caf\xE9</a>", pugi::encoding_utf8, "invalid UTF-8 at byte 1007"},
      {Nested(MaxXMLDepth + 1), pugi::encoding_utf8, "elements nested deeper than 256 at byte 1769"},
      {UTF16(u"<a>x\fy</a>", false), pugi::encoding_auto,
       "character U+000C that XML does not allow at byte 1011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    pugi::xml_document document;
    try {
      LoadXMLInput(document, c.Bytes, pugi::parse_default | pugi::parse_fragment, c.Encoding, "f.xml", piece);
      ADD_FAILURE() << "no error";
    } catch (const EInputFileError& e) {
      EXPECT_EQ("f.xml: " + std::string(c.Message), std::string(e.what()));
    }
  }
}

} // namespace
