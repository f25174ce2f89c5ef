// The join module in the stand-in game: URLs from the pipe, from a menu link
// and from the command line go through a local HTTPS backend to the game's
// JoinOnlineGame on the game thread; anything that is not a server GUID
// sends no request at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <filesystem>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "core/http-client/http-client.h"
#include "http-client/backend/test_backend.h"
#include "http-client/backend/test_front.h"
#include "ipcbridge/window_pump.h"
#include "modules/client/base_add_ipcbridge/module.h"
#include "modules/client/base_add_ipcbridge/listing.h"
#include "sdk/engine_fixture.h"
#include "standin/join.h"
#include "standin/launcher/pipe_send.h"
#include "standin/pyxtar.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"
#include "support/standin_host.h"

namespace {

using namespace std::chrono_literals;
using namespace tarnivelle::modules::client::base_add_ipcbridge;
using tarnivelle::testing::Answer;
using tarnivelle::testing::HeldPacing;
using tarnivelle::testing::LogCapture;
using tarnivelle::testing::TcpFront;
using tarnivelle::testing::TestBackend;
using tarnivelle::testing::LocalHttpsBackend;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto kPatience = 60s;  // only a hang runs into this
constexpr const char* kToken = "session-5e0c2b7a9d4f6e8a1b3c5d7e";
constexpr const char* kGuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kSentinelGuid = "ffffffff-0000-1111-2222-333333333333";

// --------------------------------------------------------- reading a listing

struct ListingCase {
  const char* name;
  const char* json;
  std::function<void(const FGameServerListing&)> check;
};

std::string Text(const Classes::FRawString& text) { return text.ToString(); }

TEST(ServerListingRecord, FieldsComeFromTheListingAsTheGameReadsThem) {
  sdktest::BindStandin();  // engine strings come from the engine allocator
  const ListingCase cases[] = {
      {"users array wins over the count", R"({"Users":[1,2,3],"UserCount":10})",
       [](const FGameServerListing& r) { EXPECT_EQ(r.UserCount, 3); }},
      {"count without array", R"({"UserCount":"12"})",
       [](const FGameServerListing& r) { EXPECT_EQ(r.UserCount, 12); }},
      // Not wholly a number: not read as its leading digits.
      {"count with text after it", R"({"UserCount":"12 players","Port":"7777junk"})",
       [](const FGameServerListing& r) {
         EXPECT_EQ(r.UserCount, 0);
         EXPECT_EQ(r.Port, 0);
       }},
      {"port as a string", R"({"Port":"7777"})", [](const FGameServerListing& r) { EXPECT_EQ(r.Port, 7777); }},
      {"port as a float", R"({"Port":7777.0})", [](const FGameServerListing& r) { EXPECT_EQ(r.Port, 0); }},
      {"port out of range", R"({"Port":"99999999999"})", [](const FGameServerListing& r) { EXPECT_EQ(r.Port, 0); }},
      {"flags from text and number", R"({"AlwaysShowInRegion":"TRUE","RatingUnlocked":2})",
       [](const FGameServerListing& r) {
         EXPECT_EQ(r.AlwaysShowInRegion, 1u);
         EXPECT_EQ(r.RatingUnlocked, 1u);
       }},
      {"match state out of range keeps its default", R"({"DeveloperData":{"MatchState":258}})",
       [](const FGameServerListing& r) { EXPECT_EQ(r.MatchState, 0); }},
      {"no developer data", R"({"Status":5,"DeveloperData":"x"})",
       [](const FGameServerListing& r) {
         EXPECT_EQ(r.MatchState, 5);
         EXPECT_EQ(Text(r.PasswordHash), "");
         EXPECT_EQ(r.bIgnoreMMR, 0u);
       }},
      {"developer data", R"({"Status":5,"DeveloperData":{"MatchState":"2","PasswordHash":"h","bIgnoreMMR":true,"AveragePilotLevel":40}})",
       [](const FGameServerListing& r) {
         EXPECT_EQ(r.MatchState, 2);
         EXPECT_EQ(Text(r.PasswordHash), "h");
         EXPECT_EQ(r.bIgnoreMMR, 1u);
         EXPECT_EQ(r.AveragePilotLevel, 40);
       }},
      {"an empty Guid falls back to _id", R"({"Guid":"","_id":"abc"})",
       [](const FGameServerListing& r) { EXPECT_EQ(Text(r.Guid), "abc"); }},
      {"id falls back to _id", R"({"_id":"abc","ServerName":7,"Map":true})",
       [](const FGameServerListing& r) {
         EXPECT_EQ(Text(r.Guid), "abc");
         EXPECT_EQ(Text(r.ServerName), "7");
         EXPECT_EQ(Text(r.Map), "1");
       }},
      {"wrapped in Result", R"({"Status":200,"Result":{"Guid":"g","Endpoint":"10.0.0.1"}})",
       [](const FGameServerListing& r) {
         EXPECT_EQ(Text(r.Guid), "g");
         EXPECT_EQ(Text(r.Endpoint), "10.0.0.1");
       }},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerListing listing(nlohmann::json::parse(c.json));
    c.check(listing.record());
  }
}

TEST(JoinRequestShape, ServerGuidsAndTheCommandLineOption) {
  EXPECT_TRUE(IsServerGuid("0A1B2C3D-4e5f-6a7b-8c9d-0e1f2a3b4c5d"));
  for (const char* bad : {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5dd",
                          "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g", "0a1b2c3d04e5f-6a7b-8c9d-0e1f2a3b4c5d",
                          "../../../../../../../../../../../../", "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c/d", ""}) {
    EXPECT_FALSE(IsServerGuid(bad)) << bad;
  }
  // No unit above ASCII can pass for a delimiter once narrowed.
  EXPECT_EQ(NarrowAscii(L"a\u012F\u013F\u0125\u012E"), "a\x1A\x1A\x1A\x1A");

  struct OptionCase {
    const char* commandLine;
    std::optional<std::string> value;
  };
  const OptionCase cases[] = {
      {"Map?JoinServerGuid=abc?x -login=1", "abc"},
      {"Map?JoinServerGuid=", std::nullopt},
      {"Map?JoinServerGuid=?x", std::nullopt},
      {"Map -login ?JoinServerGuid=abc", std::nullopt},
      {"Map?joinserverguid=abc", std::nullopt},
      {"Map?JoinServerGuid=a b -other", "a b -other"},
  };
  for (const OptionCase& c : cases) EXPECT_EQ(GetUrlOption(c.commandLine, "JoinServerGuid"), c.value) << c.commandLine;
}

// ------------------------------------------------------- in the stand-in game
// (the last test shuts the game down)

bool SendToPipe(const std::wstring& text) {
  return standin::launcher::SendPipeMessage(ServedPipeName(), text, 60000);
}

LRESULT CALLBACK GameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

class JoinInGame : public ::testing::Test {
 protected:
  // One game for the suite: the engine's classes are looked up once per
  // process, as the game does, so the world is made once too.
  static void SetUpTestSuite() {
    ServedPipeName() = std::wstring(kPipeName) + L"-test-" + std::to_wstring(GetCurrentProcessId());
    tarnivelle::testing::PacingClock::Install();
    https_ = new LocalHttpsBackend("join");
    backend_ = &https_->server();
    // The game reaches the backend through a front that can drip a
    // connection's handshake.
    front_ = new TcpFront({.backendPort = backend_->port(), .dripPause = 50ms, .dripBytes = 200});
    PyxtarStandin_SetServiceUri((front_->origin() + "/api/").c_str());
    PyxtarStandin_SetToken(kToken);
    // The program's first handshake under the emulator on a loaded machine
    // takes longer than the product's 2 s to connect; no test here tests a
    // time-out.
    tarnivelle::backend::HttpClient::instance().setTimeouts({60s, 60s, 60s, 120s});
    ASSERT_TRUE(StartGame(L"VantorGame.exe"));
  }
  static void TearDownTestSuite() {
    StopGame();
    delete front_;
    delete https_;
  }

