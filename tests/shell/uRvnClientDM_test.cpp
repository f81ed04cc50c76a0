// The UI services module on the demo setup: help topics shown in the help
// window from the installation's help folder (and nothing from outside it),
// the code browsers, scheduler and merge tool through test doubles and as
// built in (not installed), and a query's overview through its style sheet.

#include "ui/uRvnClientDM.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "designer/uParamDlg.h"
#include "engine/uQueryParams.h"
#include "engine/uVexaQuery.h"
#include "foundation/ksFormatUtils.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostObjects.h"
#include "shell/uProgramBlock.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/shell/ShellDemoTest.h"
#include "ui/uHelpViewer.h"

namespace {

namespace fs = std::filesystem;

// Holds one session per test, made before the test body runs, and a main form that exists only
// after LogIn. Tests that need no host, such as the help ones, never log in and so leave Form
// null.
class RvnClientDMTest : public ShellDemoTest {
protected:
  void SetUp() override {
    ShellDemoTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be looked
    // for here before anything is built on a half-made setup.
    if (HasFatalFailure()) return;
    // Set before the session is made and removed after it has gone, so the session runs wholly on
    // the source tree's share folder, the same one the help tests read their pages from.
    setenv("QUORIN_SHARE_DIR", (SourceRoot() / "data/share").c_str(), 1);
    Session = std::make_unique<TShellSession>();
    Session->ClientDM->SetContext(Session->Context());
  }
  void TearDown() override {
    // The form was made from the session's context, so it goes first.
    Form.reset();
    Session.reset();
    unsetenv("QUORIN_SHARE_DIR");
  }
  // Logs in to the setup of that name, in a new session when one was logged in.
  void LogIn(const char* dataName = DemoSQLiteDataName) {
    // A form means that somebody has logged in already. The whole session is then replaced, form
    // first, so anything taken from the old one (its Params, its module, the Companions factories
    // set on it) must be fetched or set again after this call.
    if (Form) {
      Form.reset();
      Session.reset();
      Session = std::make_unique<TShellSession>();
    }
    Form = std::make_unique<TMainForm>(
        Session->Context(), ReadCommandLine({dataName, TDemoRunSetup::Login, TDemoRunSetup::Password}));
    // A fatal failure here leaves only LogIn, not the test that called it. A test that must not go
    // on without a login checks HasFatalFailure() after the call.
    ASSERT_TRUE(Initialise(*Form));
  }
  // Looked up through Session at each call, so it still gives the right module after LogIn has
  // replaced the session.
  TRvnClientDM& DM() { return *Session->ClientDM; }

