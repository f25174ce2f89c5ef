// The stand-in's object world: names, objects and the side tables the
// engine keeps elsewhere (parameter sizes, native code).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "engine/world_state.h"
#include "standin/engine.h"

namespace standin {
namespace {

// Only ASCII letters are changed, and other bytes pass through. Every lookup key in the state maps
// goes through this, so finding classes, children, full names and natives ignores case.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "WorldInfo_0" -> ("WorldInfo", 1); a number with a leading zero stays text.
std::pair<std::string_view, std::int32_t> SplitInstance(std::string_view name) {
  const std::size_t underscore = name.rfind('_');
  // With no underscore, or one that ends the name as in "Mesh_", the whole text is the name and 0
  // means no number.
  if (underscore == std::string_view::npos || underscore + 1 == name.size()) return {name, 0};
  const std::string_view digits = name.substr(underscore + 1);
  // A leading zero is rejected because Name rebuilds the suffix from the number: "Mesh_07" would
  // come back as "Mesh_7", so it is kept whole. The nine-digit limit keeps atoi inside int32,
  // since 999999999 + 1 still fits.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (digits.size() > 1 && digits[0] == '0') || digits.size() > 9) {
    return {name, 0};
  }
  // The stored number is the suffix plus one, so that 0 can mean no suffix: "Mesh_0" becomes
  // ("Mesh", 1).
  return {name.substr(0, underscore), std::atoi(std::string(digits).c_str()) + 1};
}

struct ParsedName {
  std::string_view class_name;
  std::vector<std::string_view> path;  // outermost first, the object last
};

// "Class Engine.Actor" parses to class "Class" and path ["Engine", "Actor"]. With no blank, the
// whole text is the class name and the path is empty. The views point into fullName, so that text
// must outlive the result.
ParsedName Parse(std::string_view fullName) {
  ParsedName parsed;
  const std::size_t blank = fullName.find(' ');
  parsed.class_name = fullName.substr(0, blank);
  std::string_view rest = blank == std::string_view::npos ? std::string_view{} : fullName.substr(blank + 1);
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    parsed.path.push_back(rest.substr(0, dot));
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return parsed;
}

}  // namespace

World::World() : state_(*new State) {}

// This is a function-local static: it is built on first use, and C++ makes that initialization
// happen once even across threads.
World& World::Get() {
  static World world;
  return world;
}

// Any push_back may reallocate, so after every change to names or objects the engine-facing tables
// are re-pointed with the new data, size and capacity.
void World::State::SyncTables() {
  standin_GNames = {names.data(), static_cast<std::int32_t>(names.size()),
                    static_cast<std::int32_t>(names.capacity())};
  standin_GObjObjects = {objects.data(), static_cast<std::int32_t>(objects.size()),
                         static_cast<std::int32_t>(objects.capacity())};
}

// Only memory in names and owned is freed, so objects handed in through Adopt stay with their
// caller. natives is not cleared: functions re-added after a reset pick up their natives again.
// The engine tables end zeroed instead of pointing at the emptied vectors.
void World::Reset() {
  std::lock_guard lock(state_.mutex);
  for (FNameEntry* entry : state_.names) std::free(entry);
  for (void* memory : state_.owned) std::free(memory);
  state_.names = {};
  state_.objects = {};
  state_.owned.clear();
  state_.name_index.clear();
  state_.by_full_name.clear();
  state_.children.clear();
  state_.classes_by_name.clear();
  state_.class_sizes.clear();
  state_.functions.clear();
  state_.core = {};
  state_.rooted.clear();
  state_.SyncTables();
  standin_GNames = {};
  standin_GObjObjects = {};
}

// The key is not lower-cased, so "Actor" and "actor" get separate entries. Callers reach this
// while already holding the recursive mutex.
std::int32_t World::NameIndex(std::string_view text) {
  std::lock_guard lock(state_.mutex);
  const std::string key(text);
  if (const auto found = state_.name_index.find(key); found != state_.name_index.end()) {
    return found->second;
  }
  // calloc zeroes the header, and the extra byte after the copied text is the terminating NUL.
  auto* entry = static_cast<FNameEntry*>(std::calloc(1, offsetof(FNameEntry, Text) + text.size() + 1));
  std::memcpy(entry->Text, text.data(), text.size());
  const auto index = static_cast<std::int32_t>(state_.names.size());
  state_.names.push_back(entry);
  state_.name_index.emplace(key, index);
  state_.SyncTables();
  return index;
}

