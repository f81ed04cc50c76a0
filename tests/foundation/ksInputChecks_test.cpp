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

} // namespace