  // Declared before Form, so that Form, destroyed in reverse order, goes first even without
  // TearDown.
  std::unique_ptr<TShellSession> Session;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(RvnClientDMTest, HelpTopicsOpenTheirPagesInTheHelpWindow) {
  // Every topic the windows name has its page.
  for (const char* topic : {"themainwindow", "logindialog", "importfromrepository", "editarepositorye"}) {
    DM().ShowHelpTopic(topic);
    ASSERT_NE(nullptr, DM().HelpViewer()) << topic;
    EXPECT_TRUE(DM().HelpViewer()->isVisible()) << topic;
    // The topic name becomes the page's file name: "logindialog" must end up at logindialog.html.
    EXPECT_EQ(std::string(topic) + ".html", DM().HelpViewer()->Browser->source().fileName().toStdString());
    EXPECT_FALSE(DM().HelpViewer()->Browser->toPlainText().isEmpty()) << topic;
  }
  EXPECT_TRUE(Session->Messages().empty());
  DM().ShowHelpTopic("themainwindow");
  EXPECT_NE(-1, DM().HelpViewer()->Browser->toPlainText().indexOf("Repositories"));
  SaveScreenshot(*DM().HelpViewer(), "HelpViewer");

  DM().ShowHelpTopic("nosuchtopic");
  ASSERT_EQ(1u, Session->Messages().size());
  // Position 0 means that the message starts with this text; what follows it is left open.
  EXPECT_EQ(0u, Session->Messages()[0].find("The help topic \"nosuchtopic\" is not installed"));
  // A topic is a plain name: no path leads out of the help folder.
  DM().ShowHelpTopic("../../../etc/passwd");
  // Still the one message from "nosuchtopic": a topic with a path in it is refused without a
  // message of its own.
  EXPECT_EQ(1u, Session->Messages().size());
}

// The literals from the call's opening bracket at `at` up to the end of its
// statement (the first ";" outside a literal).
std::vector<std::string> LiteralsOfStatement(const std::string& text, std::size_t at) {
  std::vector<std::string> literals;
  // The semicolon ends the scan only between literals, because the inner loop steps over
  // everything inside the quotes. From ("a;b", "c\"d"); the result is a;b and c"d.
  for (std::size_t i = at; i < text.size() && text[i] != ';'; ++i) {
    if (text[i] != '"') continue;
    std::string literal;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      // Drops the backslash and keeps the character after it, so an escaped quote does not end the
      // literal. Other escapes are not translated: \n would leave a plain n.
      if (text[i] == '\\') ++i;
      literal += text[i];
    }
    literals.push_back(literal);
  }
  return literals;
}

// The result of ScanHelpTopics. Topics drives the check of the pages, while Unknown has to stay
// empty for that check to mean that no call was missed.
struct THelpTopicScan {
  // Topic -> the files that name it.
  std::map<std::string, std::set<std::string>> Topics;
  // ShowHelpTopic calls whose argument is neither a literal nor one of the
  // forms below (the scan would miss what they open).
  std::vector<std::string> Unknown;
};

// Every help topic the windows can open, read from the sources: the literals
// given to ShowHelpTopic and to a dialog's BindHelp, as the help topic of the
// output dialogs' AddDialogButtons (its second literal), and those of the
// HelpTopic constants and the HelpTopics / PageHelp tables of the designer's
// pages and the chart dialog's pages.
THelpTopicScan ScanHelpTopics(const fs::path& root) {
  THelpTopicScan scan;
  // Arguments accepted without a topic being read at the call. The constant and the tables are
  // collected by their own tokens further down, "topic" and "helpTopic" are variables handed on,
  // and "const" is what a declaration's parameter list starts with. A variable of another name
  // ends up in Unknown.
  const std::set<std::string> knownArguments = {"HelpTopic", "HelpTopics", "PageHelp",
                                                "topic",     "helpTopic",  "const"};
  for (const char* folder : {"shell", "designer", "automation"})
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      // The scan works on plain text and does not parse C++, so it keeps to source and header
      // files.
      if (extension != ".cpp" && extension != ".h") continue;
      const std::string text = ReadFileBytes(entry.path().string());
      const std::string file = fs::relative(entry.path(), root).string();
      // Calls found with the position just behind each occurrence of the token, which for a call
      // is the first character after its opening bracket.
      auto each = [&text](const std::string& token, auto&& found) {
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 1))
          found(at + token.size());
      };
      each("ShowHelpTopic(", [&](std::size_t at) {
        // Skips blanks and line ends, so an argument wrapped onto the next line is still found.
        std::size_t start = text.find_first_not_of(" \n", at);
        if (text[start] == '"') {
          // The scan starts on a quote here, so there is at least one literal and front() is
          // valid.
          scan.Topics[LiteralsOfStatement(text, start).front()].insert(file);
          return;
        }
        // Cuts the argument down to its leading name: HelpTopics[page] gives HelpTopics, and
        // topic) gives topic.
        const std::size_t end = text.find_first_of("[( )", start);
        const std::string argument = text.substr(start, end - start);
        if (!knownArguments.count(argument)) scan.Unknown.push_back(file + ": ShowHelpTopic(" + argument);
      });
      each("BindHelp(", [&](std::size_t at) {
        // The topic is the last literal of the statement, whatever texts come before it. A
        // declaration without literals names nothing and is passed over.
        const std::vector<std::string> literals = LiteralsOfStatement(text, at);
        if (!literals.empty()) scan.Topics[literals.back()].insert(file);
      });
      each("AddDialogButtons(", [&](std::size_t at) {
        const std::vector<std::string> literals = LiteralsOfStatement(text, at);
        // Only the second literal counts as a topic. A statement with fewer than two, or with an
        // empty second one, names no help topic.
        if (literals.size() >= 2 && !literals[1].empty()) scan.Topics[literals[1]].insert(file);
      });
      // Each token stops just before the value, so all the literals up to the closing semicolon
      // are topics: one for the constant, and one per entry for a table.
      for (const char* table : {"const HelpTopic = ", "HelpTopics[] = ", "PageHelp[] = "})
        each(table, [&](std::size_t at) {
          for (const std::string& topic : LiteralsOfStatement(text, at))
            scan.Topics[topic].insert(file);
        });
    }
  return scan;
}