std::string World::Name(const UObject* object) const {
  std::lock_guard lock(state_.mutex);
  // at() throws std::out_of_range for an index the table does not hold. A Number of 1 is rebuilt
  // as "_0", undoing SplitInstance.
  std::string name = state_.names.at(object->Name.Index)->Text;
  // GCC 12's own string code, inlined here, warns of an overlapping copy
  // that cannot happen (-Wrestrict, a known false alarm of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  if (object->Name.Number > 0) name += "_" + std::to_string(object->Name.Number - 1);
#pragma GCC diagnostic pop
  return name;
}

// Outers are prepended innermost first, giving, for example, "Actor Engine.Default__Actor". A null
// object or one with no class yields an empty string, which Register never indexes.
std::string World::FullName(const UObject* object) const {
  if (object == nullptr || object->Class == nullptr) return {};
  std::string path;
  for (const UObject* outer = object->Outer; outer != nullptr; outer = outer->Outer) {
    path = Name(outer) + "." + path;
  }
  return Name(object->Class) + " " + path + Name(object);
}

// Makes the object memory, names it and gives it the next slot of the
// object array. Missing outers are made on the way.
UObject* World::State::Make(World& world, std::string_view fullName, std::size_t size, UClass* cls) {
  // Every path element but the last is an outer. A missing first element becomes a Package, and a
  // deeper one becomes a class through AddClass, which re-enters Make. For "Function
  // Engine.Actor.Spawn" with Actor unknown, this builds "Class Engine.Actor". Make does not check
  // for an existing object of the same name: a second one is made and the lookups then point at
  // it.
  const ParsedName parsed = Parse(fullName);
  UObject* outer = nullptr;
  for (std::size_t i = 0; i + 1 < parsed.path.size(); ++i) {
    const auto found = children.find({outer, Lower(parsed.path[i])});
    if (found != children.end()) {
      outer = found->second;
      continue;
    }
    std::string outerName = i == 0 ? "Package " : "Class ";
    for (std::size_t k = 0; k <= i; ++k) outerName += std::string(parsed.path[k]) + (k < i ? "." : "");
    outer = i == 0 ? Make(world, outerName, sizeof(UObject), core.package_class)
                   : static_cast<UObject*>(world.AddClass(outerName));
  }

  // The allocation is zeroed and at least a UObject, so the header fits even for a smaller size.
  // It is listed in owned so that Reset frees it.
  auto* object = static_cast<UObject*>(std::calloc(1, std::max(size, sizeof(UObject))));
  owned.push_back(object);
  const auto [text, number] = SplitInstance(parsed.path.empty() ? std::string_view{} : parsed.path.back());
  object->VTable = standin_UObject_VTable;
  object->Name = {world.NameIndex(text), number};
  object->Outer = outer;
  object->Class = cls;
  Register(world, object);
  return object;
}

// The slot number is stored in the object so that RemoveFromTable, Reuse and GiveSlot can check
// that the slot still holds it.
void World::State::Register(World& world, UObject* object) {
  object->ObjectIndex = static_cast<std::int32_t>(objects.size());
  objects.push_back(object);
  SyncTables();
  children[{object->Outer, Lower(world.Name(object))}] = object;
  if (object->Class != nullptr) by_full_name[Lower(world.FullName(object))] = object;
}

// The three objects are wired first and registered only afterwards, because each full name needs
// its class's and outer's names. On an empty world, Core, Class and Package take slots 0, 1 and 2.
void World::State::EnsureCore(World& world) {
  if (core.class_class != nullptr) return;
  // The class of classes is its own class; the two other core classes and
  // the package Core follow from it.
  auto* core_package = static_cast<UObject*>(std::calloc(1, sizeof(UObject)));
  auto* class_class = static_cast<UClass*>(std::calloc(1, sizeof(UClass)));
  auto* package_class = static_cast<UClass*>(std::calloc(1, sizeof(UClass)));
  const std::pair<UObject*, const char*> made[] = {
      {core_package, "Core"}, {class_class, "Class"}, {package_class, "Package"}};
  for (const auto& [object, name] : made) {
    owned.push_back(object);
    object->VTable = standin_UObject_VTable;
    object->Name = {world.NameIndex(name), 0};
    object->Outer = object == core_package ? nullptr : core_package;
    object->Class = object == core_package ? package_class : class_class;
  }
  for (const auto& [object, name] : made) Register(world, object);
  core.class_class = class_class;
  core.package_class = package_class;
  // These entries are filled in by hand, because these two classes never pass through AddClass.
  classes_by_name["class"] = class_class;
  classes_by_name["package"] = package_class;
  class_sizes[class_class] = sizeof(UClass);
  class_sizes[package_class] = sizeof(UObject);
  // class_class is already set at this point, so the EnsureCore call inside AddClass returns at
  // once instead of recursing.
  core.function_class = world.AddClass("Class Core.Function", {}, sizeof(UFunction));
  core.object_class = world.AddClass("Class Core.Object", {}, sizeof(UObject));
}