  void SetUp() override {
    log_.emplace();
    standin::join::SetParty(standin::join::Party::None);
    standin::join::ClearRecorded();
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : log_->texts()) std::printf("  log: %s\n", line.c_str());
    }
    EXPECT_EQ(log_->count_containing(kToken), 0u) << "a log line holds the session token";
    log_.reset();
  }

  static void SetCommandLine(const std::wstring& commandLine) {
    std::wcsncpy(standin::standin_GCmdLine, commandLine.c_str(), std::size(standin::standin_GCmdLine) - 1);
  }

  static bool StartGame(const std::wstring& commandLine) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &GameWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"JoinTestGameWindow";
    RegisterClassExW(&windowClass);
    const bool started = tarnivelle::testing::StartHost(
        {.modules = {"common_bootstrap_http_client", "client_base_add_ipcbridge"},
         .settings = https_->Settings(),
         .commandLine = commandLine});
    if (!started) return false;
    standin::join::AddLocalPlayer(tarnivelle::testing::HostEngine());
    standin::join::ChangeLogin();
    // The game's window opens after start-up; the main menu attaches to it.
    window_ = CreateWindowExW(0, L"JoinTestGameWindow", L"Vantor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    return window_ != nullptr;
  }
  static void StopGame() {
    if (window_ == nullptr) return;
    tarnivelle::testing::StopHost();
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
  }

  bool PumpUntil(const std::function<bool()>& done) { return tarnivelle::testing::PumpUntil(done, kPatience); }

  static std::string ListingPath(const std::string& guid) { return "/api/gameServerListings/" + guid; }

  // Where the local player's account chain holds link `link`: 0 the
  // controller's PyxtarOSS, 1 its AccountManager, 2 that one's
  // LocalPlayerAccount.
  static void* AccountChainSlot(std::size_t link) {
    auto* engine = static_cast<std::uint8_t*>(static_cast<void*>(tarnivelle::testing::HostEngine()));
    void** players = nullptr;
    std::memcpy(&players, engine + 0x4DC, sizeof players);
    const std::size_t offsets[] = {0xB38, 0x188, 0x4C};  // PyxtarOSS, AccountManager, LocalPlayerAccount
    void* object = nullptr;
    std::memcpy(&object, static_cast<std::uint8_t*>(players[0]) + 0x40, sizeof object);  // the controller
    for (std::size_t i = 0; i < link; ++i) std::memcpy(&object, static_cast<std::uint8_t*>(object) + offsets[i], sizeof object);
    return static_cast<std::uint8_t*>(object) + offsets[link];
  }
  // The link's value, set to `value`.
  static void* SetAccountChainLink(std::size_t link, void* value) {
    void* const at = AccountChainSlot(link);
    void* kept = nullptr;
    std::memcpy(&kept, at, sizeof kept);
    std::memcpy(at, &value, sizeof value);
    return kept;
  }

  // Paths the backend saw since `from`.
  static std::vector<std::string> PathsSince(std::size_t from) {
    std::vector<std::string> paths;
    const auto requests = backend_->Requests();
    for (std::size_t i = from; i < requests.size(); ++i) paths.push_back(requests[i].path);
    return paths;
  }

  // A valid request after `action`: once its join arrives, everything the
  // action caused has been handled.
  std::vector<std::string> PathsCausedBy(const std::function<void()>& action) {
    backend_->Serve(ListingPath(kSentinelGuid),
                    {200, R"({"Guid":")" + std::string(kSentinelGuid) + R"(","Port":1,"Endpoint":"e","Status":1})"});
    const std::size_t before = backend_->Requests().size();
    const std::size_t joins = standin::join::Recorded().joins.size();
    action();
    EXPECT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(kSentinelGuid, kSentinelGuid + 36)));
    EXPECT_TRUE(PumpUntil([&] { return standin::join::Recorded().joins.size() > joins; }));
    auto paths = PathsSince(before);
    std::erase(paths, ListingPath(kSentinelGuid));
    return paths;
  }

  std::optional<LogCapture> log_;
  static inline HWND window_ = nullptr;
  static inline LocalHttpsBackend* https_ = nullptr;
  static inline TcpFront* front_ = nullptr;
  static inline TestBackend* backend_ = nullptr;
};

