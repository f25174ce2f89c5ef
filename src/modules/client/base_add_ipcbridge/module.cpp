/*
 * Routes server joins from three sources into one checked path: server links in the game's menus,
 * a JoinServerGuid command-line option used once after the first full sync, and URLs from the
 * named pipe. JoinServerWithGUID checks the GUID, the local player and party leadership, then
 * starts an asynchronous listing lookup. OnResponse checks the answer on the request's thread and
 * posts only the read fields to the game thread. There JoinServerFromListing checks again and
 * calls the game's join. Each new join asks earlier lookups to stop, and OnShutdown stops and
 * waits for all of them.
 */
#include "modules/client/base_add_ipcbridge/module.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/eventmgr/events.h"
#include "core/hookmgr/hookmgr.h"
#include "core/http-client/http-client.h"
#include "core/logmgr/paced_lines.h"
#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "core/ptrmgr/ptrmgr.h"
#include "core/utils/text.h"
#include "core/utils/utils.h"
#include "modules/client/base_add_ipcbridge/listing.h"
#include "modules/client/base_add_ipcbridge/listing_fields.h"
#include "modules/common/bootstrap_http_client/account_chain.h"
#include "sdk/classes/engine.h"
#include "sdk/classes/online.h"
#include "sdk/classes/vantor.h"
#include "sdk/engine/globals.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::client::base_add_ipcbridge {
namespace {

using namespace account_chain;

// Process-wide: survive a re-initialisation of the module.
std::string* startupJoinGuid = nullptr;
// Set after the startup join runs, so later full syncs do not join again.
bool startupJoinDone = false;

// Raw byte offsets into engine objects, used by ReadLocalPlayer to find the first player's actor
// and test one flag bit.
constexpr std::size_t kGamePlayers = 0x4DC;
constexpr std::size_t kLocalPlayerActor = 0x40;
constexpr std::size_t kDeleteMeByte = 0xB0;
constexpr std::uint8_t kDeleteMeBit = 0x08;
// Size of the parameter block passed to the game's join call; JoinServerFromListing zeroes it and
// copies the listing record to its start.
constexpr std::size_t kJoinParametersSize = 172;
constexpr const char* kRefusedLine = "Refused a server join: the request does not name a server GUID.";

// A guard that a join's input reaches (GUARD_NOASSERT_TEXT): its line is
// paced with the refusals.
#define PACED_JOIN_GUARD(text, failure) PACED_GUARD_NOASSERT_TEXT(refusals_, text, failure)

// The link's URL handed to the game's browser call.
void OpenUrl(const Classes::FRawString& url) {
  // Static, so the class is looked up once and its class default object serves as the call's
  // target.
  static const Classes::KeptObject<Classes::UClass> kUtilClass("Class VantorGame.R_Util");
  Classes::UClass* const utilClass = kUtilClass.Get();
  GUARD_NOASSERT(utilClass == nullptr);
  Classes::UObject* util = utilClass->ClassDefaultObject;
  GUARD_NOASSERT(util == nullptr);
  static const Classes::ScriptFunction openUrl("Function VantorGame.R_Util.OpenURL", Classes::ScriptKind::Native);
  // The call takes a non-const parameter block, so the URL is passed through a local copy.
  Classes::FRawString parameters = url;
  openUrl.Call(util, &parameters);
}

}  // namespace

std::optional<LocalPlayer> ReadLocalPlayer(Classes::UObject* engine) {
  if (engine == nullptr) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(engine);
  Classes::TRawArray<Classes::UObject*> players;
  // Copied out with memcpy instead of read in place, since the array sits at a raw offset with no
  // typed member to read through.
  std::memcpy(&players, bytes + kGamePlayers, sizeof players);
  if (players.Data == nullptr || players.Count <= 0) return std::nullopt;
  // Only the first game player is considered.
  Classes::UObject* actor = ObjectAt(players.Data[0], kLocalPlayerActor);
  if (actor == nullptr) return std::nullopt;
  // An actor with this flag bit set is treated as having no local player.
  if ((reinterpret_cast<const std::uint8_t*>(actor)[kDeleteMeByte] & kDeleteMeBit) != 0) return std::nullopt;
  Classes::UClass* controllerClass = Classes::AR_PlayerController_Base::StaticClass();
  if (controllerClass == nullptr || !actor->IsA(controllerClass)) return std::nullopt;
  Classes::UObject* oss = ObjectAt(actor, kControllerPyxtarOSS);
  Classes::UObject* account = ObjectAt(ObjectAt(oss, kAccountManager), kLocalPlayerAccount);
  if (account == nullptr) return std::nullopt;
  // Returns the controller, its online subsystem and its account together, since joins need all
  // three.
  return LocalPlayer{actor, oss, account};
}

