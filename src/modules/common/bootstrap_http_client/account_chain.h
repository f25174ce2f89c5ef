#pragma once
// The online subsystem's objects as the player controller and the menus
// reach them: the controller's (or menu's) PyxtarOSS, its account manager,
// the local account and the account's 16-byte identifier.
#include <cstdint>
#include <cstring>

#include "sdk/engine/guid.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::account_chain {

inline constexpr std::size_t kControllerPyxtarOSS = 0xB38;
inline constexpr std::size_t kMenuPyxtarOSS = 0x175C;
inline constexpr std::size_t kAccountManager = 0x188;
inline constexpr std::size_t kPartyInterface = 0x178;
inline constexpr std::size_t kPartyObject = 0x60;
inline constexpr std::size_t kLocalPlayerAccount = 0x4C;
inline constexpr std::size_t kAccountId = 0x70;

// The object pointer stored at `offset` inside `object`; null for a null
// object.
inline Classes::UObject* ObjectAt(const void* object, std::size_t offset) {
  if (object == nullptr) return nullptr;
  Classes::UObject* member = nullptr;
  std::memcpy(&member, static_cast<const std::uint8_t*>(object) + offset, sizeof member);
  return member;
}

inline Classes::FGuid AccountId(const Classes::UObject* localPlayerAccount) {
  Classes::FGuid id;
  std::memcpy(&id, reinterpret_cast<const std::uint8_t*>(localPlayerAccount) + kAccountId, sizeof id);
  return id;
}

}  // namespace tarnivelle::modules::account_chain
