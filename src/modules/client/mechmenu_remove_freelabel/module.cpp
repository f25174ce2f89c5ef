#include "modules/client/mechmenu_remove_freelabel/module.h"

#include "core/modulemgr/module_registry.h"
#include "sdk/classes/mechmenu.h"
#include "sdk/engine/globals.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::client::mechmenu_remove_freelabel {

namespace {

void EmptyLabel(Classes::UObject* menu) {
  if (menu == nullptr) return;
  Classes::FRawString& label = Classes::View<Classes::FMechMenuView>(menu)->FreeLabel;
  // The empty text as the engine keeps it: one unit, the terminator.
  auto* empty = static_cast<wchar_t*>(Classes::detail::EngineRealloc(nullptr, sizeof(wchar_t)));
  if (empty == nullptr) return;  // the label stays as it was
  empty[0] = L'\0';
  // The previous text was the engine's; it goes back to the engine's
  // allocator, so opening the menu again and again leaks nothing.
  const Classes::FString previous = Classes::FString::Adopt(std::move(label));
  label.Data = empty;
  label.Count = 1;
  label.Max = 1;
}

}  // namespace

bool Module::Init() {
  hookId_ = hookmgr::instance().HookInternal<PreInternalHook>(
      "Function VantorGame.R_GFx_MechMenu_Base.SetLocalizedStringsForUI",
      [](PreInternalHook& hook) { EmptyLabel(hook.Caller); });
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::mechmenu_remove_freelabel
