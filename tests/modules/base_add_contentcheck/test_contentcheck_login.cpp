// The content check in the stand-in engine: the module intercepts the
// engine's travel, challenge response and login send for real, and the
// engine's functions record what reached them. The game folder is laid out
// as an install: this program in Binaries/Win32, the packages of vectors.py
// in VantorGame/CookedPCConsole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/eventmgr/eventmgr.h"
#include "core/modulemgr/modulemgr.h"
#include "hookmgr/hook_fixture.h"
#include "modules/base_add_contentcheck/package_folder.h"
#include "modules/client/base_add_contentcheck/login_proof.h"
#include "modules/client/base_add_contentcheck/module.h"
#include "sdk/engine_fixture.h"
#include "standin/net.h"
#include "support/allocation_fault.h"
#include "support/log_capture.h"

namespace {

using namespace tarnivelle;
using namespace tarnivelle::modules::client::base_add_contentcheck;
using standin::net::NetJournal;
using standin::net::TextOf;
using standin::net::UNetConnection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

constexpr const char* kModuleKey = "client_base_add_contentcheck";
const std::wstring kRandom = L"00112233445566778899aabbccddeeff";
const std::wstring kChallenge = L"0aB1c2D3.ZPI4." + kRandom;

fs::path PackageFolder() { return contentcheck_test::ProgramFolder() / L"../../VantorGame/CookedPCConsole"; }

// A connection as the engine has it when the server's challenge arrived.
struct Connection {
  UNetConnection raw{};
  explicit Connection(const std::wstring& challenge) { raw.Challenge = standin::net::MakeString(challenge); }
  ~Connection() { standin::net::FreeString(raw.Challenge); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// An engine string that the caller keeps.
struct EngineText {
  standin::FString raw;
  explicit EngineText(const std::wstring& text) : raw(standin::net::MakeString(text)) {}
  ~EngineText() { standin::net::FreeString(raw); }
  EngineText(const EngineText&) = delete;
  EngineText& operator=(const EngineText&) = delete;
};

class ContentCheckLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sdktest::BindStandin();
    ASSERT_TRUE(hooktest::ResolveAddresses({ptr::unreal_ugameengine_browse, ptr::unreal_control_sendlogin,
                                            ptr::unreal_appgetonlinechallengeresponse,
                                            ptr::unreal_unetconnection_close}));
    eventmgr::instance().initialize();
  }

  void SetUp() override {
    NetJournal() = {};
    ModuleManager::instance().initialize();
  }
  void TearDown() override {
    ModuleManager::instance().release();
    if (fs::exists(moved_)) {
      fs::remove_all(PackageFolder());
      fs::rename(moved_, PackageFolder());
    }
  }

  // Start-up finds no package: the folder is empty for this test.
  void WithoutPackages() {
    fs::rename(PackageFolder(), moved_);
    fs::create_directories(PackageFolder());
  }

  static bool Load() {
    ModuleManager::instance().LoadModule(std::make_unique<Module>());
    return ModuleManager::instance().IsLoaded(kModuleKey);
  }

  static contentcheck_test::Vectors Vectors() {
    return contentcheck_test::ReadVectors(contentcheck_test::ProgramFolder() / L"../../vectors/vectors.txt");
  }

