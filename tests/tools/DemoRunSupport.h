#pragma once
// A demo setup made in this process for runs of the demo reports: the
// generated data in both hosts, a copy of the program-database template,
// one user of the local host system whose password hash is cheap to check,
// and the saved reports of data/demo/reports registered in a session of that
// user; and a reader of the query-result files the runs write.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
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
  static const std::filesystem::path root =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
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
    UsePrivateFirebirdLocks();
    // Built for the server, the program database and the Firebird host are
    // reached through it, with the installation's login.
    if (FirebirdTestsUseServer()) {
      Layout.Server = FirebirdServerAddress();
      Layout.ServerLogin = FirebirdTestUser();
    }
    WriteDemoSetup(Layout, Data);
    if (FirebirdTestsUseServer())
      TIniFile(Layout.ProgramDir + "/Installation.ini")
          .WriteString("Installation", "IBPassword", FirebirdTestPassword());
    CopyProgramDBTemplate(Layout.ProgramDatabaseFile);
    WriteDemoAdministrator(Layout, Login, "Tester", Password);
    UseFolders();
    try {
      TToolSession session;
      session.Login(DemoSQLiteDataName, Login, Password);
      Reports = RegisterDemoReports(DemoReportsFolder());
    } catch (const std::exception& e) {
      Problem = e.what();
    }
  }

  void UseFolders() const {
    setenv("QUORIN_PROGRAM_DIR", Layout.ProgramDir.c_str(), 1);
    setenv("QUORIN_CONFIG_DIR", Layout.ConfigDir.c_str(), 1);
  }
};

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
