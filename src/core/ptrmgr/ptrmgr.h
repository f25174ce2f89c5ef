#pragma once
// Engine addresses that no export names, found by byte patterns in the
// game's modules. Resolved once at start-up (clear, then load) and read by
// key through get while the game runs.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnivelle {

class ptrmgr {
 public:
  struct PointerDefinition {
    // Modules to search, in order: "$process" (the game's executable) or
    // names of loaded modules, separated by ",".
    const char* modules;
    const char* pattern;
    std::int32_t offset;
    std::int32_t match_index;
    // 1: the address is the 32-bit value stored at match + offset.
    std::uint32_t dereference;
  };
  struct PointerEntry {
    const char* key;
    PointerDefinition definition;
  };
  using PointerTable = std::span<const PointerEntry>;

  struct ModuleImage {
    std::uintptr_t base;
    std::size_t size;
  };

  static ptrmgr& instance();

  // The definitions of every engine address, in registration order.
  static PointerTable table();

  // The 32-bit value at the address FindPattern gives, or 0 when the scan
  // finds nothing. The four bytes must lie inside the scanned range; a read
  // outside it would fault, so it counts as not found.
  static std::uintptr_t scan_deref(std::uintptr_t start, std::size_t length,
                                   std::string_view pattern, std::int32_t offset,
                                   std::int32_t match_index);

  // The image of the first module of the list that is loaded, if any.
  static std::optional<ModuleImage> find_module(std::string_view module_list);

  void clear();

  // Resolves every definition of the table; false when any key is missing or
  // resolves to 0, after a message box that lists them.
  bool load();
  // The same over any table, sized for `hardware_threads` hardware threads,
  // with modules found by `find` (tests and benchmarks scan their own images).
  using ModuleFinder = std::optional<ModuleImage> (*)(std::string_view module_list);
  bool load(PointerTable definitions, unsigned hardware_threads, ModuleFinder find = &find_module);

  // The resolved address, or null for a null or unknown key or one that
  // resolved to 0.
  void* get(const char* key);

 private:
  std::recursive_mutex mutex_;
  std::map<std::string, std::uint32_t> addresses_;
};

}  // namespace tarnivelle