Classes::UObject* GetLocalPlayerController(Classes::UObject* engine) {
  const auto player = ReadLocalPlayer(engine);
  return player ? player->controller : nullptr;
}

bool Module::OnInit() {
  // A pointer to the engine pointer, dereferenced at each join so the current engine is read.
  gameEngine_ = ptrmgr::instance().get<Classes::UObject**>(ptr::unreal_gengine);
  GUARD_NOASSERT(gameEngine_ == nullptr, false);
  auto* windowProc = ptrmgr::instance().get<WNDPROC>(ptr::unreal_uwindowsclient_staticwndproc);
  GUARD_NOASSERT(windowProc == nullptr, false);
  // A fresh stop source on each init, so a module re-initialised after shutdown accepts joins
  // again.
  stopSource_ = std::stop_source();
  GUARD_NOASSERT_TEXT(R"x(!ipc_.Start(LR"(\\.\pipe\tarnivelle)", windowProc))x",
                      !ipc_.Start(ServedPipeName(), windowProc), false);
  // Created only on the first init and never freed; later inits reuse it.
  if (startupJoinGuid == nullptr) startupJoinGuid = new std::string();

  // The game's own link handling never runs while this module is loaded.
  ModuleBlockEvent("Function VantorGame.R_GFx_MechMenu_Base.OnCalloutFollowUrl");
  HookEvent<PreEventHook>("Function VantorGame.R_GFx_MechMenu_Base.OnCalloutFollowUrl", [this](PreEventHook& hook) {
    GUARD_NOASSERT_TEXT("Caller == nullptr || Params == nullptr", hook.Caller == nullptr || hook.Params == nullptr);
    auto* menu = static_cast<Classes::UR_GFx_MechMenu_Base*>(hook.Caller);
    const Classes::FGuid playerId = menu->GetLocalPlayerID();
    // Before the URL is looked at: a party member follows no link at all.
    if (!PartyAllows(ObjectAt(menu, kMenuPyxtarOSS), playerId)) return;
    const auto& url = *static_cast<const Classes::FRawString*>(hook.Params);
    const std::string text = url.ToString();
    // Links that are not server links are opened in the browser.
    if (text.rfind(kServerUrlPrefix, 0) != 0) {
      OpenUrl(url);
      return;
    }
    // The narrowing of ToString cannot sneak a delimiter past this: the
    // GUID must be plain hexadecimal digits and dashes. A server link that
    // names none is refused, with its line, where every source's is.
    const auto guid = ServerGuidOfLink(NarrowAscii(std::wstring_view(url.Data, url.Data ? std::wcslen(url.Data) : 0)));
    JoinServerWithGUID(guid.value_or(""));
  });

  HookInternal<PostInternalHook>("Function VantorGame.R_GFx_MainMenu.OnFullSyncComplete", [this](PostInternalHook&) {
    // Runs after every full sync, but joins only once: with a requested GUID and not yet done.
    if (startupJoinGuid->empty()) {
      LOG_DEBUG("No startup server join requested.");
    } else if (startupJoinDone) {
      LOG_DEBUG("Startup joined already happened.");
    } else {
      JoinServerWithGUID(*startupJoinGuid);
      startupJoinDone = true;
    }
  });

  HookInternal<PostInternalHook>("Function VantorGame.R_GFx_MainMenu.SetAllFunctionDelegates", [this](PostInternalHook&) {
    // Attaches the pipe's window procedure to this process's window each time the main menu sets
    // its delegates.
    IpcBridge::AttachContext context{GetCurrentProcessId(), &ipc_, 0};
    EnumWindows(&IpcBridge::AttachToWindow, reinterpret_cast<LPARAM>(&context));
    LOG_DEBUG("ATTACHED IPC WNDPROC: {}", context.attached != 0 ? "true" : "false");
    const wchar_t* commandLine = Classes::globals::cmd_line;
    GUARD_NOASSERT_TEXT("cmd_line == nullptr", commandLine == nullptr);
    auto guid = GetUrlOption(NarrowAscii(commandLine), "JoinServerGuid");
    // An option that is present but not GUID-shaped is logged and dropped, so the startup join
    // sees an empty GUID.
    if (guid && !IsServerGuid(*guid)) {
      TARNIVELLE_PACED_LOG(refusals_, spdlog::level::warn, "{}", kRefusedLine);
      guid.reset();
    }
    *startupJoinGuid = guid.value_or("");
  });

  Subscribe<events::ipc_url_received>([this](const events::ipc_url_received& event) {
    const std::string guid = JoinTextOfPipeUrl(event.url);
    // Only GUID-shaped texts are logged here; anything else reaches JoinServerWithGUID, which logs
    // the refusal.
    if (IsServerGuid(guid)) TARNIVELLE_PACED_LOG(received_, spdlog::level::debug, "Received IPC URL: {}", guid);
    JoinServerWithGUID(guid);
  });
  return true;
}

