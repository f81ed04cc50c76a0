// The data module's parts that need no database: creation, error report and
// log, folders and identities, ciphers and key pair, zip store, field look-up,
// workbook check and report-event handler.

#include <sys/stat.h>
#include <zip.h>

#include "foundation/ksAppPaths.h"
#include "foundation/ksCancelToken.h"
#include "hostdb/uHostObjects.h"
#include "platform/crypto/ksCiphers.h"
#include "platform/db/ksClientDataSet.h"
#include "platform/xlsx/ksXlsxWriter.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Exercises the data module through its public calls and observes the results in the error sink,
// the log text and the files of the program folder. The module is a single global object that
// fills hooks in the session's Params when made and clears them when destroyed. DropDM followed by
// MakeDM therefore stands for a new program start over the same folder, and files written or
// removed between the two are what the new module finds. Services set on a module belong to that
// module and have to be set again after a restart.
std::string FileMode(const std::string& file) {
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return "missing";
  char text[8];
  // The mask keeps the nine permission bits and drops the file type, so a file only its owner may
  // read and write gives "600".
  snprintf(text, sizeof text, "%03o", info.st_mode & 0777);
  return text;
}

} // namespace

// A second construction must throw without disturbing the registered module. Destroying the module
// has to clear the global pointer and the session's hooks as well, or the session could call into
// an object that is gone.
TEST_F(DataModuleTest, OneAtATimeAndTheSessionHooksAreFilled) {
  EXPECT_EQ(DM.get(), DataModuleSQL);
  try {
    TDataModuleSQL second;
    ADD_FAILURE() << "a second data module was made";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string("Attempt to create duplicate DataModuleSQL object"), e.what());
  }
  EXPECT_EQ(DM.get(), DataModuleSQL);
  EXPECT_EQ("Quorin Database", DM->ProgramDatabase().DBName);
  EXPECT_EQ("SQLDB", DM->ProgramDatabase().SectionName);

  ASSERT_TRUE(Params->Services.RSAEncrypt && Params->Services.RSADecrypt);
  const std::string cipher = Params->Services.RSAEncrypt("Server=db;Pwd=x");
  EXPECT_NE("", cipher);
  EXPECT_EQ("Server=db;Pwd=x", Params->Services.RSADecrypt(cipher));
  // The session's hook leads to the module's own error report, so the entry arrives in the
  // module's sink with its code unchanged.
  Params->Services.ReportError("From the session", 34);
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(34, Sink->Entries[0].Code);

  DropDM();
  EXPECT_EQ(nullptr, DataModuleSQL);
  EXPECT_FALSE(Params->Services.RSAEncrypt);
  EXPECT_FALSE(Params->Services.ReportError);
}

TEST_F(DataModuleTest, ReportErrorShowsABoxInteractivelyAndOnlyLogsInAnAutomationStart) {
  KestrinLog().SetLevel(1);
  TRecordingPrompter prompter;
  DM->SetErrorSink(std::make_shared<TPrompterErrorSink>(prompter));
  DM->ReportError("Interactive failure\r\nsecond line", 53);
  ASSERT_EQ(1u, prompter.Entries.size());
  EXPECT_EQ("Interactive failure\r\nsecond line", prompter.Entries[0].Message);
  EXPECT_EQ(TMsgDlgType::mtError, prompter.Entries[0].DlgType);
  EXPECT_EQ(static_cast<TMsgDlgButtons>(mbOK), prompter.Entries[0].Buttons);

  // The prompter stays alive but is no longer the sink, so its count staying at 1 proves that the
  // second report opened no box.
  DM->SetErrorSink(std::make_shared<TLogOnlyErrorSink>());
  DM->ReportError("Automation failure 1b7e", 67);
  EXPECT_EQ(1u, prompter.Entries.size());
  // Written although the log admits only errors: the report logs at level 1.
  EXPECT_NE(std::string::npos, Log().find("Automation failure 1b7e"));
  // This message has level 2, above the admitted level 1, and is dropped; it shows that the filter
  // was active while the report above got through.
  DM->Log("Warning 1b7e", 1, 2);
  EXPECT_EQ(std::string::npos, Log().find("Warning 1b7e"));
}

