// Where each engine-address row must resolve: the symbols the stand-in's
// assembly defines for it, listed by the generated target files.
#include <string>
#include <string_view>

#include "engine/target_table.h"
#include "standin/engine.h"

#define STANDIN_TARGET(key, modules, symbol) extern "C" const unsigned char symbol[];
#include "standin_process_targets.inc"
#undef STANDIN_TARGET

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
