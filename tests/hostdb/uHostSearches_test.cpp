// The session's host searches over the test host system: what each call asks
// of the host, and the failure values and reports when the host fails.

#include "hostdb/uHostSearches.h"

#include <gtest/gtest.h>

#include "foundation/ksErrorCodes.h"
#include "platform/hostif/uFakeHostSystem.h"
#include "tests/hostdb/DataModuleTestSupport.h"

namespace {

// Runs the session's search list and single searches against a scripted host system that stands in
// the session's slot. The fixture keeps a shared pointer to the script, so a test can change the
// host's answers after the fake has been handed over, and can read back the calls it received. Two
// searches are present from the start. Most tests finish by comparing the recorded reports,
// because a refusal by the host must stay silent while certain failures must be reported.
class HostSearchesTest : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    auto fake = std::make_unique<TFakeHostSystem>();
    // Taken before the move below, after which fake no longer holds the object.
    Script = fake->Script;
    Params->Slots.Set<THostSystemInterface>(std::move(fake));
    Script->AddSearch("Diabetics");
    Script->AddSearch("Asthma");
  }

  // Code and message are joined into one text, such as "19 Unable to read SearchList", so a single
  // comparison covers number, wording, order and count of the reports.
  std::vector<std::string> Reports() const {
    std::vector<std::string> texts;
    for (const TRecordingErrorSink::TEntry& entry : Sink->Entries)
      texts.push_back(IntToStr(entry.Code) + " " + entry.Message);
    return texts;
  }

  std::shared_ptr<TFakeHostScript> Script;
};

TEST_F(HostSearchesTest, ReadAllAppendsTheHostsSearchesInOrder) {
  TSearchList& list = SearchList(*Params);
  EXPECT_EQ(&list, &SearchList(*Params));
  list.ReadAll();
  ASSERT_EQ(2, list.GetCount());
  EXPECT_EQ("Diabetics", list.GetItem(0)->SearchName);
  EXPECT_EQ("Asthma", list.Last()->SearchName);
  // Entries held already stay.
  list.ReadAll();
  EXPECT_EQ(4, list.GetCount());
  list.Clear();
  EXPECT_EQ(0, list.GetCount());
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(HostSearchesTest, FindByNameMatchesCase) {
  TSearchList& list = SearchList(*Params);
  list.ReadAll();
  EXPECT_EQ(list.GetItem(1), list.FindByName("Asthma"));
  EXPECT_EQ(nullptr, list.FindByName("asthma"));
  EXPECT_EQ(nullptr, list.FindByName("COPD"));
}

TEST_F(HostSearchesTest, WithoutHitListSupportNothingIsAskedOfTheSearchList) {
  Script->HitLists = false;
  TSearchList& list = SearchList(*Params);
  list.ReadAll();
  EXPECT_FALSE(list.AddExternalSearch("COPD"));
  EXPECT_EQ(0, list.GetCount());
  // One question from ReadAll and one from AddExternalSearch: both stop at the negative answer,
  // and any further call to the host would make this comparison fail.
  EXPECT_EQ((std::vector<std::string>{"SupportsHitLists", "SupportsHitLists"}), Script->Calls);
  EXPECT_TRUE(Sink->Entries.empty());
}

TEST_F(HostSearchesTest, AReadFailureIsReportedAndKeepsTheSearchesRead) {
  TSearchList& list = SearchList(*Params);
  list.ReadAll();
  // The failure is set after a good read, so the two entries held must survive and the failed read
  // must add none.
  Script->Fail("Item", "Item refused");
  list.ReadAll();
  EXPECT_EQ(2, list.GetCount());
  EXPECT_EQ((std::vector<std::string>{"19 Unable to read SearchList\r\nItem refused"}), Reports());
}

TEST_F(HostSearchesTest, AddExternalSearchAppendsTheHostsNewSearch) {
  TSearchList& list = SearchList(*Params);
  ASSERT_TRUE(list.AddExternalSearch("COPD"));
  ASSERT_EQ(1, list.GetCount());
  EXPECT_EQ("COPD", list.Last()->SearchName);
  // Two searches from SetUp and the new one. The list entry refers to the host's own object, as
  // the next check shows.
  EXPECT_EQ(3u, Script->Searches.size());
  EXPECT_EQ(Script->Searches.back(), list.Last()->GetSearchObject());

  // A refusal adds nothing and reports nothing; a failure is reported.
  Script->RefuseNewSearches = true;
  EXPECT_FALSE(list.AddExternalSearch("Refused"));
  // Lifted again so that the next attempt meets the scripted failure and not the refusal.
  Script->RefuseNewSearches = false;
  Script->Fail("AddExternalSearch", "no rights");
  EXPECT_FALSE(list.AddExternalSearch("Failed"));
  EXPECT_EQ(1, list.GetCount());
  EXPECT_EQ((std::vector<std::string>{"19 Unable to create new Premiere Search\r\nno rights"}), Reports());
}

TEST_F(HostSearchesTest, SearchCallsGiveTheirFailureValues) {
  TSearchList& list = SearchList(*Params);
  list.ReadAll();
  TSearch search;
  search.Assign(*list.GetItem(0));
  EXPECT_EQ("Diabetics", search.SearchName);
  std::shared_ptr<TFakeHostSearch> host = Script->Searches[0];
  // The hits are set after Assign and are still counted below, so the copy shares the host's
  // search object with the list entry.
  host->Hits = {4, 5};

  EXPECT_EQ(2, search.NoOfHits());
  // Null is the answer here as well as after a failure, so a caller cannot tell the two apart by
  // the value.
  EXPECT_TRUE(VarIsNull(search.DateRan()));
  std::string reason;
  EXPECT_TRUE(search.ApplyLock(reason));
  EXPECT_TRUE(search.ClearHitlist());
  EXPECT_EQ(0, search.NoOfHits());
  EXPECT_TRUE(search.UnLock());

  for (const char* member : {"NoOfHits", "DateRan", "ApplyLock", "UnLock", "ClearHitlist"})
    Script->Fail(member, std::string(member) + " failed");
  EXPECT_EQ(-1, search.NoOfHits());
  EXPECT_TRUE(VarIsNull(search.DateRan()));
  reason.clear();
  EXPECT_FALSE(search.ApplyLock(reason));
  EXPECT_EQ("ApplyLock failed", reason);
  EXPECT_FALSE(search.UnLock());
  EXPECT_FALSE(search.ClearHitlist());
  // Of the five failed calls only ClearHitlist reports; the others tell the caller through their
  // return value or the reason.
  EXPECT_EQ((std::vector<std::string>{"22 Unable to clear hitlist"}), Reports());

  // A search without its host object fails the same way.
  TSearch empty;
  EXPECT_EQ(-1, empty.NoOfHits());
  EXPECT_FALSE(empty.ClearHitlist());
  // Unlike the calls above, Populate lets an exception out, which the caller has to handle.
  EXPECT_THROW(empty.Populate(Null()), Exception);
}

TEST_F(HostSearchesTest, ARefusedLockGivesTheHostsReason) {
  SearchList(*Params).ReadAll();
  Script->Searches[1]->RefuseLock = true;
  Script->Searches[1]->LockReason = "Locked by Dr Smith";
  std::string reason;
  // A refused lock is an ordinary answer: the host's reason reaches the caller and nothing is
  // reported.
  EXPECT_FALSE(SearchList(*Params).GetItem(1)->ApplyLock(reason));
  EXPECT_EQ("Locked by Dr Smith", reason);
  EXPECT_TRUE(Sink->Entries.empty());
}

} // namespace
