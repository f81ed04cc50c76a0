// The scriptable host used by the tests of the layers above.

#include "platform/hostif/uFakeHostSystem.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Names are derived from the id, so user 9 is "Dr F9 S9" and expected values can be worked out
// without looking up the script.
TFakeHostUser User(const std::string& login, const std::string& password, int userID, bool active = true) {
  TFakeHostUser user;
  user.LoginName = login;
  user.Password = password;
  user.UserID = userID;
  user.Title = "Dr";
  user.Forenames = "F" + std::to_string(userID);
  user.Surname = "S" + std::to_string(userID);
  user.Active = active;
  return user;
}

} // namespace

TEST(FakeHostSystem, ScriptedFailuresRaiseTheirMessage) {
  using TCall = std::function<void(TFakeHostSystem&)>;
  // Each name serves three times: as the member told to fail, in the expected message, and as the
  // expected last entry of Calls. Searches are added through Script, which sets up the object a
  // case needs without passing through the host member being tested.
  const std::pair<const char*, TCall> cases[] = {
      {"Login", [](TFakeHostSystem& h) { h.Login("d", "a", "pw"); }},
      {"LoggedUser", [](TFakeHostSystem& h) { h.LoggedUser(); }},
      {"DBVersion", [](TFakeHostSystem& h) { h.DBVersion(); }},
      {"Organisation", [](TFakeHostSystem& h) { h.Organisation(); }},
      {"LicenseString", [](TFakeHostSystem& h) { h.LicenseString(); }},
      {"ActiveUsers", [](TFakeHostSystem& h) { h.ActiveUsers(); }},
      {"UserNameFromID", [](TFakeHostSystem& h) { h.UserNameFromID(1); }},
      {"TermCodeFieldName", [](TFakeHostSystem& h) { h.TermCodeFieldName(); }},
      {"SupportsHitLists", [](TFakeHostSystem& h) { h.SupportsHitLists(); }},
      {"SearchList", [](TFakeHostSystem& h) { h.SearchList(); }},
      {"SQLReadAll", [](TFakeHostSystem& h) { h.SearchList().SQLReadAll(); }},
      {"AddExternalSearch", [](TFakeHostSystem& h) { h.SearchList().AddExternalSearch("New"); }},
      {"ClearHitlist", [](TFakeHostSystem& h) { h.Script->AddSearch("S")->ClearHitlist(); }},
      {"NoOfHits", [](TFakeHostSystem& h) { h.Script->AddSearch("S")->NoOfHits(); }},
      {"DateRan", [](TFakeHostSystem& h) { h.Script->AddSearch("S")->DateRan(); }},
      {"Populate", [](TFakeHostSystem& h) { h.Script->AddSearch("S")->Populate(Null()); }},
      {"UnLock", [](TFakeHostSystem& h) { h.Script->AddSearch("S")->UnLock(); }},
      {"ExternalDataInit", [](TFakeHostSystem& h) { h.ExternalDataInit("<X/>"); }},
      {"ExternalDataCancel", [](TFakeHostSystem& h) { h.ExternalDataCancel(1); }},
      {"Logout", [](TFakeHostSystem& h) { h.Logout(); }},
      {"InitLogging", [](TFakeHostSystem& h) { h.InitLogging("e", "a", "s", 1000000, 1); }},
      {"SetInifileName", [](TFakeHostSystem& h) { h.SetInifileName("Host.INI"); }},
      {"Count", [](TFakeHostSystem& h) { h.SearchList().Count(); }},
      {"Item",
       [](TFakeHostSystem& h) {
         // Item needs SQLReadAll first, because a scripted search is not in the list until it has
         // been read.
         h.Script->AddSearch("S");
         h.SearchList().SQLReadAll();
         h.SearchList().Item(0);
       }},
      {"SearchName", [](TFakeHostSystem& h) { h.Script->AddSearch("S")->SearchName(); }},
      {"ApplyLock",
       [](TFakeHostSystem& h) {
         std::string reason;
         h.Script->AddSearch("S")->ApplyLock(reason);
       }},
      {"ExternalDataStatus",
       [](TFakeHostSystem& h) {
         std::string message;
         h.ExternalDataStatus(1, message);
       }},
  };
  for (const auto& [member, call] : cases) {
    // A new host for each case keeps one scripted failure and its recorded calls from reaching the
    // next.
    TFakeHostSystem host;
    host.Script->Users.push_back(User("a", "pw", 1));
    host.Script->Fail(member, std::string("Host offline in ") + member);
    try {
      call(host);
      ADD_FAILURE() << member << " did not raise";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string("Host offline in ") + member, e.Message());
    }
    ASSERT_FALSE(host.Script->Calls.empty());
    // A call is recorded even though it raises. Cases that go through SearchList on the way still
    // end with the failing member, so the order of recording matters.
    EXPECT_EQ(member, host.Script->Calls.back());
  }
}