// A failure of work the user stopped (a login cancelled while it connected)
// is logged, never shown; the same failure of work nobody stopped is shown.
TEST_F(DataModuleTest, AFailureOfStoppedWorkIsLoggedAndNotShown) {
  KestrinLog().SetLevel(1);
  TRecordingPrompter prompter;
  DM->SetErrorSink(std::make_shared<TPrompterErrorSink>(prompter));
  TCancelToken token;
  {
    // While the scope lives, error reports consult this token. The same code 53 is shown before
    // Cancel and only logged after it, so the state of the token decides and not the kind of
    // error.
    TCancelScope scope(&token);
    DM->ReportError("Running failure 5c2d", 53);
    token.Cancel();
    DM->ReportError("operation was cancelled 5c2d", 53);
    token.Acknowledge();
  }
  ASSERT_EQ(1u, prompter.Entries.size());
  EXPECT_EQ("Running failure 5c2d", prompter.Entries[0].Message);
  EXPECT_NE(std::string::npos, Log().find("operation was cancelled 5c2d"));
}

TEST_F(DataModuleTest, LogLevelGoesToTheLogOnlyWhenItChanges) {
  EXPECT_EQ(0, DM->LogLevel());
  DM->SetLogLevel(4);
  EXPECT_EQ(4, DM->LogLevel());
  EXPECT_EQ(4, KestrinLog().Level());
  KestrinLog().SetLevel(2);
  // The module compares with the level it last set, not with the log's present one. It still holds
  // 4, so this call changes nothing and the log keeps the 2 it was given directly.
  DM->SetLogLevel(4);
  EXPECT_EQ(2, KestrinLog().Level());
  DM->LogStrings("Lines 5c1d", 1, 2, {"a", "b"});
  EXPECT_NE(std::string::npos, Log().find("Lines 5c1d: a\r\nb"));
}

TEST_F(DataModuleTest, FoldersNamesAndIdentities) {
  const std::string folder = ProgramDir() + "/";
  EXPECT_EQ(folder, DM->GetExeDir());
  EXPECT_EQ(folder + "Errorlog.log", DM->GetErrorLogFileName());
  EXPECT_EQ(folder + "QuorinLog.csl", DM->GetLogFileName());
  EXPECT_EQ(folder + "QuorinSQLLog.csl", DM->GetSQLLogFileName());
  EXPECT_EQ(folder, DM->GetMappedIniPath());

  // The name is stored in the module and passed to the session, and both must agree. The
  // comparison ignores case but needs the whole name: "s6000gdb" matches, the shorter "S6000" does
  // not.
  DM->SetDataName("S6000GDB");
  EXPECT_EQ("S6000GDB", DM->DataName);
  EXPECT_EQ("S6000GDB", Params->DataName);
  EXPECT_TRUE(DM->IsCurrentDataName("s6000gdb"));
  EXPECT_FALSE(DM->IsCurrentDataName("S6000"));
  // A data name names an INI file: one plain file name only.
  EXPECT_THROW(DM->SetDataName("../x"), EFileNameError);
  // The refused name must leave the earlier one in force.
  EXPECT_EQ("S6000GDB", DM->DataName);

  TIniFile install(ProgramDir() + "/Installation.ini");
  install.WriteString("Installation", "CustomerID", "4711");
  install.WriteString("Installation", "SystemName", "Practice system");
  EXPECT_EQ(4711, DM->GetCustomerID());
  // No SystemID was written above, and a missing number reads as 0.
  EXPECT_EQ(0, DM->GetSystemID());
  EXPECT_EQ("Practice system", DM->GetSystemName());
}

// The failure is remembered as -1. The second call answers from that value without asking the
// service again, which is why the hook's counter stops at 1.
TEST_F(DataModuleTest, UpdateClientFailureKeepsCustomerIdMinusOne) {
  int calls = 0;
  DM->Services.GetCustomerID = [&]() -> int {
    ++calls;
    throw Exception("update service down");
  };
  EXPECT_EQ(-1, DM->GetCustomerID());
  EXPECT_EQ(-1, DM->GetCustomerID());
  EXPECT_EQ(1, calls);
}

