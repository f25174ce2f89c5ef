/*
 * Registers a pre-event hook on the online subsystem's Init function. Each time that hook fires,
 * it looks up the capture-the-flag class's default object and edits it in place, but only if the
 * object's map array holds at least one entry.
 */
#include "modules/common/ctf_fix_defaultproperties/module.h"

#include <cstddef>

#include "core/modulemgr/module_registry.h"
#include "core/utils/field.h"
#include "sdk/engine/name.h"
#include "sdk/engine/object.h"
#include "sdk/engine/object_cache.h"

namespace tarnivelle::modules::common::ctf_fix_defaultproperties {
namespace {

using utils::FieldAt;

// R_CTF defaults.
constexpr std::size_t kFlags = 0x54C;
constexpr std::size_t kScoreDelay = 0x550;
constexpr std::size_t kMaps = 0x4BC;  // an array of names
constexpr std::uint32_t kClearedBit = 0x2;
constexpr float kDelay = 5.0f;

// Nothing is edited if the class, its default object or a non-empty map array is missing.
// Otherwise only kClearedBit is cleared from the flags word, leaving every other bit as it was.
// Only the first map name is overwritten, and the array keeps its length.
void SetCtfDefaults() {
  // Found once per object table, as the class lives as long as the game.
  static const Classes::KeptObject<Classes::UClass> kCtf("Class VantorGame.R_CTF");
  Classes::UClass* const ctf = kCtf.Get();
  Classes::UObject* defaults = ctf != nullptr ? ctf->ClassDefaultObject : nullptr;
  if (defaults == nullptr) return;
  auto& maps = FieldAt<Classes::TRawArray<Classes::FName>>(defaults, kMaps);
  if (maps.Data == nullptr || maps.Count <= 0) return;
  FieldAt<std::uint32_t>(defaults, kFlags) &= ~kClearedBit;
  FieldAt<float>(defaults, kScoreDelay) = kDelay;
  maps[0] = Classes::FName("VS-Facility");
}

}  // namespace

bool Module::Init() {
  hookId_ = hookmgr::instance().HookEvent<PreEventHook>("Function OnlineSubsystemPyxtar.OnlineSubsystemPyxtar.Init",
                                                        [](PreEventHook&) { SetCtfDefaults(); });
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::ctf_fix_defaultproperties
