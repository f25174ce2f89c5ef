#pragma once
// The stand-in world's private state, shared by its source files.
#include <atomic>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "standin/engine.h"

namespace standin {

struct World::State {
  struct FunctionInfo {
    std::uint16_t parameters_size = 0;
    Native native;
  };
  struct Core {
    UClass* class_class = nullptr;
    UClass* package_class = nullptr;
    UClass* function_class = nullptr;
    UClass* object_class = nullptr;
  };

  UObject* Make(World& world, std::string_view fullName, std::size_t size, UClass* cls);
  void Register(World& world, UObject* object);
  void EnsureCore(World& world);
  // Points the engine's name table and object array at our storage.
  void SyncTables();

  mutable std::recursive_mutex mutex;
  std::vector<FNameEntry*> names;
  std::unordered_map<std::string, std::int32_t> name_index;
  std::vector<UObject*> objects;
  std::vector<void*> owned;
  std::unordered_map<std::string, UObject*> by_full_name;                 // lower case
  std::map<std::pair<const UObject*, std::string>, UObject*> children;    // (outer, lower-case name)
  std::unordered_map<std::string, UClass*> classes_by_name;               // lower-case short name
  std::unordered_map<const UClass*, std::size_t> class_sizes;
  std::unordered_map<const UFunction*, FunctionInfo> functions;
  std::unordered_map<std::string, Native> natives;                        // lower-case full name
  Core core;

  std::atomic<bool> recording{true};
  mutable std::mutex calls_mutex;
  std::vector<RecordedCall> calls;

  mutable std::mutex allocator_mutex;
  std::unordered_set<void*> live_blocks;
  std::size_t allocations = 0;
  std::size_t bad_frees = 0;

  std::unordered_set<const UObject*> rooted;  // under mutex
};

}  // namespace standin
