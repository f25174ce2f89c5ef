// The backend bootstrap in the stand-in game: the service address the
// online-service library answers reaches the backend client, and each login
// change hands the client (and the bus) the game's session token, unless
// the token is 15 characters or less.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/cfgmgr/cfgmgr.h"
#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/http-client/http-client.h"
#include "core/logmgr/logmgr.h"
#include "core/ptrmgr/ptrmgr.h"
#include "http-client/backend/test_backend.h"
#include "standin/join.h"
#include "standin/pyxtar.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

// Where the engine address table finds a key in the online-service
// library's stand-in.
extern "C" __declspec(dllimport) const void* __cdecl PyxtarStandin_Target(const char* key);

namespace {

using namespace std::chrono_literals;
using namespace tarnivelle;
using tarnivelle::testing::LogCapture;
using tarnivelle::testing::TestBackend;
using tarnivelle::testing::LocalHttpsBackend;

constexpr auto kPatience = 60s;  // only a hang runs into this
constexpr const char* kFirstToken = "session-first-4c1a9e7f2b6d8a0c";
constexpr const char* kFailedSession = "[common_bootstrap_http_client] Failed obtaining session!";
constexpr const char* kNoJwt = "[Init] Login failed (no JWT found)";
constexpr const char* kLoginDone = "[Init] Login successfull";
constexpr const char* kObtained = "[common_bootstrap_http_client] Obtained session for pilot: ";

template <class T>
T At(const void* object, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(object) + offset, sizeof value);
  return value;
}

template <class T>
void Put(void* object, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t*>(object) + offset, &value, sizeof value);
}