TEST_F(DataModuleTest, KeyPairIsCreatedOnFirstStartAndReloadedByTheNext) {
  const std::string publicFile = ProgramDir() + "/001.cfg";
  const std::string privateFile = ProgramDir() + "/002.cfg";
  ASSERT_TRUE(DM->KeyPairLoaded());
  EXPECT_EQ("600", FileMode(publicFile));
  EXPECT_EQ("600", FileMode(privateFile));
  std::string cipher;
  DM->RSAEncrypt("connection secret", cipher);
  ASSERT_NE("", cipher);
  const std::string keys = ReadFileBytes(privateFile);

  // The old module has to go first, because a second one cannot be made while it exists. Unchanged
  // bytes in the private file show that the pair was loaded and not generated anew; a new pair
  // could not decrypt the earlier cipher text.
  DropDM();
  MakeDM();
  EXPECT_EQ(keys, ReadFileBytes(privateFile));
  std::string clear;
  DM->RSADecrypt(cipher, clear);
  EXPECT_EQ("connection secret", clear);
  // A text that is not ours leaves the result as the caller set it.
  std::string untouched = "as before";
  DM->RSADecrypt("bm90IGEgY2lwaGVy", untouched);
  EXPECT_EQ("as before", untouched);
}

TEST_F(DataModuleTest, KeyFilesOfAnOlderKindAreRefusedWithALogLineAndReplaced) {
  DropDM();
  // The files are written while no module exists, since the pair is loaded during creation.
  // Unusable contents must not stop the start: the module logs the reason, writes a new pair and
  // ends with one loaded.
  WriteFileBytes(ProgramDir() + "/001.cfg", "LbRSA 128-bit key material of an old start");
  WriteFileBytes(ProgramDir() + "/002.cfg", "LbRSA 128-bit key material of an old start");
  MakeDM();
  EXPECT_TRUE(DM->KeyPairLoaded());
  EXPECT_NE(
      std::string::npos,
      Log().find("The key pair files are not a usable RSA-2048 key pair and are replaced by a new pair"));
  EXPECT_NE(std::string::npos, ReadFileBytes(ProgramDir() + "/002.cfg").find("PRIVATE KEY"));
  EXPECT_EQ("600", FileMode(ProgramDir() + "/002.cfg"));
}

TEST_F(DataModuleTest, WithoutAKeyPairThePersistedLoginIsNotStoredAndTheFailureReported) {
  DropDM();
  fs::remove(ProgramDir() + "/001.cfg");
  // A folder where the key file belongs: no pair can be stored.
  fs::create_directories(ProgramDir() + "/001.cfg");
  MakeDM();
  EXPECT_FALSE(DM->KeyPairLoaded());
  // Without a pair the call neither throws nor clears the result, so a caller can only tell
  // failure by the value it put in beforehand.
  std::string result = "unchanged";
  DM->RSAEncrypt("secret", result);
  EXPECT_EQ("unchanged", result);

  Params->SetDataName("S6000GDB");
  const std::string ini = Params->GetHostINIPath();
  WriteFileBytes(ini, "[Paths]\r\n");
  Params->LoginName = "jsmith";
  Params->LoginPassword = "s3cret";
  // The login must not reach the INI file in any form when it cannot be encrypted. The direct
  // RSAEncrypt call above reports nothing, so the single entry with code 34 comes from this write.
  EXPECT_FALSE(Params->WritePersistedLogin());
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(34, Sink->Entries[0].Code);
  EXPECT_EQ("Persisted login not stored: no key pair is loaded", Sink->Entries[0].Message);
  EXPECT_EQ(std::string::npos, ReadFileBytes(ini).find("Param"));
}

