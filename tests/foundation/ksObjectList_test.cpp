/*
 * Checks the owning list, which frees its items, and the reference list, which only points at
 * them. Items write their names into a shared log when destroyed, so the tests can read off what
 * was freed, in which order, and whether the list still held the item at that moment. Both lists
 * offer the same positions, errors, sorting and iteration, and the tests often run them side by
 * side over the same items.
 */
#include "foundation/ksObjectList.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The message of the list error an action raises; "no error" when it raises none.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EListError& e) {
    return e.Message();
  }
  return "no error";
}

// Declared ahead because the list type is named inside the item, which keeps a pointer to its
// list.
struct TItem;
using TItems = TOwningList<TItem>;

// An item that writes its name into a log when it is freed, and notes whether
// the list it was in still held it at that moment.
struct TItem {
  TItem(std::string name, std::vector<std::string>& log, const TItems* list = nullptr)
      : Name(std::move(name)), Log(log), List(list) {}
  // Asks the list about an item that is being destroyed. A list that freed an item before taking
  // it out would leave "(still listed)" in the log.
  ~TItem() { Log.push_back(Name + (List && List->Contains(this) ? " (still listed)" : "")); }
  std::string Name;
  int Key = 0;
  std::vector<std::string>& Log;
  const TItems* List;
};

// Works for both kinds of list, since iterating either one yields the items themselves and not
// pointers.
template <class List> std::string Names(const List& list) {
  std::string names;
  for (const TItem& item : list)
    names += item.Name;
  return names;
}

class OwningListTest : public ::testing::Test {
protected:
  void Fill(const std::string& names) {
    for (char name : names)
      List.Add(std::make_unique<TItem>(std::string(1, name), Freed, &List));
  }
  // Has to stand before List: members are destroyed in reverse order, and the items freed with the
  // list still write here.
  std::vector<std::string> Freed;
  TItems List;
};

TEST_F(OwningListTest, EveryPositionOutsideTheListRaisesTheListError) {
  Fill("abc");
  TRefList<TItem> refs;
  refs.Add(List.GetItem(0));
  // List holds three items and refs one. Insert accepts a position equal to the count, so the
  // first one refused is 4 for List and 2 for refs; the other calls stop one earlier. The message
  // names the offending position, whichever argument it came from.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { List.GetItem(3); }, "List index out of bounds (3)"},
      {[&] { List.GetItem(-1); }, "List index out of bounds (-1)"},
      {[&] { List.Delete(3); }, "List index out of bounds (3)"},
      {[&] { List.ExtractAt(-1); }, "List index out of bounds (-1)"},
      {[&] { List.Insert(4, std::make_unique<TItem>("x", Freed)); }, "List index out of bounds (4)"},
      {[&] { List.Move(0, 3); }, "List index out of bounds (3)"},
      {[&] { List.Exchange(-2, 0); }, "List index out of bounds (-2)"},
      {[&] { refs.GetItem(1); }, "List index out of bounds (1)"},
      {[&] { refs.Delete(-1); }, "List index out of bounds (-1)"},
      {[&] { refs.Insert(2, List.GetItem(1)); }, "List index out of bounds (2)"},
      {[&] { TRefList<TItem>().GetItem(0); }, "List index out of bounds (0)"},
      {[&] { List.Add(std::unique_ptr<TItem>()); }, "List item is missing"},
      {[&] { List.AddItem(std::unique_ptr<TItem>()); }, "List item is missing"},
      {[&] { List.Insert(1, std::unique_ptr<TItem>()); }, "List item is missing"},
      {[&] { refs.Add(nullptr); }, "List item is missing"},
  };
  for (const auto& [action, message] : cases)
    EXPECT_EQ(message, MessageOf(action));
  // The item refused at position 4 was freed; nothing in the lists changed.
  EXPECT_EQ(std::vector<std::string>{"x"}, Freed);
  EXPECT_EQ("abc", Names(List));
  EXPECT_EQ(1, refs.GetCount());
  // The list error is one of the system's exceptions.
  EXPECT_THROW(List.GetItem(5), Exception);
}

