// Where each engine-address row must resolve: the symbols the stand-in's
// assembly defines for it, listed by the generated target files.
#include <string>
#include <string_view>

#include "engine/target_table.h"
#include "standin/engine.h"

#define STANDIN_TARGET(key, modules, symbol) extern "C" const unsigned char symbol[];
#include "standin_process_targets.inc"
#undef STANDIN_TARGET

// Every program that links the engine asks for this symbol (see
// standin/CMakeLists.txt), which brings in this file and, through the table
// below, every object that holds patterned code, whether the program calls
// into it or not: the address table scans the whole image.
extern "C" const void* const standin_targets_anchor;

namespace standin {
namespace {

constexpr TargetAddress kProcessTargets[] = {
#define STANDIN_TARGET(key, modules, symbol) {key, symbol},
#include "standin_process_targets.inc"
#undef STANDIN_TARGET
};

struct ModuleTarget {
  const char* key;
  const char* module;
};
constexpr ModuleTarget kModuleTargets[] = {
#define STANDIN_TARGET(key, modules, symbol) {key, modules},
#include "standin_module_targets.inc"
#undef STANDIN_TARGET
};

}  // namespace

const void* ExpectedAddress(std::string_view key) {
  if (const void* address = FindTarget(kProcessTargets, std::string(key).c_str())) return address;
  for (const ModuleTarget& target : kModuleTargets) {
    if (key != target.key) continue;
    HMODULE module = GetModuleHandleA(target.module);
    using TargetFn = const void*(__cdecl*)(const char*);
    auto lookup = module != nullptr ? reinterpret_cast<TargetFn>(reinterpret_cast<void*>(GetProcAddress(module, "PyxtarStandin_Target")))
                                    : nullptr;
    return lookup != nullptr ? lookup(target.key) : nullptr;
  }
  return nullptr;
}

}  // namespace standin

extern "C" const void* const standin_targets_anchor = standin::kProcessTargets;
