#pragma once
// Engine addresses that no export names, found by byte patterns in the
// game's modules. Resolved once at start-up (clear, then load) and read by
// key while the game runs:
//
//   auto* version = ptrmgr::instance().get<std::int32_t*>(ptr::unreal_gengineversion);
//
// The keys in tarnivelle::ptr are generated from pointer_table.inc, one per
// row, named by the row's key text with "." as "_".
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "tarnivelle_pointer_keys.h"

namespace tarnivelle {

namespace ptr {
// The row of ptrmgr::table() that a key names.
constexpr std::size_t row(Key key) { return static_cast<std::size_t>(key); }
}  // namespace ptr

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

  // The definitions of every engine address, in registration order; row n
  // is the one the key with value n names.
  static PointerTable table();

  // The key whose row has exactly this text (case-sensitive), if any.
  static std::optional<ptr::Key> find_key(std::string_view key);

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
  // The same over any rows of the table (a row may search elsewhere than the
  // table says), sized for `hardware_threads` hardware threads, with modules
  // found by `find` (tests and benchmarks scan their own images). A row whose
  // key text is not in the table fails like one whose module is missing.
  using ModuleFinder = std::optional<ModuleImage> (*)(std::string_view module_list);
  bool load(PointerTable definitions, unsigned hardware_threads, ModuleFinder find = &find_module);

  // The resolved address as T, or null when the row is unresolved.
  //
  // No lock: the addresses are written by load in the start-up step, before
  // any hook or module that reads them runs, and emptied by clear only after
  // those readers are released. A read racing a load or clear may see null
  // (never a torn value: each slot is atomic).
  template <class T>
  T get(ptr::Key key) const noexcept {
    static_assert(std::is_pointer_v<T>, "an engine address is read as a pointer");
    const std::uintptr_t address = addresses_[ptr::row(key)].load(std::memory_order_relaxed);
    return reinterpret_cast<T>(address);
  }

  // The same by key text, for a name that comes from outside the code; null
  // for a null or unknown key.
  void* get(const char* key) const;

 private:
  std::recursive_mutex mutex_;  // one load or clear at a time
  std::array<std::atomic<std::uint32_t>, ptr::kRowCount> addresses_{};
};

}  // namespace tarnivelle
