#pragma once
// The host clinical system's saved searches, whose results are lists of
// patient ids (hit lists). Every call goes to the session's host interface
// object. Host failures never pass to the caller: the list's operations
// report them (host searches 19, clearing a hit list 22) and a search's
// operations give their failure values (false, Null, -1).

#include <memory>
#include <string>

#include "foundation/ksObjectList.h"
#include "foundation/ksVariants.h"

class THostSearch;
class TQuorinParams;

class TSearch {
public:
  TSearch() = default;
  TSearch(std::shared_ptr<THostSearch> searchObject, std::string searchName)
      : SearchName(std::move(searchName)), FSearchObject(std::move(searchObject)) {}

  std::string SearchName;

  void Assign(const TSearch& source);
  const std::shared_ptr<THostSearch>& GetSearchObject() const { return FSearchObject; }
  void SetSearchObject(std::shared_ptr<THostSearch> value) { FSearchObject = std::move(value); }

  // False, after reporting "Unable to clear hitlist" (22), when the host fails.
  bool ClearHitlist();
  // When the hit list was last filled; Null when never or when the host fails.
  Variant DateRan();
  // -1 when the host fails.
  int NoOfHits();
  // Takes the search for the logged-in user; false on refusal, with the
  // host's reason in text, and on failure.
  bool ApplyLock(std::string& text);
  bool UnLock();
  // Replaces the hit list: Null for no ids, or a one-dimensional array of
  // integer ids. Raises with the host's message: callers report it.
  void Populate(const Variant& ids);

private:
  // The host's search; raises when there is none.
  THostSearch& Object() const;

  std::shared_ptr<THostSearch> FSearchObject;
};

class TSearchList {
public:
  explicit TSearchList(TQuorinParams& params) : FParams(params) {}
  virtual ~TSearchList() = default;
  TSearchList(const TSearchList&) = delete;
  TSearchList& operator=(const TSearchList&) = delete;

  virtual void Add(std::unique_ptr<TSearch> search);
  // Frees all, the last first.
  void Clear();
  // Raises "List index out of bounds (<index>)".
  TSearch* GetItem(int index) const { return FItems.GetItem(index); }
  int GetCount() const { return FItems.GetCount(); }
  TSearch* Last() const { return FItems.Last(); }
  // The first search of exactly that name (case matters); none when missing.
  TSearch* FindByName(const std::string& name) const;

  // Appends the host's searches when the host keeps hit lists; entries held
  // already stay (callers clear the list to refresh it). A failure is
  // reported, "Unable to read SearchList" (19); the searches read so far stay.
  void ReadAll();
  // Creates a search of that name on the host and appends it. False when the
  // host keeps no hit lists (the host is not asked), when it refuses the name,
  // and after reporting a failure ("Unable to create new Premiere Search", 19).
  bool AddExternalSearch(const std::string& name);

private:
  TQuorinParams& FParams;
  TOwningList<TSearch> FItems;
};

// The session's list of host searches, made empty on first use.
TSearchList& SearchList(TQuorinParams& params);
