/*
 * Wraps the host system's saved searches so that callers work with plain values. A search forwards
 * each operation to the host object it shares, and most operations turn an exception into a log
 * entry and a failure value. The list copies the host's searches into its own entries, in the
 * host's order, and reports its failures through HostReportError. It is kept in the session's
 * parameter slots, so one session works on one list.
 */
#include "hostdb/uHostSearches.h"

#include "foundation/ksErrorCodes.h"
#include "foundation/ksKestrinLog.h"
#include "foundation/uQuorinParams.h"
#include "hostdb/uHostDBUtils.h"
#include "platform/hostif/uHostSystemInterface.h"

namespace {

const char* const CRLF = "\r\n";

// A failure value in place of a host failure; the cause goes to the log.
void LogSearchFailure(const char* call, const std::string& searchName, const std::exception& e) {
  KestrinLog().Log(std::string("Host search ") + call + " failed", lmOutsideComponent, llWarning,
                   searchName + CRLF + e.what());
}

} // namespace

// ---------------------------------------------------------------------------
// TSearch

void TSearch::Assign(const TSearch& source) {
  // Copies the pointer, not the search: afterwards both entries act on the same host object.
  FSearchObject = source.FSearchObject;
  SearchName = source.SearchName;
}

THostSearch& TSearch::Object() const {
  // Callers that catch treat a missing host object like a host failure; from Populate this
  // exception reaches the caller.
  if (!FSearchObject) throw Exception("Search " + SearchName + " is not a search of the host system");
  return *FSearchObject;
}

bool TSearch::ClearHitlist() {
  try {
    return Object().ClearHitlist();
  } catch (const std::exception& e) {
    LogSearchFailure("ClearHitlist", SearchName, e);
    // The user sees only this fixed text; the host's own message is in the log entry written just
    // before.
    HostReportError("Unable to clear hitlist", ecHostClearHitList);
    return false;
  }
}

Variant TSearch::DateRan() {
  try {
    return Object().DateRan();
  } catch (const std::exception& e) {
    LogSearchFailure("DateRan", SearchName, e);
    return Null();
  }
}

int TSearch::NoOfHits() {
  try {
    return Object().NoOfHits();
  } catch (const std::exception& e) {
    LogSearchFailure("NoOfHits", SearchName, e);
    // Keeps a failed call apart from an empty hit list, which counts 0.
    return -1;
  }
}

bool TSearch::ApplyLock(std::string& text) {
  try {
    return Object().ApplyLock(text);
  } catch (const std::exception& e) {
    LogSearchFailure("ApplyLock", SearchName, e);
    // A reason the host wrote before it failed is kept; the exception's text only fills an empty
    // one.
    if (text.empty()) text = e.what();
    return false;
  }
}

bool TSearch::UnLock() {
  try {
    return Object().UnLock();
  } catch (const std::exception& e) {
    LogSearchFailure("UnLock", SearchName, e);
    return false;
  }
}

void TSearch::Populate(const Variant& ids) {
  Object().Populate(ids);
}

// ---------------------------------------------------------------------------
// TSearchList

void TSearchList::Add(std::unique_ptr<TSearch> search) {
  FItems.Add(std::move(search));
}

void TSearchList::Clear() {
  while (!FItems.IsEmpty())
    FItems.Delete(FItems.GetCount() - 1);
}

TSearch* TSearchList::FindByName(const std::string& name) const {
  for (TSearch& search : FItems)
    if (search.SearchName == name) return &search;
  return nullptr;
}

void TSearchList::ReadAll() {
  try {
    THostSystemInterface* host = GetHostInterface(FParams);
    // Without a host interface or hit lists the list stays as it is, and nothing is reported.
    if (!host || !host->SupportsHitLists()) return;
    THostSearchList& searches = host->SearchList();
    searches.SQLReadAll();
    const int count = searches.Count();
    for (int i = 0; i < count; ++i) {
      std::shared_ptr<THostSearch> item = searches.Item(i);
      // Read before the next line moves the pointer out of item.
      std::string name = item->SearchName();
      Add(std::make_unique<TSearch>(std::move(item), std::move(name)));
    }
  } catch (const std::exception& e) {
    HostReportError(std::string("Unable to read SearchList") + CRLF + e.what(), ecHostSearchList);
  }
}

bool TSearchList::AddExternalSearch(const std::string& name) {
  try {
    THostSystemInterface* host = GetHostInterface(FParams);
    if (!host || !host->SupportsHitLists()) return false;
    THostSearchList& searches = host->SearchList();
    if (!searches.AddExternalSearch(name)) return false;
    // Relies on the host appending the new search: with four searches after the call, index 3 is
    // taken.
    std::shared_ptr<THostSearch> item = searches.Item(searches.Count() - 1);
    std::string itemName = item->SearchName();
    Add(std::make_unique<TSearch>(std::move(item), std::move(itemName)));
    return true;
  } catch (const std::exception& e) {
    HostReportError(std::string("Unable to create new Premiere Search") + CRLF + e.what(), ecHostSearchList);
    return false;
  }
}

TSearchList& SearchList(TQuorinParams& params) {
  if (TSearchList* list = params.Slots.Find<TSearchList>()) return *list;
  return params.Slots.Set(std::make_unique<TSearchList>(params));
}
