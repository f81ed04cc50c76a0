#pragma once
// The members of the automation interface, on the program's own session:
// logins (with the main window's login and start-up work), runs of saved
// reports by GUID with values for their parameters, the reports' output
// files, names and categories. Each member raises Exception with the message
// the client receives; the server (uKsQuorinLibServer) turns it into the
// interface's one named error. The members are called on the user-interface
// thread; those that work on the databases (logins, runs, imports, the orphan
// purge) submit their work as jobs of the session's work service, which the
// windows share, and reply on the user-interface thread when the job has
// ended. The reads of the databases (a report's outputs and name, a
// category, the selected report's password) are the work of such a job:
// the server calls them in one.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ksSysUtils.h"
#include "shell/uProgramBlock.h"

class TVexaQuery;
class IErrorSink;

// A call the interface refuses: the error's name (one of the refusals of
// automation/uAutomationReg.h) and a message that says what to do.
class EAutomationRefusal : public Exception {
public:
  EAutomationRefusal(const char* errorName, const std::string& message)
      : Exception(message), FErrorName(errorName) {}
  const char* ErrorName() const { return FErrorName; }

private:
  const char* FErrorName;
};

class TKsQuorinLib {
public:
  // The installation setting (section [Installation] of Installation.ini)
  // that holds the key RvnLogin must be given. Without one RvnLogin refuses
  // every key.
  static constexpr const char* AutomationKeySetting = "AutomationAccessKey";
  // A lock on a report that the same user took at least this long ago is
  // taken to be left behind, and RunQuery breaks it.
  static constexpr double StaleLockHours = 12;

  // The answer of a member that runs as a job: its result, or the message
  // of its failure (then the result is false) and, for a refusal, the
  // error's name (see EAutomationRefusal; empty for any other failure).
  using TBoolReply = std::function<void(bool result, const std::string& error, const std::string& errorName)>;
  using TRvnLoginReply =
      std::function<void(bool result, const std::string& message, int errorID, const std::string& error)>;

  // Puts a sink before the data module's error sink that keeps the errors
  // of a client's work for its answer (and passes every error on); the
  // destructor puts the data module's own sink back.
  explicit TKsQuorinLib(const TAutomationContext& context);
  ~TKsQuorinLib();
  TKsQuorinLib(const TKsQuorinLib&) = delete;
  TKsQuorinLib& operator=(const TKsQuorinLib&) = delete;

  void Login(const std::string& alias, const std::string& login, const std::string& password,
             const std::string& key, TBoolReply reply);
  bool GetLoggedIn();
  void ShowInterface();
  // Imports every query and SQL help of the repository whose index is name
  // (a folder repository's index path or an http(s) address); needs a login
  // and the right to import repositories (else raises). Replies true when
  // the index was read (the items left out are logged); an index that cannot
  // be read is replied as the error.
  void ImportRepository(const std::string& name, const std::string& key, TBoolReply reply);
  // Accepted and nothing imported: false.
  bool ImportQuery(const std::string& name, const std::string& key);
  bool ImportSQLHelp(const std::string& name, const std::string& key);
  void Logout(int clientsLeft);
  // Runs the saved report with that GUID ("{...}"); refused without a login
  // or when there is no such report; false when it cannot be read or its
  // run fails. variables holds one
  // "name~type~value1~value2~description~comparator~field2~host" text per
  // parameter to set; only the values are taken, and a variable that names
  // no parameter, would change anything else of it or holds a value of the
  // wrong form is refused before anything runs.
  void RunQuery(const std::string& guid, const std::vector<std::string>& variables, TBoolReply reply);
  void DeleteOrphanedQueries(TBoolReply reply);
  // The local paths of the report's output files; empty when it has none.
  // Refused without a login or when there is no such report.
  std::vector<std::string> GetOutputsForQuery(const std::string& guid);
  // The report selected in the explorer: its GUID, name, published flag and
  // SQLID. False, the arguments as passed, when no report is selected.
  bool GetSelectedQuery(std::string& selectedGUID, std::string& selectedName, bool& isPublished, int& sqlID);
  // When the stored report has a password: that password encrypted with the
  // program's key pair (else left as passed).
  void EncryptSelectedPassword(int sqlID, std::string& encryptedPassword);
  std::string GetReportNameForGUID(const std::string& guid);
  // Runs the query script in the script runner (the user chooses a file when
  // the name is empty or names no file); finished is told when the runner
  // has closed, at once without a login.
  void RunScript(const std::string& fileName, std::function<void()> finished);
  void RvnLogin(const std::string& alias, const std::string& key, TRvnLoginReply reply);
  std::string GetQueryCategoryXML(const std::string& categoryName, std::string& errorMessage);
  void LoginExt(const std::string& alias, const std::string& connectionString, const std::string& login,
                const std::string& password, TBoolReply reply);

  // Raises the refusal NotLoggedIn when the session has no login.
  void RequireLogin();
  // The reports running for clients now.
  int ActiveRuns() const { return FActiveRuns; }

private:
  void DoLogin(const std::string& alias, const std::string& login, const std::string& password, bool extended,
               const std::string& connectionString, TBoolReply reply);
  // The part of RunQuery that runs as the job.
  bool RunReport(int sqlID, const std::vector<std::string>& variables);
  // The answer to a login that failed on the data name's setup (a folder of
  // [Paths] that does not exist), naming what to mend; empty for any other
  // failure.
  std::string SetupFailureText(const std::string& alias, const std::string& login) const;
  // The session's data name from an alias ("~" in it: "EMIS" with the alias
  // as connection string).
  void SetAlias(const std::string& alias);
  // The SQLID of the stored report with that GUID; 0 when none.
  int FindSQLID(const std::string& guid);
  // Takes the report's lock for the run; false when someone else holds it
  // and the run goes ahead without it.
  bool TakeRunLock(TVexaQuery& query);

  TAutomationContext FContext;
  std::shared_ptr<IErrorSink> FOwnSink;
  int FActiveRuns = 0;
};

// The GUID in its stored form (upper case, in braces); raises for a text of
// any other form.
std::string CheckedGUID(const std::string& text);
// The variables of a RunQuery checked against the report's parameters and
// rewritten with the report's own type, comparator, second field and host;
// raises with every problem found, before anything is set.
std::vector<std::string> CheckedRunVariables(TVexaQuery& query, const std::vector<std::string>& variables);