// An existing class is returned with its super and size untouched. A missing super is created with
// no super of its own and the default size. A size of 0 copies the super's size as recorded right
// now, so later growth of the super does not reach the subclass.
UClass* World::AddClass(std::string_view fullName, std::string_view superFullName,
                        std::size_t instanceSize) {
  std::lock_guard lock(state_.mutex);
  state_.EnsureCore(*this);
  if (UClass* existing = FindClass(fullName)) return existing;
  UClass* super = superFullName.empty() ? nullptr : FindClass(superFullName);
  if (super == nullptr && !superFullName.empty()) super = AddClass(superFullName);
  auto* cls = static_cast<UClass*>(state_.Make(*this, fullName, sizeof(UClass), state_.core.class_class));
  cls->SuperField = super;
  const std::size_t size =
      instanceSize != 0 ? instanceSize : (super != nullptr ? state_.class_sizes[super] : sizeof(UObject));
  state_.class_sizes[cls] = size;
  const std::string name = Name(cls);
  // The key is the short name only, so two packages' classes with the same short name leave the
  // later one for AddObject.
  state_.classes_by_name[Lower(name)] = cls;

  // The default object lives beside the class: "<Class> <Package>.Default__<Class>".
  std::string package_path;
  for (const UObject* outer = cls->Outer; outer != nullptr; outer = outer->Outer) {
    package_path = Name(outer) + "." + package_path;
  }
  // For "Class Engine.Actor", package_path is "Engine." and the default object is "Actor
  // Engine.Default__Actor", sized like an instance.
  cls->ClassDefaultObject =
      state_.Make(*this, name + " " + package_path + "Default__" + name, size, cls);
  return cls;
}

// An existing function keeps its first flags and parameters size. A native registered earlier is
// attached here, and RegisterNative covers the other order.
UFunction* World::AddFunction(std::string_view fullName, std::uint32_t flags,
                              std::uint16_t parametersSize) {
  std::lock_guard lock(state_.mutex);
  state_.EnsureCore(*this);
  if (UFunction* existing = FindFunction(fullName)) return existing;
  auto* function = static_cast<UFunction*>(
      state_.Make(*this, fullName, sizeof(UFunction), state_.core.function_class));
  function->FunctionFlags = flags;
  function->SuperField = nullptr;
  State::FunctionInfo& info = state_.functions[function];
  info.parameters_size = parametersSize;
  if (const auto native = state_.natives.find(Lower(fullName)); native != state_.natives.end()) {
    info.native = native->second;
  }
  return function;
}

// The class comes from the first word of the full name, by short name, and an unknown class
// returns nullptr. The instance size is the class's recorded size.
UObject* World::AddObject(std::string_view fullName) {
  std::lock_guard lock(state_.mutex);
  state_.EnsureCore(*this);
  const auto cls = state_.classes_by_name.find(Lower(Parse(fullName).class_name));
  if (cls == state_.classes_by_name.end()) return nullptr;
  UObject* object = state_.Make(*this, fullName, state_.class_sizes[cls->second], cls->second);
  object->ObjectArchetype = cls->second->ClassDefaultObject;
  return object;
}

// The memory stays the caller's: it is not put in owned, and its other fields are left as they
// are. Only the first path element is used, as the package outer, so "Foo Pkg.Group.Obj_2" gets
// outer Pkg, name "Obj" and number 3.
UObject* World::Adopt(UObject* object, std::string_view fullName) {
  std::lock_guard lock(state_.mutex);
  state_.EnsureCore(*this);
  const ParsedName parsed = Parse(fullName);
  const auto cls = state_.classes_by_name.find(Lower(parsed.class_name));
  if (cls == state_.classes_by_name.end() || parsed.path.size() < 2) return nullptr;
  UObject* outer = Find("Package " + std::string(parsed.path[0]));
  if (outer == nullptr) outer = state_.Make(*this, "Package " + std::string(parsed.path[0]), sizeof(UObject), state_.core.package_class);
  const auto [text, number] = SplitInstance(parsed.path.back());
  object->VTable = standin_UObject_VTable;
  object->Name = {NameIndex(text), number};
  object->Outer = outer;
  object->Class = cls->second;
  state_.Register(*this, object);
  return object;
}

// The slot is cleared only if it still holds this object, so a slot already passed on by GiveSlot
// is kept. The children entry and the memory stay.
void World::RemoveFromTable(UObject* object) {
  std::lock_guard lock(state_.mutex);
  if (object->ObjectIndex >= 0 && static_cast<std::size_t>(object->ObjectIndex) < state_.objects.size() &&
      state_.objects[object->ObjectIndex] == object) {
    state_.objects[object->ObjectIndex] = nullptr;
  }
  std::erase_if(state_.by_full_name, [object](const auto& entry) { return entry.second == object; });
}