bool Module::OnShutdown() {
  // Stops are requested before ipc_ is stopped, and the futures are waited on after it. This way
  // no lookup posts a join to a stopped bridge, and none outlives the module.
  stopSource_.request_stop();
  for (auto& request : pendingRequests_) request.stop.request_stop();
  ipc_.Stop();
  for (auto& request : pendingRequests_) request.done.wait();
  pendingRequests_.clear();
  // Writes out the lines that pacing held back, one per paced log.
  WriteHeldBack(refusals_, "The join module");
  WriteHeldBack(received_, "The join module's received links");
  WriteHeldBack(joining_, "The join module's joins");
  return true;
}

void Module::JoinServerWithGUID(const std::string& guid) {
  // After shutdown begins, no new lookup is started.
  if (stopSource_.stop_requested()) return;
  if (!IsServerGuid(guid)) {
    TARNIVELLE_PACED_LOG(refusals_, spdlog::level::warn, "{}", kRefusedLine);
    return;
  }
  const auto player = ReadLocalPlayer(*gameEngine_);
  PACED_JOIN_GUARD("PC == nullptr", !player);
  // Checked here as well as in the menu hook, because pipe and command-line joins pass through
  // only this path.
  if (!PartyAllows(player->oss, AccountId(player->account))) return;

  // One join at a time: the lookups still in flight are superseded.
  for (auto& request : pendingRequests_) request.stop.request_stop();
  // wait_for with zero seconds is a non-blocking readiness test. Superseded lookups still running
  // stay listed until they finish or shutdown waits for them.
  std::erase_if(pendingRequests_, [](PendingRequest& request) {
    return request.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  PendingRequest request;
  const std::stop_token token = request.stop.get_token();
  request.done = backend::HttpClient::instance().getAsync(
      "/gameServerListings/" + guid,
      [this, guid, token](const nlohmann::json& document) { OnResponse(guid, document, token); }, token);
  // A request that yields no valid future is not kept.
  if (request.done.valid()) pendingRequests_.push_back(std::move(request));
}

// On the request's thread: checks only, then the join goes to the game
// thread through the bridge.
void Module::OnResponse(const std::string& guid, const nlohmann::json& document, std::stop_token request) {
  if (!document.is_object()) {
    TARNIVELLE_PACED_LOG(refusals_, spdlog::level::warn,
                         "Unexpected /gameServerListings response shape for IPC URL '{}'.", guid);
    return;
  }
  if (document.contains("Result")) {
    // A missing status counts as 200. An unreadable one, such as "Status":"abc", yields nothing
    // and is logged as the quoted raw text.
    const std::optional<std::int32_t> status = WrappedStatus(document);
    if (status != 200) {
      TARNIVELLE_PACED_LOG(refusals_, spdlog::level::warn, "/gameServerListings returned status {} for IPC URL '{}'.",
                           status ? std::to_string(*status) : utils::QuotedText(JsonString(document, "Status", "")),
                           guid);
      return;
    }
  }
  // A listing must name the server asked for.
  const std::string returned = ListingServerId(UnwrapResult(document));
  if (returned.empty()) {
    TARNIVELLE_PACED_LOG(refusals_, spdlog::level::warn,
                         "IPC URL '{}' returned a game server listing that names no server.", guid);
    return;
  }
  // Compared byte for byte, so the listing's id must match the requested GUID in case too.
  if (returned != guid) {
    TARNIVELLE_PACED_LOG(refusals_, spdlog::level::warn, "IPC URL '{}' returned mismatched game server listing '{}'.",
                         guid, utils::QuotedText(returned));
    return;
  }
  // Only the listing's fields go to the game thread: an answer may hold any
  // number of values besides them, which this thread reads and destroys. A
  // join superseded while its answer waited for the game thread is dropped
  // there.
  ipc_.Post([this, guid, fields = ReadListing(document), request] {
    // The token is the superseded lookup's own, so a newer join or shutdown drops this post.
    if (!request.stop_requested()) JoinServerFromListing(guid, fields);
  });
}

void Module::JoinServerFromListing(const std::string& guid, const ListingFields& fields) {
  // Checked again on the game thread, since the player or party may have changed while the lookup
  // ran.
  if (stopSource_.stop_requested()) return;
  const auto player = ReadLocalPlayer(*gameEngine_);
  PACED_JOIN_GUARD("PC == nullptr", !player);
  if (!PartyAllows(player->oss, AccountId(player->account))) return;

  // Refused rather than wrapped into the record, which would join another
  // state or port than the backend said.
  if (!fields.refused.empty()) {
    TARNIVELLE_PACED_LOG(refusals_, spdlog::level::warn, "IPC server '{}' listing refused: its {} {}.", guid,
                         fields.refused, fields.refusedWhy);
    return;
  }
  // Before the rollover dialog that a listing without a readable match
  // state leads to.
  if (!fields.unreadable.empty()) {
    TARNIVELLE_PACED_LOG(refusals_, spdlog::level::warn,
                         "IPC server '{}' listing: fields of a type that cannot be read, taken as missing: {}.", guid,
                         fmt::join(fields.unreadable, ", "));
  }
  // Match state 0 is also the default when neither MatchState nor Status is readable, so such
  // listings lead to this dialog. For example, a listing with neither field gets 0 and shows the
  // rollover error.
  if (fields.matchState == 0 || fields.matchState == 3) {
    ShowServerRolloverError();
    return;
  }
  // Requires a non-empty endpoint and a port from 1 to 65535; for example, port 0 from a missing
  // Port stops the join here.
  if (!HasServerAddress(fields)) {
    TARNIVELLE_PACED_LOG(refusals_, spdlog::level::warn,
                         "IPC server '{}' has no Endpoint/Port in /gameServerListings response; not joining.", guid);
    return;
  }
  TARNIVELLE_PACED_LOG(joining_, spdlog::level::debug, "Valid IPC URL '{}' for '{}'. Joining.", guid,
                       utils::QuotedText(fields.serverName));

  // Kept alive until the call returns, so the record's strings stay valid during the join.
  const ServerListing listing(fields);
  static const Classes::ScriptFunction join("Function VantorGame.R_PlayerController_Base.JoinOnlineGame",
                                            Classes::ScriptKind::Script);
  alignas(4) std::uint8_t parameters[kJoinParametersSize] = {};
  // The record fills the start of the block; the rest stays zero.
  std::memcpy(parameters, &listing.record(), sizeof(FGameServerListing));
  join.Call(player->controller, parameters);
}

bool Module::PartyAllows(Classes::UObject* oss, Classes::FGuid playerId) {
  Classes::UObject* party = ObjectAt(ObjectAt(oss, kPartyInterface), kPartyObject);
  // No party object means no party, so the join is allowed; a leader is allowed too.
  if (party == nullptr) return true;
  if (static_cast<Classes::UOnlinePartyObject*>(party)->IsLeader(&playerId)) return true;
  ShowInPartyAsMemberError();
  return false;
}

// A join's input reaches the dialogs (a party member's pipe messages): their
// guards are paced with the refusals.
void Module::ShowErrorDialog(const char* id, const char* title, const char* message) {
  Classes::UClass* uiClass = Classes::UUIManager::StaticClass();
  PACED_JOIN_GUARD("uiClass == nullptr || uiClass->ClassDefaultObject == nullptr",
                   uiClass == nullptr || uiClass->ClassDefaultObject == nullptr);
  auto* manager = static_cast<Classes::UUIManager*>(uiClass->ClassDefaultObject)->GetUIManager();
  PACED_JOIN_GUARD("manager == nullptr", manager == nullptr);
  // Each text is interned as an engine string; the fourth argument is left empty.
  manager->ShowErrorDialog(*Classes::FString::Intern(std::string(id)), *Classes::FString::Intern(std::string(title)),
                           *Classes::FString::Intern(std::string(message)), Classes::FRawString{});
}

void Module::ShowInPartyAsMemberError() {
  ShowErrorDialog("TRNVLNE2", "ERROR: IN PARTY", "You must leave the party or become leader to direct join servers.");
}

void Module::ShowServerRolloverError() {
  ShowErrorDialog("TRNVLNE1", "TRY AGAIN IN A MOMENT",
                  "The server is currently changing maps/preparing the next match. Try again in a minute.");
}

// Registers the module with the module registry.
TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
