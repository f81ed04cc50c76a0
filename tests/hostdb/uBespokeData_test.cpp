// Bespoke data: a provider registered by the test writes a fixture extract
// of two datasets; the load thread puts them into tables of an embedded
// Firebird primary host, locally and through the in-process data service.
// Waits are counted, never slept.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "foundation/ksIniFiles.h"
#include "foundation/ksSysUtils.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uBespokeData.h"
#include "hostdb/uHostObjects.h"
#include "hostdb/uKsQuery.h"
#include "hostdb/uRvnDataService.h"
#include "hostdb/uRvnLocalDataService.h"
#include "tests/platform/DBTestEngines.h"
#include "tests/platform/FirebirdTestProcess.h"
#include "tests/support/TestHosts.h"
#include "tests/support/TestSupport.h"

namespace {

// Drives bespoke data requests from the step XML to rows in the host tables, with a scripted
// provider in place of a real one. StepXML names the provider class and maps two dataset ids to
// PATS and VISITS. The provider writes an extract named after RequestGUID into the output folder,
// and the code under test polls its status, splits the extract and loads the parts. A shared
// TProviderScript sets the provider's behaviour and records its calls, while a pause hook records
// the waits. The tests then compare calls, waits, leftover files, error texts and row counts.
const std::string RequestGUID = "{6B1F2A10-0C8E-4C61-9E0F-1D2A3B4C5D6E}";
const std::string PatientsID = "{11111111-2222-3333-4444-555555555555}";
const std::string VisitsID = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const char* ProviderClass = "Test.ExtractWriter";

// Turns the outcome of a call into text, so tests can compare whole messages. A call that does not
// throw gives "(no error)", which fails such a comparison with a readable result.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Builds one data packet: the field definitions once, then a ROW element for each entry of rows.
// An empty list still gives a valid packet without rows.
std::string Packet(const std::string& fieldDefs, const std::vector<std::string>& rows) {
  std::string text = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDDEFS>" + fieldDefs +
                     "</FIELDDEFS><PARAMS/></METADATA><ROWDATA>";
  for (const std::string& row : rows)
    text += "<ROW><FIELDS>" + row + "</FIELDS></ROW>";
  return text + "</ROWDATA></DATAPACKET>";
}

// Both texts are inserted without XML escaping, so callers must pass values free of quotes and
// markup characters.
std::string Field(const std::string& name, const std::string& data) {
  return "<FIELD FieldName=\"" + name + "\" Data=\"" + data + "\"/>";
}

// What the test provider does and what it was asked.
struct TProviderScript {
  // When false, ExternalDataInitLocal still returns its handle but leaves no file, which is how a
  // missing extract is staged.
  bool WriteExtract = true;
  // Patient ids of the first dataset.
  std::vector<int> PatientIDs = {1, 2};
  // Answers for successive status calls, the last one repeating for good. With {0} the provider
  // reports 0 for as long as it is asked.
  std::vector<int> Statuses;
  // Calls in the order they arrive, so tests can check the sequence as well as the presence of a
  // call.
  std::vector<std::string> Calls;
  std::size_t StatusCalls = 0;
};

// A provider that writes its extract at once and then reports the scripted statuses (1 when none).
class TExtractWriter : public IBespokeDataProvider {
public:
  // The script is shared with the fixture, so a test can change it after registration and still
  // read the calls once the provider is gone.
  explicit TExtractWriter(std::shared_ptr<TProviderScript> script) : FScript(std::move(script)) {}
  bool Login(const std::string& dataName, const std::string&) override {
    // Recorded before the answer, so a refused login leaves a trace too. Only the data name
    // "refuse" is turned down.
    FScript->Calls.push_back("Login " + dataName);
    return dataName != "refuse";
  }
  void Logout() override { FScript->Calls.push_back("Logout"); }
  int ExternalDataInitLocal(const std::string&, const std::string& outputPath) override {
    FScript->Calls.push_back("ExternalDataInitLocal");
    // Starts the scripted statuses from the beginning for every request.
    FScript->StatusCalls = 0;
    if (!FScript->WriteExtract) return 7;
    std::vector<std::string> patients;
    for (int id : FScript->PatientIDs)
      patients.push_back(Field("ID", std::to_string(id)) + Field("NAME", "p" + std::to_string(id)));
    // Each Dataset element is closed at once and its packet follows as a sibling, so a reader has
    // to pair them by order. The file takes its name from the GUID that the step XML also carries.
    WriteFileBytes(
        (std::filesystem::path(outputPath) / (RequestGUID + ".axr")).string(),
        "<?xml version=\"1.0\"?><Extract><Dataset DatasetID=\"" + PatientsID + "\"/>" +
            Packet("<FIELDDEF fieldname=\"ID\" fieldtype=\"i4\"/><FIELDDEF fieldname=\"NAME\" "
                   "fieldtype=\"string\" "
                   "WIDTH=\"20\"/>",
                   patients) +
            "<Dataset DatasetID=\"" + VisitsID + "\"/>" +
            Packet("<FIELDDEF fieldname=\"ID\" fieldtype=\"i4\"/><FIELDDEF fieldname=\"Visit Note\" "
                   "fieldtype=\"string\" WIDTH=\"30\"/>",
                   {Field("ID", "1") + Field("Visit Note", "seen")}) +
            "</Extract>");
    return 7;
  }
  int ExternalDataStatus(int, std::string& message) override {
    FScript->Calls.push_back("ExternalDataStatus");
    if (FScript->Statuses.empty()) return 1;
    message = "provider failed";
    // The index stops at the last entry: with two statuses, calls 1, 2 and 3 read entries 0, 1 and
    // 1. An empty list has returned earlier, so size() - 1 cannot wrap around.
    return FScript->Statuses[std::min(FScript->StatusCalls++, FScript->Statuses.size() - 1)];
  }
  void ExternalDataCancel(int handle) override {
    FScript->Calls.push_back("Cancel " + std::to_string(handle));
  }
  void ExternalDataRead() override { FScript->Calls.push_back("ExternalDataRead"); }

private:
  std::shared_ptr<TProviderScript> FScript;
};

// The two dataset elements spell their tag and attributes in different case on purpose of
// coverage: both must load, so the reader may not depend on case. Passing another patientsName
// changes only the first dataset.
std::string StepXML(const std::string& className, const std::string& patientsName = PatientsID) {
  return "<BespokeData DLL=\"" + className + "\" GUID=\"" + RequestGUID +
         "\"><datasets><dataset DATASETNAME=\"" + patientsName +
         "\" TARGETTABLE=\"PATS\"/><Dataset DataSetName=\"" + VisitsID +
         "\" TargetTable=\"VISITS\"/></datasets></BespokeData>";
}

class BespokeDataTest : public ::testing::Test {
protected:
  // The environment and the folders are set up first, then Params is filled, and only then is
  // HostDB asked for the host. The primary key on PATS is what the constraint test relies on, and
  // the quoted "Visit Note" covers a column name with a space.
  void SetUp() override {
    setenv("QUORIN_PROGRAM_DIR", Folder.File("program").c_str(), 1);
    setenv("QUORIN_LIB_DIR", QUORIN_TEST_PLUGIN_DIR, 1);
    std::filesystem::create_directories(Folder.File("program"));
    std::filesystem::create_directories(Folder.File("out"));
    Params.DefaultOutputPath = Folder.File("out");
    Params.DataName = "Session";
    TDBConnectParams database = NewTestHostDatabase(TTestEngine::Firebird, Folder.File("host.fdb"));
    ASSERT_TRUE(ConnectTestHost(HostDB(Params), TTestEngine::Firebird, database));
    ASSERT_TRUE(
        HostDB(Params).HostExecSQL("create table PATS (ID integer not null primary key, NAME varchar(20))"));
    ASSERT_TRUE(HostDB(Params).HostExecSQL("create table VISITS (ID integer, \"Visit Note\" varchar(30))"));
    // The factory captures the shared pointer, so every provider it makes works on the fixture's
    // one script.
    RegisterBespokeDataProvider(ProviderClass,
                                [script = Script] { return std::make_unique<TExtractWriter>(script); });
    SetPauseHook([this](int milliseconds) { Waits.push_back(milliseconds); });
  }
  void TearDown() override {
    // The hook captures this fixture, and the provider registration is not owned by it. Both must
    // be undone here, or later tests would call into a destroyed object or meet a stale provider.
    SetPauseHook(nullptr);
    RegisterBespokeDataProvider(ProviderClass, nullptr);
    SetRvnDataService(nullptr);
    unsetenv("QUORIN_PROGRAM_DIR");
    unsetenv("QUORIN_LIB_DIR");
  }

