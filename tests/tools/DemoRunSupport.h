#pragma once
// A demo setup made in this process for runs of the demo reports: the
// generated data in both hosts, a copy of the program-database template,
// one user of the local host system whose password hash is cheap to check,
// and the saved reports of data/demo/reports registered in a session of that
// user; and a reader of the query-result files the runs write.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "foundation/ksIniFiles.h"
#include "tests/support/FirebirdTestServer.h"
#include "tests/support/ProgramDBTemplate.h"
#include "tests/support/TestSupport.h"
#include "tools/demogen/uDemoReports.h"
#include "tools/demogen/uDemoSetup.h"
#include "tools/runner/uToolSession.h"

inline const std::filesystem::path& DemoSourceRoot() {
  static const std::filesystem::path root = SourceRoot();
  return root;
}

inline std::string DemoReportsFolder() {
  return (DemoSourceRoot() / "data" / "demo" / "reports").string();
}

struct TDemoRunSetup {
  static constexpr const char* Login = "tester";
  static constexpr const char* Password = "test password";

  TTempDir Folder;
  TDemoLayout Layout{Folder.File("demo")};
  TDemoData Data;
  // Empty when the setup is complete; else what went wrong.
  std::string Problem;
  std::vector<std::string> Reports;

  explicit TDemoRunSetup(TDemoSize size) : Data(GenerateDemoData(DemoOptions(size, 1))) {
    Problem = Write(Layout, Data, DemoReportsFolder(), Reports);
  }

  // Makes the setup in the layout's folder from the data and the reports of
  // reportsFolder, and points the session's folders at it; the names of the
  // reports registered go to reports. Empty when complete, else what went wrong.
  static std::string Write(TDemoLayout& layout, const TDemoData& data, const std::string& reportsFolder,
                           std::vector<std::string>& reports) {
    UsePrivateFirebirdLocks();
    // Built for the server, the program database and the Firebird host are
    // reached through it, with the installation's login.
    if (FirebirdTestsUseServer()) {
      layout.Server = FirebirdServerAddress();
      layout.ServerLogin = FirebirdTestUser();
    }
    WriteDemoSetup(layout, data);
    if (FirebirdTestsUseServer())
      TIniFile(layout.ProgramDir + "/Installation.ini")
          .WriteString("Installation", "IBPassword", FirebirdTestPassword());
    CopyProgramDBTemplate(layout.ProgramDatabaseFile);
    WriteDemoAdministrator(layout, Login, "Tester", Password);
    UseFolders(layout);
    try {
      TToolSession session;
      session.Login(DemoSQLiteDataName, Login, Password);
      reports = RegisterDemoReports(reportsFolder);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  static void UseFolders(const TDemoLayout& layout) {
    setenv("QUORIN_PROGRAM_DIR", layout.ProgramDir.c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", layout.ConfigDir.c_str(), 1);
  }

  void UseFolders() const { UseFolders(Layout); }
};

// Makes the small demo setup in the layout's folder with its program database
// and Firebird host on the Firebird server at address (SYSDBA with password),
// as workstations share one setup, and points the session's folders at it.
// Empty when complete, else what went wrong.
inline std::string WriteServedDemoSetup(TDemoLayout& layout, const std::string& address,
                                        const std::string& password) {
  UsePrivateFirebirdLocks();
  layout.Server = address;
  layout.ServerLogin = "SYSDBA";
  WriteDemoSetup(layout, GenerateDemoData(DemoOptions(TDemoSize::Small, 1)));
  TIniFile(layout.ProgramDir + "/Installation.ini").WriteString("Installation", "IBPassword", password);
  CopyProgramDBTemplate(layout.ProgramDatabaseFile);
  WriteDemoAdministrator(layout, TDemoRunSetup::Login, "Tester", TDemoRunSetup::Password);
  TDemoRunSetup::UseFolders(layout);
  try {
    TToolSession session;
    session.Login(DemoSQLiteDataName, TDemoRunSetup::Login, TDemoRunSetup::Password);
    if (RegisterDemoReports(DemoReportsFolder()).empty()) return "No demo report was registered";
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// One statement's result set of a query-result file: its rows as field name
// to value text (dates yyyymmdd; a field left out of a row is empty).
struct TResultSet {
  std::string StatementName;
  std::string StatementGUID;
  std::vector<std::map<std::string, std::string>> Rows;
};

struct TResultFile {
  std::string QueryGUID;
  std::vector<TResultSet> Sets;
};

inline TResultFile ReadResultFile(const std::string& path) {
  TResultFile result;
  pugi::xml_document document;
  if (!document.load_file(path.c_str())) return result;
  const pugi::xml_node root = document.document_element();
  result.QueryGUID = root.child("SourceQuery").attribute("GUID").value();
  for (pugi::xml_node set : root.child("StatementResults").children("StatementResult")) {
    TResultSet entry;
    entry.StatementName = set.attribute("StatementName").value();
    entry.StatementGUID = set.attribute("StatementGUID").value();
    for (pugi::xml_node row : set.child("DATAPACKET").child("ROWDATA").children("ROW")) {
      std::map<std::string, std::string> fields;
      for (pugi::xml_node field : row.child("FIELDS").children("FIELD"))
        fields[field.attribute("FieldName").value()] = field.attribute("Data").value();
      entry.Rows.push_back(std::move(fields));
    }
    result.Sets.push_back(std::move(entry));
  }
  return result;
}

// The chronic conditions of the demo's SQL help "Chronic conditions", by code.
inline const std::vector<std::string>& DemoConditionCodes() {
  static const std::vector<std::string> codes = {"C04..", "C10E.", "C10F.", "E2B..", "G20..",
                                                 "G3...", "G573.", "H3...", "H33.."};
  return codes;
}

// What the report "Condition register" must list for a set of codes, from the
// generated data: the registered patients with any of the codes by surname,
// forename and NHS number, and how many of them each practice has (by name).
struct TConditionRegister {
  std::vector<std::string> NHSNumbers;
  std::vector<std::pair<std::string, int>> ByPractice;
};

inline TConditionRegister ExpectedConditionRegister(const TDemoData& data,
                                                    const std::vector<std::string>& codes) {
  std::map<int, const TDemoPatient*> found;
  for (const TDemoEvent& event : data.Events)
    if (std::find(codes.begin(), codes.end(), event.ReadCode) != codes.end())
      found[event.PatientID] = nullptr;
  std::vector<const TDemoPatient*> patients;
  for (const TDemoPatient& patient : data.Patients)
    if (!patient.DeregDate && found.count(patient.PatientID)) patients.push_back(&patient);
  std::sort(patients.begin(), patients.end(), [](const TDemoPatient* a, const TDemoPatient* b) {
    return std::tie(a->Surname, a->Forename, a->NHSNumber) < std::tie(b->Surname, b->Forename, b->NHSNumber);
  });
  TConditionRegister result;
  std::map<std::string, int> byPractice;
  for (const TDemoPatient* patient : patients) {
    result.NHSNumbers.push_back(patient->NHSNumber);
    for (const TDemoPractice& practice : data.Practices)
      if (practice.PracticeID == patient->PracticeID) ++byPractice[practice.PracticeName];
  }
  result.ByPractice.assign(byPractice.begin(), byPractice.end());
  return result;
}
