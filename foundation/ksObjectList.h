#pragma once
// The two list shapes every collection of objects is built on: TOwningList
// owns its items and frees them, TRefList only points at items that live
// elsewhere. Both keep their order, count from 0 and share one contract for
// positions: an index outside the list raises EListError with the text
// "List index out of bounds (<index>)".
//
// An owning list takes an item out of the list before freeing it, so an
// item's destructor that looks at the list no longer finds itself there.
// Clearing runs from the last item to the first.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/ksSysUtils.h"

// A position outside a list, or an item a list cannot hold.
class EListError : public Exception {
public:
  using Exception::Exception;
};

// Raises "List index out of bounds (<index>)".
[[noreturn]] void RaiseListIndexError(int index);
// Raises "List item is missing": a list holds no empty entries.
[[noreturn]] void RaiseListItemMissing();

namespace ksObjectListDetail {

template <class T> T* PointerOf(const std::unique_ptr<T>& slot) {
  return slot.get();
}
template <class T> T* PointerOf(T* slot) {
  return slot;
}

// Walks the slots of a list and hands out the items themselves.
template <class SlotIt, class T> class TItemIterator {
public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::remove_const_t<T>;
  using difference_type = std::ptrdiff_t;
  using pointer = T*;
  using reference = T&;

  TItemIterator() = default;
  explicit TItemIterator(SlotIt at) : FAt(at) {}

  reference operator*() const { return *PointerOf(*FAt); }
  pointer operator->() const { return PointerOf(*FAt); }
  reference operator[](difference_type n) const { return *PointerOf(FAt[n]); }
  TItemIterator& operator++() {
    ++FAt;
    return *this;
  }
  TItemIterator operator++(int) { return TItemIterator(FAt++); }
  TItemIterator& operator--() {
    --FAt;
    return *this;
  }
  TItemIterator operator--(int) { return TItemIterator(FAt--); }
  TItemIterator& operator+=(difference_type n) {
    FAt += n;
    return *this;
  }
  TItemIterator& operator-=(difference_type n) {
    FAt -= n;
    return *this;
  }
  friend TItemIterator operator+(TItemIterator it, difference_type n) { return it += n; }
  friend TItemIterator operator+(difference_type n, TItemIterator it) { return it += n; }
  friend TItemIterator operator-(TItemIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const TItemIterator& a, const TItemIterator& b) { return a.FAt - b.FAt; }
  friend bool operator==(const TItemIterator& a, const TItemIterator& b) { return a.FAt == b.FAt; }
  friend auto operator<=>(const TItemIterator& a, const TItemIterator& b) { return a.FAt <=> b.FAt; }

private:
  SlotIt FAt{};
};

// What both list shapes share; Slot is std::unique_ptr<T> or T*.
template <class T, class Slot> class TListBase {
public:
  using iterator = TItemIterator<typename std::vector<Slot>::const_iterator, T>;

  TListBase() = default;
  TListBase(const TListBase&) = delete;
  TListBase& operator=(const TListBase&) = delete;
  TListBase(TListBase&&) noexcept = default;
  TListBase& operator=(TListBase&&) noexcept = default;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const { return FItems.empty(); }
  // Raises "List index out of bounds (<index>)".
  T* GetItem(int index) const {
    CheckIndex(index, GetCount());
    return PointerOf(FItems[static_cast<std::size_t>(index)]);
  }
  // The first and last item; none when the list is empty.
  T* First() const { return FItems.empty() ? nullptr : PointerOf(FItems.front()); }
  T* Last() const { return FItems.empty() ? nullptr : PointerOf(FItems.back()); }
  // -1 when the item is not in the list.
  int IndexOf(const T* item) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (PointerOf(FItems[i]) == item) return static_cast<int>(i);
    return -1;
  }
  bool Contains(const T* item) const { return IndexOf(item) >= 0; }
  // The item at curIndex moves to newIndex; the items between shift by one.
  void Move(int curIndex, int newIndex) {
    CheckIndex(curIndex, GetCount());
    CheckIndex(newIndex, GetCount());
    auto from = FItems.begin() + curIndex;
    auto to = FItems.begin() + newIndex;
    if (curIndex < newIndex)
      std::rotate(from, from + 1, to + 1);
    else if (newIndex < curIndex)
      std::rotate(to, from, from + 1);
  }
  void Exchange(int index1, int index2) {
    CheckIndex(index1, GetCount());
    CheckIndex(index2, GetCount());
    std::swap(FItems[static_cast<std::size_t>(index1)], FItems[static_cast<std::size_t>(index2)]);
  }
  // Stable: items that compare equal keep their order. less(a, b) takes two T&.
  template <class Less> void Sort(Less less) {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [&less](const Slot& a, const Slot& b) { return less(*PointerOf(a), *PointerOf(b)); });
  }

  iterator begin() const { return iterator(FItems.cbegin()); }
  iterator end() const { return iterator(FItems.cend()); }

