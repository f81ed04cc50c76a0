// Repositories between two embedded Firebird program databases made by the
// program's own schema script; the index's forms and the repository's
// addresses.

#include "foundation/ksFileUtilities.h"
#include "tests/engine/RepositoryCases.h"
#include "tests/platform/FirebirdTestProcess.h"

// Runs TRepository through its index, its addresses, its HTML listing and the settings that fill a
// session's list. The index tests write a short XML text to a temporary file, read it into a fresh
// repository and compare the result, code, message and entry names; the publishing test goes the
// other way and parses the written index itself. ConnectRepositoryStore prepares a Firebird
// database per name, and the interface, type and path must be set on it before Connect uses them.
void ConnectRepositoryStore(THostDataBase& database, const TTempDir& folder, const std::string& name) {
  const std::string file = folder.File(name + ".fdb");
  // The template is copied only when the file is absent, so a second connection under the same
  // name and folder finds the rows of the first.
  if (!fs::exists(file)) fs::copy_file(ProgramDBTemplate(), file);
  database.Interface = dbiInterBase;
  database.IntDBType = 1;
  database.Database = FirebirdTestDatabase(file);
  // A failed ASSERT leaves only this helper; the calling code goes on with the test marked as
  // failed.
  ASSERT_TRUE(database.Connect(FirebirdTestUser(), FirebirdTestPassword()));
}

namespace {

// The names keep the list's order, so comparing them checks where each entry was placed as well as
// whether it was read.
std::vector<std::string> QueryNames(TRepository& repository) {
  std::vector<std::string> names;
  for (const TRepositoryEntry& query : repository.GetQueries())
    names.push_back(query.Name);
  return names;
}

// Holds the start of the document only. Each use appends the closing tag, so a case's body is just
// what stands inside the root element.
const char* IndexHead = R"(<?xml version="1.0"?><QueryRepository>)";

} // namespace