class BootstrapInGame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https_ = new LocalHttpsBackend("bootstrap");
    backend_ = &https_->server();
    backend_->Serve("/api/session", {200, "{}"});
    serviceUri_ = backend_->origin() + "/api/";
    PyxtarStandin_SetServiceUri(serviceUri_.c_str());
    PyxtarStandin_SetToken(kFirstToken);
    // The program's first handshake under the emulator on a loaded machine
    // takes longer than the product's 2 s to connect; no test here tests a
    // time-out.
    backend::HttpClient::instance().setTimeouts({60s, 60s, 60s, 120s});
    std::memcpy(serviceAddressEntry_, ServiceAddressFunction(), sizeof serviceAddressEntry_);
    // The settings name the authority's file relative to their own folder.
    std::filesystem::create_directories(cfgmgr::config_folder());
    std::filesystem::copy_file(https_->caFile(), cfgmgr::config_folder() / "bootstrap-ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(tarnivelle::testing::StartHost(
        {.modules = {"common_bootstrap_http_client"}, .settings = "[tarnivelle.backend]\nca_file=bootstrap-ca.pem\n"}));
    standin::join::AddLocalPlayer(tarnivelle::testing::HostEngine());
    // The handlers write their lines only at the level the settings allow:
    // none given, every level.
    ASSERT_TRUE(logmgr::instance().initialize(logmgr::writer::synchronous));
    eventmgr::instance().publish(events::hook_cfgmgr_initialized{});
  }
  static void TearDownTestSuite() {
    if (!stopped_) tarnivelle::testing::StopHost();
    logmgr::instance().release();
    delete https_;
  }

  void SetUp() override {
    log_.emplace();
    subscription_ = eventmgr::instance().subscribe<events::pyxtar_login_success>(
        [this](const events::pyxtar_login_success& e) { published_.push_back(e); });
  }
  void TearDown() override {
    eventmgr::instance().unsubscribe(subscription_);
    for (const std::string& token : tokens_) {
      EXPECT_EQ(log_->count_containing(token), 0u) << "a log line holds the session token";
    }
    if (HasFailure()) {
      for (const auto& line : log_->texts()) std::printf("  log: %s\n", line.c_str());
    }
    log_.reset();
  }

  // The game's token string holds `token` from now on.
  void SetToken(const std::string& token) {
    if (token.size() > 4) tokens_.push_back(token);
    PyxtarStandin_SetToken(token.c_str());
  }

  // The first bytes of the library's service-address function.
  static const void* ServiceAddressFunction() {
    return PyxtarStandin_Target("vantor.pyxtar.api.pyxtarcorebase.getpyxtaruri");
  }

  // The settings' log level from now on, as the log manager applies it.
  void SetLogLevel(int level) {
    const std::string file = "level-" + std::to_string(level);
    std::ofstream(cfgmgr::file_path(file), std::ios::binary)
        << "[tarnivelle.logging]\nlevel=" << level << "\n" << https_->Settings();
    const bool loaded = cfgmgr::instance().load_file("tarnivelle.settings", file);
    std::filesystem::remove(cfgmgr::file_path(file));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(cfgmgr::instance().get_int("tarnivelle.settings", "tarnivelle.logging", "level", -1), level);
    eventmgr::instance().publish(events::hook_cfgmgr_initialized{});
    log_.emplace();  // captures every level, whatever the manager set
  }

  // The Authorization value of a request the backend client sends now.
  static std::string AuthorizationSent() {
    const std::size_t before = backend_->Requests().size();
    auto done = backend::HttpClient::instance().getAsync("/session", [](const nlohmann::json&) {}, {});
    if (!done.valid()) return "(not sent)";
    EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready);
    const auto requests = backend_->Requests();
    return requests.size() > before ? requests.back().authorization : "(not received)";
  }

  // The player controller, its online subsystem, the account manager and the
  // local account, as the engine links them.
  static std::vector<void*> AccountChain() {
    auto** players = At<void**>(tarnivelle::testing::HostEngine(), 0x4DC);
    void* controller = At<void*>(players[0], 0x40);
    void* oss = At<void*>(controller, 0xB38);
    void* accounts = At<void*>(oss, 0x188);
    return {controller, oss, accounts, At<void*>(accounts, 0x4C)};
  }

  // The session handler's call alone: the controller's login changed.
  static void PlayerLoginChanged() {
    static void* const controller = AccountChain()[0];
    std::uint8_t none[4] = {};
    standin::CallProcessInternal(
        static_cast<standin::UObject*>(controller),
        standin::World::Get().FindFunction("Function VantorGame.R_PlayerController_Base.OnPlayerLoginChanged"), none);
  }
  // The token handler's call alone: the game's login changed.
  static void GameLoginChange() {
    std::uint8_t none[4] = {};
    standin::CallProcessEvent(standin::World::Get().Find("GameInfo TheWorld.PersistentLevel.GameInfo_0"),
                              standin::World::Get().FindFunction("Function Engine.GameInfo.OnLoginChange"), none);
  }

  std::size_t Lines(spdlog::level::level_enum level, const std::string& text) const {
    std::size_t count = 0;
    for (const auto& line : log_->lines()) count += line.level == level && line.text == text ? 1 : 0;
    return count;
  }

  std::optional<LogCapture> log_;
  std::uint32_t subscription_ = 0;
  std::vector<events::pyxtar_login_success> published_;
  std::vector<std::string> tokens_{kFirstToken};
  static inline LocalHttpsBackend* https_ = nullptr;
  static inline TestBackend* backend_ = nullptr;
  static inline std::string serviceUri_;
  static inline std::uint8_t serviceAddressEntry_[8] = {};
  static inline bool stopped_ = false;
};

TEST_F(BootstrapInGame, TheServiceAddressReachesTheClientAndTheGameUnchanged) {
  EXPECT_EQ(backend::HttpClient::instance().rawUri(), serviceUri_);
  EXPECT_EQ(backend::HttpClient::instance().origin(), backend_->origin());
  EXPECT_EQ(backend::HttpClient::instance().basePath(), "/api");
  // The game's later questions get the library's answer, and change nothing.
  PyxtarStandin_SetServiceUri("https://other.example/api/");
  EXPECT_STREQ(PyxtarStandin_ServiceUri(), "https://other.example/api/");
  EXPECT_EQ(backend::HttpClient::instance().rawUri(), serviceUri_);
  PyxtarStandin_SetServiceUri(serviceUri_.c_str());
}