// Every topic the program can open has its page, which the help window
// shows: what the window is for, linked to the contents, and the contents
// list it.
TEST_F(RvnClientDMTest, EveryHelpTopicTheProgramOpensHasAPage) {
  const THelpTopicScan scan = ScanHelpTopics(SourceRoot());
  // An unknown form of call fails the test even if every topic found has a page, since the topic
  // behind that call would go unchecked. The minimum count after it guards against a scan that
  // quietly matches too little.
  EXPECT_EQ(std::vector<std::string>{}, scan.Unknown) << "teach ScanHelpTopics the form of these calls";
  // The windows with Help buttons name at least these many.
  ASSERT_GE(scan.Topics.size(), 32u);
  const std::string folder = (SourceRoot() / "data/share/help/KsVexaQuorin").string();
  const std::string contents = ReadFileBytes(folder + "/index.html");
  for (const auto& [topic, files] : scan.Topics) {
    // The files that name the topic go into the trace, so a failure tells where the missing or
    // wrong page is opened from.
    std::string named;
    for (const std::string& file : files)
      named += " " + file;
    SCOPED_TRACE(topic + " (named in" + named + ")");
    const std::string page = folder + "/" + topic + ".html";
    // Fatal, because the checks below read this page.
    ASSERT_TRUE(fs::exists(page)) << "no page " << page;
    const std::string html = ReadFileBytes(page);
    EXPECT_NE(std::string::npos, html.find("<h2>"));
    EXPECT_NE(std::string::npos, html.find("href=\"index.html\""));
    EXPECT_NE(std::string::npos, contents.find("href=\"" + topic + ".html\"")) << "not in the contents";
    // Forgets what earlier topics left behind, so the check for messages below is about this topic
    // alone.
    Session->Prompter.Entries.clear();
    DM().ShowHelpTopic(topic);
    EXPECT_TRUE(Session->Messages().empty());
    ASSERT_NE(nullptr, DM().HelpViewer());
    EXPECT_EQ(topic + ".html", DM().HelpViewer()->Browser->source().fileName().toStdString());
    // A page must show some real text; a bare heading with a link to the contents would not reach
    // 200 characters.
    EXPECT_GT(DM().HelpViewer()->Browser->toPlainText().size(), 200);
  }
}

TEST_F(RvnClientDMTest, WhatsThisShowsTheHelpPageOfTheWindowClicked) {
  QDialog window;
  TShellWindow shell(window, Session->Context());
  // The window is a bare QDialog given this object name and a TShellWindow; with those, the click
  // further down must lead to the page importfromrepository.
  window.setObjectName("RepositoryDlg");
  auto* plain = new QPushButton("Plain", &window);
  plain->setDefault(true);
  auto* described = new QPushButton("Described", &window);
  described->setWhatsThis("Its own text");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(plain);
  layout->addWidget(described);
  window.show();
  // The clicks need a window that is really on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Its own text is shown as Qt shows it: no page.
  DM().EnterWhatsThisMode();
  QTest::mouseClick(described, Qt::LeftButton);
  // Leaves the mode by hand, so that the next EnterWhatsThisMode starts afresh. After the click on
  // the plain button the mode must have ended by itself.
  QWhatsThis::leaveWhatsThisMode();
  // The viewer does not exist until a page is first shown, so null here proves that none was
  // opened.
  EXPECT_EQ(nullptr, DM().HelpViewer());
  DM().EnterWhatsThisMode();
  QTest::mouseClick(plain, Qt::LeftButton);
  EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
  ASSERT_NE(nullptr, DM().HelpViewer());
  EXPECT_EQ("importfromrepository.html", DM().HelpViewer()->Browser->source().fileName().toStdString());
  EXPECT_TRUE(Session->Messages().empty());
}

