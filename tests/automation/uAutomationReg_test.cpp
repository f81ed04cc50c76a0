// Registration of the automation server: the activation file and the
// interface description written into the user's data folder and removed
// again, the refusals, and the description itself (every member of the
// interface in its order, the events as signals).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>

#include "automation/uAutomationReg.h"
#include "tests/support/TestSupport.h"

namespace {

// Points XDG_DATA_HOME at a fresh temporary folder for each test, so that the registration's files
// land there and not in the user's own data folder. TearDown removes the variable and does not put
// an earlier value back.
class AutomationRegTest : public ::testing::Test {
protected:
  void SetUp() override { setenv("XDG_DATA_HOME", Folder.Path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
  TTempDir Folder;
};

// Runs the whole cycle for a plain path and for one with a blank and an apostrophe. The second
// must be quoted in the Exec line: the quoted text ends before the apostrophe, \' stands for it,
// and a new quoted text begins, so it's becomes it'\''s.
TEST_F(AutomationRegTest, RegisterWritesBothFilesAndUnregisterRemovesThem) {
  struct TCase {
    const char* Program;
    const char* ExecLine;
  } cases[] = {
      {"/opt/quorin/bin/quorin", "Exec=/opt/quorin/bin/quorin /AUTOMATION"},
      {"/home/a b/it's/quorin", "Exec='/home/a b/it'\\''s/quorin' /AUTOMATION"},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Program);
    std::string message;
    ASSERT_EQ(0, RegisterAutomationServer(entry.Program, message)) << message;
    const std::string service = Folder.File("dbus-1/services/org.kestrin.Quorin.service");
    // The path is spelled out above and compared with ServiceFilePath(), so a change of the
    // service's name or folder shows up here.
    EXPECT_EQ(service, ServiceFilePath());
    EXPECT_NE(std::string::npos, message.find(service));
    const std::string text = ReadFileBytes(service);
    EXPECT_NE(std::string::npos, text.find("[D-BUS Service]\nName=org.kestrin.Quorin\n"));
    // The line break added to the expected text makes sure that nothing follows /AUTOMATION on the
    // line.
    EXPECT_NE(std::string::npos, text.find(std::string(entry.ExecLine) + "\n")) << text;
    EXPECT_EQ(InterfaceDescriptionText(),
              ReadFileBytes(Folder.File("dbus-1/interfaces/org.kestrin.Quorin.KsQuorinLib.xml")));

    ASSERT_EQ(0, UnregisterAutomationServer(message)) << message;
    EXPECT_FALSE(std::filesystem::exists(service));
    EXPECT_FALSE(std::filesystem::exists(InterfaceFilePath()));
    // Nothing left to remove is no failure.
    EXPECT_EQ(0, UnregisterAutomationServer(message));
  }
}

// Two refusals, each with status 1 and a reason: a relative program path, and a data folder in
// which "dbus-1" is a file, so that no folder can be made beneath it.
TEST_F(AutomationRegTest, RegisterRefusesWhatItCannotDo) {
  std::string message;
  EXPECT_EQ(1, RegisterAutomationServer("bin/quorin", message));
  EXPECT_NE(std::string::npos, message.find("is not an absolute path"));
  // The data folder's place is taken by a file.
  WriteFileBytes(Folder.File("dbus-1"), "not a folder");
  // Emptied so that the text checked next can only come from the second call.
  message.clear();
  EXPECT_EQ(1, RegisterAutomationServer("/usr/bin/quorin", message));
  // Position 0 means that the message has to begin with this sentence, not merely contain it.
  EXPECT_EQ(0u, message.find("The automation server cannot be registered: ")) << message;
}

TEST(AutomationDescription, ListsEveryMemberInOrderWithTheEventsAsSignals) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(InterfaceDescriptionText().c_str()));
  // A missing element gives a null node with empty attributes in pugixml, so a wrong structure
  // fails the comparison below instead of crashing.
  const pugi::xml_node interface = document.child("node").child("interface");
  EXPECT_STREQ(AutomationInterfaceName, interface.attribute("name").value());
  std::vector<std::string> members;
  // Visits only the direct children, in document order, and notes each as kind and name, such as
  // "method Login"; a method's arguments lie deeper and are not listed.
  for (pugi::xml_node member : interface.children())
    members.push_back(std::string(member.name()) + " " + member.attribute("name").value());
  const std::vector<std::string> expected = {"method Login",
                                             "property LoggedIn",
                                             "method ShowInterface",
                                             "signal OnClosedByUser",
                                             "method ImportRepository",
                                             "method ImportQuery",
                                             "method ImportSQLHelp",
                                             "method Logout",
                                             "method RunQuery",
                                             "method DeleteOrphanedQueries",
                                             "method GetOutputsForQuery",
                                             "signal OnSelectedQueryChanged",
                                             "method GetSelectedQuery",
                                             "method GetReportNameForGUID",
                                             "method RunScript",
                                             "method RvnLogin",
                                             "method GetQueryCategoryXML",
                                             "method LoginExt"};
  // Compares number, order and kind at once: a new member of the interface needs its entry at the
  // same place in the list above.
  EXPECT_EQ(expected, members);
  // Introspection answers with the interface element alone.
  pugi::xml_document element;
  ASSERT_TRUE(element.load_string(InterfaceElementText().c_str()));
  // The outermost element has to be the interface itself, without the "node" element that
  // surrounds it in the full description.
  EXPECT_STREQ("interface", element.first_child().name());
}

} // namespace
