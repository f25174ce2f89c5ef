/*
 * Fills the post-match reward row of a body-part unlock from UR_MechSetup's default styles and the
 * menu's category fields. A post hook on SetupUnlockItem, when AddChallengeRewardsToPostMatch
 * called it, stores the rewards frame, menu, inventory type and item index in pending_; a post
 * hook on CreateNewStatUnlockHelper fills the returned GFx object when that same frame and menu
 * call it. pending_ holds one part at a time and is cleared when used, when the next
 * SetupUnlockItem runs, and when the remembered rewards call returns.
 */
#include "modules/client/coop_fix_rewardunlocks/module.h"

#include <charconv>
#include <string>

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/coop.h"
#include "sdk/classes/mechmenu.h"
#include "sdk/classes/vantor.h"
#include "sdk/engine/object_cache.h"

namespace tarnivelle::modules::client::coop_fix_rewardunlocks {
namespace {

using namespace Classes;

constexpr const char* kAddRewards = "Function VantorGame.R_Gfx_MechSelect.AddChallengeRewardsToPostMatch";

// Built on first use through a function-local static; RememberBodyPart compares frame nodes
// against it.
UFunction* AddRewardsFunction() {
  static const Classes::KeptObject<UFunction> function(kAddRewards);
  return function.Get();
}

// A whole optional "-" and decimal digits within int32; anything else is -1.
int32_t ParseAttribute(const std::string& text) {
  // "42" gives 42, "-7" gives -7; "4a", "", "-" give -1, and "3000000000" gives -1 because
  // from_chars reports it out of range.
  if (text.empty() || text == "-") return -1;
  const std::size_t digits = text[0] == '-' ? 1 : 0;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
  }
  int32_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : -1;
}

int32_t ReadIntAttribute(UOnlineGameItem* item, const char* name) {
  return ParseAttribute(item->GetAttributeValue(*FString::Intern(std::string(name))).ToString());
}

// Three runs of four types: 2 to 5, 8 to 11 and 14 to 17.
bool IsBodyPartType(int32_t type) {
  return (type >= 2 && type <= 5) || (type >= 8 && type <= 11) || (type >= 14 && type <= 17);
}

// The dotted object path behind the class name.
std::string ObjectPath(UObject* object) {
  // The text after the first blank: "Texture2D Pkg.Icon" gives "Pkg.Icon"; a null object or a name
  // with no blank gives an empty text.
  if (object == nullptr) return {};
  const std::string full = object->GetFullName();
  const std::size_t blank = full.find(' ');
  return blank == std::string::npos ? std::string() : full.substr(blank + 1);
}

const FRawString& Interned(const std::string& text) { return *FString::Intern(text); }

}  // namespace

// The third hook clears pending_ when the remembered rewards call returns, so a helper called
// afterwards finds nothing stale.
bool Module::OnInit() {
  Forget();
  HookInternal<PostInternalHook>("Function VantorGame.R_Gfx_MechSelect.SetupUnlockItem",
                                 [this](PostInternalHook& hook) { RememberBodyPart(hook.Stack, hook.Caller); });
  HookInternal<PostInternalHook>("Function VantorGame.R_GFx_MechMenu_Base.CreateNewStatUnlockHelper",
                                 [this](PostInternalHook& hook) { UpdateBodyPartRow(hook.Stack, hook.Caller, hook.Result); });
  HookInternal<PostInternalHook>(kAddRewards, [this](PostInternalHook& hook) {
    if (pending_.frame != nullptr && hook.Stack == pending_.frame) Forget();
  });
  return true;
}

bool Module::OnShutdown() {
  Forget();
  return true;
}

// Clearing first means a setup that is no body-part reward leaves nothing for the next row; this
// frame's PreviousFrame is its caller's, which must be AddChallengeRewardsToPostMatch.
void Module::RememberBodyPart(FFrame* frame, UObject* caller) {
  Forget();
  GUARD_NOASSERT(frame == nullptr);
  FFrame* rewards = frame->PreviousFrame;
  if (rewards == nullptr || rewards->Node == nullptr || rewards->Node != AddRewardsFunction()) return;
  GUARD_NOASSERT_TEXT("event.Caller() == nullptr", caller == nullptr);
  const auto* params = reinterpret_cast<const FSetupUnlockItemParams*>(frame->Locals);
  GUARD_NOASSERT(params == nullptr);
  GUARD_NOASSERT(params->gameItemType == nullptr);

  const int32_t inventoryType = ReadIntAttribute(params->gameItemType, "invType");
  if (!IsBodyPartType(inventoryType)) return;
  const int32_t itemIndex = ReadIntAttribute(params->gameItemType, "index");
  GUARD_NOASSERT(itemIndex < 0);
  // The rewards frame is stored because the helper is matched by having it as PreviousFrame.
  pending_ = {rewards, caller, inventoryType, itemIndex};
}

// The part is copied and forgotten before the guards below, so one remembered part fills at most
// one row.
void Module::UpdateBodyPartRow(FFrame* frame, UObject* caller, void* hookResult) {
  if (pending_.frame == nullptr) return;
  GUARD_NOASSERT(frame == nullptr);
  if (frame->PreviousFrame != pending_.frame || caller != pending_.menu) return;
  const PendingPart part = pending_;
  Forget();

  // hookResult points at the helper's returned UGFxObject*, the row to fill.
  auto** result = static_cast<UGFxObject**>(hookResult);
  GUARD_NOASSERT(result == nullptr);
  GUARD_NOASSERT(*result == nullptr);
  UClass* setupClass = UR_MechSetup::StaticClass();
  GUARD_NOASSERT(setupClass == nullptr);
  GUARD_NOASSERT(setupClass->ClassDefaultObject == nullptr);

  // Maps the three runs onto slots 0 to 11: type 2 gives slot 0, type 11 gives offset 9 and slot 3
  // + 4 = 7, type 14 gives offset 12 and slot 0 + 8 = 8.
  const int32_t offset = part.inventoryType - 2;
  const int32_t slot = offset % 6 + 4 * (offset / 6);
  const TRawArray<FPartStyle>& styles = View<FMechSetupStylesView>(setupClass->ClassDefaultObject)->Styles[slot];
  // The array must be non-empty and consistent before itemIndex, known non-negative, indexes it.
  GUARD_NOASSERT(styles.Data == nullptr);
  GUARD_NOASSERT(styles.Count <= 0);
  GUARD_NOASSERT(styles.Count > styles.Max);
  GUARD_NOASSERT(part.itemIndex >= styles.Count);

  const FPartStyle& style = styles.Data[part.itemIndex];
  const FMechMenuCategoryView* menu = View<FMechMenuCategoryView>(part.menu);
  UGFxObject* target = *result;
  target->SetString(Interned("displayName"), Interned(style.Name.ToString()));
  target->SetString(Interned("iconPath"), Interned(ObjectPath(style.Icon)));
  target->SetString(Interned("loreText"), Interned(style.LoreText.ToString()));
  target->SetString(Interned("description"), Interned(style.Description.ToString()));
  target->SetString(Interned("category"), Interned(menu->Category.ToString()));
  target->SetString(Interned("categoryIconPath"), Interned(ObjectPath(menu->CategoryIcon)));
  target->SetString(Interned("actionIconPath"), Interned(ObjectPath(menu->ActionIcon)));
  LOG_DEBUG("[coop_fix_rewardunlocks]: Updated body-part reward row, invType={}, index={}", part.inventoryType,
            part.itemIndex);
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::coop_fix_rewardunlocks
