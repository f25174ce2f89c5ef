#pragma once
// The game's join road in the stand-in: the local player with its account
// and party, the main menu's script calls, a link followed in a menu
// callout, and the natives that record what reached the game
// (JoinOnlineGame's listing, error dialogs, pages opened).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/engine.h"

namespace standin::join {

enum class Party { None, Leader, Member };

// One JoinOnlineGame call: its 172-byte parameter block, and the text of
// every engine string in it, read during the call.
struct JoinCall {
  std::array<std::uint8_t, 172> block{};
  std::vector<std::pair<std::size_t, std::wstring>> texts;

  std::wstring Text(std::size_t offset) const;
  std::int32_t Int(std::size_t offset) const;
};

struct Dialog {
  std::wstring id;
  std::wstring title;
  std::wstring message;
};

struct Seen {
  std::vector<JoinCall> joins;
  std::vector<Dialog> dialogs;
  std::vector<std::wstring> opened;  // pages handed to the browser call
};

// The classes and functions of the join road, with the natives of the
// game's own functions; part of the script packages.
void AddJoinWorld(World& world);
// The local player of `engine` (its GamePlayers), its controller with the
// online subsystem, account manager and local account, the main menu, and
// the natives that answer for them (local player id, party leadership, the
// UI manager and its error dialog). After the engine's world exists.
void AddLocalPlayer(UObject* engine);
void SetParty(Party party);
// Whether the engine has a UI manager to show error dialogs with (it has one
// after AddLocalPlayer).
void SetUiManager(bool present);

Seen Recorded();
void ClearRecorded();

// Script calls the game makes: the main menu sets its delegates when it
// opens, and completes its first full sync; the player follows a link in a
// callout; the login changes.
void OpenMainMenu();
void CompleteFullSync();
void FollowLink(const std::wstring& url);
void ChangeLogin();

// The local account's identifier, as text.
std::string AccountIdText();

}  // namespace standin::join
