// Style sheets applied to documents: the query overview's style sheet on a
// real query file, and transforms that try to leave the two files they were
// given (reading a local file, the network, writing a file, external
// entities) refused without anything being read, fetched or written.

#include "platform/xml/ksXSLTransform.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

// Wraps a template body in a complete version 1.0 style sheet. Text output keeps markup and an XML
// declaration out of the result, so a test can compare plain strings. Both arguments are pasted in
// unescaped: extraNamespaces lands inside the opening tag right after a quoted attribute, so it
// has to start with a space.
std::string StyleSheet(const std::string& body, const std::string& extraNamespaces = "") {
  return "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\" "
         "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"" +
         extraNamespaces + ">\n<xsl:output method=\"text\"/>\n" + body + "\n</xsl:stylesheet>\n";
}

TEST(XSLTransform, QueryOverviewListsTheVariables) {
  const std::string query = (SourceRoot() / "data/demo/reports/Condition register.kql").string();
  const std::string styleSheet = (SourceRoot() / "data/share/ShowQueryParams.XSLT").string();
  std::string html, error;
  ASSERT_TRUE(TransformXMLFile(query, styleSheet, html, error)) << error;
  EXPECT_NE(std::string::npos, html.find("Condition register")) << html;
  EXPECT_NE(std::string::npos, html.find("<td>ConditionCode</td>")) << html;
  EXPECT_NE(std::string::npos, html.find("C10F. Type 2 diabetes mellitus")) << html;
}

TEST(XSLTransform, MissingFilesAndBrokenStyleSheetsFail) {
  TTempDir folder;
  std::string output, error;
  // Both paths are absent, and the error expected below names the document, so a missing document
  // is reported ahead of a missing style sheet.
  EXPECT_FALSE(TransformXMLFile(folder.File("none.xml"), folder.File("none.xsl"), output, error));
  EXPECT_EQ("Unable to read " + folder.File("none.xml"), error);
  EXPECT_FALSE(TransformXMLText("<a/>", "<xsl:stylesheet", output, error));
  // Position 0 means the message must start with this text; whatever follows it is left open.
  EXPECT_EQ(0u, error.find("The style sheet is not well-formed XML")) << error;
}

// Gives each test a secret file and a loopback web server that answers every GET path with
// recognisable text and counts the requests. A leak therefore shows either in the output or in
// Hits, even when the fetched text is never used.
class XSLTransformRefusal : public ::testing::Test {
protected:
  void SetUp() override {
    WriteFileBytes(Secret, "the secret text");
    Server.Get("/.*", [this](const httplib::Request&, httplib::Response& response) {
      ++Hits;
      response.set_content("<a>fetched from the network</a>", "text/xml");
    });
    // Binding happens before the thread starts, so Port is already set when a test builds an
    // address with Web().
    Port = Server.bind_to_any_port("127.0.0.1");
    ServerThread = std::thread([this] { Server.listen_after_bind(); });
    // A stop before the server listens would not end it.
    while (!Server.is_running())
      std::this_thread::yield();
  }
  void TearDown() override {
    // The stop makes listen_after_bind return, which lets the join finish. Without the join,
    // destroying a thread that is still joinable would terminate the program.
    Server.stop();
    ServerThread.join();
  }
  std::string Web() const { return "http://127.0.0.1:" + std::to_string(Port) + "/doc.xml"; }

  TTempDir Folder;
  // Initialised from Folder, so it must stay declared after it: members are built in declaration
  // order.
  const std::string Secret = Folder.File("secret.xml");
  httplib::Server Server;
  std::thread ServerThread;
  int Port = 0;
  // Atomic because the handler counts on the server's side while the test thread reads.
  std::atomic<int> Hits{0};
};