TEST_F(OwningListTest, RemovingFreesAfterTakingOutAndExtractingHandsBack) {
  Fill("abcde");
  TItem* c = List.GetItem(2);
  List.Delete(1);
  EXPECT_EQ(std::vector<std::string>{"b"}, Freed);
  EXPECT_EQ(1, List.Remove(c));
  // The item is already freed, so this call can go by the address alone and must not look inside
  // it.
  EXPECT_EQ(-1, List.Remove(c));
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), Freed);

  // The list is now a, d, e. Extract gives up ownership, so nothing is added to the log, and
  // asking again for an item no longer listed returns null.
  std::unique_ptr<TItem> d = List.Extract(List.GetItem(1));
  ASSERT_NE(nullptr, d);
  EXPECT_EQ("d", d->Name);
  EXPECT_EQ(nullptr, List.Extract(d.get()));
  std::unique_ptr<TItem> e = List.ExtractAt(1);
  EXPECT_EQ("e", e->Name);
  EXPECT_EQ("a", Names(List));
  EXPECT_EQ(2u, Freed.size());

  TItem& inserted = List.Insert(0, std::move(e));
  EXPECT_EQ(&inserted, List.First());
  // Position 2 equals the count, so this appends.
  List.Insert(2, std::move(d));
  EXPECT_EQ("ead", Names(List));
  List.Clear();
  // Last first, and no item is still in the list while it is freed.
  EXPECT_EQ((std::vector<std::string>{"b", "c", "d", "a", "e"}), Freed);
  EXPECT_TRUE(List.IsEmpty());
  EXPECT_EQ(nullptr, List.Last());
}

TEST_F(OwningListTest, FreeingTheListFreesItsItemsAndAReferenceListFreesNone) {
  std::vector<std::string> freed;
  {
    TItems owning;
    for (const char* name : {"a", "b", "c"})
      owning.Add(std::make_unique<TItem>(name, freed));
    {
      TRefList<TItem> refs;
      for (TItem& item : owning)
        refs.Add(&item);
      refs.Add(owning.GetItem(0));
      // refs holds a, b, c, a. Remove takes out the first match and returns its position 0, which
      // leaves the second a at position 2.
      EXPECT_EQ(0, refs.Remove(owning.GetItem(0)));
      EXPECT_EQ(2, refs.IndexOf(owning.GetItem(0)));
      refs.Delete(0);
      refs.Clear();
      refs.Add(owning.GetItem(2));
    }
    EXPECT_TRUE(freed.empty());
    // Ownership passes over completely. If the old list kept its pointers, the items would be
    // freed twice and the log would show more than three names.
    TItems moved = std::move(owning);
    EXPECT_EQ(3, moved.GetCount());
  }
  EXPECT_EQ((std::vector<std::string>{"c", "b", "a"}), freed);
}

TEST_F(OwningListTest, OrderMovesExchangesSortsAndIterates) {
  Fill("abcde");
  // The target is the position after the item has been taken out: without a the list is bcde, and
  // inserting at 3 gives bcdae.
  List.Move(0, 3);
  EXPECT_EQ("bcdae", Names(List));
  List.Move(4, 1);
  EXPECT_EQ("becda", Names(List));
  List.Move(2, 2);
  List.Exchange(0, 4);
  EXPECT_EQ("aecdb", Names(List));

  int key = 0;
  for (TItem& item : List)
    item.Key = (key++) % 2; // a0 e1 c0 d1 b0
  // Items with equal keys must keep their order: a, c, b with key 0 come before e, d with key 1.
  // An unstable sort could mix them within a key.
  List.Sort([](const TItem& x, const TItem& y) { return x.Key < y.Key; });
  EXPECT_EQ("acbed", Names(List));

  TRefList<TItem> refs;
  for (int i = List.GetCount() - 1; i >= 0; --i)
    refs.Add(List.GetItem(i));
  EXPECT_EQ("debca", Names(refs));
  refs.Sort([](const TItem& x, const TItem& y) { return x.Name < y.Name; });
  EXPECT_EQ("abcde", Names(refs));
  auto found = std::find_if(refs.begin(), refs.end(), [](const TItem& item) { return item.Name == "d"; });
  EXPECT_EQ(3, found - refs.begin());
  // Both lists refer to the same object. Sorting the reference list moved only its pointers, so d
  // is still at position 4 in the owner.
  EXPECT_EQ(List.GetItem(4), &*found);
  EXPECT_TRUE(Freed.empty());
}

} // namespace
