#include "sdk/classes/online.h"

namespace Classes {

FString UOnlineGameItem::GetAttributeValue(const FRawString& name, const FRawString& second) {
  static const ScriptFunction fn("Function OnlineSubsystemPyxtar.OnlineGameItem.GetAttributeValue",
                                 ScriptKind::Native);
  struct {
    FRawString Name;
    FRawString Second;
    FRawString ReturnValue;
  } params{name, second, {}};
  static_assert(sizeof(params) == 36);
  fn.Call(this, &params);
  return FString::Adopt(std::move(params.ReturnValue));
}

bool UOnlinePartyObject::IsLeader(FGuid* playerId) {
  static const ScriptFunction fn("Function OnlineSubsystemPyxtar.OnlinePartyObject.IsLeader",
                                 ScriptKind::Native);
  struct {
    FGuid PlayerId;
    uint32_t ReturnValue;
  } params{playerId != nullptr ? *playerId : FGuid{}, 0u};
  static_assert(sizeof(params) == 20);
  fn.Call(this, &params);
  if (playerId != nullptr) *playerId = params.PlayerId;
  return (params.ReturnValue & 1) != 0;
}

}  // namespace Classes

// The ten string members zero themselves through their member initialisers;
// the other fields are filled by whoever builds the listing.
FGameServerListing::FGameServerListing() {}