// Both forms of the index, the older numbered entries filling gaps, and the
// ways an index fails to read.
TEST_F(RepositoryTest, IndexForms) {
  // A help list of one entry, added to the cases whose query list is under test, because an index
  // without one sets a code even when its queries are read.
  const std::string helps = R"(<SQLHelpList Count="1" SQLHelpPath=".\"><SQLHelp1 HelpName="Areas" )"
                            R"(GUID="{11111111-2222-3333-4444-555555555555}" Version="1.00"/></SQLHelpList>)";
  // Result and Code are separate: without a help list the read returns true and still sets
  // reIndexUnreadable. Names holds the expected order by number: with Count 3, Sequence 3 and 1
  // are read from Queries, and Query2 under Other takes the free second place, giving One, Two,
  // Three. A place nobody fills is closed up, as in One, Three.
  const struct {
    const char* Name;
    std::string Body;
    bool Result;
    int Code;
    std::vector<std::string> Names;
    const char* Message;
  } cases[] = {
      {"gap filled by a numbered entry",
       R"(<Queries Count="3" QueryPath=".\"><Query Sequence="3" SQLName="Three"/><Query Sequence="1" )"
       R"(SQLName="One"/></Queries><Other><Query2 SQLName="Two"/></Other>)" +
           helps,
       true,
       0,
       {"One", "Two", "Three"},
       ""},
      {"gap left",
       R"(<Queries Count="3" QueryPath=".\"><Query Sequence="1" SQLName="One"/>)"
       R"(<Query Sequence="3" SQLName="Three"/></Queries>)" +
           helps,
       true,
       0,
       {"One", "Three"},
       ""},
      {"older form",
       R"(<Queries Count="2" QueryPath=".\"><Query1 SQLName="One"/><Query2 SQLName="Two"/>)"
       R"(</Queries>)" +
           helps,
       true,
       0,
       {"One", "Two"},
       ""},
      {"count far beyond the entries",
       R"(<Queries Count="999999999999" QueryPath=".\">)"
       R"(<Query Sequence="1" SQLName="One"/></Queries>)" +
           helps,
       true,
       0,
       {"One"},
       ""},
      {"entries numbered up to the largest count, read in the time the file takes",
       R"(<Queries Count="9223372036854775807" QueryPath=".\"><Query Sequence="9223372036854775807" )"
       R"(SQLName="Last"/><Query Sequence="1" SQLName="One"/><Query9223372036854775806 SQLName="Older"/>)"
       R"(</Queries>)" +
           helps,
       true,
       0,
       {"One", "Older", "Last"},
       ""},
      {"no help list",
       R"(<Queries Count="1" QueryPath=".\"><Query Sequence="1" SQLName="One"/></Queries>)",
       true,
       reIndexUnreadable,
       {"One"},
       "Unable to load repository file"},
      // A list whose Count or path cannot be read says which and why.
      {"no count",
       R"(<Queries QueryPath=".\"><Query Sequence="1" SQLName="One"/></Queries>)" + helps,
       false,
       reIndexUnreadable,
       {},
       "The list Queries of the repository index INDEX has no Count"},
      {"negative count",
       R"(<Queries Count="-1" QueryPath=".\"><Query Sequence="1" SQLName="One"/></Queries>)" + helps,
       false,
       reIndexUnreadable,
       {},
       "The list Queries of the repository index INDEX has the Count \"-1\", which is no number of entries"},
      {"no query path",
       R"(<Queries Count="1"><Query Sequence="1" SQLName="One"/></Queries>)" + helps,
       false,
       reIndexUnreadable,
       {},
       "The list Queries of the repository index INDEX has no QueryPath"},
      {"help list of a negative count",
       R"(<Queries Count="1" QueryPath=".\"><Query Sequence="1" SQLName="One"/></Queries>)"
       R"(<SQLHelpList Count="-5" SQLHelpPath=".\"/>)",
       false,
       reIndexUnreadable,
       {},
       "The list SQLHelpList of the repository index INDEX has the Count \"-5\", which is no number of "
       "entries"},
      {"a name that is a path",
       R"(<Queries Count="1" QueryPath=".\"><Query Sequence="1" )"
       R"(SQLName="../../evil"/></Queries>)" +
           helps,
       false,
       reIndexUnreadable,
       {},
       "Unable to open repository file\r\n'../../evil' is not a valid file name"},
      {"not well-formed",
       R"(<Queries Count="1">)",
       false,
       reIndexUnreadable,
       {},
       "Error on line: 1 position: "},
  };
  // The cases share one path, each overwriting the index of the one before, while the repository
  // is new each time so that no entries carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Tmp.File("Index.kqr");
    WriteFileBytes(path, IndexHead + c.Body + "</QueryRepository>");
    TRepository repository;
    repository.URL = path;
    std::string message;
    int code = 0;
    EXPECT_EQ(c.Result, repository.ReadRepositoryFile(message, code));
    EXPECT_EQ(c.Code, code);
    // INDEX in the expected text becomes the real path, known only at run time. Only the beginning
    // is compared, which leaves the position and reason of a parse error open.
    EXPECT_TRUE(StartsText(StringReplace(c.Message, "INDEX", path, rfReplaceAll), message)) << message;
    // Names are compared for reads that returned true, including the one without a help list; for
    // a refused index they are not looked at.
    if (c.Result || c.Code == 0) {
      EXPECT_EQ(c.Names, QueryNames(repository));
    }
    // Only a read with no code has the one help entry to count. These cases all expect at least
    // one query, so item 0 exists.
    if (c.Code == 0 && c.Result) {
      EXPECT_EQ(1, repository.GetSQLHelps().GetCount());
      EXPECT_EQ(vsAbsent, repository.GetQueries().GetItem(0)->State);
    }
  }

  // An index beyond the reader's bounds is refused, naming the bound.
  const std::string path = Tmp.File("Index.kqr");
  // The explicit std::string is needed because the next operand is a literal, and two character
  // pointers cannot be added. The index holds three queries and one help, four entries in all, and
  // is longer than 100 bytes.
  WriteFileBytes(path,
                 std::string(IndexHead) +
                     R"(<Queries Count="3" QueryPath=".\"><Query Sequence="1" SQLName="One"/>)"
                     R"(<Query Sequence="2" SQLName="Two"/><Query Sequence="3" SQLName="Three"/></Queries>)" +
                     helps + "</QueryRepository>");
  // The first bound is in bytes, the second in entries, with queries and helps counted together.
  // The index's four entries therefore pass a bound of 4 and fail a bound of 3, although it lists
  // only three queries.
  const struct {
    const char* Name;
    TRepositoryReadBounds Bounds;
    bool Result;
    std::string Message;
  } bounds[] = {
      {"within", {1000, 4}, true, ""},
      {"too many bytes",
       {100, 4},
       false,
       "Unable to open repository file\r\nThe repository index " + path +
           " is larger than 100 bytes, the most an index may have"},
      {"too many entries",
       {1000, 3},
       false,
       "Unable to open repository file\r\nThe repository index " + path +
           " lists more than 3 queries and SQL helps, the most an index may list"},
  };
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.Name);
    TRepository repository;
    repository.URL = path;
    // The bounds belong to the repository and must be set before the read that applies them.
    repository.ReadBounds = b.Bounds;
    std::string message;
    int code = 0;
    EXPECT_EQ(b.Result, repository.ReadRepositoryFile(message, code));
    EXPECT_EQ(b.Message, message);
    EXPECT_EQ(b.Result ? 0 : static_cast<int>(reIndexUnreadable), code);
    // A refused index leaves the query list empty, even where the entry bound was passed only
    // after some entries.
    EXPECT_EQ(b.Result ? 3 : 0, repository.GetQueries().GetCount());
  }

  // A file that does not exist gives the same code as one that cannot be parsed; the message tells
  // them apart.
  TRepository missing;
  missing.URL = Tmp.File("none.kqr");
  std::string message;
  int code = 0;
  EXPECT_FALSE(missing.ReadRepositoryFile(message, code));
  EXPECT_EQ(reIndexUnreadable, code);
  EXPECT_TRUE(StartsText("Unable to open repository file\r\n", message)) << message;
}

