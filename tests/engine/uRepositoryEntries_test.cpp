// The entry list of a repository: an entry is found by its GUID (ignoring
// case; the last of a GUID given twice) whether it was sorted into the
// look-up or added since, and a deleted entry's place is taken by those
// after it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/uRepository.h"

namespace {

std::string GUIDOf(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", n * 7919 % 100003, n);
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void AddEntry(TRepositoryEntryList& list, const std::string& name, const std::string& guid) {
  TRepositoryEntry entry;
  entry.Name = name;
  entry.GUID = guid;
  list.Add(std::move(entry));
}

// The name of the entry found for guid; "(none)" when none is.
std::string Found(TRepositoryEntryList& list, const std::string& guid) {
  const TRepositoryEntry* entry = list.FindByGUID(guid);
  return entry ? entry->Name : "(none)";
}

TEST(RepositoryEntries, FoundByGUIDSortedOrAddedSince) {
  // Entries 1-300 (each fifth without a GUID), 300 of them sorted in, and
  // the rest added after as a single entry or as many.
  for (const int later : {1, 40, 300}) {
    SCOPED_TRACE(later);
    TRepositoryEntryList list;
    auto add = [&](int n) { AddEntry(list, "Entry " + std::to_string(n), n % 5 == 0 ? "" : GUIDOf(n)); };
    for (int n = 1; n <= 300; ++n)
      add(n);
    list.IndexAll();
    for (int n = 301; n <= 300 + later; ++n)
      add(n);
    // Entry 7's GUID twice more: the last one is found.
    AddEntry(list, "Entry 7 again", Lower(GUIDOf(7)));
    AddEntry(list, "Entry 7 at last", GUIDOf(7));
    for (int n = 1; n <= 300 + later; ++n) {
      if (n % 5 == 0 || n == 7) continue;
      ASSERT_EQ("Entry " + std::to_string(n), Found(list, Lower(GUIDOf(n))));
      ASSERT_EQ("Entry " + std::to_string(n), Found(list, GUIDOf(n)));
    }
    EXPECT_EQ("Entry 7 at last", Found(list, GUIDOf(7)));
    EXPECT_EQ("(none)", Found(list, ""));
    EXPECT_EQ("(none)", Found(list, GUIDOf(100000)));
    EXPECT_EQ(302 + later, list.GetCount());

    // Deleted: entry 3 is no longer found, those after it still are.
    const int index = list.IndexOf(list.FindByGUID(GUIDOf(3)));
    ASSERT_EQ(2, index);
    ASSERT_TRUE(list.Delete(index));
    EXPECT_EQ("(none)", Found(list, GUIDOf(3)));
    for (const int n : {1, 2, 4, 6, 299, 301})
      EXPECT_EQ("Entry " + std::to_string(n), Found(list, GUIDOf(n)));
    EXPECT_EQ("Entry 7 at last", Found(list, GUIDOf(7)));
    EXPECT_EQ("Entry 4", list.GetItem(2)->Name);
    EXPECT_EQ(nullptr, list.GetItem(list.GetCount()));
  }
}

} // namespace