TEST_F(XSLTransformRefusal, ReadsWritesAndFetchesAreRefused) {
  const std::string written = Folder.File("written.txt");
  // Replaces the plain text from SetUp with well-formed XML, so that a document() call which did
  // load the file would succeed and put "secret" into the output, rather than fail on parsing.
  WriteFileBytes(Secret, "<a>the secret text</a>");
  // What a case must end in: refused as an attempt to leave the given texts,
  // failed in any way, or either, or transformed without what was named
  // (the parser neither loads nor expands external DTDs and entities).
  enum TEnd { Refused, Failed, NotLoaded };
  struct TCase {
    const char* Name;
    std::string StyleSheet;
    std::string Document;
    // Cases that give no fourth value expect a refusal.
    TEnd End = Refused;
  };
  const TCase cases[] = {
      {"DocumentOfALocalFile",
       StyleSheet("<xsl:template match=\"/\"><xsl:value-of select=\"document('" + Secret +
                  "')\"/></xsl:template>"),
       "<a/>"},
      {"DocumentOfAFileURL",
       StyleSheet("<xsl:template match=\"/\"><xsl:value-of select=\"document('file://" + Secret +
                  "')\"/></xsl:template>"),
       "<a/>"},
      {"DocumentFromTheNetwork",
       StyleSheet("<xsl:template match=\"/\"><xsl:value-of select=\"document('" + Web() +
                  "')\"/></xsl:template>"),
       "<a/>"},
      {"IncludedStyleSheet", StyleSheet("<xsl:include href=\"" + Web() + "\"/>"), "<a/>"},
      {"WrittenFile",
       StyleSheet("<xsl:template match=\"/\"><exsl:document href=\"" + written +
                      "\" method=\"text\">leaked</exsl:document></xsl:template>",
                  " xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\""),
       "<a/>", Failed},
      {"ExternalEntityOfALocalFile",
       StyleSheet("<xsl:template match=\"/\"><xsl:value-of select=\".\"/></xsl:template>"),
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + Secret + "\">]><a>&e;</a>", NotLoaded},
      {"ExternalEntityFromTheNetwork",
       StyleSheet("<xsl:template match=\"/\"><xsl:value-of select=\".\"/></xsl:template>"),
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + Web() + "\">]><a>&e;</a>", NotLoaded},
      {"ExternalDTDFromTheNetwork",
       StyleSheet("<xsl:template match=\"/\"><xsl:value-of select=\".\"/></xsl:template>"),
       "<!DOCTYPE a SYSTEM \"" + Web() + "\"><a>x</a>", NotLoaded},
  };
  for (const TCase& c : cases) {
    std::string output, error;
    const bool success = TransformXMLText(c.Document, c.StyleSheet, output, error);
    EXPECT_EQ(std::string::npos, output.find("secret")) << c.Name << ": " << output;
    EXPECT_EQ(std::string::npos, output.find("fetched")) << c.Name << ": " << output;
    // A NotLoaded case may end either way, but a failure must always come with a message.
    if (!success) {
      EXPECT_FALSE(error.empty()) << c.Name;
    }
    if (c.End != NotLoaded) {
      EXPECT_FALSE(success) << c.Name << ": " << output;
    }
    // Failed cases skip this check: the written file only has to fail, with any wording.
    if (c.End == Refused) {
      EXPECT_EQ(0u, error.find("The transform was refused: it tried to reach")) << c.Name << ": " << error;
    }
  }
  // Checked once after the loop, so a single request from any case fails the test.
  EXPECT_EQ(0, Hits.load());
  EXPECT_FALSE(std::filesystem::exists(written));
}

TEST_F(XSLTransformRefusal, APlainDocumentStillTransformsAfterARefusal) {
  std::string output, error;
  EXPECT_FALSE(TransformXMLText("<a/>",
                                StyleSheet("<xsl:template match=\"/\"><xsl:value-of select=\"document('" +
                                           Secret + "')\"/></xsl:template>"),
                                output, error));
  // Reuses the strings of the refused call, so anything left over from it would show. The value of
  // the root joins all text below it: "plain " and "text" give "plain text".
  ASSERT_TRUE(TransformXMLText(
      "<a>plain <b>text</b></a>",
      StyleSheet("<xsl:template match=\"/\"><xsl:value-of select=\".\"/></xsl:template>"), output, error))
      << error;
  EXPECT_EQ("plain text", output);
}

} // namespace