// The parts of a repository's address.
TEST(RepositoryAddress, PartsOfTheAddress) {
  // The base keeps its closing separator, slash or backslash, so a file name can be appended
  // directly. An address with no separator has an empty base, and the zip name differs from the
  // file name only in its extension.
  const struct {
    const char* URL;
    const char* FileName;
    const char* ZipName;
    const char* Base;
  } cases[] = {
      {"http://host/repos/Repo.kqr", "Repo.kqr", "Repo.zip", "http://host/repos/"},
      // The base ends before the last segment, wherever else its text occurs.
      {"http://host/Repo.kqr/sub/Repo.kqr", "Repo.kqr", "Repo.zip", "http://host/Repo.kqr/sub/"},
      {"/data/repo/My Repo.kqr", "My Repo.kqr", "My Repo.zip", "/data/repo/"},
      {"C:\\repo\\Repo.kqr", "Repo.kqr", "Repo.zip", "C:\\repo\\"},
      {"Repo.kqr", "Repo.kqr", "Repo.zip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL);
    TRepository repository;
    repository.URL = c.URL;
    EXPECT_EQ(c.FileName, repository.GetURLFileName());
    EXPECT_EQ(c.ZipName, repository.GetZipFileName());
    EXPECT_EQ(c.Base, repository.GetURLBase());
  }

  TRepository folder;
  folder.URL = "/data/repo/Repo.kqr";
  // A path of ".\" means the folder of the index itself, here /data/repo/. An absolute path is
  // used instead of that folder and gains its closing slash.
  folder.QueryPath = ".\\";
  folder.SQLHelpPath = "/data/helps";
  EXPECT_EQ("/data/repo/", folder.GetQueryFolder());
  EXPECT_EQ("/data/helps/", folder.GetHelpFolder());
  EXPECT_FALSE(folder.IsWebRepository());
  // A help path on the web is enough to make the repository a web one, though its index is a local
  // file.
  folder.SQLHelpPath = "https://host/helps/";
  EXPECT_TRUE(folder.IsWebRepository());
  // A web repository is one addressed by a web address, not one whose path
  // holds the letters "http".
  const struct {
    const char* URL;
    const char* HelpPath;
    bool Web;
  } kinds[] = {
      {"/srv/http-share/R.kqr", ".\\", false},
      {"/srv/share/R.kqr", "/srv/https/helps/", false},
      {"http://host/R.kqr", ".\\", true},
      {"HTTPS://host/R.kqr", ".\\", true},
      {"/srv/share/R.kqr", "http://host/helps/", true},
      {"/data/httpd/R.kqr", "http", false},
  };
  for (const auto& kind : kinds) {
    TRepository repository;
    repository.URL = kind.URL;
    repository.SQLHelpPath = kind.HelpPath;
    // Either address may decide, and the case of the scheme does not matter. The bare word "http"
    // as a help path is not a web address.
    EXPECT_EQ(kind.Web, repository.IsWebRepository()) << kind.URL << " " << kind.HelpPath;
  }
  // The file name is built on LocalPath, not on the folder of the URL, which is still /data/repo/
  // here.
  folder.LocalPath = "/data/out";
  folder.Name = "Repo";
  EXPECT_EQ("/data/out/Repo.kqr", folder.GetRepositoryFileName());
}

// The index as written: its namespace, the two date forms and the program
// version stamped on the entries.
TEST_F(RepositoryTest, IndexAsWritten) {
  const std::string folder = Tmp.File("published");
  PublishSiteA(folder);
  pugi::xml_document document;
  // The rest reads from this document, so the test stops here if it cannot be loaded. A missing
  // node or attribute then reads as empty text or 0 and fails its comparison.
  ASSERT_TRUE(document.load_file((folder + "/Repo.kqr").c_str()));
  const pugi::xml_node root = document.child("QueryRepository");
  // The attribute value is a character pointer; wrapping it in a std::string compares the text
  // rather than the addresses.
  EXPECT_EQ("http://www.vexaquorin.org/quorinrepository", std::string(root.attribute("xmlns").value()));
  EXPECT_EQ("http://www.vexaquorin.org/quorinrepository "
            "http://www.vexaquorin.org/XML/schemas/KsQueryRepository.xsd",
            std::string(root.attribute("xsi:schemaLocation").value()));
  const pugi::xml_node queries = root.child("Queries");
  EXPECT_EQ(3, queries.attribute("Count").as_int());
  EXPECT_EQ(".\\", std::string(queries.attribute("QueryPath").value()));
  const pugi::xml_node first = queries.child("Query");
  EXPECT_EQ(1, first.attribute("Sequence").as_int());
  EXPECT_EQ("Audit List", std::string(first.attribute("SQLName").value()));
  EXPECT_EQ("1.50", std::string(first.attribute("Version").value()));
  EXPECT_EQ("Diabetes", std::string(first.attribute("Category").value()));
  EXPECT_EQ("Yes", std::string(first.attribute("QueryPublished").value()));
  EXPECT_EQ("3.2.1.7", std::string(first.attribute("ApplicationVersion").value()));
  // A query's date has 19 characters with a T at index 10, the shape of 2024-03-01T09:05:00.
  EXPECT_EQ(19u, std::string(first.attribute("EditDate").value()).size());
  EXPECT_EQ('T', first.attribute("EditDate").value()[10]);
  const pugi::xml_node help = root.child("SQLHelpList").child("SQLHelp");
  EXPECT_EQ("Practices", std::string(help.attribute("HelpName").value()));
  const std::string helpDate = help.attribute("EditDate").value();
  // A help's date has 17 characters, with a slash at index 2 and a space at index 8, the shape of
  // 01/03/24 09:05:00. The length is asserted first because the next checks index into the text.
  ASSERT_EQ(17u, helpDate.size()) << helpDate;
  EXPECT_EQ('/', helpDate[2]);
  EXPECT_EQ(' ', helpDate[8]);
}

// Categories group the listing only where equal ones follow each other.
TEST_F(RepositoryTest, HTMLListing) {
  TRepository repository;
  for (const auto& [name, category] : std::vector<std::pair<std::string, std::string>>{
           {"One", "Asthma"}, {"A<B", "asthma"}, {"Three", "COPD"}, {"Four", "Asthma"}}) {
    TRepositoryEntry query;
    query.Name = name;
    query.Category = category;
    // The description carries markup to show that it reaches the page unchanged, while the name is
    // escaped: A<B becomes A&lt;B in its own cell only.
    query.Description = "<i>" + name + "</i>";
    repository.GetQueries().Add(query);
  }
  repository.WriteHTML(Tmp.File("list.htm"));
  std::string expected = "<font face=\"Arial, Helvetica, sans-serif\">\r\n";
  // Opens a table without closing it; the closing tag is added by hand after the last row of each
  // group.
  auto table = [&](const std::string& category) {
    expected += "<p><b>" + category + "</b></p>\r\n<table width=\"100%\" border=1>\r\n";
  };
  auto row = [&](const std::string& name, const std::string& description) {
    expected += "<tr>\r\n<td width=\"28%\">" + name + "</td>\r\n<td width=\"72%\">" + description +
                "</td>\r\n</tr>\r\n";
  };
  // "asthma" joins the group headed "Asthma", so case is ignored and the first entry gives the
  // heading. COPD ends that group, and the later "Asthma" opens a third table instead of returning
  // to the first.
  table("Asthma");
  row("One", "<i>One</i>");
  row("A&lt;B", "<i>A<B</i>");
  expected += "</table>\r\n";
  table("COPD");
  row("Three", "<i>Three</i>");
  expected += "</table>\r\n";
  table("Asthma");
  row("Four", "<i>Four</i>");
  expected += "</table>\r\n</font>\r\n";
  EXPECT_EQ(expected, ReadFileBytes(Tmp.File("list.htm")));

  // A folder that does not exist makes the write fail. The failure is reported under its own code
  // and not thrown to the caller.
  repository.WriteHTML(Tmp.File("no/such/folder/list.htm"));
  EXPECT_TRUE(Reported("Error writing repository to HTML\r\n", ecRepositoryHTML));
}

// The settings' repositories fill the session's list, in order, each time
// they are read.
TEST_F(RepositoryTest, SessionRepositoriesComeFromTheSettings) {
  Params->ParamPath = Tmp.File("params");
  fs::create_directories(Params->ParamPath);
  // The sections stand out of order on purpose: the number in the name decides the place, so
  // Repository1 comes first. Count is 2, so Repository3 is not read.
  WriteFileBytes(
      Params->ParamPath + "/params.ini",
      "[Repositories]\nCount=2\n[Repository2]\nName=Web\nURL=https://host/r/Web.kqr\nHint=From the web\n"
      "[Repository1]\nName=Demo reports\nURL=/data/Repository/Demo reports.kqr\nHint=Demo\n"
      "[Repository3]\nName=Beyond the count\nURL=/x.kqr\n[Organisation]\nGUID={11111111-2222-3333-"
      "4444-555555555555}\n");
  // The second pass shows that reading replaces the list; if it appended, the count would be 4.
  for (int pass = 0; pass < 2; ++pass) {
    std::string message;
    int code = 0;
    ASSERT_TRUE(Params->ReadFromIni(message, code)) << message;
    TRepositoryList& repositories = SessionRepositories(*Params);
    ASSERT_EQ(2, repositories.GetCount());
    EXPECT_EQ("Demo reports", repositories.GetItem(0)->Name);
    EXPECT_EQ("/data/Repository/Demo reports.kqr", repositories.GetItem(0)->URL);
    EXPECT_EQ("Demo", repositories.GetItem(0)->Hint);
    EXPECT_FALSE(repositories.GetItem(0)->IsWebRepository());
    EXPECT_EQ("Web", repositories.GetItem(1)->Name);
    EXPECT_TRUE(repositories.GetItem(1)->IsWebRepository());
    EXPECT_EQ("https://host/r/", repositories.GetItem(1)->GetURLBase());
  }
  // With two repositories, index 2 is just past the end and throws, unlike the entry list, whose
  // GetItem returns nullptr there.
  EXPECT_THROW(SessionRepositories(*Params).GetItem(2), Exception);
}
