#include "modules/client/ctf_set_visor_hudstrings/module.h"

#include <cstddef>

#include "core/modulemgr/module_registry.h"
#include "core/utils/field.h"
#include "sdk/engine/object_cache.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::client::ctf_set_visor_hudstrings {
namespace {

struct Caption {
  std::size_t offset;
  const char* text;
};
// Capture-the-flag visor: its caption strings.
constexpr Caption kCaptions[] = {
    {0xB9C, "TIE BREAKER"},
    {0xA34, "TEAM CAPTURES"},
    {0xA40, "ENEMY CAPTURES"},
};

// A fresh engine buffer holding the text; the one it replaces is freed, so
// a visor localised once per match holds one buffer per caption. A failed
// allocation leaves the caption as it was.
void WriteCaption(Classes::UObject* visor, const Caption& caption) {
  Classes::FRawString fresh{};
  fresh.CopyFrom(Classes::FString(caption.text).Raw());
  if (fresh.Data == nullptr) return;
  auto& field = utils::FieldAt<Classes::FRawString>(visor, caption.offset);
  Classes::detail::EngineFree(field.Data);
  field = fresh;
}

void OnSetLocalizedStrings(PreInternalHook& hook) {
  static const Classes::KeptObject<Classes::UClass> kCtfVisor("Class VantorGame.R_Gfx_Visor_CTF");
  Classes::UClass* const ctfVisor = kCtfVisor.Get();
  Classes::UObject* visor = hook.Caller;
  if (visor == nullptr || ctfVisor == nullptr || !visor->IsA(ctfVisor)) return;
  for (const Caption& caption : kCaptions) WriteCaption(visor, caption);
}

}  // namespace

bool Module::Init() {
  hookId_ = hookmgr::instance().HookInternal<PreInternalHook>("Function VantorGame.R_Gfx_Visor.SetLocalizedStringsForUI",
                                                              &OnSetLocalizedStrings);
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::ctf_set_visor_hudstrings