TEST_F(JoinInGame, APipeUrlJoinsWithTheListingInTheGamesRecord) {
  backend_->Serve(ListingPath(kGuid), {200, R"({"Status":200,"Result":{
      "Guid":"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d","ServerName":"Stand-in Arena","Map":"CO-Frozen",
      "GameType":"TeamDeathmatch","VoiceChannelListing":"vc-1","Users":[1,2],"MaxUsers":16,
      "Endpoint":"203.0.113.7","Port":"7777","ServerRanking":3,"ServerScore":-4,"Region":"EU",
      "Roles":"any","GameVersion":"1.2.3","AlwaysShowInRegion":true,"RatingUnlocked":"1",
      "DeveloperData":{"AveragePilotLevel":22,"PasswordHash":"ph","bIgnoreMMR":1,"MatchState":1}}})"});
  standin::join::OpenMainMenu();
  standin::join::ClearRecorded();
  const std::size_t before = backend_->Requests().size();
  ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(kGuid, kGuid + 36)));
  ASSERT_TRUE(PumpUntil([] { return !standin::join::Recorded().joins.empty(); }));

  const auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests[before].path, ListingPath(kGuid));
  EXPECT_EQ(requests[before].authorization, std::string("Basic ") + kToken);

  const standin::join::JoinCall join = standin::join::Recorded().joins.at(0);
  EXPECT_EQ(join.Text(0x00), L"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
  EXPECT_EQ(join.Text(0x0C), L"Stand-in Arena");
  EXPECT_EQ(join.Text(0x18), L"CO-Frozen");
  EXPECT_EQ(join.Text(0x24), L"TeamDeathmatch");
  EXPECT_EQ(join.Text(0x30), L"vc-1");
  EXPECT_EQ(join.Int(0x3C), 2);
  EXPECT_EQ(join.Int(0x40), 16);
  EXPECT_EQ(join.Text(0x44), L"203.0.113.7");
  EXPECT_EQ(join.Int(0x50), 7777);
  EXPECT_EQ(join.Int(0x54), 3);
  EXPECT_EQ(join.Int(0x58), -4);
  EXPECT_EQ(join.Int(0x5C), 22);
  EXPECT_EQ(join.Text(0x60), L"EU");
  EXPECT_EQ(join.Text(0x6C), L"any");
  EXPECT_EQ(join.Text(0x78), L"1.2.3");
  EXPECT_EQ(join.Int(0x84), 3);
  EXPECT_EQ(join.Text(0x88), L"ph");
  EXPECT_EQ(join.Int(0x94), 1);
  EXPECT_EQ(join.block[0x98], 1);
  for (std::size_t at = 0x99; at < join.block.size(); ++at) EXPECT_EQ(join.block[at], 0) << "byte " << at;
  EXPECT_TRUE(join.texts.size() == 10);
  EXPECT_THAT(standin::join::Recorded().dialogs, IsEmpty());
}

