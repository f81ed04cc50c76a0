// The typed object store of the session and the data module.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ksSlotStore.h"

namespace {

// Writes its name to a shared record when freed; can look into the store then.
struct TRecorded {
  TRecorded(std::vector<std::string>& record, std::string name) : Record(record), Name(std::move(name)) {}
  virtual ~TRecorded() {
    std::string seen;
    if (Store) seen = Store->Find<TRecorded>() ? " sees a TRecorded" : " sees no TRecorded";
    Record.push_back(Name + seen);
  }
  std::vector<std::string>& Record;
  std::string Name;
  TSlotStore* Store = nullptr;
};

struct TDerived : TRecorded {
  using TRecorded::TRecorded;
};

struct TOther {
  int Value = 7;
};

TEST(SlotStore, OneObjectPerTypeReadBackByItsType) {
  std::vector<std::string> record;
  TSlotStore store;
  EXPECT_EQ(nullptr, store.Find<TRecorded>());
  EXPECT_EQ(nullptr, store.Find<TOther>());

  // Made on first use, then the same object.
  TOther& other = store.Ensure<TOther>();
  EXPECT_EQ(7, other.Value);
  other.Value = 9;
  EXPECT_EQ(9, store.Ensure<TOther>().Value);
  EXPECT_EQ(&other, store.Find<TOther>());

  // A derived object stored as its base is read as the base only.
  TRecorded& first = store.Set<TRecorded>(std::make_unique<TDerived>(record, "first"));
  EXPECT_EQ(&first, store.Find<TRecorded>());
  EXPECT_EQ(nullptr, store.Find<TDerived>());

  // Replacing frees the former object, once the new one is in place.
  first.Store = &store;
  store.Set(std::make_unique<TRecorded>(record, "second"));
  EXPECT_EQ((std::vector<std::string>{"first sees a TRecorded"}), record);
  EXPECT_EQ("second", store.Find<TRecorded>()->Name);

  // Resetting frees it after it left the store; other types stay.
  store.Find<TRecorded>()->Store = &store;
  store.Reset<TRecorded>();
  store.Reset<TRecorded>();
  EXPECT_EQ((std::vector<std::string>{"first sees a TRecorded", "second sees no TRecorded"}), record);
  EXPECT_EQ(nullptr, store.Find<TRecorded>());
  EXPECT_EQ(9, store.Find<TOther>()->Value);
}

TEST(SlotStore, ObjectsAreFreedTheLastStoredFirst) {
  std::vector<std::string> record;
  struct TA : TRecorded {
    using TRecorded::TRecorded;
  };
  struct TB : TRecorded {
    using TRecorded::TRecorded;
  };
  {
    TSlotStore store;
    store.Set(std::make_unique<TA>(record, "a"));
    store.Set(std::make_unique<TB>(record, "b"));
    store.Set(std::make_unique<TRecorded>(record, "c"));
    // Replacing keeps the place of the first.
    store.Set(std::make_unique<TA>(record, "a2"));
    store.Find<TRecorded>()->Store = &store;
    store.Find<TA>()->Store = &store;
  }
  EXPECT_EQ((std::vector<std::string>{"a", "c sees no TRecorded", "b", "a2 sees no TRecorded"}), record);
}

} // namespace