  const fs::path moved_ = PackageFolder().parent_path() / L"CookedPCConsole.moved";
  standin::UObject* const engine_ = nullptr;  // the stand-in's Browse does not read it
};

TEST_F(ContentCheckLogin, ALoginCarriesTheProofOfThePackages) {
  const contentcheck_test::Vectors vectors = Vectors();
  ASSERT_FALSE(vectors.fingerprint.empty()) << "the test's set-up runs vectors.py";
  ASSERT_TRUE(Load());
  EXPECT_EQ(PackageFingerprint(), vectors.fingerprint);
  EXPECT_EQ(FingerprintError(), "");

  const contentcheck_test::ResponseVector& expected = vectors.responses.at(0);
  Connection connection(std::wstring(expected.challenge.begin(), expected.challenge.end()));
  const standin::FString full = connection.raw.Challenge;

  // The engine answers its own part of the challenge; the field is whole again after.
  standin::net::GetOnlineChallengeResponse(&connection.raw);
  EXPECT_THAT(NetJournal().answeredChallenges, ElementsAre(L"0aB1c2D3"));
  EXPECT_EQ(connection.raw.Challenge.Data, full.Data);
  EXPECT_EQ(connection.raw.Challenge.Count, 47);
  EXPECT_EQ(TextOf(connection.raw.Challenge), std::wstring(expected.challenge.begin(), expected.challenge.end()));

  EngineText response(L"engine-response");
  EngineText url(L"Map?Name=P?cid=old?Team=1#frag");
  tarnivelle::testing::LogCapture capture;
  standin::net::SendLogin(&connection.raw, &response.raw, &url.raw, expected.playerId.data());

  ASSERT_EQ(NetJournal().logins.size(), 1u);
  const standin::net::Login& login = NetJournal().logins[0];
  const std::wstring proof(expected.proof.begin(), expected.proof.end());
  EXPECT_EQ(login.url, L"Map?Name=P?Team=1?CID=" + proof + L"#frag");
  EXPECT_EQ(login.response, L"engine-response");
  EXPECT_EQ(login.playerId, expected.playerId);
  EXPECT_EQ(login.challenge, L"0aB1c2D3");
  // The caller's URL is untouched; the challenge keeps its first 8 characters.
  EXPECT_EQ(TextOf(url.raw), L"Map?Name=P?cid=old?Team=1#frag");
  EXPECT_EQ(connection.raw.Challenge.Count, 9);
  EXPECT_EQ(connection.raw.Challenge.Max, 47);
  EXPECT_THAT(NetJournal().closes, IsEmpty());
  EXPECT_TRUE(capture.contains_at(spdlog::level::debug, "ContentCheck [OKAY]: Sent response."));
}

TEST_F(ContentCheckLogin, TheSameIdAnsweringTheSameChallengeGetsTheSameProof) {
  ASSERT_TRUE(Load());
  const std::uint8_t id[16] = {9, 8, 7};
  for (int i = 0; i < 2; ++i) {
    Connection connection(kChallenge);
    EngineText response(L"r");
    EngineText url(L"Map");
    standin::net::SendLogin(&connection.raw, &response.raw, &url.raw, id);
  }
  ASSERT_EQ(NetJournal().logins.size(), 2u);
  const std::wstring& first = NetJournal().logins[0].url;
  ASSERT_EQ(first.size(), 3 + 5 + 66u);
  EXPECT_EQ(first.substr(0, 10), L"Map?CID=4-");
  EXPECT_EQ(NetJournal().logins[1].url, first);
}

TEST_F(ContentCheckLogin, AChallengeItCannotAnswerClosesTheConnection) {
  struct Case {
    std::wstring challenge;
    std::string error;
  };
  const std::string noChallenge = "Server has no supported package integrity challenge. Update both DLLs.";
  const Case cases[] = {
      {L"0aB1c2D3", noChallenge},
      {L"0aB1c2D3.ZPI4." + kRandom.substr(1), noChallenge},
      {kChallenge + L"0", noChallenge},
      {L"0aB1c2D3.zpi4." + kRandom, noChallenge},
      {L"0aB1c2D3.ZPI4.00112233445566778899aabbccddeefF", "Invalid native package challenge"},
      {L"0aB1c2DX.ZPI4." + kRandom, "Invalid native package challenge"},
      {L"0aB1c2D3.ZPI4.00112233445566778899aabbccddeef\u00e9", "Non-ASCII integrity field"},
      {L"", noChallenge},
  };
  ASSERT_TRUE(Load());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    NetJournal() = {};
    tarnivelle::testing::LogCapture capture;
    {
      Connection connection(c.challenge);
      standin::net::GetOnlineChallengeResponse(&connection.raw);
      EXPECT_THAT(NetJournal().answeredChallenges, IsEmpty());
      EXPECT_THAT(NetJournal().closes, ElementsAre(&connection.raw));
      EXPECT_TRUE(capture.contains_at(spdlog::level::warn, "ContentCheck [FAIL]: Rejected response: " + c.error));
    }
    {
      Connection connection(c.challenge);
      EngineText response(L"r");
      EngineText url(L"Map?Name=P");
      const std::uint8_t id[16] = {};
      standin::net::SendLogin(&connection.raw, &response.raw, &url.raw, id);
      EXPECT_THAT(NetJournal().logins, IsEmpty());
      EXPECT_EQ(NetJournal().closes.size(), 2u);
      EXPECT_EQ(TextOf(connection.raw.Challenge), c.challenge);
      EXPECT_TRUE(capture.contains_at(spdlog::level::warn, "ContentCheck [FAIL]: Got rejected: " + c.error));
    }
  }
}

