/*
 * Feeds the backend HTTP client from two sources. A detour on the service-address function passes
 * each address the library returns to the client. Two login hooks read the game's token string
 * through ReadToken. The controller's login-change post-hook also resolves the pilot's account id
 * along the PyxtarOSS chain and publishes a login event before setting the token. The engine's
 * OnLoginChange event only sets the token. Init registers all three, and Shutdown removes only the
 * detour.
 */
#include "modules/common/bootstrap_http_client/module.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/hookmgr/hookmgr.h"
#include "core/http-client/http-client.h"
#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/modulemgr/module_registry.h"
#include "core/ptrmgr/ptrmgr.h"
#include "modules/common/bootstrap_http_client/account_chain.h"

namespace tarnivelle::modules::common::bootstrap_http_client {
namespace {

// The game's token string: text pointer at 0 (held out of line from 16
// characters on, the only case read here), length at 0x10.
struct TokenString {
  const char* text;
  std::uint8_t unknown04[0x0C];
  std::uint32_t length;
};
// Pins the layout, so that length stays at 0x10 behind the pointer and the padding.
static_assert(sizeof(TokenString) == 0x14);

// The token when the game holds one of more than 15 characters.
std::optional<std::string> ReadToken() {
  const auto* token = ptrmgr::instance().get<const TokenString*>(ptr::vantor_pyxtar_api_token);
  // Tokens of 15 characters or fewer give nullopt, as does a missing token pointer.
  if (token == nullptr || token->length <= 15 || token->text == nullptr) return std::nullopt;
  // strnlen bounds the copy at length even when the text has no terminator, and an embedded null
  // ends the token early.
  return std::string(token->text, strnlen(token->text, token->length));
}

// The guard line, named after the member chain rather than the local.
#define CHAIN_GUARD(text, failure) \
  TARNIVELLE_GUARD((::spdlog::source_loc{__FILE__, __LINE__, TARNIVELLE_FUNCTION}), text, failure, )

// Checked before each log call, so a message is built only when its level is enabled.
bool ShouldLog(spdlog::level::level_enum level) { return logmgr::instance().should_log(level); }

void OnPlayerLoginChanged(PostInternalHook& hook) {
  using namespace account_chain;
  Classes::UObject* controller = hook.Caller;
  // Any null link ends the handler before the token is read, so no login event is published
  // without a pilot id.
  CHAIN_GUARD("R_PlayerController_Base == nullptr", controller == nullptr);
  Classes::UObject* oss = ObjectAt(controller, kControllerPyxtarOSS);
  CHAIN_GUARD("R_PlayerController_Base->PyxtarOSS == nullptr", oss == nullptr);
  Classes::UObject* accounts = ObjectAt(oss, kAccountManager);
  CHAIN_GUARD("R_PlayerController_Base->PyxtarOSS->AccountManager == nullptr", accounts == nullptr);
  Classes::UObject* account = ObjectAt(accounts, kLocalPlayerAccount);
  CHAIN_GUARD("R_PlayerController_Base->PyxtarOSS->AccountManager->LocalPlayerAccount == nullptr",
              account == nullptr);
  // AccountId copies the 16 bytes at kAccountId out of the local account, and ToString turns them
  // into the pilot id text.
  const std::string pilotId = AccountId(account).ToString();

  const auto token = ReadToken();
  if (!token) {
    if (ShouldLog(spdlog::level::err)) LOG_ERROR("[common_bootstrap_http_client] Failed obtaining session!");
    return;
  }
  // The event and the HTTP client receive the same token text.
  eventmgr::instance().publish(events::pyxtar_login_success{pilotId, *token});
  backend::HttpClient::instance().setToken(*token);
  if (ShouldLog(spdlog::level::debug)) {
    LOG_DEBUG("[common_bootstrap_http_client] Obtained session for pilot: {}", pilotId);
  }
}

// Needs no controller or account chain, so it can set the token even when the chain cannot be
// followed. It publishes no event.
void OnLoginChange(PreEventHook&) {
  const auto token = ReadToken();
  if (!token) {
    if (ShouldLog(spdlog::level::err)) LOG_ERROR("[Init] Login failed (no JWT found)");
    return;
  }
  backend::HttpClient::instance().setToken(*token);
  if (ShouldLog(spdlog::level::debug)) LOG_DEBUG("[Init] Login successfull");
}

}  // namespace

// Runs in place of the library's function and calls it through real. Every non-null answer, on
// every call, is passed to initialize, and the answer is returned unchanged. A null answer is
// passed back without touching the client.
const char* Mine_GetPyxtarURI(Original<GetPyxtarURIFn> real, void* core) {
  const char* uri = real(core);
  if (uri == nullptr) return nullptr;
  backend::HttpClient::instance().initialize(uri);
  return uri;
}

bool Module::Init() {
  sessionHook_ = hookmgr::instance().HookInternal<PostInternalHook>(
      "Function VantorGame.R_PlayerController_Base.OnPlayerLoginChanged", &OnPlayerLoginChanged);
  tokenHook_ = hookmgr::instance().HookEvent<PreEventHook>("Function Engine.GameInfo.OnLoginChange", &OnLoginChange);
  // Null when ptrmgr has no address for the function, in which case no detour is attached.
  auto* getUri = ptrmgr::instance().get<GetPyxtarURIFn*>(ptr::vantor_pyxtar_api_pyxtarcorebase_getpyxtaruri);
  // Without the service address the client stays unusable and says so at
  // its first request; the rest of the library runs on.
  if (getUri != nullptr) AttachDetour<GetPyxtarURIDetour>(getUri, "PyxtarCoreBase::GetPyxtarURI");
  return true;
}

void Module::Shutdown() { GetPyxtarURIDetour::Detach(); }

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::bootstrap_http_client
