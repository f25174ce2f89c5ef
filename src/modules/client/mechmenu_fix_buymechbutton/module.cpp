/*
 * Watches the widget-initialised events of both GFxObject and GFxMoviePlayer. A widget named hcBuy
 * whose parent clip is 686 high is moved up by 128, and so is its hcBuy_bg background. Each clip
 * gets a movie-side flag after its move, so a repeated event for the same clip leaves it where it
 * is. The name's index is learned on the first match, and later events compare indices only.
 */
#include "modules/client/mechmenu_fix_buymechbutton/module.h"

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/gfx_members.h"

namespace tarnivelle::modules::client::mechmenu_fix_buymechbutton {

using namespace Classes;

namespace {

// Only a parent of exactly this _height marks the container whose button sits too low; other
// containers are left alone.
constexpr std::int32_t kContainerHeight = 686;
constexpr float kShift = 128.0f;
constexpr const char* kShifted = "__tarnivelleBuyButtonShifted";

// The name-table index of "hcBuy" once a widget of that name was seen: later
// widgets are matched by index alone, without reading the name's text.
std::int32_t hcBuyIndex = -1;

struct WidgetParams {
  FName WidgetName;
  FName WidgetPath;
  UGFxObject* Widget;
};

}  // namespace

bool Module::isWidgetHeight(UGFxObject* object, std::int32_t height) {
  UGFxObject* widget = object;
  GUARD_NOASSERT(widget == nullptr, false);
  return gfx::Int(widget, "_height") == height;
}

void Module::MoveClip(const std::string& source, UGFxObject* clip, const std::string& label) {
  GUARD_NOASSERT(clip == nullptr);
  // The flag is set below, after the move, so a clip initialised twice moves 128 up once rather
  // than 256.
  if (gfx::Bool(clip, kShifted)) return;
  float x = 0.0f;
  float y = 0.0f;
  // GetPosition and SetPosition are tried first; when that fails, only _y is read and written,
  // e.g. _y 500 becomes 372.
  if (clip->GetPosition(&x, &y)) {
    clip->SetPosition(x, y - kShift);
  } else {
    clip->SetFloat(gfx::Name("_y"), gfx::Float(clip, "_y") - kShift);
  }
  clip->SetBool(gfx::Name(kShifted), true);
  LOG_DEBUG("mechmenu_fix_buymechbutton: shifted {} up by {} via {}", label, static_cast<int>(kShift), source);
}

void Module::MoveBackgroundNearButton(UGFxObject* button, const std::string& source) {
  UGFxObject* buyBtn = button;
  GUARD_NOASSERT(buyBtn == nullptr);
  // The background is searched as a child of the button, then as a sibling through _parent, then
  // by an ActionScript path; when none is found, nothing moves.
  UGFxObject* background = gfx::Object(buyBtn, "hcBuy_bg");
  if (background == nullptr) background = gfx::Object(gfx::Object(buyBtn, "_parent"), "hcBuy_bg");
  if (background == nullptr) background = buyBtn->ActionScriptObject(gfx::Name("_parent.hcBuy_bg"));
  if (background == nullptr) return;
  MoveClip(source, background, "hcBuy_bg");
}

void Module::HandleWidgetInitialized(const std::string& source, FName name, UGFxObject* widget) {
  GUARD_NOASSERT(widget == nullptr);
  if (hcBuyIndex == -1) {
    const FNameEntry* entry = FName::Entry(name.Index);
    if (entry == nullptr || entry->ToString() != "hcBuy") return;
    hcBuyIndex = name.Index;
  } else if (name.Index != hcBuyIndex) {
    return;
  }
  if (!isWidgetHeight(gfx::Object(widget, "_parent"), kContainerHeight)) return;
  MoveClip(source, widget, "hcBuy");
  MoveBackgroundNearButton(widget, source);
}

bool Module::OnInit() {
  for (const char* owner : {"GFxObject", "GFxMoviePlayer"}) {
    const std::string source = std::string(owner) + ".WidgetInitialized";
    // source is captured by value, so each handler logs the owner class it was hooked for.
    HookEvent<PostEventHook>("Function GFxUI." + source, [source](PostEventHook& hook) {
      const auto* params = static_cast<const WidgetParams*>(hook.Params);
      GUARD_NOASSERT(params == nullptr);
      HandleWidgetInitialized(source, params->WidgetName, params->Widget);
    });
  }
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::mechmenu_fix_buymechbutton
