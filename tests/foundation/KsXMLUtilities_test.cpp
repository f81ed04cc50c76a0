/*
 * Checks the XML helpers in both directions, on small documents held in memory. The reading tests
 * parse a literal and ask for typed attributes, child texts or a child element, and look at how a
 * missing item differs from a malformed one. The writing tests escape or save awkward text and
 * then parse it again, because the rule being kept is that the reader gets back the same
 * characters or their agreed replacements. LoadXMLInput serves there as the strict reader, so a
 * change to the escaping has to keep both sides in step.
 */
#include "foundation/KsXMLUtilities.h"

#include "foundation/ksInputChecks.h"
#include "foundation/ksParseData.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

// The returned node is only a handle into doc, so the caller owns the document and must keep it
// alive while using the node. EXPECT is used because ASSERT cannot return from a function that has
// a result.
pugi::xml_node Load(pugi::xml_document& doc, const char* text) {
  pugi::xml_parse_result result = doc.load_string(text);
  EXPECT_TRUE(result) << result.description();
  return doc.document_element();
}

} // namespace

// The getters never set found to true; they only clear it. A caller can therefore set it once,
// read several attributes and test it at the end to learn whether one was missing.
TEST(XMLUtilities, FoundIsClearedOnlyForAMissingAttribute) {
  pugi::xml_document doc;
  pugi::xml_node node = Load(doc, R"(<Query Name="Q1" Count="12" Bad="x1" Empty="" Big="99999999999"/>)");
  bool found = true;
  EXPECT_EQ("Q1", GetXMLAttr("Name", node, found));
  EXPECT_EQ("", GetXMLAttr("Empty", node, found));
  EXPECT_EQ(12, GetXMLAttrInt("Count", node, found));
  EXPECT_EQ(0, GetXMLAttrInt("Bad", node, found)); // present: not an integer, still found
  // 99999999999 is above 2147483647, the top of a 32-bit int, and reads as 0 instead of a wrapped
  // number.
  EXPECT_EQ(0, GetXMLAttrInt("Big", node, found));
  EXPECT_TRUE(found);
  EXPECT_EQ("", GetXMLAttr("name", node, found)); // names are exact
  EXPECT_FALSE(found);
  found = false;
  EXPECT_EQ("Q1", GetXMLAttr("Name", node, found));
  EXPECT_FALSE(found); // left as the caller set it

  EXPECT_EQ("Q1", GetXMLAttrDef("Name", node, "dflt"));
  // The default stands in for a missing attribute, not for an empty one.
  EXPECT_EQ("", GetXMLAttrDef("Empty", node, "dflt"));
  EXPECT_EQ("dflt", GetXMLAttrDef("Missing", node, "dflt"));
}