// A login change runs both handlers: each takes a token of 16 characters or
// more, and says it found none in a shorter one, keeping the token it had.
TEST_F(BootstrapInGame, ALoginChangeTakesOnlyATokenOfMoreThan15Characters) {
  const std::string pilot = standin::join::AccountIdText();
  const struct {
    std::string token;
    bool taken;
  } steps[] = {
      {"session-a-0123456789abcdef", true},
      {"abcdefghijklmno", false},  // 15
      {"abcdefghijklmnop", true},  // 16
      {"", false},
      {"x", false},
      {std::string(300, 't'), true},
  };
  std::string current;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.token.size());
    log_.emplace();
    published_.clear();
    SetToken(step.token);
    standin::join::ChangeLogin();
    if (step.taken) {
      current = step.token;
      ASSERT_EQ(published_.size(), 1u);
      EXPECT_EQ(published_[0].pilotId, pilot);
      EXPECT_EQ(published_[0].token, step.token);
      EXPECT_EQ(Lines(spdlog::level::debug, kObtained + pilot), 1u);
      EXPECT_EQ(Lines(spdlog::level::debug, kLoginDone), 1u);
      EXPECT_EQ(log_->count_containing("Login failed"), 0u);
      EXPECT_EQ(log_->count_containing("Failed obtaining"), 0u);
    } else {
      EXPECT_TRUE(published_.empty());
      EXPECT_EQ(Lines(spdlog::level::err, kFailedSession), 1u);
      EXPECT_EQ(Lines(spdlog::level::err, kNoJwt), 1u);
      EXPECT_EQ(log_->count_containing("Obtained session"), 0u);
      EXPECT_EQ(log_->count_containing(kLoginDone), 0u);
    }
    EXPECT_EQ(AuthorizationSent(), "Basic " + current);
  }
}

// Each handler alone sets the token; only the session handler tells the bus.
TEST_F(BootstrapInGame, EachHandlerAloneTakesTheToken) {
  SetToken("session-by-controller-77c1e0f3");
  PlayerLoginChanged();
  EXPECT_EQ(AuthorizationSent(), "Basic session-by-controller-77c1e0f3");
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0].token, "session-by-controller-77c1e0f3");
  EXPECT_EQ(log_->count_containing(kLoginDone), 0u);

  SetToken("session-by-game-info-0b9d2a5e");
  GameLoginChange();
  EXPECT_EQ(AuthorizationSent(), "Basic session-by-game-info-0b9d2a5e");
  EXPECT_EQ(published_.size(), 1u);
  EXPECT_EQ(Lines(spdlog::level::debug, kLoginDone), 1u);

  SetToken("short");
  PlayerLoginChanged();
  EXPECT_EQ(Lines(spdlog::level::err, kFailedSession), 1u);
  EXPECT_EQ(log_->count_containing(kNoJwt), 0u);
  GameLoginChange();
  EXPECT_EQ(Lines(spdlog::level::err, kNoJwt), 1u);
  EXPECT_EQ(Lines(spdlog::level::err, kFailedSession), 1u);
  EXPECT_EQ(AuthorizationSent(), "Basic session-by-game-info-0b9d2a5e");
}

// The token string as the library leaves it: the text is read up to its
// first zero byte, and a long string without text is no token.
TEST_F(BootstrapInGame, TheTokenIsTheTextUpToItsZeroByte) {
  SetToken("session-before-1f2e3d4c5b6a7988");
  standin::join::ChangeLogin();
  static char text[] = "session-0123456789\0trailing";
  PyxtarTokenString* token = PyxtarStandin_Token();
  std::memset(token, 0, sizeof *token);
  token->text = text;
  token->length = sizeof text - 1;
  token->capacity = sizeof text - 1;
  published_.clear();
  standin::join::ChangeLogin();
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0].token, "session-0123456789");
  EXPECT_EQ(AuthorizationSent(), "Basic session-0123456789");

  token->text = nullptr;
  log_.emplace();
  published_.clear();
  standin::join::ChangeLogin();
  EXPECT_TRUE(published_.empty());
  EXPECT_EQ(Lines(spdlog::level::err, kFailedSession), 1u);
  EXPECT_EQ(Lines(spdlog::level::err, kNoJwt), 1u);
  EXPECT_EQ(AuthorizationSent(), "Basic session-0123456789");
  SetToken(kFirstToken);
}

