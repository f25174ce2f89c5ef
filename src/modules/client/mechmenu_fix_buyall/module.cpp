/*
 * Before each PurchaseOfferList event runs, the byte at offset 12 of its parameter block is set to
 * 1.
 */
#include "modules/client/mechmenu_fix_buyall/module.h"

#include "core/modulemgr/module_registry.h"

namespace tarnivelle::modules::client::mechmenu_fix_buyall {

namespace {
// The write needs a parameter block of at least 13 bytes.
constexpr std::size_t kBuyAllOffset = 0x0C;
}  // namespace

bool Module::Init() {
  hookId_ = hookmgr::instance().HookEvent<PreEventHook>(
      "Function VantorGame.R_GFx_MechMenu_Base.PurchaseOfferList", [](PreEventHook& hook) {
        if (hook.Params != nullptr) static_cast<std::uint8_t*>(hook.Params)[kBuyAllOffset] = 1;
      });
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::mechmenu_fix_buyall