TEST(XMLUtilities, TypedAttributes) {
  pugi::xml_document doc;
  pugi::xml_node node =
      Load(doc, R"(<O F="2.5" FBad="2,5" T1="true" T2="TRUE" T3="True" F1="yes" Y1="Yes" Y2="yes" Y3=""/>)");
  bool found = true;
  EXPECT_EQ(2.5, GetXMLAttrFloat("F", node, found));
  // The decimal separator is a point whatever the locale, so "2,5" is malformed and gives 0.0 with
  // found untouched.
  EXPECT_EQ(0.0, GetXMLAttrFloat("FBad", node, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(0.0, GetXMLAttrFloat("Missing", node, found));
  EXPECT_FALSE(found);

  struct Case {
    const char* Name;
    bool IsTrue;
    bool YN;
  };
  // The two readings do not overlap. "true" is accepted in upper, lower or mixed case, while the
  // yes/no form takes exactly "Yes", so "yes" and an empty value are both false.
  const Case cases[] = {{"T1", true, false}, {"T2", true, false},  {"T3", true, false}, {"F1", false, false},
                        {"Y1", false, true}, {"Y2", false, false}, {"Y3", false, false}};
  for (const Case& c : cases) {
    found = true;
    EXPECT_EQ(c.IsTrue, GetXMLAttrBool(c.Name, node, found)) << c.Name;
    EXPECT_EQ(c.IsTrue, GetXMLAttrIsTrue(c.Name, node, found)) << c.Name;
    EXPECT_EQ(c.YN, GetXMLAttrYN(c.Name, node, found)) << c.Name;
    // The default passed is true, yet the rows without "Yes" must still give false: a value that
    // is present but unrecognised does not fall back to the default.
    EXPECT_EQ(c.YN, GetXMLAttrYNDef(c.Name, node, true)) << c.Name;
    EXPECT_TRUE(found) << c.Name;
  }
  EXPECT_FALSE(GetXMLAttrBool("Missing", node, found));
  EXPECT_FALSE(found);
  // Set again because the call above left it false, and the next check would then pass whatever
  // GetXMLAttrYN did.
  found = true;
  EXPECT_FALSE(GetXMLAttrYN("Missing", node, found));
  EXPECT_FALSE(found);
  EXPECT_TRUE(GetXMLAttrYNDef("Missing", node, true));
  EXPECT_FALSE(GetXMLAttrYNDef("Missing", node, false));
}

TEST(XMLUtilities, DateTimeAttributes) {
  pugi::xml_document doc;
  pugi::xml_node node = Load(
      doc, R"(<O ISO="2026-12-13T10:05:00" No="1708-05-05T00:00:00" UK="13/12/2026 10:05" Bad="soon"/>)");
  bool found = true;
  EXPECT_EQ(EncodeDate(2026, 12, 13) + EncodeTime(10, 5, 0, 0), GetXMLAttrDateTime("ISO", node, found).Val);
  // NoDate comes back for this stored date, for unreadable text and for a missing attribute alike.
  // Only found tells the last one from the others.
  EXPECT_EQ(NoDate.Val, GetXMLAttrDateTime("No", node, found).Val);
  // The day comes first in the slashed form: 13 cannot be a month, so 13/12/2026 is 13 December.
  EXPECT_EQ(EncodeDate(2026, 12, 13) + EncodeTime(10, 5, 0, 0), GetXMLAttrDateTime("UK", node, found).Val);
  EXPECT_EQ(NoDate.Val, GetXMLAttrDateTime("Bad", node, found).Val);
  EXPECT_TRUE(found);
  EXPECT_EQ(NoDate.Val, GetXMLAttrDateTime("Missing", node, found).Val);
  EXPECT_FALSE(found);
}

TEST(XMLUtilities, ChildTexts) {
  pugi::xml_document doc;
  pugi::xml_node node = Load(doc, R"(<Query>
      <SQL>select * from T</SQL>
      <SQL>second</SQL>
      <Desc>Age+over+65%3A+%25+of+list%2</Desc>
      <Nested><b>bold</b>tail</Nested>
      <Empty/>
      <CData><![CDATA[a < b]]></CData>
      <Flag>true</Flag><Flag2>Yes</Flag2>
    </Query>)");
  struct Case {
    const char* Name;
    const char* Text;
  };
  // The first of two SQL children wins. Nested begins with an element and reads as empty, so
  // neither "bold" nor the "tail" after it is returned, while a CDATA section counts as ordinary
  // text.
  const Case cases[] = {
      {"SQL", "select * from T"}, {"Nested", ""}, {"Empty", ""}, {"Missing", ""}, {"CData", "a < b"}};
  for (const Case& c : cases)
    EXPECT_EQ(c.Text, GetXMLChildText(c.Name, node)) << c.Name;
  // Each + becomes a space, %3A a colon and %25 a percent sign. The final %2 lacks its second hex
  // digit and is kept as it stands.
  EXPECT_EQ("Age over 65: % of list%2", GetXMLChildTextDecoded("Desc", node));
  EXPECT_TRUE(GetXMLChildIsTrue("Flag", node));
  EXPECT_FALSE(GetXMLChildIsTrue("Flag2", node));
  EXPECT_FALSE(GetXMLChildIsTrue("Missing", node));
}

TEST(XMLUtilities, FindChildByAttribute) {
  pugi::xml_document doc;
  pugi::xml_node node = Load(doc, R"(<Outputs>
      <Grid Name="A" Id="1"/><Export Name="B" Id="2"/><Grid Name="B" Id="3"/>
      <Deep><Grid Name="C" Id="4"/></Deep>
    </Outputs>)");
  EXPECT_EQ("3", std::string(FindXMLChildByAttr(node, "Grid", "Name", "B").attribute("Id").value()));
  // "*" accepts any element name, so the first match in document order is the Export with Id 2,
  // ahead of the Grid with Id 3.
  EXPECT_EQ("2", std::string(FindXMLChildByAttr(node, "*", "Name", "B").attribute("Id").value()));
  EXPECT_FALSE(FindXMLChildByAttr(node, "Grid", "Name", "b"));
  // Only direct children are searched; the Grid named C sits one level down, inside Deep.
  EXPECT_FALSE(FindXMLChildByAttr(node, "Grid", "Name", "C"));
  // A missing attribute does not match an empty value, although pugixml would read it as an empty
  // string.
  EXPECT_FALSE(FindXMLChildByAttr(node, "Grid", "Missing", ""));
}

TEST(XMLUtilities, AddTextElementWritesEscapedText) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Query");
  pugi::xml_node added = AddXMLTextElement(root, "SQL", "select a from t where a < 'x' & b");
  EXPECT_EQ("SQL", std::string(added.name()));
  std::ostringstream out;
  // Raw format adds no indentation or line breaks, so the whole output can be compared as one
  // string.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  EXPECT_EQ("<Query><SQL>select a from t where a &lt; 'x' &amp; b</SQL></Query>", out.str());
  EXPECT_EQ("select a from t where a < 'x' & b", GetXMLChildText("SQL", root));
}

TEST(XMLUtilities, EscapedTextParsesBackToTheSameText) {
  const std::string text = "Jo \"JJ\" <Lee> & Sons\tLtd\r\nÜ 'x'";
  // Tab, CR and LF are written as references because a parser turns them into spaces in an
  // attribute and folds CR LF into a single LF in content. Written raw, they would not survive the
  // trip.
  EXPECT_EQ("Jo &quot;JJ&quot; &lt;Lee&gt; &amp; Sons&#9;Ltd&#13;&#10;Ü 'x'", XMLEscaped(text));
  // As element content and as an attribute value, a parser gives back the text.
  pugi::xml_document doc;
  const std::string xml = "<a b=\"" + XMLEscaped(text) + "\">" + XMLEscaped(text) + "</a>";
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  EXPECT_EQ(text, std::string(doc.child("a").attribute("b").value()));
  EXPECT_EQ(text, std::string(doc.child("a").text().get()));
}

// Whatever a text holds, both forms write what an XML reader accepts: a
// character XML does not allow becomes U+FFFD and a byte outside valid UTF-8
// its Latin-1 character, and the result reads back through the input checks.
TEST(XMLUtilities, EscapedTextIsAlwaysWellFormed) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Plain and Referenced are the two escaped forms, and CharsOnly is the text a reader should get
  // from either. In the surrogate row ED A0 80 is not valid UTF-8, so each byte becomes a
  // character of its own: ED is U+00ED, written C3 AD or &#237;, then A0 gives &#160; and 80 gives
  // &#128;. U+FFFE is valid UTF-8 but not allowed in XML, so its three bytes become a single
  // U+FFFD.
  const struct {
    const char* Name;
    // A std::string and not a char pointer, since the nul row holds a zero byte that would end a C
    // string.
    std::string Text;
    std::string Plain;
    std::string Referenced;
    std::string CharsOnly;
  } cases[] = {
      {"markup", "<&\"'>", "&lt;&amp;&quot;'&gt;", "&lt;&amp;&quot;&apos;&gt;", "<&\"'>"},
      {"tab and line ends", "\t\r\n", "&#9;&#13;&#10;", "&#009;&#013;&#010;", "\t\r\n"},
      {"nul", std::string(1, '\0'), fffd, "&#65533;", fffd},
      {"control characters", "\x01\x0B\x14\x1F", fffd + fffd + fffd + fffd,
       "&#65533;&#65533;&#65533;&#65533;", fffd + fffd + fffd + fffd},
      {"delete", "\x7F", "\x7F", "&#127;", "\x7F"},
      {"e acute in UTF-8", "\xC3\xA9", "\xC3\xA9", "&#233;", "\xC3\xA9"},
      {"e acute in Latin-1", "\xE9", "\xC3\xA9", "&#233;", "\xC3\xA9"},
      {"surrogate bytes", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "&#237;&#160;&#128;",
       "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"U+FFFD kept", fffd, fffd, "&#65533;", fffd},
      {"U+FFFE", "\xEF\xBF\xBE", fffd, "&#65533;", fffd},
      {"U+FFFF", "\xEF\xBF\xBF", fffd, "&#65533;", fffd},
      {"U+E000", "\xEE\x80\x80", "\xEE\x80\x80", "&#57344;", "\xEE\x80\x80"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "&#128512;", "\xF0\x9F\x98\x80"},
      {"truncated sequence", "\xE2\x82", "\xC3\xA2\xC2\x82", "&#226;&#130;", "\xC3\xA2\xC2\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Plain, XMLEscaped(c.Text));
    EXPECT_EQ(c.Referenced, XMLEscaped(c.Text, TXMLEscapeForm::Referenced));
    EXPECT_EQ(c.CharsOnly, XMLCharsOnly(c.Text));
    for (const std::string& escaped : {c.Plain, c.Referenced}) {
      const std::string xml = "<a b=\"" + escaped + "\">" + escaped + "</a>";
      pugi::xml_document doc;
      EXPECT_TRUE(LoadXMLInput(doc, xml, pugi::parse_default, pugi::encoding_utf8, "t.xml")) << xml;
      // Both escaped forms must parse to the same CharsOnly text; they differ in spelling, not in
      // meaning.
      EXPECT_EQ(c.CharsOnly, std::string(doc.child("a").attribute("b").value()));
    }
  }
}

TEST(XMLUtilities, IsXMLCharAtTheEdgesOfEachRange) {
  const struct {
    unsigned CodePoint;
    // The rows sit on either side of each edge, such as 0xD7FF allowed and 0xD800 not, so a bound
    // that is off by one fails here.
    bool Allowed;
  } cases[] = {{0x0, false},    {0x8, false},     {0x9, true},      {0xA, true},     {0xB, false},
               {0xD, true},     {0x1F, false},    {0x20, true},     {0xD7FF, true},  {0xD800, false},
               {0xDFFF, false}, {0xE000, true},   {0xFFFD, true},   {0xFFFE, false}, {0xFFFF, false},
               {0x10000, true}, {0x10FFFF, true}, {0x110000, false}};
  for (const auto& c : cases)
    EXPECT_EQ(c.Allowed, IsXMLChar(c.CodePoint)) << std::hex << c.CodePoint;
}

// A document saved through SaveXMLDocument holds only what readers accept,
// however its values were set.
TEST(XMLUtilities, SavedDocumentsHoldOnlyXMLCharacters) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Query");
  // The value is set through pugixml directly, past XMLEscaped, so the replacing has to happen in
  // SaveXMLDocument. The one byte 01 and the three bytes of U+FFFE each come back as one U+FFFD.
  root.append_attribute("Name").set_value("a\x01\xEF\xBF\xBE");
  AddXMLTextElement(root, "SQL", "select '\x02\xED\xA0\x80'");
  std::ostringstream out;
  SaveXMLDocument(doc, out);
  pugi::xml_document back;
  ASSERT_TRUE(LoadXMLInput(back, out.str(), pugi::parse_default, pugi::encoding_utf8, "saved.xml"))
      << out.str();
  EXPECT_EQ("a\xEF\xBF\xBD\xEF\xBF\xBD", std::string(back.child("Query").attribute("Name").value()));
  EXPECT_EQ("select '\xEF\xBF\xBD\xC3\xAD\xC2\xA0\xC2\x80'", GetXMLChildText("SQL", back.child("Query")));
}

TEST(XMLUtilities, ExternalEntitiesAreNeverRead) {
  pugi::xml_document doc;
  pugi::xml_node node =
      Load(doc, R"(<!DOCTYPE q [<!ENTITY x SYSTEM "file:///etc/passwd">]><q><t>&x;</t></q>)");
  // Lines of a passwd file normally include one starting with "root:", so its absence shows that
  // the entity did not bring the file's contents in.
  EXPECT_EQ(std::string::npos, GetXMLChildText("t", node).find("root:"));
}