TEST_F(RvnClientDMTest, TheHelpBrowserLoadsOnlyFromItsFolder) {
  const std::string folder = (SourceRoot() / "data/share/help/KsVexaQuorin").string();
  // The cases turn on where an address ends up, not on how it is written. Leaving the folder and
  // coming back by ".." still loads, two steps up ends in data/share and is refused, and so are a
  // missing file and the folder itself.
  THelpBrowser browser(folder);
  const struct {
    std::string Address;
    bool Loaded;
  } cases[] = {
      {folder + "/index.html", true},
      {folder + "/../KsVexaQuorin/index.html", true},
      {folder + "/../../ShowQueryParams.XSLT", false},
      {"/etc/passwd", false},
      {folder + "/missing.html", false},
      {folder, false},
  };
  for (const auto& c : cases) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(c.Address));
    // LocalFile answers a refused address with an empty path and loadResource with an invalid
    // value. Both are checked, so the rule and the loading cannot drift apart.
    EXPECT_EQ(c.Loaded, !browser.LocalFile(url).empty()) << c.Address;
    EXPECT_EQ(c.Loaded, browser.loadResource(QTextDocument::HtmlResource, url).isValid()) << c.Address;
  }
  // Not a file address at all: a page cannot make the browser fetch an image over the network.
  EXPECT_FALSE(
      browser.loadResource(QTextDocument::ImageResource, QUrl("http://127.0.0.1:1/x.png")).isValid());
}

// A Read code browser that records every text it is given.
class TRecordingReadCodeBrowser : public IReadCodeBrowser {
public:
  // Belongs to the test, not to the browser; it must outlive each call that records something.
  std::vector<std::string>* Received;
  explicit TRecordingReadCodeBrowser(std::vector<std::string>* received) : Received(received) {}
  void Connect(const TBrowserLogin& login) override {
    Received->push_back("connect " + login.DataName + " " + login.LoginName);
  }
  // Records nothing on purpose of lifetime: the session may close its browser after the test's
  // list has gone out of scope.
  void Close() override {}
  bool Pick(const std::string& code, const std::string& term, TBrowserItem& picked) override {
    Received->push_back("pick " + code + " " + term);
    // BrowseReadCode hands the first three values back as code, term and key.
    picked = {"H33..", "Asthma", "K1", ""};
    return true;
  }
  bool PickMany(const std::string& code, std::string& slotText) override {
    Received->push_back("pickmany " + code);
    // The codes are parted by runs of three and six blanks and followed by more. The caller must
    // make exactly three codes of this, with no empty ones between.
    slotText = "C10F.   H33..      G2...   ";
    return true;
  }
};

