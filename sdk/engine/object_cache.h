#pragma once
// The lookup cache behind FindObject. Only function and class names are kept,
// and an entry is trusted only after it is checked against the object array,
// so an unloaded or reused slot is never returned.
//
// Emptying the cache also retires every KeptObject. The engine's release
// empties it, so nothing found in a world that has ended stands for an
// object of one started after it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace Classes {

class UObject;

class ObjectCache {
 public:
  static ObjectCache& Instance();

  // Names beginning "Function " or "Class " (case-sensitive).
  static bool IsCacheable(std::string_view fullName);

  UObject* Get(const std::string& fullName);
  void Put(const std::string& fullName, UObject* object);
  void Clear();

  // Moves on with every Clear.
  static uint32_t Generation() { return generation_.load(std::memory_order_acquire); }

 private:
  static inline std::atomic<uint32_t> generation_{1};

  struct Entry {
    UObject* Object;
    int32_t ObjectIndex;
  };

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// One object found by full name and kept, for lookups made once and held in
// a function-local static (a class, a script function). A failed lookup is
// kept as well: the next use after the cache is emptied looks again.
class KeptLookup {
 public:
  explicit KeptLookup(std::string fullName) : fullName_(std::move(fullName)) {}

  UObject* Get() const {
    const uint64_t kept = kept_.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(kept >> 32) == ObjectCache::Generation()) {
      return reinterpret_cast<UObject*>(static_cast<uintptr_t>(static_cast<uint32_t>(kept)));
    }
    return Look();
  }

 private:
  UObject* Look() const;

  std::string fullName_;
  // The generation it was found in (high half) and the address, in one word
  // so that a reader never pairs an address with another generation; zero
  // (generation 0) is never current.
  mutable std::atomic<uint64_t> kept_{0};
  static_assert(sizeof(UObject*) == sizeof(uint32_t) && std::atomic<uint64_t>::is_always_lock_free);
};

template <class T>
class KeptObject : public KeptLookup {
 public:
  using KeptLookup::KeptLookup;
  T* Get() const { return static_cast<T*>(KeptLookup::Get()); }
};

}  // namespace Classes