TEST_F(ContentCheckLogin, ALoginThatCannotBeMadeSendsNothing) {
  ASSERT_TRUE(Load());
  struct Case {
    const char* what;
    std::int32_t state;
    std::int32_t secondWord;
    std::wstring url;
    bool withUrl;
    std::string error;
  };
  const Case cases[] = {
      {"closed connection", 1, 0, L"Map", true, "Invalid native login arguments/state"},
      {"second word set", 0, 2, L"Map", true, "Invalid native login arguments/state"},
      {"no URL", 0, 0, L"", false, "Invalid native login arguments/state"},
      {"a URL that grows too long", 0, 0, std::wstring(kMaxLoginUrlLength, L'm'), true, "Login URL is too long"},
      {"a URL longer than an engine string may be", 0, 0, std::wstring(kMaxLoginUrlLength + 1, L'm'), true,
       "Invalid native string size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetJournal() = {};
    tarnivelle::testing::LogCapture capture;
    Connection connection(kChallenge);
    connection.raw.State = c.state;
    connection.raw.SecondWord = c.secondWord;
    EngineText response(L"r");
    EngineText url(c.url);
    const std::uint8_t id[16] = {};
    standin::net::SendLogin(&connection.raw, &response.raw, c.withUrl ? &url.raw : nullptr, id);
    EXPECT_THAT(NetJournal().logins, IsEmpty());
    EXPECT_THAT(NetJournal().closes, ElementsAre(&connection.raw));
    EXPECT_EQ(TextOf(connection.raw.Challenge), kChallenge);
    EXPECT_TRUE(capture.contains_at(spdlog::level::warn, "ContentCheck [FAIL]: Got rejected: " + c.error));
  }
}

TEST_F(ContentCheckLogin, ALoginWhoseUrlGetsNoEngineBufferIsNotSent) {
  ASSERT_TRUE(Load());
  tarnivelle::testing::LogCapture capture;
  Connection connection(kChallenge);
  EngineText response(L"r");
  EngineText url(L"Map?Name=P");
  const std::uint8_t id[16] = {};
  sdktest::Allocator::FailNext() = true;  // the temporary login URL
  standin::net::SendLogin(&connection.raw, &response.raw, &url.raw, id);
  sdktest::Allocator::FailNext() = false;
  EXPECT_THAT(NetJournal().logins, IsEmpty());
  EXPECT_THAT(NetJournal().closes, ElementsAre(&connection.raw));
  EXPECT_EQ(TextOf(connection.raw.Challenge), kChallenge);
  EXPECT_TRUE(capture.contains_at(spdlog::level::warn, "ContentCheck [FAIL]: Got rejected: std::bad_alloc"));
}

// Refusing a travel must not fail open: whichever of the refusal's own
// allocations fails, the engine's travel does not run.
TEST_F(ContentCheckLogin, ARefusalThatFailsStillRefuses) {
  WithoutPackages();
  ASSERT_TRUE(Load());
  long refusedByAFault = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    NetJournal() = {};
    standin::net::FURL url = standin::net::MakeUrl(L"server.far-away.example", L"Map", {L"Name=P"});
    tarnivelle::testing::LogCapture capture;
    tarnivelle::testing::FailAllocation(n);
    const std::int32_t travelled = standin::net::Browse(engine_, url, nullptr);
    const bool failed = tarnivelle::testing::AllocationFailed();
    EXPECT_EQ(travelled, 0);
    EXPECT_THAT(NetJournal().travels, IsEmpty());
    if (!failed) break;
    ++refusedByAFault;
    EXPECT_EQ(capture.count("ENGINE_DETOUR:   [ERRR] UGameEngine::Browse threw: std::bad_alloc; its caller gets an "
                            "empty result"),
              1u);
    if (HasFailure()) break;
  }
  EXPECT_GE(refusedByAFault, 2);  // the host's text and the message's are the library's own allocations
}

TEST_F(ContentCheckLogin, RemoteTravelLosesItsCidOptions) {
  ASSERT_TRUE(Load());
  const std::size_t liveBefore = sdktest::Allocator::EngineLiveBlocks();
  EXPECT_EQ(standin::net::Browse(engine_, standin::net::MakeUrl(L"203.0.113.5", L"Map", {L"Name=P", L"cid=old", L"CID", L"CIDX=1", L"Cid=2=3"}),
                                 nullptr),
            1);
  ASSERT_EQ(NetJournal().travels.size(), 1u);
  EXPECT_EQ(NetJournal().travels[0].host, L"203.0.113.5");
  EXPECT_THAT(NetJournal().travels[0].options, ElementsAre(L"Name=P", L"CIDX=1"));
  EXPECT_EQ(sdktest::Allocator::EngineLiveBlocks(), liveBefore);
}