// Retypes an object in place, keeping its slot and outer. It returns nullptr when the class is
// unknown, the old class has no recorded size, the new class is larger, or the object no longer
// holds its slot. Only the new size is zeroed: reusing a 0x600 object as a 0x400 class clears the
// first 0x400 bytes.
UObject* World::Reuse(UObject* old, std::string_view className, std::string_view name) {
  std::lock_guard lock(state_.mutex);
  const auto cls = state_.classes_by_name.find(Lower(className));
  const auto oldSize = state_.class_sizes.find(old->Class);
  if (cls == state_.classes_by_name.end() || oldSize == state_.class_sizes.end()) return nullptr;
  const std::size_t size = state_.class_sizes[cls->second];
  const std::int32_t slot = old->ObjectIndex;
  if (size > oldSize->second || slot < 0 || static_cast<std::size_t>(slot) >= state_.objects.size() ||
      state_.objects[slot] != old) {
    return nullptr;
  }
  std::erase_if(state_.by_full_name, [old](const auto& entry) { return entry.second == old; });
  std::erase_if(state_.children, [old](const auto& entry) { return entry.second == old; });
  // The outer is read before the memset wipes it.
  UObject* outer = old->Outer;
  std::memset(static_cast<void*>(old), 0, size);
  const auto [text, number] = SplitInstance(name);
  old->VTable = standin_UObject_VTable;
  old->Name = {NameIndex(text), number};
  old->Outer = outer;
  old->Class = cls->second;
  old->ObjectArchetype = cls->second->ClassDefaultObject;
  old->ObjectIndex = slot;
  state_.children[{outer, Lower(Name(old))}] = old;
  state_.by_full_name[Lower(FullName(old))] = old;
  return old;
}

// Moves object into old's slot and returns false if old no longer holds it. Old loses its
// full-name entry but keeps its children entry and index; holds(old) fails from then on. The slot
// object held before is cleared, and object gets no full-name entry here.
bool World::GiveSlot(UObject* old, UObject* object) {
  std::lock_guard lock(state_.mutex);
  const auto holds = [this](const UObject* held) {
    return held->ObjectIndex >= 0 && static_cast<std::size_t>(held->ObjectIndex) < state_.objects.size() &&
           state_.objects[held->ObjectIndex] == held;
  };
  if (!holds(old)) return false;
  std::erase_if(state_.by_full_name, [old](const auto& entry) { return entry.second == old; });
  if (holds(object)) state_.objects[object->ObjectIndex] = nullptr;
  object->ObjectIndex = old->ObjectIndex;
  state_.objects[object->ObjectIndex] = object;
  return true;
}

// The match is on the whole lower-cased full name, class word included.
UObject* World::Find(std::string_view fullName) const {
  std::lock_guard lock(state_.mutex);
  const auto found = state_.by_full_name.find(Lower(fullName));
  return found == state_.by_full_name.end() ? nullptr : found->second;
}

// Only objects whose class is the class of classes count, so "Package Core" gives nullptr here.
UClass* World::FindClass(std::string_view fullName) const {
  UObject* object = Find(fullName);
  return object != nullptr && object->Class == state_.core.class_class ? static_cast<UClass*>(object) : nullptr;
}

UFunction* World::FindFunction(std::string_view fullName) const {
  UObject* object = Find(fullName);
  return object != nullptr && object->Class == state_.core.function_class ? static_cast<UFunction*>(object)
                                                                         : nullptr;
}

// A function this world does not know yields 0.
std::uint16_t World::ParametersSize(const UFunction* function) const {
  std::lock_guard lock(state_.mutex);
  const auto found = state_.functions.find(function);
  return found == state_.functions.end() ? 0 : found->second.parameters_size;
}

// The native is stored by name for functions added later, and it is attached at once to one that
// already exists, so either order works.
void World::RegisterNative(std::string_view functionFullName, Native native) {
  std::lock_guard lock(state_.mutex);
  state_.natives[Lower(functionFullName)] = native;
  if (UFunction* function = FindFunction(functionFullName)) state_.functions[function].native = native;
}

// recording is atomic, so this takes no lock; Calls returns a copy taken under calls_mutex.
void World::SetRecording(bool on) { state_.recording = on; }

std::vector<RecordedCall> World::Calls() const {
  std::lock_guard lock(state_.calls_mutex);
  return state_.calls;
}

void World::ClearCalls() {
  std::lock_guard lock(state_.calls_mutex);
  state_.calls.clear();
}

}  // namespace standin
