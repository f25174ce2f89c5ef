/*
 * Shows a one-time join guide on the main menu's Deploy page, retried on a timer until the page is
 * ready. Arm runs when matchmaking opens: it rereads the command-line switch and arms the guide.
 * Each UpdateDataForUI call passes elapsed time to Try, which counts down and calls
 * TryShowTutorial every quarter second. TryShowTutorial relabels the match buttons, frames the
 * server browser button and looks for a ready region dropdown. Annotate then builds the education
 * card and clears showOnce, which disarms every later try.
 */
#include "modules/client/qol_add_jointutorial/module.h"

#include <string>

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "core/ptrmgr/ptrmgr.h"
#include "sdk/classes/coop.h"
#include "sdk/classes/gfx_members.h"
#include "sdk/classes/mechmenu.h"

namespace tarnivelle::modules::client::qol_add_jointutorial {
namespace {

using namespace Classes;

struct Callout {
  const char* message;
  const char* buttonKey;  // null: not a match button
  int32_t textWidth;
  int32_t yOffset;
};
// Entries 0 and 1 are matched to buttons by key; entry 2 is always filled with the region
// dropdown.
constexpr Callout kCallouts[3] = {
    {"PLAY AGAINST HUMANS", "$Deploy.VSMatch", 180, 24},
    {"PLAY AGAINST BOTS", "$Deploy.CoopMatch", 180, 24},
    {"QUEUE & SERVERLIST IS PER REGION", nullptr, 280, -104},
};
constexpr const char* kCardTitle = "QUICK GUIDE: STARTING & JOINING GAMES";
constexpr const char* kBorderMember = "__tarnivelleJoinBorder";
constexpr float kRetrySeconds = 0.25f;
// A renderer count outside 0..16 is treated as a broken button bar.
constexpr int32_t kMaxRenderers = 16;

// Process-wide: the guide shows at most once per run, and the switch keeps
// the parser's last answer.
bool showOnce = true;
bool switchedOff = false;

bool IsReady(UGFxObject* control) {
  return control != nullptr && gfx::Bool(control, "initialized") && !gfx::Bool(control, "sizeIsInvalid");
}

UGFxObject* Variable(UObject* menu, const char* path) {
  return static_cast<UGFxMoviePlayer*>(menu)->GetVariableObject(gfx::Name(path), UGFxObject::StaticClass());
}

}  // namespace

bool Module::OnInit() {
  // Either pointer may be null, in which case the switch is never read and switchedOff keeps its
  // last value.
  parseParam_ = ptrmgr::instance().get<ParseParamFn*>(ptr::unreal_parseparam);
  commandLine_ = ptrmgr::instance().get<const wchar_t*>(ptr::unreal_gcmdline);
  HookInternal<PostInternalHook>("Function VantorGame.R_GFx_MainMenu.MatchmakingOpened",
                                 [this](PostInternalHook&) { Arm(); });
  HookEvent<PostEventHook>("Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI",
                           [this](PostEventHook& hook) { Try(hook.Params, hook.Caller); });
  return true;
}

bool Module::OnShutdown() {
  armed_ = false;
  return true;
}

void Module::Arm() {
  if (parseParam_ != nullptr && commandLine_ != nullptr) {
    // ParseParam returns nonzero when the switch is present on the command line.
    switchedOff = parseParam_(commandLine_, L"nojointutorial", 0) != 0;
  }
  if (switchedOff || !showOnce) return;
  armed_ = true;
  // A countdown of 0 makes the first Try after arming fire at once.
  countdown_ = 0.0f;
  rendererGuardReported_ = false;
}

void Module::Try(void* params, UObject* menu) {
  if (!showOnce || !armed_ || switchedOff) return;
  GUARD_NOASSERT(params == nullptr);
  // The first parameter word is subtracted as elapsed time. For example, from 0.25 with steps of
  // 0.1 the countdown reads 0.15, then 0.05, then -0.05, so the third call fires.
  countdown_ -= *static_cast<const float*>(params);
  if (countdown_ > 0.0f) return;
  // Reset before trying, so a failed try waits a full interval.
  countdown_ = kRetrySeconds;
  TryShowTutorial(menu);
}

void Module::TryShowTutorial(UObject* menu) {
  GUARD_NOASSERT(menu == nullptr);
  if (!menu->IsA(UR_GFx_MainMenu::StaticClass()) || !View<FMovieView>(menu)->IsOpen()) return;

  UGFxObject* root = Variable(menu, "UI_Menus.MainMenu.instance");
  UGFxObject* active = gfx::Object(gfx::Object(root, "navPanel"), "_activeNav");
  if (active != nullptr && gfx::Text(active, "key") == "navDeploy") {
    UGFxObject* deploy = gfx::Object(root, "deployPanel");
    UGFxObject* bar = gfx::Object(deploy, "buttonBar");
    if (bar == nullptr || gfx::Bool(bar, "reflowing")) return;
    UGFxObject* renderers = gfx::Object(bar, "renderers");
    if (renderers == nullptr) return;
    const int32_t count = gfx::Int(renderers, "length");
    // std::exchange returns the earlier flag. The first bad count falls through to the guard,
    // which reports it, and later bad counts return silently until the next Arm clears the flag.
    if ((count < 0 || count > kMaxRenderers) && std::exchange(rendererGuardReported_, true)) return;
    GUARD_NOASSERT(count < 0 || count > 16);

    std::array<UGFxObject*, 3> controls{};
    for (int32_t i = 0; i < count; ++i) {
      UGFxObject* element = gfx::Element(renderers, i);
      UGFxObject* data = gfx::Object(element, "data");
      if (element == nullptr || data == nullptr) continue;
      const std::string key = gfx::Text(data, "key");
      // Only the two match buttons are matched here.
      for (std::size_t entry = 0; entry < 2; ++entry) {
        if (key != kCallouts[entry].buttonKey) continue;
        // A button that is not ready still gets its text but is not counted toward the card.
        if (IsReady(element)) controls[entry] = element;
        if (gfx::Text(data, "desc") != kCallouts[entry].message) {
          data->SetString(gfx::Name("desc"), gfx::Name(kCallouts[entry].message));
        }
      }
    }

    if (UGFxObject* loaded = gfx::Object(deploy, "loadedPanel")) {
      UGFxObject* browser = gfx::Object(loaded, "browserButton");
      UGFxObject* region = gfx::Object(loaded, "regionDropDown");
      // The browser button is framed first, and the dropdown counts only with a selected index
      // above 0.
      if (Highlight(browser) && IsReady(region) && gfx::Int(region, "selectedIndex") > 0) {
        controls[2] = region;
        Annotate(menu, controls);
      }
    }
  }
  // Disarms only once the card has been shown; otherwise the next countdown retries.
  if (!showOnce) armed_ = false;
}

bool Module::Highlight(UGFxObject* control) {
  if (!IsReady(control)) return false;
  // The member set on the control marks it as already framed.
  if (gfx::Object(control, kBorderMember) != nullptr) return true;
  const float width = gfx::Float(control, "_width");
  const float height = gfx::Float(control, "_height");
  // The negated comparison also rejects NaN sizes.
  if (!(width > 0.0f) || !(height > 0.0f)) return false;
  UGFxObject* parent = gfx::Object(control, "_parent");
  GUARD_NOASSERT(parent == nullptr, false);

  const std::string name = "__tarnivelleJoin_" + gfx::Text(control, "_name");
  // A border left in the parent under this name is reused rather than attached again.
  UGFxObject* border = gfx::Object(parent, name);
  if (border == nullptr) {
    const int32_t depth = ActionScriptInt(parent, gfx::Name("getNextHighestDepth"));
    border = parent->AttachMovie(gfx::Name("ActiveControlIndicator"), gfx::Name(name), depth,
                                 UGFxObject::StaticClass());
    GUARD_NOASSERT(border == nullptr, false);
  }
  // A 3-pixel margin on every side; for example, a 100-wide control at x 50 gets a 106-wide border
  // at x 47.
  border->SetPosition(gfx::Float(control, "_x") - 3.0f, gfx::Float(control, "_y") - 3.0f);
  border->SetFloat(gfx::Name("_width"), width + 6.0f);
  border->SetFloat(gfx::Name("_height"), height + 6.0f);
  border->Set(gfx::Name("tabEnabled"), gfx::Boolean(false));
  border->Set(gfx::Name("tabChildren"), gfx::Boolean(false));
  control->SetObject(gfx::Name(kBorderMember), border);
  LOG_DEBUG("qol_add_jointutorial: highlighted {}.", name);
  return true;
}

void Module::Annotate(UObject* menu, const std::array<UGFxObject*, 3>& controls) {
  if (!showOnce || controls[0] == nullptr || controls[1] == nullptr || controls[2] == nullptr) return;
  UGFxObject* manager = Variable(menu, "Managers.TutorialManager");
  UGFxObject* header = Variable(menu, "UI_Menus.Navbar.Header.instance");
  // Nothing is shown while the tutorial manager is busy.
  if (manager == nullptr || header == nullptr || gfx::Bool(manager, "inProgress")) return;

  auto* movie = static_cast<UGFxMoviePlayer*>(menu);
  UGFxObject* labels = movie->CreateArray();
  GUARD_NOASSERT(labels == nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    UGFxObject* label = movie->CreateObject(gfx::Name("Object"), UGFxObject::StaticClass(), {});
    GUARD_NOASSERT(label == nullptr);
    const Callout& callout = kCallouts[i];
    label->SetString(gfx::Name("target"), gfx::Name(""));
    label->SetObject(gfx::Name("control"), controls[i]);
    label->SetString(gfx::Name("message"), gfx::Name(callout.message));
    const auto halfWidth = static_cast<int32_t>(gfx::Float(controls[i], "_width") * -0.5f);
    // For example, a 200-wide control with textWidth 180 gives -100 - 90 = -190.
    label->SetInt(gfx::Name("xOffset"), halfWidth - callout.textWidth / 2);
    label->SetInt(gfx::Name("yOffset"), callout.yOffset);
    label->SetInt(gfx::Name("textWidth"), callout.textWidth);
    label->SetInt(gfx::Name("controlLineOffset"), 0);
    label->SetInt(gfx::Name("textLineOffset"), 0);
    label->Set(gfx::Name("controlLineVertical"), gfx::Boolean(true));
    label->Set(gfx::Name("textLineVertical"), gfx::Boolean(true));
    labels->SetElementObject(i, label);
  }
  // Cleared before the card is added, so Try and later Arm calls stop once it is issued.
  showOnce = false;
  static_cast<UR_GFx_MainMenu*>(menu)->AddEducationCard(gfx::Name(kCardTitle), labels, 0, gfx::Name(""));
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::qol_add_jointutorial