TEST_F(DataModuleTest, StringCipherAndIdentifierKeyRoundTrip) {
  std::string cipher, clear;
  DM->EncryptString("query password", cipher);
  EXPECT_NE("query password", cipher);
  DM->DecryptString(cipher, clear);
  EXPECT_EQ("query password", clear);

  DM->SetIdentifierKey("Data authority A");
  // The identifier cipher has to be repeatable: the same key and input give the same text, even
  // after a restart. The cipher texts themselves are therefore compared at the end, while for the
  // string cipher only the decrypted text is.
  const std::string idA = DM->IdentifierCipher().EncryptString("1234567");
  EXPECT_EQ("1234567", DM->IdentifierCipher().DecryptString(idA));
  DM->SetIdentifierKey("Data authority B");
  EXPECT_NE(idA, DM->IdentifierCipher().EncryptString("1234567"));

  // Another start of the program with the same settings reads both.
  DropDM();
  MakeDM();
  DM->DecryptString(cipher, clear);
  EXPECT_EQ("query password", clear);
  DM->SetIdentifierKey("Data authority A");
  EXPECT_EQ(idA, DM->IdentifierCipher().EncryptString("1234567"));
}

TEST_F(DataModuleTest, CiphersRefuseToWorkWithoutTheirInstallationSettings) {
  DropDM();
  // Removed between the two modules so that the new one starts without keys. Unlike RSAEncrypt
  // without a pair, these ciphers throw, yet the caller's result again stays as it was.
  fs::remove(ProgramDir() + "/Installation.ini");
  MakeDM();
  std::string cipher = "kept";
  try {
    DM->EncryptString("query password", cipher);
    ADD_FAILURE() << "encrypted without a key";
  } catch (const Exception& e) {
    EXPECT_EQ(
        std::string("The installation setting StringCipherKey is not set: passwords cannot be encrypted"),
        e.what());
  }
  EXPECT_EQ("kept", cipher);
  EXPECT_THROW(DM->SetIdentifierKey("Data authority A"), Exception);
  EXPECT_NE(std::string::npos, Log().find("No identifier passphrase is set for this installation"));
}

