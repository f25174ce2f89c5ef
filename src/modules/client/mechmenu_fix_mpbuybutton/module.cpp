/*
 * Keeps up to 16 drop-down paths, learned from the initialised and unloaded events of the buy,
 * counter and holo widgets. On each UpdateDataForUI of an open mech menu, every watched drop-down
 * is fetched by path and its group's buttons are updated. For a consumable offer, priceHP and
 * priceMP decide which of the HC button, MC button and or-sign show. They also decide either the
 * backgrounds and credits button, or the group's MC decorations. Decorations are found once per
 * drop-down by their position in the parent's animation parameters and stored on the drop-down.
 */
#include "modules/client/mechmenu_fix_mpbuybutton/module.h"

#include <algorithm>

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/gfx_members.h"
#include "sdk/classes/mechmenu.h"

namespace tarnivelle::modules::client::mechmenu_fix_mpbuybutton {

using namespace Classes;

namespace {

struct ButtonGroup {
  const char* dropdown;
  const char* hcButton;
  const char* mcButton;
  const char* orSign;
  // Added to each decoration's x when matching; 0 marks the buy group, which has background clips
  // instead of decorations.
  float decorationOffset;
};
constexpr ButtonGroup kGroups[] = {
    {"buyDropdown", "hcBuy", "mcBuy", "orIndicator", 0.0f},
    {"counterDropdown", "counterHCButton", "counterMCButton", "counterOrIndicator", 144.0f},
    {"holoDropdown", "holoHCButton", "holoMCButton", "holoOrIndicator", 656.0f},
};

struct Decoration {
  const char* member;  // where the clip is kept on the drop-down
  float x;
  float y;
};
// Positions the decorations are recognised by before the group's offset is added: the holo group's
// frame is matched at x 656, y 312.
constexpr Decoration kDecorations[] = {
    {"__tarnivelleMcFrame", 0.0f, 312.0f},
    {"__tarnivelleMcTrim", 0.0f, 376.0f},
    {"__tarnivelleMcDots", -16.0f, 320.0f},
};

// The widget events' parameter block.
struct WidgetParams {
  FName WidgetName;
  FName WidgetPath;
  UGFxObject* Widget;
};

}  // namespace

// Writes only when the current value differs, so repeated updates leave flags that are already
// right untouched.
void Module::SetBoolean(UGFxObject* object, const std::string& name, bool value) {
  GUARD_NOASSERT(object == nullptr);
  if (object->GetBool(gfx::Name(name)) != value) object->Set(gfx::Name(name), gfx::Boolean(value));
}

void Module::SetChildVisible(UGFxObject* object, const std::string& child, bool value) {
  if (UGFxObject* found = gfx::Object(object, child)) SetBoolean(found, "_visible", value);
}

void Module::HandleWidget(FName name, FName path, bool unloaded) {
  const std::string text = name.ToString();
  const auto group = std::find_if(std::begin(kGroups), std::end(kGroups), [&](const ButtonGroup& g) {
    return text == g.dropdown || text == g.hcButton || text == g.mcButton;
  });
  if (group == std::end(kGroups)) return;
  const std::string pathText = path.ToString();
  // The watched path is the widget's path up to its last dot plus the group's drop-down name: an
  // mcBuy at menu.panel.mcBuy becomes menu.panel.buyDropdown. A path with no dot is ignored.
  const std::size_t dot = pathText.rfind('.');
  if (dot == std::string::npos) return;
  const std::string watched = pathText.substr(0, dot + 1) + group->dropdown;

  // Every widget of a group maps to the same drop-down path, so the drop-down is bound once;
  // unloading any of those widgets frees the slot.
  const auto slot = std::find_if(bindings_.begin(), bindings_.end(), [&](const Binding& b) { return b.path == watched; });
  if (slot != bindings_.end()) {
    if (unloaded) slot->path.clear();
    return;
  }
  if (unloaded) return;
  const auto empty = std::find_if(bindings_.begin(), bindings_.end(), [](const Binding& b) { return b.path.empty(); });
  // When all 16 slots are taken, the new drop-down is not watched.
  GUARD_NOASSERT(empty == bindings_.end());
  empty->path = watched;
  empty->group = static_cast<std::int32_t>(group - std::begin(kGroups));
  LOG_DEBUG("mechmenu_fix_mpbuybutton: watching {}.", watched);
}

void Module::UpdateButtons(UGFxObject* dropdown, std::int32_t group) {
  GUARD_NOASSERT(dropdown == nullptr);
  UGFxObject* parent = gfx::Object(dropdown, "_parent");
  UGFxObject* offers = gfx::Object(dropdown, "dataProvider");
  if (parent == nullptr || offers == nullptr) return;
  const std::int32_t index = gfx::Int(dropdown, "selectedIndex");
  const std::int32_t offerCount = gfx::Int(offers, "length");
  // -1 means no selection; an empty offer list also leaves the buttons as they are.
  if (index == -1 || offerCount <= 0) return;
  GUARD_NOASSERT(index < 0 || index >= offerCount);
  UGFxObject* offer = gfx::Element(offers, index);
  GUARD_NOASSERT(offer == nullptr);
  if (gfx::Text(offer, "offerType") != "Consumable") return;

  const ButtonGroup& buttons = kGroups[group];
  UGFxObject* hc = gfx::Object(parent, buttons.hcButton);
  UGFxObject* mc = gfx::Object(parent, buttons.mcButton);
  if (hc == nullptr || mc == nullptr) return;
  const bool showHC = gfx::Int(offer, "priceHP") > 0;
  // MC also shows when there is no HP price, so at least one button stays visible: priceHP 0 and
  // priceMP 0 shows MC alone.
  const bool showMC = gfx::Int(offer, "priceMP") > 0 || !showHC;
  SetBoolean(hc, "visible", showHC);
  SetBoolean(mc, "visible", showMC);
  SetChildVisible(parent, buttons.orSign, showHC && showMC);

  // For counter and holo, the decorations follow the MC button; only the buy group has the
  // background clips and the credits button.
  if (buttons.decorationOffset != 0.0f) {
    BindDecorations(parent, dropdown, group);
    for (const Decoration& decoration : kDecorations) SetChildVisible(dropdown, decoration.member, showMC);
    return;
  }
  SetChildVisible(parent, "hcBuy_bg", showHC);
  SetChildVisible(parent, "mcBuy_bg", showMC);
  if (UGFxObject* credits = gfx::Object(parent, "buyCreditsButton")) SetBoolean(credits, "visible", showMC);
  SetChildVisible(parent, "buyCreditsButton_bg", showMC);
}

void Module::BindDecorations(UGFxObject* parent, UGFxObject* dropdown, std::int32_t group) {
  if (gfx::Bool(dropdown, "__tarnivelleMcDecorationsBound")) return;
  UGFxObject* parameters = gfx::Object(gfx::Object(gfx::Object(parent, "animation"), "vars"), "onStartParams");
  UGFxObject* list = gfx::Element(parameters, 1);
  if (list == nullptr) return;
  const std::int32_t count = gfx::Int(list, "length");
  GUARD_NOASSERT(count < 0 || count > 512);
  const float offset = kGroups[group].decorationOffset;
  for (std::int32_t i = 0; i < count; ++i) {
    UGFxObject* element = gfx::Element(list, i);
    if (element == nullptr) continue;
    const float x = gfx::Float(element, "_x");
    const float y = gfx::Float(element, "_y");
    for (const Decoration& decoration : kDecorations) {
      // Matching uses exact float equality on _x and _y; an element at a decoration's position is
      // stored on the drop-down under that member name.
      if (x == decoration.x + offset && y == decoration.y) dropdown->SetObject(gfx::Name(decoration.member), element);
    }
  }
  const bool bound = std::all_of(std::begin(kDecorations), std::end(kDecorations),
                                 [&](const Decoration& d) { return gfx::Object(dropdown, d.member) != nullptr; });
  if (!bound) return;  // searched again on the next update
  // The bound flag is set only once all three decorations are found, which ends the search for
  // this drop-down.
  SetBoolean(dropdown, "__tarnivelleMcDecorationsBound", true);
  LOG_DEBUG("mechmenu_fix_mpbuybutton: bound MC decorations for {}.", kGroups[group].dropdown);
}

bool Module::OnInit() {
  HookEvent<PostEventHook>("Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI", [this](PostEventHook& hook) {
    UObject* menu = hook.Caller;
    GUARD_NOASSERT(menu == nullptr);
    if (!View<FMovieView>(menu)->IsOpen()) return;
    for (const Binding& binding : bindings_) {
      if (binding.path.empty()) continue;
      UGFxObject* dropdown = static_cast<UGFxMoviePlayer*>(menu)->GetVariableObject(
          *FString::Intern(binding.path), UGFxObject::StaticClass());
      if (dropdown != nullptr) UpdateButtons(dropdown, binding.group);
    }
  });
  for (const bool unloaded : {false, true}) {
    for (const char* owner : {"GFxObject", "GFxMoviePlayer"}) {
      const std::string function =
          std::string("Function GFxUI.") + owner + (unloaded ? ".WidgetUnloaded" : ".WidgetInitialized");
      HookEvent<PostEventHook>(function, [this, unloaded](PostEventHook& hook) {
        const auto* params = static_cast<const WidgetParams*>(hook.Params);
        GUARD_NOASSERT(params == nullptr);
        HandleWidget(params->WidgetName, params->WidgetPath, unloaded);
      });
    }
  }
  return true;
}

// Frees every slot; bindings are learned again from later widget events.
bool Module::OnShutdown() {
  for (Binding& binding : bindings_) binding.path.clear();
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::mechmenu_fix_mpbuybutton
