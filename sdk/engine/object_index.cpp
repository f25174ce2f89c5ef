#include "sdk/engine/object_index.h"

#include <atomic>
#include <random>

#include "sdk/engine/object.h"
#include "sdk/engine/object_cache.h"

namespace Classes {
namespace {

std::atomic<std::uint64_t> namePasses{0};

// Outers deeper than this are taken for a broken chain: such an object is
// left out of the index (FindObject could not name it either).
constexpr std::size_t kMaxOuters = 256;

std::uint64_t Mix(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  return hash;
}

// Spreads the bits of a byte-wise hash, so that names alike in all but
// their last bytes still part early in a sorted table.
std::uint64_t Finish(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  return hash ^ (hash >> 33);
}

// A byte-wise hash of text ignoring ASCII case, fed piece by piece: two
// 32-bit lanes, cheap on this 32-bit target, that Finish spreads over the
// whole value.
struct TextHash {
  std::uint64_t value;
  void Add(std::string_view text) {
    auto low = static_cast<std::uint32_t>(value);
    auto high = static_cast<std::uint32_t>(value >> 32);
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(detail::LowerAscii(c));
      low = (low ^ byte) * 0x01000193u;
      high = (high + byte) * 0x9E3779B1u;
    }
    value = static_cast<std::uint64_t>(high) << 32 | low;
  }
};

// The hash of a full name from the states after its class's name and
// after its path.
std::uint64_t FullNameHash(std::uint64_t className, std::uint64_t path) { return Finish(Mix(Finish(className), path)); }

bool IsTableSane() { return detail::IsSane(UObject::GObjects) && detail::IsSane(FName::GNames); }

}  // namespace

std::uint64_t NamePasses() { return namePasses.load(std::memory_order_relaxed); }