protected:
  ~TListBase() = default;

  static void CheckIndex(int index, int count) {
    if (index < 0 || index >= count) RaiseListIndexError(index);
  }
  // Position for an insertion: 0 to the count.
  static void CheckInsertIndex(int index, int count) {
    if (index < 0 || index > count) RaiseListIndexError(index);
  }
  Slot TakeAt(int index) {
    CheckIndex(index, GetCount());
    Slot slot = std::move(FItems[static_cast<std::size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    return slot;
  }

  std::vector<Slot> FItems;
};

} // namespace ksObjectListDetail

// A list that owns its items: removing an item frees it unless it is
// extracted, which hands it back to the caller.
template <class T> class TOwningList : public ksObjectListDetail::TListBase<T, std::unique_ptr<T>> {
  using Base = ksObjectListDetail::TListBase<T, std::unique_ptr<T>>;

public:
  TOwningList() = default;
  TOwningList(TOwningList&&) noexcept = default;
  TOwningList& operator=(TOwningList&& other) noexcept {
    if (this != &other) {
      Clear();
      Base::operator=(std::move(other));
    }
    return *this;
  }
  ~TOwningList() { Clear(); }

  // Appends; returns the item's index. Raises for an empty pointer.
  template <class U> int Add(std::unique_ptr<U> item) {
    if (!item) RaiseListItemMissing();
    this->FItems.push_back(std::move(item));
    return this->GetCount() - 1;
  }
  // Appends and returns the item, which the list owns.
  template <class U> U& AddItem(std::unique_ptr<U> item) {
    if (!item) RaiseListItemMissing();
    U& result = *item;
    Add(std::move(item));
    return result;
  }
  // index may be the count (appends).
  template <class U> U& Insert(int index, std::unique_ptr<U> item) {
    Base::CheckInsertIndex(index, this->GetCount());
    if (!item) RaiseListItemMissing();
    U& result = *item;
    this->FItems.insert(this->FItems.begin() + index, std::move(item));
    return result;
  }
  // Takes the item out of the list, then frees it.
  void Delete(int index) { Base::TakeAt(index).reset(); }
  // Frees the item when it is in the list; its former index, or -1.
  int Remove(const T* item) {
    const int index = this->IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }
  // Takes the item out without freeing it; empty when it is not in the list.
  std::unique_ptr<T> Extract(const T* item) {
    const int index = this->IndexOf(item);
    return index < 0 ? nullptr : Base::TakeAt(index);
  }
  // Takes the item at index out without freeing it.
  std::unique_ptr<T> ExtractAt(int index) { return Base::TakeAt(index); }
  // From the last item to the first, each taken out and freed.
  void Clear() noexcept {
    while (!this->FItems.empty()) {
      std::unique_ptr<T> item = std::move(this->FItems.back());
      this->FItems.pop_back();
      item.reset();
    }
  }
};

// A list that points at items owned elsewhere: nothing it does frees one.
template <class T> class TRefList : public ksObjectListDetail::TListBase<T, T*> {
  using Base = ksObjectListDetail::TListBase<T, T*>;

public:
  TRefList() = default;
  TRefList(TRefList&&) noexcept = default;
  TRefList& operator=(TRefList&&) noexcept = default;
  ~TRefList() = default;

  // Appends; returns the item's index. Raises for none.
  int Add(T* item) {
    if (!item) RaiseListItemMissing();
    this->FItems.push_back(item);
    return this->GetCount() - 1;
  }
  // index may be the count (appends).
  void Insert(int index, T* item) {
    Base::CheckInsertIndex(index, this->GetCount());
    if (!item) RaiseListItemMissing();
    this->FItems.insert(this->FItems.begin() + index, item);
  }
  // Forgets the entry at index.
  void Delete(int index) { Base::TakeAt(index); }
  // Forgets the first entry of the item; its former index, or -1.
  int Remove(const T* item) {
    const int index = this->IndexOf(item);
    if (index >= 0) Delete(index);
    return index;
  }
  void Clear() noexcept { this->FItems.clear(); }
};