TEST_F(JoinInGame, AnswersThatMustNotJoin) {
  struct AnswerCase {
    const char* name;
    std::string body;
    const char* dialog;  // or null: no dialog
    const char* warning;
  };
  const std::string id = kGuid;
  const std::string address = R"({"Guid":")" + id + R"(","Endpoint":"203.0.113.7","Port":7777)";
  const char* const kNoAddress = "has no Endpoint/Port in /gameServerListings response; not joining.";
  const char* const kNoServer = "returned a game server listing that names no server.";
  const AnswerCase cases[] = {
      {"match state 0", R"({"Guid":")" + id + R"(","DeveloperData":{"MatchState":0}})", "TRNVLNE1", nullptr},
      {"status 3 without developer data", R"({"Guid":")" + id + R"(","Status":3})", "TRNVLNE1", nullptr},
      // Reachable, but a number does not fit its field: refused, not wrapped.
      {"match state 256", address + R"(,"DeveloperData":{"MatchState":256}})", nullptr, "its MatchState is out of range."},
      {"match state 258", address + R"(,"DeveloperData":{"MatchState":258}})", nullptr, "its MatchState is out of range."},
      {"negative match state", address + R"(,"DeveloperData":{"MatchState":-1}})", nullptr,
       "its MatchState is out of range."},
      {"status as match state, 259", address + R"(,"Status":259})", nullptr, "its Status is out of range."},
      // A flat listing's status is its answer's status too: checked even
      // where the developer data gives the match state.
      {"flat listing with an error status", address + R"(,"Status":404,"DeveloperData":{"MatchState":1}})", nullptr,
       "its Status is out of range."},
      // Not wholly a number: refused, not read as its leading digits.
      {"port with text after its number", R"({"Guid":")" + id + R"(","Endpoint":"203.0.113.7","Port":"7777junk","Status":1})",
       nullptr, "its Port is not wholly a number."},
      {"match state with text after its number", address + R"(,"DeveloperData":{"MatchState":"2x"}})", nullptr,
       "its MatchState is not wholly a number."},
      {"status with text after its number", address + R"(,"Status":"1 "})", nullptr,
       "its Status is not wholly a number."},
      {"port of 64 bits", R"({"Guid":")" + id + R"(","Endpoint":"203.0.113.7","Port":18446744073709551615,"Status":1})",
       nullptr, "its Port is out of range."},
      {"max users above 32 bits", address + R"(,"Status":1,"MaxUsers":4294967296})", nullptr,
       "its MaxUsers is out of range."},
      // Nothing to join.
      // A listing must name the server asked for.
      {"status alone", R"({"Status":1})", nullptr, kNoServer},
      {"a list in place of the listing", R"({"Status":200,"Result":[1,2,3]})", nullptr, kNoServer},
      {"no Guid", R"({"Endpoint":"203.0.113.7","Port":7777,"Status":1})", nullptr, kNoServer},
      {"an empty Guid", R"({"Guid":"","Endpoint":"203.0.113.7","Port":7777,"Status":1})", nullptr, kNoServer},
      {"an empty Guid and the _id of another server",
       R"({"Guid":"","_id":"11111111-2222-3333-4444-555555555555","Endpoint":"203.0.113.7","Port":7777,"Status":1})",
       nullptr, "returned mismatched game server listing '11111111-2222-3333-4444-555555555555'."},
      {"no endpoint", R"({"Guid":")" + id + R"(","Port":7777,"Status":1})", nullptr, kNoAddress},
      {"port 0", R"({"Guid":")" + id + R"(","Endpoint":"203.0.113.7","Port":0,"Status":1})", nullptr, kNoAddress},
      {"port above 65535", R"({"Guid":")" + id + R"(","Endpoint":"203.0.113.7","Port":65536,"Status":1})", nullptr,
       kNoAddress},
      {"negative port", R"({"Guid":")" + id + R"(","Endpoint":"203.0.113.7","Port":"-7777","Status":1})", nullptr,
       kNoAddress},
      {"another server", R"({"Guid":"11111111-2222-3333-4444-555555555555","Status":1})", nullptr,
       "returned mismatched game server listing"},
      {"wrapped error", R"({"Status":404,"Result":null})", nullptr, "/gameServerListings returned status 404"},
      {"not an object", R"([1,2])", nullptr,
       "Unexpected /gameServerListings response shape for IPC URL '0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d'."},
      // Every field of a type that cannot be read: the match state is then
      // missing, and the line says why the rollover dialog comes.
      {"fields of wrong types",
       R"({"Guid":")" + id + R"(","ServerName":[1],"MaxUsers":true,"Endpoint":{},"Port":7777.0,"Status":1.5,)"
       R"("DeveloperData":[2]})",
       "TRNVLNE1",
       "listing: fields of a type that cannot be read, taken as missing: DeveloperData, ServerName, MaxUsers, Endpoint, "
       "Port, Status."},
  };
  standin::join::OpenMainMenu();
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    backend_->Serve(ListingPath(kGuid), {200, c.body});
    standin::join::ClearRecorded();
    const std::size_t warnings = c.warning != nullptr ? log_->count_containing(c.warning) : 0;
    const std::size_t before = backend_->Requests().size();
    ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(kGuid, kGuid + 36)));
    // The answer's outcome: a dialog in place of the join, or a warning
    // and nothing posted.
    ASSERT_TRUE(PumpUntil([&] {
      return c.dialog != nullptr ? !standin::join::Recorded().dialogs.empty()
                                 : log_->count_containing(c.warning) > warnings;
    }));
    EXPECT_THAT(PathsSince(before), ElementsAre(ListingPath(kGuid)));
    const auto seen = standin::join::Recorded();
    EXPECT_THAT(seen.joins, IsEmpty());
    if (c.warning != nullptr) {
      EXPECT_EQ(log_->count_containing(c.warning), warnings + 1);
    }
    if (c.dialog != nullptr) {
      ASSERT_EQ(seen.dialogs.size(), 1u);
      EXPECT_EQ(seen.dialogs[0].id, std::wstring(c.dialog, c.dialog + 8));
      EXPECT_EQ(seen.dialogs[0].title, L"TRY AGAIN IN A MOMENT");
    } else {
      EXPECT_THAT(seen.dialogs, IsEmpty());
    }
  }
}

// Blocks freed by the game's thread (this one, which pumps the window's
// messages) while it is counted.
std::atomic<DWORD> countedThread{0};
std::atomic<std::size_t> countedFrees{0};

