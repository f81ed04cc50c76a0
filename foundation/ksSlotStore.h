#pragma once
// Objects that upper layers keep in an object of a lower layer (the session,
// the data module), at most one per type. The lower layer holds and frees
// them without knowing their types; each upper layer stores and reads its
// own by its type, so no reader casts.

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

class TSlotStore {
public:
  TSlotStore() = default;
  TSlotStore(const TSlotStore&) = delete;
  TSlotStore& operator=(const TSlotStore&) = delete;
  ~TSlotStore() { Clear(); }

  // The object stored as T; null when there is none.
  template <class T> T* Find() const {
    for (const TSlot& slot : FSlots)
      if (slot.Type == std::type_index(typeid(T))) return static_cast<T*>(slot.Object.get());
    return nullptr;
  }

  // Stores object as the object of type T (an object of a class derived
  // from T is read back as T) and frees the one stored before.
  template <class T> T& Set(std::unique_ptr<T> object) {
    T& stored = *object;
    TObjectPtr held(object.release(), [](void* p) { delete static_cast<T*>(p); });
    for (TSlot& slot : FSlots)
      if (slot.Type == std::type_index(typeid(T))) {
        std::swap(slot.Object, held);
        return stored; // held, the former object, is freed here
      }
    FSlots.push_back({std::type_index(typeid(T)), std::move(held)});
    return stored;
  }

  // The object of type T, made by its default constructor when there is none.
  template <class T> T& Ensure() {
    if (T* object = Find<T>()) return *object;
    return Set<T>(std::make_unique<T>());
  }

  // Frees the object of type T, when there is one.
  template <class T> void Reset() {
    for (auto it = FSlots.begin(); it != FSlots.end(); ++it)
      if (it->Type == std::type_index(typeid(T))) {
        TObjectPtr object = std::move(it->Object);
        FSlots.erase(it);
        return; // freed after it left the store
      }
  }

  // Frees every object, the last stored first. Each leaves the store before
  // it is freed, so a destructor that reads the store finds only the others.
  void Clear() {
    while (!FSlots.empty()) {
      TObjectPtr object = std::move(FSlots.back().Object);
      FSlots.pop_back();
    }
  }

private:
  using TObjectPtr = std::unique_ptr<void, void (*)(void*)>;
  struct TSlot {
    std::type_index Type;
    TObjectPtr Object;
  };
  std::vector<TSlot> FSlots;
};