  // Counts over a connection of its own, so it sees only rows that the load has committed.
  int64_t Count(const std::string& table) {
    THostDataBase check;
    TDBConnectParams database;
    database.Database = Folder.File("host.fdb");
    ConnectTestHost(check, TTestEngine::Firebird, database);
    return check.HostGetIntegerFromSQL("select count(*) from " + table);
  }
  std::string Out(const std::string& name) const { return Folder.File("out/" + name); }

  TTempDir Folder;
  TQuorinParams Params;
  std::shared_ptr<TProviderScript> Script = std::make_shared<TProviderScript>();
  std::vector<int> Waits;
};

TEST_F(BespokeDataTest, TheDatasetsOfTheExtractLoadIntoTheirTables) {
  TKsQuery query(HostDB(Params));
  query.RunBespokeData(StepXML(ProviderClass));
  EXPECT_EQ(2, Count("PATS"));
  EXPECT_EQ(1, Count("VISITS"));
  // The loaded files go, the extract stays.
  EXPECT_FALSE(std::filesystem::exists(Out(PatientsID + ".xml")));
  // Each dataset passes through a file of its own, named after the dataset id, which is removed
  // once it is loaded.
  EXPECT_FALSE(std::filesystem::exists(Out(VisitsID + ".xml")));
  EXPECT_TRUE(std::filesystem::exists(Out(RequestGUID + ".axr")));
  // Guards the indexed reads below. Five is the shortest full sequence: login, start, one status,
  // read and logout.
  ASSERT_GE(Script->Calls.size(), 5u);
  EXPECT_EQ("Login Session", Script->Calls[0]);
  EXPECT_EQ("ExternalDataInitLocal", Script->Calls[1]);
  EXPECT_EQ("ExternalDataStatus", Script->Calls[2]);
  EXPECT_EQ("ExternalDataRead", Script->Calls[3]);
  EXPECT_EQ("Logout", Script->Calls.back());
  // Without this check the loop below would pass on an empty list and prove nothing about the
  // length of a wait.
  EXPECT_FALSE(Waits.empty());
  for (int wait : Waits)
    EXPECT_EQ(1000, wait);
  EXPECT_FALSE(BespokeDataDLL().IsConnected());
}

TEST_F(BespokeDataTest, AMissingExtractIsReportedByTheNextStatus) {
  Script->WriteExtract = false;
  // Uses the object directly instead of going through TKsQuery, so that each status call can be
  // seen on its own.
  TBespokeDataDLL object;
  ASSERT_TRUE(object.Connect(ProviderClass));
  ASSERT_TRUE(object.Login("Session", ""));
  const int handle = object.ExternalDataInitLocal(StepXML(ProviderClass),
                                                  HostConnectionString(HostDB(Params)), Folder.File("out"));
  EXPECT_EQ(7, handle);
  std::string message;
  // The provider is done: the load starts and the state is still 0.
  EXPECT_EQ(0, object.ExternalDataStatus(handle, message));
  int status = 0;
  // The status stays 0 while the load is running, and the first other value ends the loop.
  while ((status = object.ExternalDataStatus(handle, message)) == 0)
    ProcessMessages();
  EXPECT_EQ(2, status);
  EXPECT_EQ("Bespoke output file " + Out(RequestGUID + ".axr") + "not found", message);
  EXPECT_EQ(bsFailed, object.State);
  object.Disconnect();
  EXPECT_EQ("Logout", Script->Calls.back());
}

TEST_F(BespokeDataTest, AConstraintViolationStopsTheLaterDatasets) {
  // The first row goes in, the second repeats id 1 and breaks the primary key, and the row with id
  // 2 is not reached. That leaves one row in PATS and none in VISITS.
  Script->PatientIDs = {1, 1, 2};
  TKsQuery query(HostDB(Params));
  const std::string step = StepXML(ProviderClass);
  const std::string error = ErrorOf([&] { query.RunBespokeData(step); });
  // Only the start and the end of the message are pinned, because the database's own error text
  // stands between them.
  EXPECT_EQ(0u, error.find("Error Getting external data :\r\nError loading data set : ")) << error;
  EXPECT_EQ(step, error.substr(error.size() - step.size()));
  EXPECT_EQ(1, Count("PATS"));
  EXPECT_EQ(0, Count("VISITS"));
  // The file of the second dataset was already split off but not loaded, so it is still there.
  EXPECT_TRUE(std::filesystem::exists(Out(VisitsID + ".xml")));
}

TEST_F(BespokeDataTest, OnlyRegisteredOrAllowedClassesRun) {
  TKsQuery query(HostDB(Params));
  EXPECT_EQ("Unable to find Bespoke Data class\r\nBespoke data class 'Shell.Application' is not registered",
            ErrorOf([&] { query.RunBespokeData(StepXML("Shell.Application")); }));
  // A step without a DLL attribute ends in the same refusal, with an empty class name.
  EXPECT_EQ("Unable to find Bespoke Data class\r\nBespoke data class '' is not registered",
            ErrorOf([&] { query.RunBespokeData("<BespokeData/>"); }));
  EXPECT_EQ("Invalid BespokeData XML \r\nnot xml", ErrorOf([&] { query.RunBespokeData("not xml"); }));

  // A plug-in runs only when the installation allows its class by name.
  TIniFile install(Folder.File("program/Installation.ini"));
  // The settings are rewritten between runs of the same query object, and each run must follow the
  // current value.
  install.WriteString("Installation", BespokeProvidersSetting, "None");
  EXPECT_EQ("Unable to find Bespoke Data class\r\nBespoke data class 'Plug.Refuser' is not registered",
            ErrorOf([&] { query.RunBespokeData(StepXML("Plug.Refuser")); }));
  // An entry pairs a class name with a library file. The step below spells the class in lower case
  // and must still match. The plug-in refuses every login, so the login error proves that it was
  // loaded and called.
  install.WriteString("Installation", BespokeProvidersSetting, "Plug.Refuser=BespokeProviderPlugin.so");
  EXPECT_EQ("Bespoke Data Class Login Failed",
            ErrorOf([&] { query.RunBespokeData(StepXML("plug.refuser")); }));
  // This library loads but does not export the entry point, so the error has to name the missing
  // function.
  install.WriteString("Installation", BespokeProvidersSetting, "Plug.Refuser=NoEntryPlugin.so");
  const std::string noEntry = ErrorOf([&] { query.RunBespokeData(StepXML("Plug.Refuser")); });
  EXPECT_EQ(0u, noEntry.find("Unable to find Bespoke Data class\r\nBespokeDataProvider not found: "))
      << noEntry;

  // The new data name reaches the registered provider's Login, which refuses it, so a refused
  // login reads the same for built-in and plug-in providers.
  Params.DataName = "refuse";
  EXPECT_EQ("Bespoke Data Class Login Failed",
            ErrorOf([&] { query.RunBespokeData(StepXML(ProviderClass)); }));
}

TEST_F(BespokeDataTest, DatasetNamesArePlainFileNames) {
  TKsQuery query(HostDB(Params));
  // A dataset name becomes a file name in the output folder, so one with path parts is refused
  // before anything is loaded. It is the first dataset here, and PATS stays empty.
  const std::string step = StepXML(ProviderClass, "../../etc/passwd");
  EXPECT_EQ("Error Getting external data :\r\n'../../etc/passwd' is not a valid file name\r\n" + step,
            ErrorOf([&] { query.RunBespokeData(step); }));
  EXPECT_EQ(0, Count("PATS"));
}

TEST_F(BespokeDataTest, ACancelStopsTheWaitWithinItsBound) {
  // The setting counts seconds: after a cancel, the request may wait three more seconds for the
  // provider to report an end.
  TIniFile(Folder.File("program/Installation.ini")).WriteString("Installation", "DataStepCancelWait", "3");
  // The provider never reports an end, so only the limit can finish the request.
  Script->Statuses = {0};
  TKsQuery query(HostDB(Params));
  // Replaces the fixture's hook with one that cancels during the first wait, when the request is
  // sure to be under way.
  SetPauseHook([&](int milliseconds) {
    Waits.push_back(milliseconds);
    query.Cancelled = true;
  });
  const std::string error = ErrorOf([&] { query.RunBespokeData(StepXML(ProviderClass)); });
  EXPECT_EQ(0u,
            error.find("Error Getting external data :\r\nThe bespoke data request was cancelled: no end was "
                       "reported within 3 seconds of the cancel"))
      << error;
  EXPECT_EQ(1, std::count(Script->Calls.begin(), Script->Calls.end(), "Cancel 7"));
  // One wait in which the cancel arrives, then three of one second each up to the limit. The
  // provider is told once only, with the handle 7 it gave out.
  EXPECT_EQ(4u, Waits.size());
  EXPECT_EQ("Logout", Script->Calls.back());
}

TEST_F(BespokeDataTest, ARemoteHostHandsTheRequestToTheDataService) {
  // The in-process service finds the database through this entry, whose key has to equal the
  // DataName set on the remote host.
  TIniFile(Folder.File("program/RvnDataServer.INI"))
      .WriteString(RvnDataServerSection, "Practice",
                   "Provider=Firebird;Data Source=" + Folder.File("host.fdb") + ";User ID=SYSDBA");
  THostDataBase remote;
  remote.Interface = dbiRemote;
  remote.DataName = "Practice";
  remote.IntDBType = 1;
  ASSERT_TRUE(remote.Connect("", ""));
  TKsQuery query(remote);
  query.RunBespokeData(StepXML(ProviderClass));
  EXPECT_EQ(2, Count("PATS"));
  EXPECT_EQ(1, Count("VISITS"));
  // Through the data service each wait is 5000 milliseconds, against 1000 for a local host.
  for (int wait : Waits)
    EXPECT_EQ(5000, wait);

  // The service's refusal comes back wrapped.
  const std::string step = StepXML("Unknown.Class");
  // The inner text is the one a local run gives for an unknown class. The remote path adds its own
  // first line and the step XML at the end.
  EXPECT_EQ("Error Getting bespoke data :\r\nUnable to find Bespoke Data class\r\nBespoke data class "
            "'Unknown.Class' is not registered\r\n" +
                step,
            ErrorOf([&] { query.RunBespokeData(step); }));
}

} // namespace