// A large answer is reduced to the listing's fields on the request's
// thread: the game's thread, which joins, neither copies nor destroys the
// document. Padded with 200,000 values the join does not read, a document
// would cost the game's thread that many frees.
TEST_F(JoinInGame, TheGameThreadGetsTheListingsFieldsNotTheAnswer) {
  constexpr std::size_t kPad = 200000;
  std::string pad = "[[]";
  for (std::size_t i = 1; i < kPad; ++i) pad += ",[]";
  pad += "]";
  backend_->Serve(ListingPath(kGuid), {200, R"({"Guid":")" + std::string(kGuid) +
                                                R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1,"Pad":)" + pad + "}"});
  standin::join::OpenMainMenu();
  standin::join::ClearRecorded();
  countedFrees = 0;
  countedThread = GetCurrentThreadId();
  ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(kGuid, kGuid + 36)));
  const bool joined = PumpUntil([] { return !standin::join::Recorded().joins.empty(); });
  countedThread = 0;
  ASSERT_TRUE(joined);
  EXPECT_EQ(standin::join::Recorded().joins.at(0).Int(0x50), 7777);
  // The join's own strings and task, the pump's polling and its lines.
  EXPECT_LT(countedFrees.load(), kPad / 20);
}

// A listing names its server by "Guid", or by "_id" where "Guid" is
// missing or empty; the record then carries the name it gave.
TEST_F(JoinInGame, AListingNamedByItsIdJoins) {
  const std::string id = kGuid;
  const std::string bodies[] = {
      R"({"_id":")" + id + R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1})",
      R"({"Guid":"","_id":")" + id + R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1})",
  };
  standin::join::OpenMainMenu();
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    backend_->Serve(ListingPath(kGuid), {200, body});
    standin::join::ClearRecorded();
    ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(kGuid, kGuid + 36)));
    ASSERT_TRUE(PumpUntil([] { return !standin::join::Recorded().joins.empty(); }));
    EXPECT_EQ(standin::join::Recorded().joins.at(0).Text(0x00), std::wstring(kGuid, kGuid + 36));
  }
}

TEST_F(JoinInGame, NothingButAServerGuidReachesARequestFromAnySource) {
  standin::join::OpenMainMenu();
  const std::wstring prefix = L"tarnivelle://server/";
  struct SourceCase {
    const char* name;
    std::function<void()> action;
  };
  const SourceCase cases[] = {
      {"pipe: path climbing", [&] { SendToPipe(prefix + L"../../../admin/users/../../x?y=%2F"); }},
      {"pipe: short GUID", [&] { SendToPipe(prefix + L"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5"); }},
      {"pipe: units that narrow to delimiters",
       [&] { SendToPipe(prefix + L"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b\u012F\u013F\u0125\u012E"); }},
      {"pipe: GUID and more", [&] { SendToPipe(prefix + std::wstring(kGuid, kGuid + 36) + L"/../x"); }},
      {"link: 35 characters", [&] { standin::join::FollowLink(prefix + L"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5"); }},
      {"link: not hexadecimal", [&] { standin::join::FollowLink(prefix + L"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g"); }},
      {"link: narrowing", [&] { standin::join::FollowLink(prefix + L"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c\u012F"); }},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(PathsCausedBy(c.action), IsEmpty());
  }
  // An upper-case GUID from a link is asked for in lower case.
  backend_->Serve(ListingPath(kGuid), {200, R"({"Guid":")" + std::string(kGuid) + R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1})"});
  standin::join::ClearRecorded();
  const std::size_t before = backend_->Requests().size();
  standin::join::FollowLink(prefix + L"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
  ASSERT_TRUE(PumpUntil([] { return !standin::join::Recorded().joins.empty(); }));
  EXPECT_THAT(PathsSince(before), ElementsAre(ListingPath(kGuid)));
  // Every refusal says so, once: four pipe messages and three links.
  EXPECT_EQ(log_->count("Refused a server join: the request does not name a server GUID."), 7u);
  EXPECT_THAT(standin::join::Recorded().opened, IsEmpty());
}

// Refusals are lines that outside input causes: the first few are written
// at once, then at most one a second, which counts those held back before
// it. Join messages of the pipe with a malformed server and links share
// the pacing.
TEST_F(JoinInGame, RefusalLinesAreWrittenTheFirstFewAtOnceThenOnceASecond) {
  const std::string refused = "Refused a server join: the request does not name a server GUID.";
  const std::wstring prefix = L"tarnivelle://server/";
  standin::join::OpenMainMenu();
  HeldPacing pacing;  // what earlier tests wrote is long past
  const std::size_t before = log_->count(refused);
  // Seven at a time before the sentinel: none of them is dropped for a newer
  // one while they wait for the game thread.
  for (int group = 0; group < 3; ++group) {
    EXPECT_THAT(PathsCausedBy([&] {
                  for (int i = 0; i < 7; ++i) {
                    EXPECT_TRUE(SendToPipe(prefix + L"nope-" + std::to_wstring(7 * group + i)));
                  }
                }),
                IsEmpty());
  }
  standin::join::FollowLink(prefix + L"nope-link");
  EXPECT_EQ(log_->count(refused) - before, 10u);
  pacing.Advance(1);
  standin::join::FollowLink(prefix + L"nope-a-second-later");
  EXPECT_EQ(log_->count(refused + " (12 more held back since the last such line.)"), 1u);
}