// The browser is connected once, with the session's data name whichever
// pick comes first (a Firebird host has no database alias to give it); the
// password reaches no companion.
TEST_F(RvnClientDMTest, ReadCodePicksGoThroughTheBrowserWithoutThePassword) {
  // The browser is connected once per login, by the first pick: a multiple
  // pick gives it the primary host's alias, a single pick the data name.
  for (const char* dataName : {DemoSQLiteDataName, DemoFirebirdDataName})
    for (const bool manyFirst : {true, false}) {
      SCOPED_TRACE(std::string(dataName) + (manyFirst ? ", multiple pick first" : ", single pick first"));
      LogIn(dataName);
      if (HasFatalFailure()) return;
      std::vector<std::string> received;
      // Set after LogIn, which from the second round on replaces the session and with it the
      // module that holds this factory.
      DM().Companions.CreateReadCodeBrowser = [&] {
        return std::make_unique<TRecordingReadCodeBrowser>(&received);
      };
      TQuorinParams& params = *Session->Params;
      params.BrowserReadCode = true;
      const std::string password = Session->DataModule->Password;
      // An empty text is found in every string, so the search for the password at the end needs a
      // real one.
      ASSERT_FALSE(password.empty());
      ASSERT_EQ(dataName, params.DataName);
      const auto pickMany = [&] {
        // Starts with an entry of its own to show that a pick replaces the list and does not add
        // to it.
        std::vector<std::string> list{"old"};
        ASSERT_TRUE(DM().BrowseReadCodes("C10%", 1, list));
        EXPECT_EQ((std::vector<std::string>{"C10F.", "H33..", "G2..."}), list);
      };
      const auto pickOne = [&] {
        // "H3" reaches the browser filled up to five characters as "H3...", and code and term are
        // then overwritten by the pick.
        std::string code = "H3", term = "Asth", key;
        ASSERT_TRUE(DM().BrowseReadCode(code, term, 1, key));
        EXPECT_EQ("H33..", code);
        EXPECT_EQ("Asthma", term);
        EXPECT_EQ("K1", key);
      };
      if (manyFirst) pickMany();
      pickOne();
      if (!manyFirst) pickMany();
      // One connect and two picks: a second connect by the later pick would make it four.
      ASSERT_EQ(3u, received.size());
      const std::string database = manyFirst ? HostDB(params).Alias : params.DataName;
      EXPECT_EQ("connect " + database + " " + params.LoginName, received[0]);
      EXPECT_EQ(manyFirst ? "pickmany C10.." : "pick H3... Asth", received[1]);
      EXPECT_EQ(manyFirst ? "pick H3... Asth" : "pickmany C10..", received[2]);
      for (const std::string& text : received)
        EXPECT_EQ(std::string::npos, text.find(password)) << text;
    }
}

// An ICPC-2, drug, pathology or immunisation browser that records what it is
// given and answers with fixed texts of its kind.
class TRecordingClinicalBrowser : public IClinicalBrowser {
public:
  // Chosen by the factory's argument, so this one class stands in for all the clinical browsers
  // and the record shows which of them was asked.
  std::string Kind;
  std::vector<std::string>* Received;
  TRecordingClinicalBrowser(std::string kind, std::vector<std::string>* received)
      : Kind(std::move(kind)), Received(received) {}
  void Connect(const TBrowserLogin&) override {}
  void Close() override {}
  bool Pick(int mode, const std::vector<std::string>& arguments, std::vector<std::string>& results) override {
    // Keeps the mode and the first argument only, with nothing after the mode's blank when there
    // are no arguments.
    Received->push_back(Kind + " " + std::to_string(mode) + " " + (arguments.empty() ? "" : arguments[0]));
    if (Kind == "ICPC2")
      results = {"A01", "Pain general", "R52", "Pain, unspecified"};
    else if (Kind == "Drug")
      results = {"DR1", "Aspirin 75mg", "GEN1"};
    else if (Kind == "Pathology")
      results = {"P42", "HbA1c"};
    else
      results = {"IM7"};
    return true;
  }
};