TEST_F(ContentCheckLogin, WithoutAFingerprintOnlyLocalTravelGoes) {
  WithoutPackages();
  tarnivelle::testing::LogCapture capture;
  ASSERT_TRUE(Load());
  EXPECT_EQ(PackageFingerprint(), "");
  EXPECT_EQ(FingerprintError(), "Content: Missing game packages");
  EXPECT_TRUE(capture.contains_at(spdlog::level::critical, "ContentCheck [CRIT]: Content: Missing game packages"));

  EngineText error(L"x");
  const std::size_t liveBefore = sdktest::Allocator::EngineLiveBlocks();
  EXPECT_EQ(standin::net::Browse(engine_, standin::net::MakeUrl(L"203.0.113.5", L"Map", {L"Name=P", L"CID=1"}), &error.raw), 0);
  EXPECT_THAT(NetJournal().travels, IsEmpty());
  EXPECT_EQ(TextOf(error.raw), L"Content: Missing game packages");
  EXPECT_EQ(error.raw.Count, error.raw.Max);
  EXPECT_EQ(error.raw.Count, static_cast<std::int32_t>(std::string("Content: Missing game packages").size() + 1));
  // The refused URL's buffers are freed.
  EXPECT_EQ(sdktest::Allocator::EngineLiveBlocks(), liveBefore);

  EXPECT_EQ(standin::net::Browse(engine_, standin::net::MakeUrl(L"", L"Menu", {L"CID=1"}), nullptr), 1);
  ASSERT_EQ(NetJournal().travels.size(), 1u);
  EXPECT_EQ(NetJournal().travels[0].map, L"Menu");
  EXPECT_THAT(NetJournal().travels[0].options, ElementsAre(L"CID=1"));

  // Without a fingerprint a login is not sent either.
  Connection connection(kChallenge);
  EngineText response(L"r");
  EngineText url(L"Map");
  const std::uint8_t id[16] = {};
  standin::net::SendLogin(&connection.raw, &response.raw, &url.raw, id);
  EXPECT_THAT(NetJournal().logins, IsEmpty());
  EXPECT_THAT(NetJournal().closes, ElementsAre(&connection.raw));
  EXPECT_TRUE(capture.contains_at(spdlog::level::warn, "ContentCheck [FAIL]: Got rejected: Invalid package fingerprint/challenge"));
}

TEST_F(ContentCheckLogin, ShutdownGivesTheEngineItsFunctionsBackAndForgetsTheFingerprint) {
  WithoutPackages();
  ASSERT_TRUE(Load());
  ModuleManager::instance().release();
  EXPECT_EQ(FingerprintError(), "");

  EXPECT_EQ(standin::net::Browse(engine_, standin::net::MakeUrl(L"203.0.113.5", L"Map", {L"CID=1"}), nullptr), 1);
  ASSERT_EQ(NetJournal().travels.size(), 1u);
  EXPECT_THAT(NetJournal().travels[0].options, ElementsAre(L"CID=1"));
  Connection connection(L"bad");
  standin::net::GetOnlineChallengeResponse(&connection.raw);
  EXPECT_THAT(NetJournal().answeredChallenges, ElementsAre(L"bad"));
  EXPECT_THAT(NetJournal().closes, IsEmpty());
}

TEST_F(ContentCheckLogin, WithoutTheEngineFunctionsItDoesNotLoad) {
  ASSERT_TRUE(hooktest::ResolveAddresses({ptr::unreal_ugameengine_browse, ptr::unreal_control_sendlogin,
                                          ptr::unreal_appgetonlinechallengeresponse}));
  tarnivelle::testing::LogCapture capture;
  EXPECT_FALSE(Load());
  EXPECT_EQ(capture.count_containing("!Real_Close"), 1u);
  ASSERT_TRUE(hooktest::ResolveAddresses({ptr::unreal_ugameengine_browse, ptr::unreal_control_sendlogin,
                                          ptr::unreal_appgetonlinechallengeresponse,
                                          ptr::unreal_unetconnection_close}));
  EXPECT_EQ(standin::net::Browse(engine_, standin::net::MakeUrl(L"203.0.113.5", L"Map", {}), nullptr), 1);
}

}  // namespace