// Every line that a join's input can repeat, guards included, is paced with
// the refusals: after nine refusals it is the tenth line written at once,
// and the refusal after it is held back, to be counted by the next line a
// second later.
TEST_F(JoinInGame, EveryLineAJoinsInputCanRepeatIsPacedWithTheRefusals) {
  const std::string refused = "Refused a server join: the request does not name a server GUID.";
  const std::wstring nope = L"tarnivelle://server/nope";
  const std::wstring link = L"tarnivelle://server/" + std::wstring(kGuid, kGuid + 36);
  const std::string id = kGuid;
  const auto answered = [&](const std::string& body) {
    return [&, body] {
      backend_->Serve(ListingPath(kGuid), {200, body});
      standin::join::FollowLink(link);
    };
  };
  void* kept = nullptr;
  const auto restoreChain = [&] { SetAccountChainLink(0, kept); };
  struct Site {
    const char* name;
    std::function<void()> cause;
    std::string line;
    std::function<void()> after;
  };
  const Site sites[] = {
      {"a link that names no server", [&] { standin::join::FollowLink(nope); }, refused, nullptr},
      {"a pipe message that names no server", [&] { SendToPipe(nope); }, refused, nullptr},
      {"a command line that names no server",
       [&] {
         SetCommandLine(L"VantorGame.exe Map?JoinServerGuid=nope -login=y");
         standin::join::OpenMainMenu();
       },
       refused, [&] { SetCommandLine(L"VantorGame.exe"); }},
      {"no local player when asked",
       [&] {
         kept = SetAccountChainLink(0, nullptr);
         standin::join::FollowLink(link);
       },
       "GUARD_NOASSERT: (PC == nullptr)", restoreChain},
      {"no local player when answered",
       [&] {
         backend_->Serve(ListingPath(kGuid), {200, R"({"Guid":")" + id + R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1})",
                                              "", 120s});
         const std::size_t before = backend_->Requests().size();
         standin::join::FollowLink(link);
         ASSERT_TRUE(PumpUntil([&] { return backend_->Requests().size() > before; }));
         kept = SetAccountChainLink(0, nullptr);
         backend_->EndDelays();
       },
       "GUARD_NOASSERT: (PC == nullptr)", restoreChain},
      {"an answer that is no object", answered("[1,2]"), "Unexpected /gameServerListings response shape", nullptr},
      {"a wrapped error", answered(R"({"Status":404,"Result":null})"), "/gameServerListings returned status 404",
       nullptr},
      {"a listing of no server", answered(R"({"Status":1})"), "returned a game server listing that names no server.",
       nullptr},
      {"a listing of another server", answered(R"({"Guid":"11111111-2222-3333-4444-555555555555","Status":1})"),
       "returned mismatched game server listing", nullptr},
      {"a listing refused", answered(R"({"Guid":")" + id + R"(","Endpoint":"e","Port":"7777junk","Status":1})"),
       "listing refused: its Port is not wholly a number.", nullptr},
      {"a listing with unreadable fields",
       answered(R"({"Guid":")" + id + R"(","Endpoint":"e","Port":7777,"Status":1,"Map":[1]})"),
       "listing: fields of a type that cannot be read, taken as missing: Map.", nullptr},
      {"a listing without an address", answered(R"({"Guid":")" + id + R"(","Port":7777,"Status":1})"),
       "has no Endpoint/Port in /gameServerListings response; not joining.", nullptr},
      {"a party member's join with no dialog to show",
       [&] {
         standin::join::SetUiManager(false);
         standin::join::SetParty(standin::join::Party::Member);
         standin::join::FollowLink(link);
       },
       "GUARD_NOASSERT: (manager == nullptr)",
       [] {
         standin::join::SetParty(standin::join::Party::None);
         standin::join::SetUiManager(true);
       }},
  };
  standin::join::OpenMainMenu();
  std::size_t notes = log_->count(refused + " (1 more held back since the last such line.)");
  for (const Site& site : sites) {
    SCOPED_TRACE(site.name);
    HeldPacing pacing;  // the pacing starts afresh
    for (int i = 0; i < 9; ++i) standin::join::FollowLink(nope);
    const std::size_t before = log_->count_containing(site.line);
    site.cause();
    EXPECT_TRUE(PumpUntil([&] { return log_->count_containing(site.line) > before; }));
    if (site.after) site.after();
    const std::size_t refusals = log_->count_containing(refused);
    standin::join::FollowLink(nope);
    EXPECT_EQ(log_->count_containing(refused), refusals) << "an eleventh line at once";
    pacing.Advance(1);
    standin::join::FollowLink(nope);
    EXPECT_EQ(log_->count(refused + " (1 more held back since the last such line.)"), ++notes);
  }
}

// A pipe client may send a server's link again and again: each line that a
// message, its join and the backend's answer write is written the first ten
// times at once, then once a second with the count held back before it.
TEST_F(JoinInGame, EveryLineOfAJoinAPipeClientRepeatsIsPaced) {
  const std::string id = kGuid;
  backend_->Serve(ListingPath(kGuid), {200, R"({"Guid":")" + id + R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1})"});
  standin::join::OpenMainMenu();
  const std::wstring link = L"tarnivelle://server/" + std::wstring(kGuid, kGuid + 36);
  const auto join = [&] {
    const std::size_t joins = standin::join::Recorded().joins.size();
    ASSERT_TRUE(SendToPipe(link));
    ASSERT_TRUE(PumpUntil([&] { return standin::join::Recorded().joins.size() > joins; }));
  };
  struct Line {
    const char* text;
    int perJoin;  // the bridge is notified of the message and of the answer
  };
  const Line lines[] = {{"IPC bridge queued URL from pipe.", 1},
                        {"IPC bridge WndProc notify received.", 2},
                        {"Received IPC URL: ", 1},
                        {" - 200 OK", 1},
                        {"Valid IPC URL '", 1}};
  HeldPacing pacing;
  const auto texts = log_->texts();
  for (int i = 0; i < 12; ++i) join();
  pacing.Advance(1);
  join();
  const auto all = log_->texts();
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    std::vector<std::string> written;
    for (std::size_t i = texts.size(); i < all.size(); ++i) {
      if (all[i].find(line.text) != std::string::npos) written.push_back(all[i]);
    }
    ASSERT_EQ(written.size(), 11u);
    EXPECT_THAT(written.back(), ::testing::EndsWith(" (" + std::to_string(12 * line.perJoin - 10) +
                                                    " more held back since the last such line.)"));
  }
}

