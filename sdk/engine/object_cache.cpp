/*
 * Caches FindObject results in one process-wide map keyed by full name. Get and Put work under one
 * mutex. Get checks each entry against its object-array slot and the object's name before
 * returning it, and drops entries that fail. Clear empties the map and advances the generation, so
 * each KeptLookup looks again on its next Get.
 */
#include "sdk/engine/object_cache.h"

#include "sdk/engine/object.h"

namespace Classes {

namespace {

// True when the object array's slot `index` exists and holds `object`.
bool SlotHolds(int32_t index, const UObject* object) {
  const auto* objects = UObject::GObjects;
  // Max at least Count is checked so that a table in a torn state is treated as empty.
  return objects != nullptr && objects->Data != nullptr && objects->Max >= objects->Count &&
         objects->IsValidIndex(index) && objects->Data[index] == object;
}

}  // namespace

ObjectCache& ObjectCache::Instance() {
  static ObjectCache cache;
  return cache;
}

bool ObjectCache::IsCacheable(std::string_view fullName) {
  // The prefix test is case-sensitive, so "class Foo" is looked up but never cached.
  return fullName.starts_with("Function ") || fullName.starts_with("Class ");
}

UObject* ObjectCache::Get(const std::string& fullName) {
  if (!IsCacheable(fullName)) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(fullName);
  if (it == entries_.end()) return nullptr;
  // The entry is copied because a failed check erases it through it.
  const Entry entry = it->second;
  if (SlotHolds(entry.ObjectIndex, entry.Object) && detail::IsSane(FName::GNames) &&
      entry.Object->HasFullName(fullName)) {
    return entry.Object;
  }
  // A stale entry is dropped, so the caller's search result can replace it.
  entries_.erase(it);
  return nullptr;
}

void ObjectCache::Put(const std::string& fullName, UObject* object) {
  // An object is cached only while its own ObjectIndex slot holds it, the same test Get repeats
  // later.
  if (object == nullptr || !IsCacheable(fullName) || !SlotHolds(object->ObjectIndex, object)) return;
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(fullName, Entry{object, object->ObjectIndex});
}

void ObjectCache::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  // Advancing the generation makes every kept word stale at once, whatever its stored address.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

UObject* KeptLookup::Look() const {
  // The generation is read first: a Clear during the search leaves the
  // answer already stale, so the next use looks again.
  const uint32_t generation = ObjectCache::Generation();
  UObject* object = UObject::FindObject(fullName_);
  // The generation goes in the high 32 bits and the 32-bit address in the low half, published as
  // one atomic store.
  kept_.store(static_cast<uint64_t>(generation) << 32 | reinterpret_cast<uintptr_t>(object), std::memory_order_release);
  return object;
}

}  // namespace Classes