TEST_F(RvnClientDMTest, TheVariableDialogsLookUpsReachTheModulesBrowsers) {
  LogIn();
  std::vector<std::string> received;
  DM().Companions.CreateReadCodeBrowser = [&] {
    return std::make_unique<TRecordingReadCodeBrowser>(&received);
  };
  DM().Companions.CreateClinicalBrowser = [&](const std::string& kind) {
    return std::make_unique<TRecordingClinicalBrowser>(kind, &received);
  };
  Session->Params->BrowserReadCode = true;
  // Routes the variable dialogs' look-ups to the module. The hook is reached through CodeBrowser()
  // and not through the fixture, so the test empties it at its end; otherwise it would outlast
  // this session.
  SetCodeBrowserHook(Session->Prompter);
  const std::string today = DateToStr(Date());
  // ICPC and ICD10 share a browser and differ in the mode, 1 or 2. Drug and GenericDrug share
  // browser and mode, and differ in the result taken as the code: DR1 or GEN1. Immunisation asks
  // with today's date and, having only a code to go by, repeats it as the description.
  const struct {
    TCodeLookup Lookup;
    const char* Code;
    bool Several;
    std::vector<std::string> Picked; // code, term code, description of each pick
    std::string Asked;
  } cases[] = {
      {TCodeLookup::ReadCode, "H3", false, {"H33..", "Asthma", "K1"}, "pick H3... "},
      {TCodeLookup::ReadCode,
       "C10",
       true,
       {"C10F.", "", "", "H33..", "", "", "G2...", "", ""},
       "pickmany C10.."},
      {TCodeLookup::ICPC, "A0", false, {"A01", "", "Pain general"}, "ICPC2 1 A0"},
      {TCodeLookup::ICD10, "R5", false, {"R52", "", "Pain general"}, "ICPC2 2 R5"},
      {TCodeLookup::Drug, "DR", false, {"DR1", "", "Aspirin 75mg"}, "Drug 0 DR"},
      {TCodeLookup::GenericDrug, "GE", false, {"GEN1", "", "Aspirin 75mg"}, "Drug 0 GE"},
      {TCodeLookup::Pathology, "P4", false, {"P42", "", "HbA1c"}, "Pathology 0 P4"},
      {TCodeLookup::Immunisation, "", false, {"IM7", "", "IM7"}, "Immunisation 0 " + today},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(CodeLookupName(test.Lookup) + " " + test.Code);
    std::vector<TCodePick> picks;
    ASSERT_TRUE(CodeBrowser()(test.Lookup, test.Code, "", test.Several, picks));
    std::vector<std::string> picked;
    // Three values per pick, so the multiple Read code pick of three codes compares as nine.
    for (const TCodePick& pick : picks)
      picked.insert(picked.end(), {pick.Code, pick.TermCode, pick.Description});
    EXPECT_EQ(test.Picked, picked);
    ASSERT_FALSE(received.empty());
    // The last entry is the pick itself; the first Read code look-up has also recorded a connect
    // before it.
    EXPECT_EQ(test.Asked, received.back());
  }
  EXPECT_TRUE(Session->Messages().empty());
  CodeBrowser() = nullptr;
}

// The System 6000 Read code browser, recording the kinds of code each pick
// asks for.
class TRecordingS6000Browser : public IS6000Browser {
public:
  // Filled by Pick alone and owned by the test, which clears it before each click.
  std::vector<std::string>* Received;
  explicit TRecordingS6000Browser(std::vector<std::string>* received) : Received(received) {}
  bool Available() override { return true; }
  void SetOptions() override {}
  bool Pick(const std::string& code, const std::string& kinds, bool multiple,
            std::vector<TBrowserItem>& picked) override {
    // Notes whether several codes may be picked and which kinds were asked for, the two things the
    // buttons differ in.
    Received->push_back((multiple ? "many " : "one ") + kinds + " " + code);
    picked = {{"DA1..", "00", "K9", ""}};
    return true;
  }
  void Close() override {}
};