// Without the whole chain from the controller to the local account the
// session handler writes the guard line of the missing link, tells nobody
// and keeps the token; the token handler needs no chain.
TEST_F(BootstrapInGame, AnIncompleteAccountChainIsAGuardLine) {
  SetToken("session-kept-while-chain-broken");
  standin::join::ChangeLogin();
  const std::vector<void*> chain = AccountChain();
  const struct {
    std::size_t link;  // the object whose member is cleared
    std::size_t offset;
    const char* guard;
  } links[] = {
      {0, 0xB38, "(R_PlayerController_Base->PyxtarOSS == nullptr) at "},
      {1, 0x188, "(R_PlayerController_Base->PyxtarOSS->AccountManager == nullptr) at "},
      {2, 0x4C, "(R_PlayerController_Base->PyxtarOSS->AccountManager->LocalPlayerAccount == nullptr) at "},
  };
  SetToken("session-never-taken-by-the-chain");
  for (const auto& link : links) {
    SCOPED_TRACE(link.guard);
    log_.emplace();
    published_.clear();
    Put<void*>(chain[link.link], link.offset, nullptr);
    PlayerLoginChanged();
    Put<void*>(chain[link.link], link.offset, chain[link.link + 1]);
    EXPECT_TRUE(published_.empty());
    EXPECT_EQ(log_->count_containing(link.guard), 1u);
    EXPECT_EQ(log_->count_containing("GUARD_NOASSERT"), 1u);
    EXPECT_EQ(log_->count_containing("session"), 0u);
    EXPECT_EQ(AuthorizationSent(), "Basic session-kept-while-chain-broken");
  }
  // The chain whole again: the session is taken.
  PlayerLoginChanged();
  EXPECT_EQ(published_.size(), 1u);
  EXPECT_EQ(AuthorizationSent(), "Basic session-never-taken-by-the-chain");
}

// The handlers' lines are written only at the levels the settings let
// through; the token is taken all the same.
TEST_F(BootstrapInGame, TheHandlersWriteOnlyTheLevelsTheSettingsAllow) {
  SetLogLevel(spdlog::level::err);
  SetToken("session-at-error-level-5d6c7b8a");
  standin::join::ChangeLogin();
  EXPECT_EQ(published_.size(), 1u);
  EXPECT_EQ(log_->count_containing("Obtained session"), 0u);
  EXPECT_EQ(log_->count_containing(kLoginDone), 0u);
  EXPECT_EQ(AuthorizationSent(), "Basic session-at-error-level-5d6c7b8a");
  SetToken("short");
  standin::join::ChangeLogin();
  EXPECT_EQ(Lines(spdlog::level::err, kFailedSession), 1u);
  EXPECT_EQ(Lines(spdlog::level::err, kNoJwt), 1u);

  SetLogLevel(spdlog::level::off);
  standin::join::ChangeLogin();
  EXPECT_EQ(log_->count_containing("Failed obtaining"), 0u);
  EXPECT_EQ(log_->count_containing("Login failed"), 0u);
  SetLogLevel(spdlog::level::trace);
}

// Shut down, the library's service-address function is its own again. The
// last test: it stops the game.
TEST_F(BootstrapInGame, ShutdownGivesTheServiceAddressFunctionBack) {
  ASSERT_EQ(ptrmgr::instance().get<const void*>(ptr::vantor_pyxtar_api_pyxtarcorebase_getpyxtaruri),
            ServiceAddressFunction());
  EXPECT_NE(std::memcmp(ServiceAddressFunction(), serviceAddressEntry_, sizeof serviceAddressEntry_), 0);
  tarnivelle::testing::StopHost();
  stopped_ = true;
  EXPECT_EQ(std::memcmp(ServiceAddressFunction(), serviceAddressEntry_, sizeof serviceAddressEntry_), 0);
  PyxtarStandin_SetServiceUri("https://after.example/api/");
  EXPECT_STREQ(PyxtarStandin_ServiceUri(), "https://after.example/api/");
}

}  // namespace