namespace detail {
void CountNamePass() { namePasses.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

ObjectNameIndex& ObjectNameIndex::Instance() {
  static ObjectNameIndex index;
  return index;
}

// Seeded, so that no set of names chosen in advance lands on one hash.
ObjectNameIndex::ObjectNameIndex() : seed_((static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()) {}

std::uint64_t ObjectNameIndex::SlotsFingerprint() const {
  const TRawArray<UObject*>* objects = UObject::GObjects;
  std::uint64_t fingerprint = Mix(Mix(ObjectCache::Generation(), reinterpret_cast<std::uintptr_t>(objects->Data)),
                                  static_cast<std::uint64_t>(objects->Count));
  for (std::int32_t slot = 0; slot < objects->Count; ++slot) {
    const UObject* object = objects->Data[slot];
    fingerprint = Mix(fingerprint, reinterpret_cast<std::uintptr_t>(object));
    if (object == nullptr) continue;
    fingerprint = Mix(fingerprint, static_cast<std::uint32_t>(object->Name.Index) |
                                       static_cast<std::uint64_t>(static_cast<std::uint32_t>(object->Name.Number)) << 32);
    fingerprint = Mix(fingerprint, reinterpret_cast<std::uintptr_t>(object->Outer) |
                                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object->Class)) << 32);
  }
  return fingerprint;
}

std::uint64_t ObjectNameIndex::HashOf(std::string_view fullName) const {
  // Engine names hold no space: the first one ends the class's name.
  const std::size_t space = fullName.find(' ');
  if (space == std::string_view::npos) return 0;
  TextHash className{seed_}, path{seed_};
  className.Add(fullName.substr(0, space));
  path.Add(fullName.substr(space + 1));
  return FullNameHash(className.value, path.value);
}

// One name as GetName spells it.
void ObjectNameIndex::AddName(std::uint64_t& state, const UObject& named) {
  char suffix[16];
  const auto [text, instance] = detail::SpellName(named.Name, wide_, suffix);
  TextHash hash{state};
  hash.Add(text);
  hash.Add(instance);
  state = hash.value;
}

bool ObjectNameIndex::PathState(const UObject& object, std::uint64_t& result) {
  const TRawArray<UObject*>* objects = UObject::GObjects;
  const auto slotOf = [objects](const UObject* candidate) {
    const std::int32_t slot = candidate->ObjectIndex;
    return objects->IsValidIndex(slot) && objects->Data[slot] == candidate ? slot : -1;
  };
  // Up the chain to an outer whose path is hashed already, or the top.
  outers_.clear();
  std::uint64_t state = seed_;
  bool continued = false;
  for (const UObject* at = &object; at != nullptr; at = at->Outer) {
    const std::int32_t slot = slotOf(at);
    if (slot >= 0 && paths_[static_cast<std::size_t>(slot)] != 0) {
      state = paths_[static_cast<std::size_t>(slot)];
      continued = true;
      break;
    }
    if (outers_.size() == kMaxOuters) return false;
    outers_.push_back(at);
  }
  // Then down again, each path the one of its outer, a dot and its name.
  for (auto at = outers_.rbegin(); at != outers_.rend(); ++at) {
    if (continued) {
      TextHash dot{state};
      dot.Add(".");
      state = dot.value;
    }
    AddName(state, **at);
    continued = true;
    const std::int32_t slot = slotOf(*at);
    if (slot >= 0) paths_[static_cast<std::size_t>(slot)] = state != 0 ? state : 1;
  }
  result = state;
  return true;
}

bool ObjectNameIndex::HashFullName(const UObject& object, std::uint64_t& result) {
  if (object.Class == nullptr) return false;
  std::uint64_t path = 0;
  if (!PathState(object, path)) return false;
  // A class names many objects: its name is hashed once.
  const TRawArray<UObject*>* objects = UObject::GObjects;
  const std::int32_t classSlot = object.Class->ObjectIndex;
  const bool listed = objects->IsValidIndex(classSlot) && objects->Data[classSlot] == object.Class;
  std::uint64_t className = listed ? classNames_[static_cast<std::size_t>(classSlot)] : 0;
  if (className == 0) {
    className = seed_;
    AddName(className, *object.Class);
    if (listed) classNames_[static_cast<std::size_t>(classSlot)] = className != 0 ? className : 1;
  }
  result = FullNameHash(className, path);
  return true;
}

void ObjectNameIndex::Build() {
  detail::CountNamePass();
  const TRawArray<UObject*>* objects = UObject::GObjects;
  const auto count = static_cast<std::size_t>(objects->Count);
  // At most half full, so that probe runs stay short.
  std::size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  table_.assign(capacity, Entry{0, -1});
  objects_ = 0;
  paths_.assign(count, 0);
  classNames_.assign(count, 0);
  for (std::int32_t slot = 0; slot < objects->Count; ++slot) {
    const UObject* object = objects->Data[slot];
    std::uint64_t hash = 0;
    if (object == nullptr || !HashFullName(*object, hash)) continue;
    std::size_t at = static_cast<std::size_t>(hash) & (capacity - 1);
    while (table_[at].slot >= 0) at = (at + 1) & (capacity - 1);
    table_[at] = {static_cast<std::uint32_t>(hash >> 32), slot};
    ++objects_;
  }
  paths_ = {};
  classNames_ = {};
}

std::uint32_t ObjectNameIndex::Refresh() {
  std::lock_guard lock(mutex_);
  if (!IsTableSane()) {
    if (objects_ != 0 || indexed_ != 0) {
      table_.clear();
      objects_ = 0;
      indexed_ = 0;
      ++generation_;
    }
    return generation_;
  }
  const std::uint64_t now = SlotsFingerprint();
  if (now != indexed_ || generation_ == 0) {
    Build();
    indexed_ = now;
    ++generation_;
  }
  return generation_;
}

UObject* ObjectNameIndex::Find(std::string_view fullName) const {
  std::lock_guard lock(mutex_);
  if (objects_ == 0 || !IsTableSane()) return nullptr;
  const std::uint64_t hash = HashOf(fullName);
  if (hash == 0) return nullptr;
  const TRawArray<UObject*>* objects = UObject::GObjects;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask; table_[at].slot >= 0; at = (at + 1) & mask) {
    const Entry entry = table_[at];
    if (entry.tag != static_cast<std::uint32_t>(hash >> 32) || !objects->IsValidIndex(entry.slot)) continue;
    UObject* object = objects->Data[entry.slot];
    if (object != nullptr && object->HasFullName(fullName)) return object;
  }
  return nullptr;
}

}  // namespace Classes