TEST_F(RvnClientDMTest, TheVariableDialogLooksUpDrugsInTheDrugModeOfTheSystem6000Browser) {
  LogIn();
  std::vector<std::string> received;
  DM().Companions.CreateS6000Browser = [&] { return std::make_unique<TRecordingS6000Browser>(&received); };
  // With the other two browsers off and this one on, both the Read code and the drug button have
  // to end up in the System 6000 browser.
  Session->Params->BrowserReadCode = false;
  Session->Params->BrowserDrugs = false;
  Session->Params->BrowserS6ReadCode = true;
  SetCodeBrowserHook(Session->Prompter);
  // The button decides the kinds (N,O,T or M) and the parameter's type decides between one and
  // many. The five dots are the empty code of a new parameter after filling up.
  const struct {
    const char* Button;
    TParamType Type;
    std::string Asked;
  } cases[] = {
      {"BtnRC", ptText, "one N,O,T ....."},    {"btnDrug", ptText, "one M ....."},
      {"btnDrug", ptTextPair, "one M ....."},  {"BtnRC", ptTextList, "many N,O,T ....."},
      {"btnDrug", ptTextList, "many M ....."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.Button) + " " + ParamTypeToText(test.Type));
    TQueryParameter parameter;
    parameter.SetParamName("Code");
    parameter.SetParamType(test.Type);
    parameter.SetComparator(test.Type == ptTextList ? "IN" : "=");
    TParamDlg dialog(Session->Context(), parameter, TParamOwner{}, true);
    dialog.show();
    auto* button = dialog.findChild<QAbstractButton*>(test.Button);
    ASSERT_NE(nullptr, button);
    ASSERT_TRUE(button->isVisibleTo(&dialog));
    // Cleared for each case, so the single entry expected after the click also shows that it asked
    // just once.
    received.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(std::vector<std::string>{test.Asked}, received);
    // The drug picked through the Read code browser is taken as a Read code.
    if (test.Type == ptTextList) {
      EXPECT_EQ(std::vector<std::string>{"DA1.."}, parameter.GetValues());
    } else {
      EXPECT_EQ("DA1..", parameter.Value1Text());
      // A text pair takes the item's second value, "00", along with the code; the other types keep
      // the code alone.
      if (test.Type == ptTextPair) {
        EXPECT_EQ("00", parameter.Value2Text());
      }
    }
  }
  EXPECT_TRUE(Session->Messages().empty());
  CodeBrowser() = nullptr;
}

TEST_F(RvnClientDMTest, TheVariableDialogsLookUpsSayABuiltInBrowserIsNotInstalled) {
  LogIn();
  // Without a browser switched on, the Read code look-up would have nothing to report; this leads
  // it to the built-in one, as no factory is set here.
  Session->Params->BrowserReadCode = true;
  SetCodeBrowserHook(Session->Prompter);
  for (TCodeLookup lookup : {TCodeLookup::ReadCode, TCodeLookup::ICPC, TCodeLookup::Pathology}) {
    std::vector<TCodePick> picks;
    EXPECT_FALSE(CodeBrowser()(lookup, "A", "", false, picks)) << CodeLookupName(lookup);
  }
  // One message per look-up, in the order of the loop. The Read code browser already fails on
  // connecting, so its text differs from the other two.
  EXPECT_EQ((std::vector<std::string>{
                "Unable to connect to ReadCode Browser, Error: The Read code browser is not installed",
                "Error browsing for ICPC code\r\nThe ICPC-2 browser is not installed",
                "Error browsing pathology\r\nThe pathology browser is not installed"}),
            Session->Messages());
  CodeBrowser() = nullptr;
}

TEST_F(RvnClientDMTest, FormatReadCodeFillsAndCutsToFive) {
  // Each result has exactly five characters: "C10%" loses its wildcard and gets two dots, an empty
  // code becomes five dots, and "ABCDEFG" loses its last two letters.
  const std::pair<const char*, const char*> table[] = {
      {"C10%", "C10.."}, {"H33..", "H33.."}, {"", "....."}, {"ABCDEFG", "ABCDE"}, {"%%", "....."}};
  for (const auto& [code, formatted] : table)
    EXPECT_EQ(formatted, FormatReadCode(code)) << code;
}