TEST_F(JoinInGame, AHostileCommandLineSendsNothing) {
  SetCommandLine(L"VantorGame.exe Map?JoinServerGuid=..%2F..%2Fadmin?x -login=y");
  standin::join::OpenMainMenu();
  EXPECT_THAT(PathsCausedBy([] { standin::join::CompleteFullSync(); }), IsEmpty());
  EXPECT_EQ(log_->count("Refused a server join: the request does not name a server GUID."), 1u);
}

TEST_F(JoinInGame, LinksOpenPagesUnlessThePlayerIsAPartyMember) {
  standin::join::OpenMainMenu();
  standin::join::FollowLink(L"https://example.invalid/news");
  standin::join::SetParty(standin::join::Party::Leader);
  standin::join::FollowLink(L"https://example.invalid/leader");
  standin::join::SetParty(standin::join::Party::Member);
  standin::join::FollowLink(L"https://example.invalid/member");
  const auto before = backend_->Requests().size();
  standin::join::FollowLink(L"tarnivelle://server/" + std::wstring(kGuid, kGuid + 36));
  const auto seen = standin::join::Recorded();
  EXPECT_THAT(seen.opened, ElementsAre(L"https://example.invalid/news", L"https://example.invalid/leader"));
  ASSERT_EQ(seen.dialogs.size(), 2u);
  EXPECT_EQ(seen.dialogs[0].id, L"TRNVLNE2");
  EXPECT_EQ(seen.dialogs[0].title, L"ERROR: IN PARTY");
  EXPECT_EQ(backend_->Requests().size(), before);
}

TEST_F(JoinInGame, TheCommandLineJoinHappensOncePerProcess) {
  backend_->Serve(ListingPath(kGuid), {200, R"({"Guid":")" + std::string(kGuid) + R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1})"});
  SetCommandLine(L"VantorGame.exe Map?JoinServerGuid=" + std::wstring(kGuid, kGuid + 36) + L" -login=x");
  standin::join::OpenMainMenu();
  const std::size_t before = backend_->Requests().size();
  standin::join::CompleteFullSync();
  standin::join::CompleteFullSync();
  ASSERT_TRUE(PumpUntil([] {
    const auto joins = standin::join::Recorded().joins;
    return std::any_of(joins.begin(), joins.end(), [](const standin::join::JoinCall& join) {
      return join.Text(0) == std::wstring(kGuid, kGuid + 36);
    });
  }));
  // The menu opens and syncs again: no second join.
  standin::join::OpenMainMenu();
  standin::join::CompleteFullSync();
  EXPECT_THAT(PathsCausedBy([] {}), IsEmpty());
  EXPECT_THAT(PathsSince(before), ElementsAre(ListingPath(kGuid), ListingPath(kSentinelGuid)));
  EXPECT_EQ(log_->count("Startup joined already happened."), 2u);
}

// A join is what the player means now: a new one supersedes the one whose
// answer is still on its way to the game thread, and that answer joins
// nothing.
TEST_F(JoinInGame, ANewJoinSupersedesTheOneBeforeIt) {
  const std::string first = "f1000000-0000-4000-8000-0000000000f1";
  const std::string second = "f2000000-0000-4000-8000-0000000000f2";
  const auto listing = [](const std::string& guid) {
    return R"({"Guid":")" + guid + R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1})";
  };
  // The first answer is held until the game thread is busy elsewhere.
  backend_->Serve(ListingPath(first), {200, listing(first), "", 120s});
  backend_->Serve(ListingPath(second), {200, listing(second)});
  standin::join::OpenMainMenu();
  standin::join::ClearRecorded();
  const std::size_t before = backend_->Requests().size();
  ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(first.begin(), first.end())));
  ASSERT_TRUE(PumpUntil([&] { return backend_->Requests().size() > before; }));
  // Nothing is pumped from here on until the second URL came: the first
  // answer waits for the game thread.
  backend_->EndDelays();
  const auto answered = [&] { return log_->count_containing(ListingPath(first) + " - 200 OK") > 0; };
  for (auto waited = 0ms; !answered() && waited < kPatience; waited += 20ms) Sleep(20);
  ASSERT_TRUE(answered());
  // The pipe's thread queues the second URL after the launcher's write has
  // returned: pumping before that would hand the first answer over first.
  const auto queued = [&] { return log_->count_containing("IPC bridge queued URL from pipe."); };
  const std::size_t queuedBefore = queued();
  ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(second.begin(), second.end())));
  for (auto waited = 0ms; queued() == queuedBefore && waited < kPatience; waited += 20ms) Sleep(20);
  ASSERT_GT(queued(), queuedBefore);
  ASSERT_TRUE(PumpUntil([] { return !standin::join::Recorded().joins.empty(); }));
  EXPECT_THAT(PathsCausedBy([] {}), IsEmpty());  // everything before it has been handled
  const auto joins = standin::join::Recorded().joins;
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].Text(0), std::wstring(second.begin(), second.end()));
  EXPECT_EQ(joins[1].Text(0), std::wstring(kSentinelGuid, kSentinelGuid + 36));
}