TEST_F(DataModuleTest, ZipStoreRoundTripsAndRefusesEntriesThatLeaveTheFolder) {
  const std::string source = Tmp.File("report.kql");
  WriteFileBytes(source, "<Query/>");
  const std::string zipFile = Tmp.File("report_q.zip");
  bool success = false;
  DM->AddFileToZip(source, zipFile, 1, success);
  EXPECT_TRUE(success);
  std::string message;
  // The target folder does not exist yet, so extraction has to create it. Success is told by the
  // flag, with an empty message.
  DM->ExtractZip(zipFile, Tmp.File("out"), message, success);
  EXPECT_TRUE(success);
  EXPECT_EQ("", message);
  EXPECT_EQ("<Query/>", ReadFileBytes(Tmp.File("out/report.kql")));

  // An archive whose entry climbs out of the target folder.
  const std::string hostile = Tmp.File("hostile.zip");
  int error = 0;
  zip_t* archive = zip_open(hostile.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(nullptr, archive);
  static const char payload[] = "owned";
  // The size leaves out the terminating zero. The last argument 0 keeps libzip from freeing the
  // buffer, which has to stay valid until zip_close reads it; a static array does.
  zip_source_t* data = zip_source_buffer(archive, payload, sizeof payload - 1, 0);
  ASSERT_GE(zip_file_add(archive, "../escaped.txt", data, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(0, zip_close(archive));
  fs::create_directories(Tmp.File("in"));
  // From the folder "in", the entry "../escaped.txt" would land directly in the temporary folder,
  // which is the path checked below. The refusal must come with a message, not just the flag.
  DM->ExtractZip(hostile, Tmp.File("in"), message, success);
  EXPECT_FALSE(success);
  EXPECT_NE("", message);
  EXPECT_FALSE(fs::exists(Tmp.File("escaped.txt")));

  // A file that cannot be added is reported with code 53.
  DM->AddFileToZip(Tmp.File("missing.kql"), zipFile, 1, success);
  EXPECT_FALSE(success);
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(53, Sink->Entries[0].Code);
  // Position 0 means that the message begins with this text; the detail after the line break is
  // left open.
  EXPECT_EQ(0u, Sink->Entries[0].Message.find("Error adding file to zip\r\n"));
}

TEST(DataModuleFindField, FallbacksByAccessKind) {
  TClientDataSet dataSet;
  for (const char* name : {"ID", "COLUMN2", "COUNT_1", "COLUMN4"})
    dataSet.AddFieldDef({name, ftInteger});
  dataSet.CreateDataSet();
  struct Case {
    int Interface;
    const char* Name;
    int Expected;
  };
  // Expected is a zero-based index into ID, COLUMN2, COUNT_1, COLUMN4, or -1. A match by name
  // ignores case. ADO and InterBase then take COLUMNn as a position: COLUMN3 gives 3 - 1 = 2,
  // while 0, 9 and X fit no field. BDE lets COUNT find COUNT_1, and F_1 and F_2 give the first and
  // second COLUMN fields, at 1 and 3; there is no third for F_3. Remote has the name match alone.
  const Case cases[] = {
      {dbiADO, "id", 0},
      {dbiADO, "COLUMN3", 2},
      {dbiADO, "COLUMN9", -1},
      {dbiInterBase, "COLUMN1", 0},
      {dbiInterBase, "COLUMNX", -1},
      {dbiADO, "COLUMN0", -1},
      {dbiBDE, "COUNT", 2},
      {dbiBDE, "F_1", 1},
      {dbiBDE, "F_2", 3},
      {dbiBDE, "F_3", -1},
      {dbiBDE, "COLUMN3", -1},
      {dbiRemote, "COLUMN3", -1},
      {dbiRemote, "column2", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Expected, TDataModuleSQL::FindFieldByInterface(c.Interface, c.Name, dataSet))
        << c.Interface << " " << c.Name;
}

TEST_F(DataModuleTest, FindFieldUsesThePrimaryHostAndRaisesWhenNothingMatches) {
  TClientDataSet dataSet;
  for (const char* name : {"A", "B", "C"})
    dataSet.AddFieldDef({name, ftString, 10});
  dataSet.CreateDataSet();
  // FindField takes the access kind from the session's primary host. COLUMN3 is found here by
  // position, at index 2, and the same name raises once the host is switched to dbiRemote, where
  // positions do not count.
  HostDB(*Params).Interface = dbiADO;
  EXPECT_EQ(2, DM->FindField("COLUMN3", dataSet));
  try {
    DM->FindField("COLUMN9", dataSet);
    ADD_FAILURE() << "found a field";
  } catch (const EKsFindField& e) {
    EXPECT_EQ(std::string("Cannot find field : COLUMN9"), e.what());
  }
  HostDB(*Params).Interface = dbiRemote;
  EXPECT_THROW(DM->FindField("COLUMN3", dataSet), EKsFindField);
}

TEST_F(DataModuleTest, WorkbooksAreAvailableWithCharts) {
  EXPECT_TRUE(DM->ExcelAvailable());
  EXPECT_TRUE(DM->ExcelVersionSupported());
  // The writer built in, not a spreadsheet program's version.
  EXPECT_EQ(XlsxWriterVersion(), DM->GetExcelVersion());
  // The known numbers run from 1 to 6; 0 and 12 lie beyond either end and must give the unknown
  // text instead of reading outside a table.
  const std::pair<int, const char*> texts[] = {{1, "Excel 97"},
                                               {2, "Excel 98"},
                                               {3, "Excel 2000"},
                                               {4, "Excel 2002"},
                                               {5, "Excel 2003"},
                                               {6, "Excel 2007"},
                                               {0, "Excel version Unknown"},
                                               {12, "Excel version Unknown"}};
  for (const auto& [number, text] : texts)
    EXPECT_EQ(text, TDataModuleSQL::ExcelVersionText(number));
}

namespace {
// Turns each call into one line of text with its arguments, so that a single comparison of Calls
// checks order and values together. It answers true for awaiting reports, which differs from the
// default handler's false and so proves that the answer came from here.
class TRecordingHandler : public IReportEventHandler {
public:
  void QueryRun(const std::string& orgCode, const std::string& queryGUID,
                const std::string& outputPath) override {
    Calls.push_back("run " + orgCode + " " + queryGUID + " " + outputPath);
  }
  void ConfigureDataExtraction(const std::string& orgCode, const std::string& userFullName) override {
    Calls.push_back("configure " + orgCode + " " + userFullName);
  }
  void ReportsAwaitingAuthorisation(const std::string& orgCode, Variant& awaiting) override {
    Calls.push_back("awaiting " + orgCode);
    awaiting = true;
  }
  std::vector<std::string> Calls;
};
} // namespace

TEST_F(DataModuleTest, ReportEventHandlerIsToldWithTheSessionsValues) {
  auto* handler = new TRecordingHandler;
  // The returned unique_ptr hands ownership to the module, and the raw pointer is kept only to
  // read Calls while the module lives. The factory wraps the same object on every run, so the test
  // relies on the module creating its handler once and reusing it for all three calls.
  DM->Services.CreateReportEventHandler = [handler] { return std::unique_ptr<IReportEventHandler>(handler); };
  DM->Services.CurrentUserFullName = [] { return std::string("Dr Ann Smith"); };
  Params->OrgCode = "A81001";
  Params->DefaultOutputPath = "/out/";
  DM->NotifyQueryRun("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  DM->ConfigureDataExtraction();
  EXPECT_TRUE(DM->ReportsAwaitingAuthorisation());
  const std::vector<std::string> expected = {"run A81001 {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} /out/",
                                             "configure A81001 Dr Ann Smith", "awaiting A81001"};
  EXPECT_EQ(expected, handler->Calls);
}

TEST_F(DataModuleTest, ReportEventHandlerByDefaultOnlyLogsAndAFailedOneIsReportedOnce) {
  KestrinLog().SetLevel(3);
  DM->NotifyQueryRun("{11111111-2222-3333-4444-555555555555}");
  EXPECT_NE(std::string::npos, Log().find("{11111111-2222-3333-4444-555555555555}"));
  EXPECT_FALSE(DM->ReportsAwaitingAuthorisation());

  // A new module starts without a handler, so the failing factory set below is the one it tries.
  DropDM();
  MakeDM();
  DM->Services.CreateReportEventHandler = []() -> std::unique_ptr<IReportEventHandler> {
    throw Exception("class not registered");
  };
  // The factory's exception must not reach the caller. Three requests for the handler follow, yet
  // the sink holds one entry: the failure is remembered and not tried or reported again.
  DM->NotifyQueryRun("{11111111-2222-3333-4444-555555555555}");
  EXPECT_FALSE(DM->ReportsAwaitingAuthorisation());
  EXPECT_EQ(nullptr, DM->GetReportEventHandler());
  ASSERT_EQ(1u, Sink->Entries.size());
  EXPECT_EQ(67, Sink->Entries[0].Code);
  EXPECT_EQ("Error instantiating report event handler\r\nclass not registered", Sink->Entries[0].Message);
}

TEST_F(DataModuleTest, HooksOfTheLaterLayersRunWhenSet) {
  struct TTestQueryList {
    int Loads = 0;
  };
  std::vector<std::string> calls;
  // With no hook set, the list is null and the deletion answers false; neither is an error.
  EXPECT_EQ(nullptr, DM->GetQueryList<TTestQueryList>());
  EXPECT_FALSE(DM->DeleteOrphanedQueries());
  DM->Services.LoadQueryList = [&](TDataModuleSQL& dm) {
    calls.push_back("load");
    // The loader puts the list into the module's slot for that type, creating it if absent.
    // GetQueryList runs the loader on demand, and Loads being 1 afterwards shows that it ran once.
    ++dm.Slots.Ensure<TTestQueryList>().Loads;
  };
  DM->Services.RemoveMissingQueries = [&](TDataModuleSQL&, const std::vector<int>*,
                                          std::vector<std::string>*) {
    calls.push_back("remove");
    return true;
  };
  // Delivered at once, on the raising thread (a window delivers on its own).
  auto atOnce = [](const TReceiverHook::TCall& call) { call(); };
  DM->Services.BuildQueryTree.Set([&] { calls.push_back("tree"); }, atOnce);
  DM->Services.ResetDatabaseTree.Set([&] { calls.push_back("reset"); }, atOnce);
  ASSERT_NE(nullptr, DM->GetQueryList<TTestQueryList>());
  EXPECT_EQ(1, DM->Slots.Find<TTestQueryList>()->Loads);
  EXPECT_TRUE(DM->DeleteOrphanedQueries());
  DM->RefreshDataDictionaries();
  // The order matters for the last two: refreshing the dictionaries builds the query tree before
  // it resets the database tree.
  EXPECT_EQ((std::vector<std::string>{"load", "remove", "tree", "reset"}), calls);
}
