#include "modules/client/base_add_sdk_cache/warm_up.h"

#include <string>
#include <vector>

#include "sdk/engine/object.h"
#include "sdk/engine/object_cache.h"

namespace tarnivelle::modules::client::base_add_sdk_cache {

using namespace Classes;

namespace {

struct Pending {
  std::string fullName;
  std::string_view objectName;  // the part after the last full stop
  bool done = false;
};

// The lengths the name-table text of an object named `objectName` can
// have: all of it, or the part before an instance suffix "_<n>".
std::vector<size_t> TextLengths(std::string_view objectName) {
  std::vector<size_t> lengths{objectName.size()};
  for (size_t at = objectName.find('_'); at != std::string_view::npos; at = objectName.find('_', at + 1)) {
    const std::string_view digits = objectName.substr(at + 1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) lengths.push_back(at);
  }
  return lengths;
}

}  // namespace

int WarmObjectCache(std::span<const std::string_view> fullNames) {
  // FindObject looks nothing up without both tables.
  if (!detail::IsSane(UObject::GObjects) || !detail::IsSane(FName::GNames)) return 0;
  ObjectCache& cache = ObjectCache::Instance();

  std::vector<Pending> pending;
  pending.reserve(fullNames.size());
  int found = 0;
  for (const std::string_view name : fullNames) {
    std::string fullName(name);
    if (cache.Get(fullName) != nullptr) {
      ++found;
      continue;
    }
    pending.push_back({std::move(fullName), {}});
  }
  // The names still to find, by the length of their object's name-table
  // text: an object whose text has another length costs one comparison of
  // sizes, and only a text that matches leads to the full comparison.
  std::vector<std::vector<Pending*>> byLength;
  for (Pending& p : pending) {
    const std::string_view full = p.fullName;
    const size_t dot = full.find_last_of(". ");
    p.objectName = dot == std::string_view::npos ? full : full.substr(dot + 1);
    for (const size_t length : TextLengths(p.objectName)) {
      if (byLength.size() <= length) byLength.resize(length + 1);
      byLength[length].push_back(&p);
    }
  }
  size_t left = pending.size();

  std::string narrowed;
  for (int32_t index = 0; left > 0 && UObject::GObjects != nullptr && index < UObject::GObjects->Count; ++index) {
    UObject* object = UObject::GObjects->Data[index];
    if (object == nullptr) continue;
    const FNameEntry* entry = FName::Entry(object->Name.Index);
    if (entry == nullptr) continue;  // its name matches no text
    std::string_view text = entry->AnsiName;
    if (entry->IsWide()) text = narrowed = entry->ToString();
    if (text.size() >= byLength.size()) continue;
    for (Pending* p : byLength[text.size()]) {
      if (p->done || !detail::EqualsIgnoreCase(p->objectName.substr(0, text.size()), text) ||
          !object->HasFullName(p->fullName)) {
        continue;
      }
      cache.Put(p->fullName, object);
      p->done = true;
      --left;
      ++found;
    }
  }
  return found;
}

}  // namespace tarnivelle::modules::client::base_add_sdk_cache
