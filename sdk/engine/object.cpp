/*
 * Spells and matches object names as "Class Outer.Name". GetName and GetFullName build the text
 * from SpellName's two pieces. HasFullName checks the same shape from right to left without
 * building it: first the object's name, then each outer behind a dot, then the class behind a
 * space. FindObject asks the cache first, then walks the object array with HasFullName and caches
 * what it finds.
 */
#include "sdk/engine/object.h"

#include <charconv>
#include <cstring>

#include "sdk/engine/object_cache.h"
#include "sdk/engine/object_index.h"

namespace Classes {

namespace {

// Compares the object's name with the text that ends at `end` in target,
// ignoring case; on a match moves `end` to where the name starts.
bool MatchNameBackwards(const UObject& object, std::string_view target, size_t& end) {
  // Holds "_" and the decimal of Number - 1, at most 11 characters for an int32.
  char buffer[16];
  std::string wide;  // only wide entries need narrowing first
  const auto [text, suffix] = detail::SpellName(object.Name, wide, buffer);
  const size_t length = text.size() + suffix.size();
  // A name longer than the text left before end cannot match there.
  if (length > end) return false;
  const size_t start = end - length;
  // Only the table text ignores case; the suffix is underscore and digits, compared exactly.
  if (!detail::EqualsIgnoreCase(target.substr(start, text.size()), text) ||
      target.substr(start + text.size(), suffix.size()) != suffix) {
    return false;
  }
  end = start;
  return true;
}

bool PrecededBy(std::string_view target, size_t& end, char separator) {
  // At end == 0 no separator can precede, so the check fails instead of reading before the text.
  if (end == 0 || target[end - 1] != separator) return false;
  --end;
  return true;
}

}  // namespace

namespace detail {

NameSpelling SpellName(const FName& name, std::string& wide, char (&suffix)[16]) {
  NameSpelling spelling;
  // An index with no entry leaves text empty, so only the suffix, if any, is spelled.
  if (const FNameEntry* entry = FName::Entry(name.Index)) {
    if (entry->IsWide()) {
      wide = entry->ToString();
      spelling.text = wide;
    } else {
      // The view runs to the entry's NUL, with no copy made.
      spelling.text = entry->AnsiName;
    }
  }
  // Number 0 adds nothing; Number 3 writes "_2".
  if (name.Number > 0) {
    suffix[0] = '_';
    const auto [end, ec] = std::to_chars(suffix + 1, suffix + sizeof suffix, name.Number - 1);
    static_cast<void>(ec);
    spelling.suffix = std::string_view(suffix, static_cast<size_t>(end - suffix));
  }
  return spelling;
}

}  // namespace detail

std::string UObject::GetName() const {
  char buffer[16];
  std::string wide;
  const auto [text, suffix] = detail::SpellName(Name, wide, buffer);
  std::string name(text);
  name += suffix;
  return name;
}

std::string UObject::GetFullName() const {
  if (Class == nullptr) return {};
  std::string path;
  for (const UObject* outer = Outer; outer != nullptr; outer = outer->Outer) {
    // Each outer is put in front, so the outermost ends up first.
    path.insert(0, outer->GetName() + ".");
  }
  return Class->GetName() + " " + path + GetName();
}

bool UObject::HasFullName(std::string_view fullName) const {
  // A classless object matches only the empty text, which is what GetFullName gives it.
  if (Class == nullptr) return fullName.empty();
  size_t end = fullName.size();
  if (!MatchNameBackwards(*this, fullName, end)) return false;
  for (const UObject* outer = Outer; outer != nullptr; outer = outer->Outer) {
    if (!PrecededBy(fullName, end, '.') || !MatchNameBackwards(*outer, fullName, end)) return false;
  }
  // For "Class Core.Object", size 17: "Object" moves end to 11, the dot to 10, "Core" to 6, the
  // space to 5, and "Class" to 0. End must reach 0, so no extra leading text is accepted.
  return PrecededBy(fullName, end, ' ') && MatchNameBackwards(*Class, fullName, end) && end == 0;
}

bool UObject::IsA(const UClass* cls) const {
  if (cls == nullptr) return false;
  // The walk starts at the object's own class, so an exact class counts as well as any super.
  for (const UStruct* current = Class; current != nullptr; current = current->SuperField) {
    if (current == cls) return true;
  }
  return false;
}

UObject* UObject::FindObject(const std::string& fullName) {
  // Both tables must be sane before any name is read; otherwise the result is null.
  if (!detail::IsSane(GObjects) || !detail::IsSane(FName::GNames)) return nullptr;
  ObjectCache& cache = ObjectCache::Instance();
  if (UObject* cached = cache.Get(fullName)) return cached;
  // Only searches that miss the cache count as a walk.
  detail::CountNamePass();
  // The array is re-read for every slot: nothing here may assume it stays put.
  for (int32_t index = 0; GObjects != nullptr && index < GObjects->Count; ++index) {
    UObject* object = GObjects->Data[index];
    if (object != nullptr && object->HasFullName(fullName)) {
      cache.Put(fullName, object);
      return object;
    }
  }
  return nullptr;
}

void UObject::ProcessEvent(UFunction* function, void* params, void* result) {
  // Calls the function pointer in virtual-table slot 72 with the object as this.
  reinterpret_cast<ProcessEventFn>(VfTable[kProcessEventSlot])(this, function, params, result);
}

}  // namespace Classes