// Superseding a lookup whose handshake a server drips a byte at a time
// returns at once on the game thread: the new join gets through while the
// first connection still drips, and that one is let go of.
TEST_F(JoinInGame, ASupersedingJoinGetsThroughWhileTheFirstLookupDrips) {
  const std::string first = "d1000000-0000-4000-8000-0000000000d1";
  const std::string second = "d2000000-0000-4000-8000-0000000000d2";
  const auto listing = [](const std::string& guid) {
    return R"({"Guid":")" + guid + R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1})";
  };
  backend_->Serve(ListingPath(first), {200, listing(first)});
  backend_->Serve(ListingPath(second), {200, listing(second)});
  standin::join::OpenMainMenu();
  standin::join::ClearRecorded();
  const std::size_t before = backend_->Requests().size();
  front_->DripNext();
  ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(first.begin(), first.end())));
  ASSERT_TRUE(PumpUntil([] { return front_->drip().bytes >= 2; }));
  ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(second.begin(), second.end())));
  ASSERT_TRUE(PumpUntil([] { return !standin::join::Recorded().joins.empty(); }));
  EXPECT_FALSE(front_->drip().finished) << "the game thread waited for the dripped handshake";
  EXPECT_EQ(standin::join::Recorded().joins.at(0).Text(0), std::wstring(second.begin(), second.end()));
  EXPECT_THAT(PathsSince(before), ElementsAre(ListingPath(second)));
  EXPECT_TRUE(front_->WaitForDrip([](const TcpFront::Drip& drip) { return drip.clientLeft || drip.finished; }, kPatience));
  EXPECT_TRUE(front_->drip().clientLeft);
}

// A join needs the local player's whole account chain, read once where it
// is used: missing before the request, nothing is requested; missing when
// the answer comes, nothing is joined. Either way the guard says so.
TEST_F(JoinInGame, AJoinWithoutTheAccountChainIsRefusedByItsGuard) {
  const char* const links[] = {"PyxtarOSS", "AccountManager", "LocalPlayerAccount"};
  const std::string guid = "ac000000-0000-4000-8000-0000000000ac";
  standin::join::OpenMainMenu();
  for (std::size_t link = 0; link < 3; ++link) {
    for (const bool whenAnswered : {false, true}) {
      SCOPED_TRACE(std::string(links[link]) + (whenAnswered ? " gone when the answer comes" : " missing"));
      backend_->Serve(ListingPath(guid), {200, R"({"Guid":")" + guid + R"(","Endpoint":"203.0.113.7","Port":7777,"Status":1})",
                                          "", whenAnswered ? 120s : 0s});
      standin::join::ClearRecorded();
      void* kept = nullptr;
      const std::size_t guards = log_->count_containing("(PC == nullptr)");
      const std::size_t before = backend_->Requests().size();
      if (!whenAnswered) kept = SetAccountChainLink(link, nullptr);
      ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(guid.begin(), guid.end())));
      if (whenAnswered) {
        ASSERT_TRUE(PumpUntil([&] { return backend_->Requests().size() > before; }));
        kept = SetAccountChainLink(link, nullptr);
        backend_->EndDelays();
      }
      const bool guarded = PumpUntil([&] { return log_->count_containing("(PC == nullptr)") > guards; });
      SetAccountChainLink(link, kept);
      EXPECT_TRUE(guarded);
      EXPECT_EQ(backend_->Requests().size() - before, whenAnswered ? 1u : 0u);
      EXPECT_THAT(PathsCausedBy([] {}), IsEmpty());
      EXPECT_EQ(standin::join::Recorded().joins.size(), 1u);  // the sentinel's alone
    }
  }
}

// Shutting down drops the answer still on its way, and writes how many of
// the join's lines were held back since the last one written.
TEST_F(JoinInGame, ShutDownDropsTheAnswerInFlightAndCountsTheLinesHeldBack) {
  HeldPacing pacing;
  for (int i = 0; i < 12; ++i) standin::join::FollowLink(L"tarnivelle://server/nope");
  const std::string stuck = "57c0c000-0000-4000-8000-000000000057";
  backend_->Serve(ListingPath(stuck), {200, R"({"Guid":")" + stuck + R"(","Status":1})", "", 40s});
  standin::join::OpenMainMenu();
  standin::join::ClearRecorded();
  const std::size_t before = backend_->Requests().size();
  ASSERT_TRUE(SendToPipe(L"tarnivelle://server/" + std::wstring(stuck.begin(), stuck.end())));
  ASSERT_TRUE(PumpUntil([&] { return backend_->Requests().size() > before; }));
  StopGame();  // waits for the request, which the stop ends
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  EXPECT_THAT(standin::join::Recorded().joins, IsEmpty());
  EXPECT_EQ(log_->count_containing(ListingPath(stuck)), 0u);
  EXPECT_EQ(log_->count("The join module held back 2 more lines since the last such line."), 1u);
}

}  // namespace

// Counts the game thread's frees (see countedFrees); the pair takes its
// blocks from the C heap, so what one allocates the other frees, whatever
// the compiler inlines.
void* operator new(std::size_t size) {
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  if (memory != nullptr && countedThread.load(std::memory_order_relaxed) == GetCurrentThreadId()) ++countedFrees;
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
