#pragma once
// Joins a game server named by its GUID: from a launcher through the pipe
// bridge, from a link in a menu callout, or from the command line option
// "JoinServerGuid" once the main menu has synced. Asks the backend for the
// server's listing and hands it to the game's JoinOnlineGame on the game
// thread. Only a well-formed server GUID ever reaches a request path.
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/ipcbridge/ipcbridge.h"
#include "core/modulemgr/imodule.h"
#include "modules/client/base_add_ipcbridge/listing_fields.h"
#include "sdk/engine/guid.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::client::base_add_ipcbridge {

inline constexpr const wchar_t* kPipeName = LR"(\\.\pipe\tarnivelle)";

// The pipe the module serves: kPipeName. Test programs that share one
// system's pipe names give each program a name of its own.
inline std::wstring& ServedPipeName() {
  static std::wstring name = kPipeName;
  return name;
}

// The local player's controller with its online subsystem and local
// account, all present: a controller is usable for a join only with its
// account chain complete. Read once, so what is checked is what is used.
struct LocalPlayer {
  Classes::UObject* controller;
  Classes::UObject* oss;
  Classes::UObject* account;
};
std::optional<LocalPlayer> ReadLocalPlayer(Classes::UObject* engine);
// The controller of ReadLocalPlayer, or null.
Classes::UObject* GetLocalPlayerController(Classes::UObject* engine);

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "client_base_add_ipcbridge"; }

  // Starts one backend lookup; game thread. A text that is not a server
  // GUID is refused with one line, paced like every line a join's input
  // causes: the first few at once, then at most one a second. A join is
  // what the player means now: it supersedes (stops) the lookups still in
  // flight.
  void JoinServerWithGUID(const std::string& guid);
  // Performs the join with the fields of the backend's listing, read from
  // its answer on the request's thread; game thread.
  void JoinServerFromListing(const std::string& guid, const ListingFields& fields);
  void ShowInPartyAsMemberError();
  void ShowServerRolloverError();

 private:
  void OnResponse(const std::string& guid, const nlohmann::json& document, std::stop_token request);
  // False (with the party dialog shown) when the player is in a party but
  // not its leader.
  bool PartyAllows(Classes::UObject* oss, Classes::FGuid playerId);
  void ShowErrorDialog(const char* id, const char* title, const char* message);

  // Its lines and the module's are paced by the program's clock
  // (LinePacingClock), which test programs set.
  IpcBridge ipc_;
  // Lines that a join's input causes: a refusal, a guard, a warning about a
  // backend's answer. Any thread.
  PacedLines refusals_;
  // The lines of each server link received and each join made, which a pipe
  // client repeats; apart, so they never hold back a refusal's.
  PacedLines received_;
  PacedLines joining_;
  Classes::UObject** gameEngine_ = nullptr;
  std::stop_source stopSource_;
  // Backend lookups in flight, in launch order, each stoppable on its own.
  struct PendingRequest {
    std::future<void> done;
    std::stop_source stop;
  };
  std::vector<PendingRequest> pendingRequests_;
};

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
