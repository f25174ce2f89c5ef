/*
 * Appends the build tag to the menu's version string, giving for example "<game version>   -
 * <tag>".
 */
#include "modules/client/qol_add_versionstring_hookinfo/module.h"

#include <fmt/format.h>

#include "core/modulemgr/module_registry.h"
#include "sdk/engine/string.h"
#include "tarnivelle_build_tag.h"

namespace tarnivelle::modules::client::qol_add_versionstring_hookinfo {

bool Module::Init() {
  // The hook's id is kept in hookId_.
  hookId_ = hookmgr::instance().HookInternal<PostInternalHook>(
      "Function VantorGame.R_GFx_MechMenu_Base.GetVersionString", [](PostInternalHook& hook) {
        auto* result = static_cast<Classes::FRawString*>(hook.Result);
        if (result == nullptr) return;  // nothing to show it in
        const Classes::FString text(fmt::format("{}   -   {}", result->ToString(), TARNIVELLE_BUILD_TAG));
        // The formatted text is copied back into the function's return value in place.
        result->CopyFrom(text.Raw());
      });
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::qol_add_versionstring_hookinfo