TEST_F(RvnClientDMTest, BuiltInCompanionsSayTheyAreNotInstalled) {
  LogIn();
  TQuorinParams& params = *Session->Params;
  std::vector<std::string> list;
  // No browser chosen in the host settings: nothing happens.
  params.BrowserReadCode = false;
  params.BrowserS6ReadCode = false;
  EXPECT_FALSE(DM().BrowseReadCodes("C10", 1, list));
  // The built-in System 6000 browser gives no pick and says nothing, so the messages are still
  // empty after this call too.
  params.BrowserS6ReadCode = true;
  EXPECT_FALSE(DM().BrowseReadCodes("C10", 1, list));
  EXPECT_TRUE(Session->Messages().empty());
  // Both browsers are now switched on, and the message expected below shows that the Read code
  // browser is the one tried.
  params.BrowserReadCode = true;
  EXPECT_FALSE(DM().BrowseReadCodes("C10", 1, list));
  std::vector<std::string> results;
  EXPECT_FALSE(DM().BrowseDrug({"asp"}, results));
  EXPECT_FALSE(DM().SchedulerInstalled());
  DM().OpenScheduler();
  EXPECT_FALSE(DM().MergeToolInstalled());
  DM().RunMergeTool();
  std::string name, guid;
  // Reported by an exception and not by a message, which is why the list below has no entry for
  // it.
  EXPECT_THROW(DM().ChooseExtractDefinition(name, guid), std::exception);
  // Four messages from the Read code pick, the drug pick, the scheduler and the merge tool. Asking
  // whether something is installed adds none.
  EXPECT_EQ((std::vector<std::string>{
                "Unable to connect to ReadCode Browser, Error: The Read code browser is not installed",
                "Error browsing drug\r\nThe drug browser is not installed",
                "The query scheduler is not installed", "The merge tool KestrinMerge is not installed"}),
            Session->Messages());
}

class TRecordingScheduler : public IQueryScheduler {
public:
  std::vector<std::string>* Calls;
  // Follows Connect and Disconnect, so the module gets a true answer when it asks whether it is
  // still connected.
  bool IsConnected = false;
  explicit TRecordingScheduler(std::vector<std::string>* calls) : Calls(calls) {}
  bool Installed() override { return true; }
  void Connect() override {
    Calls->push_back("connect");
    IsConnected = true;
  }
  void Disconnect() override {
    Calls->push_back("disconnect");
    IsConnected = false;
  }
  bool Connected() override { return IsConnected; }
  void Open() override { Calls->push_back("open"); }
  void Show() override { Calls->push_back("show"); }
};

TEST_F(RvnClientDMTest, TheSchedulerIsOpenedOnceAndShownEachTime) {
  std::vector<std::string> calls;
  TRecordingScheduler* scheduler = nullptr;
  DM().Companions.CreateScheduler = [&] {
    auto made = std::make_unique<TRecordingScheduler>(&calls);
    // The module takes ownership of the scheduler, so the test keeps only a plain pointer, in
    // order to play the user's part later.
    scheduler = made.get();
    return made;
  };
  DM().OpenScheduler();
  DM().OpenScheduler();
  ASSERT_NE(nullptr, scheduler);
  // Plays the user closing the scheduler's window.
  scheduler->OnClosedByUser();
  DM().OpenScheduler();
  // The first opening gives connect, open and show, the second only show. Closing gives
  // disconnect, so the third has to start over with connect, open and show.
  EXPECT_EQ(
      (std::vector<std::string>{"connect", "open", "show", "show", "disconnect", "connect", "open", "show"}),
      calls);
  EXPECT_TRUE(Session->Messages().empty());
}

TEST_F(RvnClientDMTest, QueryOverviewShowsTheVariablesOfTheQuery) {
  LogIn();
  TVexaQuery query;
  query.SetSQLName("Condition register");
  QWidget* window = nullptr;
  // Kept apart from window, because the answer may come with a null window; waiting for window
  // alone would then never end.
  bool told = false;
  DM().ShowQueryOverview(query, [&](QWidget* shown) {
    window = shown;
    told = true;
  });
  // The answer arrives through the event loop. WaitForMoreEvents lets the test sleep between
  // events instead of spinning.
  while (!told)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // On failure the last message told to the user is printed as the likely reason.
  ASSERT_NE(nullptr, window) << (Session->Messages().empty() ? "" : Session->Messages().back());
  auto* browser = window->findChild<QTextBrowser*>("OverviewBrowser");
  ASSERT_NE(nullptr, browser);
  EXPECT_NE(-1, browser->toPlainText().indexOf("ConditionCode")) << browser->toPlainText().toStdString();
  SaveScreenshot(*window, "QueryOverview");
  // Neither the fixture nor a local object holds this window, so the test deletes it itself, after
  // the screenshot.
  delete window;
}

} // namespace