TEST(FakeHostSystem, LoginAgainstScriptedUsers) {
  TFakeHostSystem host;
  host.Script->Users = {User("ASmith", "pw1", 7), User("bjones", "pw2", 8), User("cgone", "pw3", 9, false)};
  host.Script->Users[0].IsAdministrator = true;
  struct Case {
    const char* Login;
    const char* Password;
    int Expected; // user id, 0 when refused
  };
  // Login names match regardless of case, but passwords do not: "asmith" finds ASmith, while "PW2"
  // is refused for bjones. The inactive user is refused despite the right password, and so are an
  // unknown and an empty name.
  const Case cases[] = {{"asmith", "pw1", 7}, {"bjones", "pw2", 8}, {"bjones", "PW2", 0},
                        {"cgone", "pw3", 0},  {"nobody", "pw1", 0}, {"", "", 0}};
  // The cases share one host and their order matters: the refused "PW2" follows a successful login
  // of the same user, which shows that a refusal also ends the earlier session.
  for (const Case& c : cases) {
    EXPECT_EQ(c.Expected != 0, host.Login("EMIS~x", c.Login, c.Password)) << c.Login;
    // The attempted data name and login name are kept for refused logins too.
    EXPECT_EQ("EMIS~x", host.Script->LoginDataName);
    EXPECT_EQ(c.Login, host.Script->LoginName);
    if (c.Expected) {
      EXPECT_EQ(c.Expected, host.LoggedUser().UserID);
    } else {
      EXPECT_THROW(host.LoggedUser(), Exception);
    }
  }
  // The last case left nobody logged in, so the checks on the user's details need a new login.
  ASSERT_TRUE(host.Login("d", "ASMITH", "pw1"));
  EXPECT_TRUE(host.LoggedUser().IsAdministrator);
  EXPECT_EQ("F7", host.LoggedUser().ForeNames);
  // Only active users are listed, yet the lookup by id below still names the inactive user 9. An
  // unknown id gives an empty name rather than an exception.
  EXPECT_EQ(2u, host.ActiveUsers().size());
  EXPECT_EQ("Dr F9 S9", host.UserNameFromID(9));
  EXPECT_EQ("", host.UserNameFromID(10));
  host.Logout();
  EXPECT_THROW(host.LoggedUser(), Exception);
}

TEST(FakeHostSystem, ExternalDataStatusesAnsweredInTurn) {
  TFakeHostSystem host;
  host.Script->ExternalStatuses = {0, 0, 3};
  host.Script->ExternalMessage = "Extract refused";
  int handle = host.ExternalDataInit("<EXTERNALDATA/>");
  EXPECT_EQ(1, handle);
  std::string message;
  std::vector<int> answers;
  // One query more than there are scripted statuses: 0, 0, 3 are used up in turn and the last one
  // repeats, so a caller that keeps polling goes on seeing the final state.
  for (int i = 0; i < 4; ++i)
    answers.push_back(host.ExternalDataStatus(handle, message));
  EXPECT_EQ((std::vector<int>{0, 0, 3, 3}), answers);
  EXPECT_EQ("Extract refused", message);
  host.ExternalDataCancel(handle);
  EXPECT_EQ(std::vector<int>{1}, host.Script->CancelledHandles);
  // Handles count up from 1. The new request starts again at the first scripted status, hence 0
  // below although the previous request had reached 3.
  EXPECT_EQ(2, host.ExternalDataInit("<EXTERNALDATA/>"));
  EXPECT_EQ(0, host.ExternalDataStatus(2, message));
  EXPECT_EQ((std::vector<std::string>{"<EXTERNALDATA/>", "<EXTERNALDATA/>"}), host.Script->ExternalRequests);
}

TEST(FakeHostSystem, ScriptedSearches) {
  TFakeHostSystem host;
  host.Script->AddSearch("Asthma");
  std::shared_ptr<TFakeHostSearch> held = host.Script->AddSearch("Held");
  held->RefuseLock = true;
  held->LockReason = "Locked by Dr Other";

  THostSearchList& list = host.SearchList();
  // Scripted searches stay invisible until SQLReadAll, so code that forgets to read the list finds
  // it empty.
  EXPECT_EQ(0, list.Count());
  list.SQLReadAll();
  ASSERT_EQ(2, list.Count());
  EXPECT_EQ("Held", list.Item(1)->SearchName());

  std::string reason;
  // A refused lock returns false and hands the scripted reason to the caller.
  EXPECT_FALSE(list.Item(1)->ApplyLock(reason));
  EXPECT_EQ("Locked by Dr Other", reason);
  EXPECT_TRUE(list.Item(0)->ApplyLock(reason));
  // Populating stores the ids as hits and sets the run date. The list items and Script->Searches
  // are the same objects, so the effect can be checked through either.
  list.Item(0)->Populate(VarArrayOf({Variant(4), Variant(5)}));
  EXPECT_EQ(2, list.Item(0)->NoOfHits());
  EXPECT_FALSE(list.Item(0)->DateRan().IsNull());
  EXPECT_EQ((std::vector<int>{4, 5}), host.Script->Searches[0]->Hits);
  EXPECT_TRUE(list.Item(0)->UnLock());
  EXPECT_FALSE(host.Script->Searches[0]->Locked);

  host.Script->RefuseNewSearches = true;
  // A refusal is reported by the return value, and the list keeps its two entries.
  EXPECT_FALSE(list.AddExternalSearch("COPD"));
  EXPECT_EQ(2, list.Count());
  host.Script->RefuseNewSearches = false;
  // An accepted search is appended to both the list and the script at once, without another
  // SQLReadAll.
  EXPECT_TRUE(list.AddExternalSearch("COPD"));
  ASSERT_EQ(3, list.Count());
  EXPECT_EQ("COPD", list.Item(2)->SearchName());
  EXPECT_EQ(3u, host.Script->Searches.size());
}
