// The content check in the stand-in engine: the module intercepts the
// engine's travel, challenge response and login send for real, and the
// engine's functions record what reached them. The game folder is laid out
// as an install: this program in Binaries/Win32, the packages of vectors.py
// in VantorGame/CookedPCConsole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/eventmgr/eventmgr.h"
#include "core/modulemgr/modulemgr.h"
#include "core/ptrmgr/ptrmgr.h"
#include "detour/held_transaction.h"
#include "intercept/fault_injection.h"
#include "modules/base_add_contentcheck/package_folder.h"
#include "modules/client/base_add_contentcheck/login_proof.h"
#include "modules/client/base_add_contentcheck/module.h"
#include "sdk/engine_fixture.h"
#include "standin/net.h"
#include "support/allocation_fault.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"

namespace {

using namespace tarnivelle;
using namespace tarnivelle::modules::client::base_add_contentcheck;
using standin::net::NetJournal;
using standin::net::TextOf;
using standin::net::UNetConnection;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// The key ModuleManager reports the module under; Load reads it back through IsLoaded to tell
// whether Init succeeded.
constexpr const char* kModuleKey = "client_base_add_contentcheck";

// Installs the pacing clock during static initialisation, before any test runs, so the HeldPacing
// scopes below can hold and advance it; the bool exists only to give the call a place to run.
const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);
const std::wstring kRandom = L"00112233445566778899aabbccddeeff";
// 8 characters, a 6-character marker and 32 hex digits: 46 units in all, so the engine string
// holds 47 with its terminator, the Count that ALoginCarriesTheProofOfThePackages checks.
const std::wstring kChallenge = L"0aB1c2D3.ZPI4." + kRandom;

// Guard lines this module's own source wrote whose condition text is `text`.
std::size_t GuardLines(const tarnivelle::testing::LogCapture& log, const std::string& text) {
  // Counts lines that satisfy all three tests: error level, text that starts with the guard prefix
  // and this exact condition, and the module's name somewhere in the line. Guard lines written by
  // other sources, or naming another condition, are not counted.
  std::size_t count = 0;
  for (const auto& line : log.lines()) {
    // rfind from position 0 matches only at the start, so it works as a prefix test; the condition
    // must match exactly up to the closing parenthesis.
    const bool guard = line.level == spdlog::level::err && line.text.rfind("GUARD_NOASSERT: (" + text + ") at ", 0) == 0;
    count += guard && line.text.find("base_add_contentcheck") != std::string::npos ? 1 : 0;
  }
  return count;
}

// Leaves only the given engine functions resolved, so a test can make any subset of them missing.
bool Resolve(const std::vector<ptr::Key>& keys) {
  std::vector<ptrmgr::PointerEntry> rows;
  // Rows are copied out of the static table first, then the live instance is cleared, so no key
  // left over from an earlier call stays resolved.
  for (const ptr::Key key : keys) rows.push_back(ptrmgr::table()[ptr::row(key)]);
  ptrmgr::instance().clear();
  // Returns what load reports; the callers assert on it before they go on.
  return ptrmgr::instance().load(rows, 1);
}
// The order here matters: WithoutTheEngineFunctionsItDoesNotLoad picks keys by index, and the
// guard it expects names the first missing one in this order.
const std::vector<ptr::Key> kEngineKeys = {ptr::unreal_ugameengine_browse, ptr::unreal_control_sendlogin,
                                           ptr::unreal_appgetonlinechallengeresponse, ptr::unreal_unetconnection_close};

// Someone else's interception of the login send, which makes the module's
// own attach fail.
void OtherSendLogin(Original<SendLoginFn> engine, Classes::UObject* connection, Classes::FRawString* response,
                    Classes::FRawString* url, Classes::FGuid* playerId) {
  // Just forwards to the engine. All it needs to do is occupy the hook so the module's own attach
  // is refused.
  engine(connection, response, url, playerId);
}
using OtherSendLoginDetour = EngineDetour<SendLoginFn, &OtherSendLogin>;

// The engine's challenge response, failing: it records the challenge it saw
// and throws what `Throw` makes.
std::vector<std::wstring>& SeenByFailingEngine() {
  // A function-local static so both template instances share one list; each test case clears it
  // before it calls.
  static std::vector<std::wstring> seen;
  return seen;
}
template <class Throw>
void FailingEngine(Classes::UObject* connection) {
  // Records the text the engine sees while the module is running, which is the shortened challenge
  // and not the full one.
  SeenByFailingEngine().push_back(TextOf(reinterpret_cast<UNetConnection*>(connection)->Challenge));
  // Throws only after recording, so a test can check both that the engine was reached and how the
  // module cleans up when it throws.
  Throw::Now();
}
struct ThrowStandard {
  [[noreturn]] static void Now() { throw std::runtime_error("engine failed"); }
};
struct ThrowOther {
  // Throws an int, not a std::exception; the module lets this kind go on to the caller rather than
  // refusing the challenge.
  [[noreturn]] static void Now() { throw 7; }
};
struct ThrowForged {
  // The message holds a newline and a line separator, so the test can check that the refusal line
  // writes both escaped.
  [[noreturn]] static void Now() { throw std::runtime_error("engine\nfailed\xE2\x80\xA8"); }
};

// Two levels up from the program's folder in Binaries/Win32 is the game folder of the install
// layout.
fs::path PackageFolder() { return contentcheck_test::ProgramFolder() / L"../../VantorGame/CookedPCConsole"; }

// A connection as the engine has it when the server's challenge arrived.
struct Connection {
  // Value-initialised, so State and SecondWord start at 0, which is what an open connection needs;
  // tests set them when a case needs other values.
  UNetConnection raw{};
  // Allocates the challenge as an engine string. The destructor frees it, and copying is deleted
  // so it is freed once.
  explicit Connection(const std::wstring& challenge) { raw.Challenge = standin::net::MakeString(challenge); }
  ~Connection() { standin::net::FreeString(raw.Challenge); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// An engine string that the caller keeps.
struct EngineText {
  standin::FString raw;
  // Owned here and freed on destruction. Copying is deleted for the same reason as in Connection.
  explicit EngineText(const std::wstring& text) : raw(standin::net::MakeString(text)) {}
  ~EngineText() { standin::net::FreeString(raw); }
  EngineText(const EngineText&) = delete;
  EngineText& operator=(const EngineText&) = delete;
};

class ContentCheckLogin : public ::testing::Test {
 protected:
  // Runs once for the suite. All four engine functions are resolved here, and the tests that
  // remove some of them resolve all four again before they finish.
  static void SetUpTestSuite() {
    sdktest::BindStandin();
    ASSERT_TRUE(Resolve(kEngineKeys));
    eventmgr::instance().initialize();
  }

  void SetUp() override {
    // Each test starts with an empty record of travels, logins, answers and closes.
    NetJournal() = {};
    // Each test loads the module itself. TearDown releases it, which also runs the module's
    // shutdown where it loaded.
    ModuleManager::instance().initialize();
  }
  void TearDown() override {
    ModuleManager::instance().release();
    // Puts the install's packages back if a test moved them, so a failed assertion cannot leave
    // the next test without packages.
    WithPackages();
  }

  // Start-up finds no package: the folder is empty until WithPackages.
  void WithoutPackages() {
    // The real packages wait beside the folder under moved_, and an empty folder takes their
    // place.
    fs::rename(PackageFolder(), moved_);
    fs::create_directories(PackageFolder());
  }
  // Start-up finds the packages of `folder` (laid out by vectors.py), which
  // goes back where it was with WithPackages.
  void WithPackagesOf(const fs::path& folder) {
    fs::rename(PackageFolder(), moved_);
    // The borrowed folder is moved rather than copied. borrowed_ remembers where it goes back to.
    fs::rename(folder, PackageFolder());
    borrowed_ = folder;
  }
  void WithPackages() {
    // If moved_ does not exist, nothing was moved and the packages are already in place. This
    // check makes repeated calls harmless, including the one in TearDown.
    if (!fs::exists(moved_)) return;
    if (borrowed_.empty()) {
      // The folder in place is the empty one WithoutPackages made, so it is deleted.
      fs::remove_all(PackageFolder());
    } else {
      fs::rename(PackageFolder(), borrowed_);
      borrowed_.clear();
    }
    // The real packages go back last, after the folder in their place has been removed or
    // returned.
    fs::rename(moved_, PackageFolder());
  }

  static bool Load() {
    ModuleManager::instance().LoadModule(std::make_unique<Module>());
    // Load only reports whether the module ended up loaded; a failed Init shows up as false here.
    return ModuleManager::instance().IsLoaded(kModuleKey);
  }

  // The engine sends a login for the map "Map" over the connection.
  static void SendMapLogin(UNetConnection& connection) {
    EngineText response(L"r");
    EngineText url(L"Map");
    const std::uint8_t id[16] = {};
    standin::net::SendLogin(&connection, &response.raw, &url.raw, id);
  }

  // Travel and the challenge response reach the engine as they came: none
  // of the module's replacements is in place.
  void ExpectTheEngineUntouched() {
    NetJournal() = {};
    // Browse returns 1 and the CID option survives. With the module in place, remote travel would
    // lose it.
    EXPECT_EQ(standin::net::Browse(engine_, standin::net::MakeUrl(L"203.0.113.5", L"Map", {L"CID=1"}), nullptr), 1);
    ASSERT_EQ(NetJournal().travels.size(), 1u);
    EXPECT_THAT(NetJournal().travels[0].options, ElementsAre(L"CID=1"));
    // "bad" is a challenge the module refuses, so a plain answer and no close show that its
    // replacement is not in place.
    Connection connection(L"bad");
    standin::net::GetOnlineChallengeResponse(&connection.raw);
    EXPECT_THAT(NetJournal().answeredChallenges, ElementsAre(L"bad"));
    EXPECT_THAT(NetJournal().closes, IsEmpty());
  }

  static contentcheck_test::Vectors Vectors() {
    // The same path scheme as the packages: vectors.py writes its output two levels above the
    // program's folder.
    return contentcheck_test::ReadVectors(contentcheck_test::ProgramFolder() / L"../../vectors/vectors.txt");
  }

  // A sibling of CookedPCConsole, on the same volume, so the renames move the folder without
  // copying it.
  const fs::path moved_ = PackageFolder().parent_path() / L"CookedPCConsole.moved";
  fs::path borrowed_;
  standin::UObject* const engine_ = nullptr;  // the stand-in's Browse does not read it
};

TEST_F(ContentCheckLogin, ALoginCarriesTheProofOfThePackages) {
  const contentcheck_test::Vectors vectors = Vectors();
  // ReadVectors leaves the fingerprint empty when the file is missing, so this catches a set-up
  // that did not run vectors.py.
  ASSERT_FALSE(vectors.fingerprint.empty()) << "the test's set-up runs vectors.py";
  {
    tarnivelle::testing::LogCapture startup;
    ASSERT_TRUE(Load());
    // One line with what was fingerprinted and how long it took.
    EXPECT_EQ(startup.count_containing("ContentCheck [INFO]: Fingerprinted " + std::to_string(vectors.packageCount) +
                                       " packages (" + std::to_string(vectors.totalSize) + " bytes) in "),
              1u);
  }
  // The module's start-up fingerprint of the install's packages must match the one vectors.py
  // computed from the same files.
  EXPECT_EQ(PackageFingerprint(), vectors.fingerprint);
  EXPECT_EQ(FingerprintError(), "");

  const contentcheck_test::ResponseVector& expected = vectors.responses.at(0);
  // Widens each byte of the narrow challenge to one wide unit.
  Connection connection(std::wstring(expected.challenge.begin(), expected.challenge.end()));
  // Copies the string header, not the text, so the test can check later that the same buffer is
  // back in place.
  const standin::FString full = connection.raw.Challenge;

  // The engine answers its own part of the challenge; the field is whole again after.
  standin::net::GetOnlineChallengeResponse(&connection.raw);
  // The engine saw only the first 8 characters, the part before the marker.
  EXPECT_THAT(NetJournal().answeredChallenges, ElementsAre(L"0aB1c2D3"));
  EXPECT_EQ(connection.raw.Challenge.Data, full.Data);
  // 46 characters plus the terminator: the full challenge is restored once the engine's answer
  // returns.
  EXPECT_EQ(connection.raw.Challenge.Count, 47);
  EXPECT_EQ(TextOf(connection.raw.Challenge), std::wstring(expected.challenge.begin(), expected.challenge.end()));

  EngineText response(L"engine-response");
  // The URL has a lower-case cid option for the module to drop and a fragment that must stay at
  // the end.
  EngineText url(L"Map?Name=P?cid=old?Team=1#frag");
  tarnivelle::testing::LogCapture capture;
  standin::net::SendLogin(&connection.raw, &response.raw, &url.raw, expected.playerId.data());

  ASSERT_EQ(NetJournal().logins.size(), 1u);
  const standin::net::Login& login = NetJournal().logins[0];
  const std::wstring proof(expected.proof.begin(), expected.proof.end());
  // cid=old is gone, the other options keep their order, and CID with the proof is appended after
  // them but before the fragment.
  EXPECT_EQ(login.url, L"Map?Name=P?Team=1?CID=" + proof + L"#frag");
  EXPECT_EQ(login.response, L"engine-response");
  EXPECT_EQ(login.playerId, expected.playerId);
  EXPECT_EQ(login.challenge, L"0aB1c2D3");
  // The caller's URL is untouched; the challenge keeps its first 8 characters.
  EXPECT_EQ(TextOf(url.raw), L"Map?Name=P?cid=old?Team=1#frag");
  // After the send the challenge is cut to its first 8 characters plus terminator, in the same
  // 47-unit buffer.
  EXPECT_EQ(connection.raw.Challenge.Count, 9);
  EXPECT_EQ(connection.raw.Challenge.Max, 47);
  EXPECT_THAT(NetJournal().closes, IsEmpty());
  EXPECT_TRUE(capture.contains_at(spdlog::level::debug, "ContentCheck [OKAY]: Sent response."));
  // Exactly one line per send, written at debug level.
  EXPECT_EQ(capture.count("ContentCheck [OKAY]: Sent response."), 1u);
}

TEST_F(ContentCheckLogin, TheSameIdAnsweringTheSameChallengeGetsTheSameProof) {
  ASSERT_TRUE(Load());
  // Only the first three bytes are set. Both sends use the same id and challenge, so they must
  // produce the same URL.
  const std::uint8_t id[16] = {9, 8, 7};
  for (int i = 0; i < 2; ++i) {
    Connection connection(kChallenge);
    EngineText response(L"r");
    EngineText url(L"Map");
    standin::net::SendLogin(&connection.raw, &response.raw, &url.raw, id);
  }
  ASSERT_EQ(NetJournal().logins.size(), 2u);
  const std::wstring& first = NetJournal().logins[0].url;
  // "Map" (3), "?CID=" (5) and a proof of 66 characters.
  ASSERT_EQ(first.size(), 3 + 5 + 66u);
  // The proof starts with "4-"; tests below use this prefix to recognise a login the module
  // signed.
  EXPECT_EQ(first.substr(0, 10), L"Map?CID=4-");
  EXPECT_EQ(NetJournal().logins[1].url, first);
}

// A server may have the client log in again and again: the line of each
// response sent is paced, and shut-down counts what is still held back.
TEST_F(ContentCheckLogin, TheLinesOfLoginsSentArePaced) {
  ASSERT_TRUE(Load());
  const std::string sent = "ContentCheck [OKAY]: Sent response.";
  const auto login = [] {
    Connection connection(kChallenge);
    EngineText response(L"r");
    EngineText url(L"Map");
    const std::uint8_t id[16] = {1};
    standin::net::SendLogin(&connection.raw, &response.raw, &url.raw, id);
  };
  tarnivelle::testing::LogCapture capture;
  {
    tarnivelle::testing::HeldPacing pacing;
    // All 50 logins are sent, but only the first 10 write their line while the clock is held.
    for (int i = 0; i < 50; ++i) login();
    EXPECT_EQ(NetJournal().logins.size(), 50u);
    EXPECT_EQ(capture.count_containing(sent), 10u);
    // One second later the next line is written and counts the 40 that were held back (50 minus
    // the 10 written).
    pacing.Advance(1);
    login();
    EXPECT_EQ(capture.count(sent + " (40 more held back since the last such line.)"), 1u);
    // These three fall in the same second and are held back. The count shows up only at shutdown.
    for (int i = 0; i < 3; ++i) login();
  }
  ModuleManager::instance().release();
  // The release runs the module's shutdown, which writes the count of lines still held back.
  EXPECT_EQ(capture.count("The content check's responses held back 3 more lines since the last such line."), 1u);
}

// Only a state word of 1 marks a connection closed.
TEST_F(ContentCheckLogin, AnyOtherConnectionStateMayLogIn) {
  ASSERT_TRUE(Load());
  // The states are 0, 2 and -1. None of them is 1, so each must be sent with the module's proof.
  for (const std::int32_t state : {0, 2, -1}) {
    SCOPED_TRACE(state);
    NetJournal() = {};
    Connection connection(kChallenge);
    connection.raw.State = state;
    SendMapLogin(connection.raw);
    ASSERT_EQ(NetJournal().logins.size(), 1u);
    EXPECT_EQ(NetJournal().logins[0].url.substr(0, 10), L"Map?CID=4-");
    EXPECT_THAT(NetJournal().closes, IsEmpty());
  }
}

TEST_F(ContentCheckLogin, AChallengeItCannotAnswerClosesTheConnection) {
  struct Case {
    std::wstring challenge;
    std::string error;
  };
  const std::string noChallenge = "Server has no supported package integrity challenge. Update both DLLs.";
  // The cases are: too short, one hex digit missing, one unit too many, a lower-case marker, an
  // upper-case hex digit, a bad character in the first part, a non-ASCII unit, and an empty
  // challenge.
  const Case cases[] = {
      {L"0aB1c2D3", noChallenge},
      {L"0aB1c2D3.ZPI4." + kRandom.substr(1), noChallenge},
      {kChallenge + L"0", noChallenge},
      {L"0aB1c2D3.zpi4." + kRandom, noChallenge},
      {L"0aB1c2D3.ZPI4.00112233445566778899aabbccddeefF", "Invalid native package challenge"},
      {L"0aB1c2DX.ZPI4." + kRandom, "Invalid native package challenge"},
      {L"0aB1c2D3.ZPI4.00112233445566778899aabbccddeef\u00e9", "Non-ASCII integrity field"},
      {L"", noChallenge},
      // The longest challenge text read is 64 units.
      {kChallenge + std::wstring(18, L'0'), noChallenge},
      {kChallenge + std::wstring(19, L'0'), "Invalid native string size"},
  };
  ASSERT_TRUE(Load());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    NetJournal() = {};
    tarnivelle::testing::LogCapture capture;
    {
      Connection connection(c.challenge);
      // The engine is never asked, and the connection is closed.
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
      // The journal is not reset between the two blocks, so this counts the challenge's close and
      // the login's close.
      EXPECT_EQ(NetJournal().closes.size(), 2u);
      // A refused login leaves the challenge whole; it is cut only after a send.
      EXPECT_EQ(TextOf(connection.raw.Challenge), c.challenge);
      EXPECT_TRUE(capture.contains_at(spdlog::level::warn, "ContentCheck [FAIL]: Got rejected: " + c.error));
    }
  }
}

// A server may send the client from one connection to the next: the lines
// of refused challenges and logins are written the first few at once, then
// at most one a second, which counts those held back before it; the count
// still held back is written at shut-down. What was thrown is quoted
// escaped.
TEST_F(ContentCheckLogin, RefusalLinesArePacedAndQuoteWhatWasThrownEscaped) {
  ASSERT_TRUE(Load());
  tarnivelle::testing::LogCapture capture;
  auto pacing = std::make_optional<tarnivelle::testing::HeldPacing>();
  const std::string rejected = "ContentCheck [FAIL]: Rejected response: ";
  const std::string notSent = "ContentCheck [FAIL]: Got rejected: ";
  const auto refusals = [&] { return capture.count_containing(rejected) + capture.count_containing(notSent); };
  // 6 refused challenges and 4 refused logins use up the 10 lines written at once. Both kinds
  // count against one shared budget.
  for (int i = 0; i < 6; ++i) {
    Connection connection(L"bad");
    standin::net::GetOnlineChallengeResponse(&connection.raw);
  }
  for (int i = 0; i < 4; ++i) {
    Connection connection(L"bad");
    SendMapLogin(connection.raw);
  }
  EXPECT_EQ(refusals(), 10u);
  {
    Connection connection(L"bad");
    SendMapLogin(connection.raw);
  }
  // The eleventh refusal, in the same second, writes no line.
  EXPECT_EQ(refusals(), 10u);
  pacing->Advance(1);
  {
    Connection connection(kChallenge);
    bool reached = false;
    // Calls the module's replacement directly with a failing engine, so the refusal carries what
    // the engine threw.
    Module::GetOnlineChallengeResponse(Original<ChallengeResponseFn>(&FailingEngine<ThrowForged>, &reached),
                                       reinterpret_cast<Classes::UObject*>(&connection.raw));
  }
  // The newline and the separator appear escaped, and the line counts the one refusal held back
  // before it.
  EXPECT_EQ(capture.count(rejected + "engine\\nfailed\\u2028 (1 more held back since the last such line.)"), 1u);
  for (int i = 0; i < 3; ++i) {
    Connection connection(L"bad");
    standin::net::GetOnlineChallengeResponse(&connection.raw);
  }
  // Three more within the same second: one line was written after the advance, and these three are
  // held back.
  EXPECT_EQ(refusals(), 11u);
  // The held clock is dropped before the release so that shutdown writes the count still held
  // back.
  pacing.reset();
  ModuleManager::instance().release();
  // This line comes from the refusal budget and differs from the "responses" line of the login
  // test, so the two kinds of line are paced separately.
  EXPECT_EQ(capture.count("The content check held back 3 more lines since the last such line."), 1u);
}

TEST_F(ContentCheckLogin, AChallengeResponseWithoutAConnectionIsTheEnginesAffair) {
  ASSERT_TRUE(Load());
  tarnivelle::testing::LogCapture capture;
  standin::net::GetOnlineChallengeResponse(nullptr);
  EXPECT_THAT(NetJournal().answeredChallenges, ElementsAre(L"(none)"));
  EXPECT_THAT(NetJournal().closes, IsEmpty());
  // Nothing is refused or logged, so the module takes no part.
  EXPECT_EQ(capture.count_containing("ContentCheck"), 0u);
}

// Whatever the engine's own response throws, the connection's challenge is
// the full one again and the shortened copy is freed. A standard exception
// refuses the challenge; any other goes on to the caller.
TEST_F(ContentCheckLogin, TheChallengeIsWholeAgainWhenTheEnginesResponseThrows) {
  ASSERT_TRUE(Load());
  struct Case {
    const char* what;
    ChallengeResponseFn* engine;
    bool refused;
  };
  const Case cases[] = {
      {"a standard exception", &FailingEngine<ThrowStandard>, true},
      {"another exception", &FailingEngine<ThrowOther>, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetJournal() = {};
    SeenByFailingEngine().clear();
    Connection connection(kChallenge);
    const standin::FString full = connection.raw.Challenge;
    // Taken after the connection's own string is allocated, so any difference afterwards means the
    // shortened copy was leaked.
    const std::size_t liveBefore = sdktest::Allocator::EngineLiveBlocks();
    tarnivelle::testing::LogCapture capture;
    bool reached = false;
    const auto respond = [&] {
      Module::GetOnlineChallengeResponse(Original<ChallengeResponseFn>(c.engine, &reached),
                                         reinterpret_cast<Classes::UObject*>(&connection.raw));
    };
    if (c.refused) {
      EXPECT_NO_THROW(respond());
    } else {
      // The int thrown by ThrowOther reaches the caller; the module only cleans up before letting
      // it go.
      EXPECT_THROW(respond(), int);
    }
    // The engine was reached with the shortened challenge in both cases.
    EXPECT_THAT(SeenByFailingEngine(), ElementsAre(L"0aB1c2D3"));
    // In both cases the original buffer, count and capacity are back, not a copy of them.
    EXPECT_EQ(connection.raw.Challenge.Data, full.Data);
    EXPECT_EQ(connection.raw.Challenge.Count, full.Count);
    EXPECT_EQ(connection.raw.Challenge.Max, full.Max);
    EXPECT_EQ(TextOf(connection.raw.Challenge), kChallenge);
    EXPECT_EQ(sdktest::Allocator::EngineLiveBlocks(), liveBefore);
    if (c.refused) {
      EXPECT_THAT(NetJournal().closes, ElementsAre(&connection.raw));
      EXPECT_TRUE(capture.contains_at(spdlog::level::warn, "ContentCheck [FAIL]: Rejected response: engine failed"));
    } else {
      EXPECT_THAT(NetJournal().closes, IsEmpty());
      // An exception passed on writes no content-check line and closes nothing.
      EXPECT_EQ(capture.count_containing("ContentCheck"), 0u);
    }
  }
}

TEST_F(ContentCheckLogin, ALoginThatCannotBeMadeSendsNothing) {
  ASSERT_TRUE(Load());
  enum Missing { kNothing, kConnection, kResponse, kUrl, kPlayerId };
  struct Case {
    const char* what;
    std::int32_t state;
    std::int32_t secondWord;
    std::wstring url;
    Missing missing;
    std::string error;
  };
  // Cases 1 to 3 set a closed state (1) or a second word other than 0, positive or negative; cases
  // 4 to 7 leave out one argument each.
  const Case cases[] = {
      {"closed connection", 1, 0, L"Map", kNothing, "Invalid native login arguments/state"},
      {"second word set", 0, 2, L"Map", kNothing, "Invalid native login arguments/state"},
      {"second word negative", 0, -1, L"Map", kNothing, "Invalid native login arguments/state"},
      {"no connection", 0, 0, L"Map", kConnection, "Invalid native login arguments/state"},
      {"no response", 0, 0, L"Map", kResponse, "Invalid native login arguments/state"},
      {"no URL", 0, 0, L"", kUrl, "Invalid native login arguments/state"},
      {"no player id", 0, 0, L"Map", kPlayerId, "Invalid native login arguments/state"},
      {"a URL that grows too long", 0, 0, std::wstring(kMaxLoginUrlLength, L'm'), kNothing, "Login URL is too long"},
      {"a URL longer than an engine string may be", 0, 0, std::wstring(kMaxLoginUrlLength + 1, L'm'), kNothing,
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
    // Only the argument a case names is passed as null; every other argument is valid.
    standin::net::SendLogin(c.missing == kConnection ? nullptr : &connection.raw,
                            c.missing == kResponse ? nullptr : &response.raw, c.missing == kUrl ? nullptr : &url.raw,
                            c.missing == kPlayerId ? nullptr : id);
    EXPECT_THAT(NetJournal().logins, IsEmpty());
    // Without a connection there is nothing to close.
    if (c.missing == kConnection) {
      EXPECT_THAT(NetJournal().closes, IsEmpty());
    } else {
      // In every case with a connection, the refusal closes it.
      EXPECT_THAT(NetJournal().closes, ElementsAre(&connection.raw));
    }
    // The refused login leaves the challenge at full length.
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
  // The flag fails only the next engine allocation; the module refuses the login and logs the
  // bad_alloc.
  sdktest::Allocator::FailNext() = true;  // the temporary login URL
  standin::net::SendLogin(&connection.raw, &response.raw, &url.raw, id);
  // Cleared here so the flag cannot carry over into the test's cleanup.
  sdktest::Allocator::FailNext() = false;
  EXPECT_THAT(NetJournal().logins, IsEmpty());
  EXPECT_THAT(NetJournal().closes, ElementsAre(&connection.raw));
  EXPECT_EQ(TextOf(connection.raw.Challenge), kChallenge);
  // The failed allocation counts as a refusal, with a close and a warning like any other.
  EXPECT_TRUE(capture.contains_at(spdlog::level::warn, "ContentCheck [FAIL]: Got rejected: std::bad_alloc"));
}

// Refusing a travel must not fail open: whichever of the refusal's own
// allocations fails, the engine's travel does not run.
TEST_F(ContentCheckLogin, ARefusalThatFailsStillRefuses) {
  // Without packages, every remote travel is refused, which gives the loop a refusal to fault.
  WithoutPackages();
  ASSERT_TRUE(Load());
  long refusedByAFault = 0;
  // n fails the n-th allocation of each attempt; the loop stops at the first run where no
  // allocation failed, so every allocation on the refusal path is tried once.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    NetJournal() = {};
    standin::net::FURL url = standin::net::MakeUrl(L"server.far-away.example", L"Map", {L"Name=P"});
    tarnivelle::testing::LogCapture capture;
    tarnivelle::testing::FailAllocation(n);
    const std::int32_t travelled = standin::net::Browse(engine_, url, nullptr);
    const bool failed = tarnivelle::testing::AllocationFailed();
    // Whether or not an allocation fails, Browse returns 0 and the engine records no travel.
    EXPECT_EQ(travelled, 0);
    EXPECT_THAT(NetJournal().travels, IsEmpty());
    if (!failed) break;
    ++refusedByAFault;
    // The bad_alloc escapes the replacement, and the detour kit's wrapper turns it into an empty
    // result, which the caller sees as 0.
    EXPECT_EQ(capture.count("ENGINE_DETOUR:   [ERRR] UGameEngine::Browse threw: std::bad_alloc; its caller gets an "
                            "empty result"),
              1u);
    // Stops at the first failure so one fault does not repeat across hundreds of runs.
    if (HasFailure()) break;
  }
  EXPECT_GE(refusedByAFault, 2);  // the host's text and the message's are the library's own allocations
}

TEST_F(ContentCheckLogin, RemoteTravelLosesItsCidOptions) {
  ASSERT_TRUE(Load());
  const std::size_t liveBefore = sdktest::Allocator::EngineLiveBlocks();
  // cid=first, cid=old, bare CID and Cid=2=3 are all dropped, since each option's name before any
  // '=' is compared with CID regardless of case; CIDX=1 has a different name and stays.
  EXPECT_EQ(standin::net::Browse(engine_, standin::net::MakeUrl(L"203.0.113.5", L"Map", {L"cid=first", L"Name=P", L"cid=old", L"CID", L"CIDX=1", L"Cid=2=3"}),
                                 nullptr),
            1);
  ASSERT_EQ(NetJournal().travels.size(), 1u);
  EXPECT_EQ(NetJournal().travels[0].host, L"203.0.113.5");
  EXPECT_THAT(NetJournal().travels[0].options, ElementsAre(L"Name=P", L"CIDX=1"));
  // The rebuilt option list leaves no engine allocation behind.
  EXPECT_EQ(sdktest::Allocator::EngineLiveBlocks(), liveBefore);
}

TEST_F(ContentCheckLogin, WithoutAFingerprintOnlyLocalTravelGoes) {
  WithoutPackages();
  tarnivelle::testing::LogCapture capture;
  ASSERT_TRUE(Load());
  EXPECT_EQ(PackageFingerprint(), "");
  EXPECT_EQ(FingerprintError(), "Content: Missing game packages");
  EXPECT_TRUE(capture.contains_at(spdlog::level::critical, "ContentCheck [CRIT]: Content: Missing game packages"));
  EXPECT_EQ(capture.count("ContentCheck [CRIT]: Content: Missing game packages"), 1u);

  EngineText error(L"x");
  // Taken before the URL and its Portal are allocated; returning to this count shows that the
  // refused URL's strings, Portal included, were freed.
  const std::size_t liveBefore = sdktest::Allocator::EngineLiveBlocks();
  standin::net::FURL refused = standin::net::MakeUrl(L"203.0.113.5", L"Map", {L"Name=P", L"CID=1"});
  refused.Portal = standin::net::MakeString(L"Entry");
  EXPECT_EQ(standin::net::Browse(engine_, refused, &error.raw), 0);
  EXPECT_THAT(NetJournal().travels, IsEmpty());
  EXPECT_EQ(TextOf(error.raw), L"Content: Missing game packages");
  EXPECT_EQ(error.raw.Count, error.raw.Max);
  // "Content: Missing game packages" is 30 characters, so Count and Max are both 31.
  EXPECT_EQ(error.raw.Count, static_cast<std::int32_t>(std::string("Content: Missing game packages").size() + 1));
  // The refused URL's buffers are freed.
  EXPECT_EQ(sdktest::Allocator::EngineLiveBlocks(), liveBefore);

  // An empty host is local travel: it goes through, CID option and all.
  EXPECT_EQ(standin::net::Browse(engine_, standin::net::MakeUrl(L"", L"Menu", {L"CID=1"}), nullptr), 1);
  ASSERT_EQ(NetJournal().travels.size(), 1u);
  EXPECT_EQ(NetJournal().travels[0].map, L"Menu");
  EXPECT_THAT(NetJournal().travels[0].options, ElementsAre(L"CID=1"));

  // Without a fingerprint a login is not sent either.
  Connection connection(kChallenge);
  SendMapLogin(connection.raw);
  EXPECT_THAT(NetJournal().logins, IsEmpty());
  // The missing fingerprint refuses the login and closes the connection.
  EXPECT_THAT(NetJournal().closes, ElementsAre(&connection.raw));
  EXPECT_TRUE(capture.contains_at(spdlog::level::warn, "ContentCheck [FAIL]: Got rejected: Invalid package fingerprint/challenge"));
}

TEST_F(ContentCheckLogin, ShutdownGivesTheEngineItsFunctionsBackAndForgetsTheFingerprint) {
  for (const bool packages : {true, false}) {
    SCOPED_TRACE(packages ? "with packages" : "without packages");
    if (!packages) {
      // The first pass ends with a release, so the manager is initialised again for the second;
      // TearDown puts the packages back.
      ModuleManager::instance().initialize();
      WithoutPackages();
    }
    ASSERT_TRUE(Load());
    ASSERT_EQ(PackageFingerprint().empty(), !packages);
    // A load with packages has a fingerprint and no error; a load without them has the reverse.
    ASSERT_EQ(FingerprintError().empty(), packages);
    ModuleManager::instance().release();
    // After shutdown both are empty, whichever of the two the load had set.
    EXPECT_EQ(PackageFingerprint(), "");
    EXPECT_EQ(FingerprintError(), "");
    ExpectTheEngineUntouched();
  }
}

TEST_F(ContentCheckLogin, WithoutTheEngineFunctionsItDoesNotLoad) {
  struct Case {
    std::vector<ptr::Key> keys;
    const char* guard;  // the first missing one's, and only it
  };
  // Each case names the first missing function in the order Browse, SendLogin,
  // GetOnlineChallengeResponse, Close; {0, 3} lacks SendLogin and the challenge response, so only
  // SendLogin is named.
  const Case cases[] = {
      {{kEngineKeys[1], kEngineKeys[2], kEngineKeys[3]}, "!Real_Browse"},
      {{kEngineKeys[0], kEngineKeys[2], kEngineKeys[3]}, "!Real_SendLogin"},
      {{kEngineKeys[0], kEngineKeys[1], kEngineKeys[3]}, "!Real_GetOnlineChallengeResponse"},
      {{kEngineKeys[0], kEngineKeys[1], kEngineKeys[2]}, "!Real_Close"},
      {{kEngineKeys[0], kEngineKeys[3]}, "!Real_SendLogin"},
      {{kEngineKeys[2]}, "!Real_Browse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guard);
    ASSERT_TRUE(Resolve(c.keys));
    tarnivelle::testing::LogCapture capture;
    EXPECT_FALSE(Load());
    EXPECT_EQ(GuardLines(capture, c.guard), 1u);
    // Load stops at the first missing function, so exactly one guard line appears in all.
    EXPECT_EQ(capture.count_containing("GUARD_NOASSERT"), 1u);
    // All four are resolved again before checking the engine and before the next case.
    ASSERT_TRUE(Resolve(kEngineKeys));
    ExpectTheEngineUntouched();
  }
}

// Whichever step of the interception fails, the module does not load and
// none of its replacements is in place; a failed begin and a failed commit
// write their guard lines, a refused attach only the kit's own line.
TEST_F(ContentCheckLogin, AnInterceptionThatCannotBeMadeLeavesTheEngineAlone) {
  namespace faults = tarnivelle::intercept::testing;
  // Declared outside the cases so that the lambdas can open a transaction and close it again by
  // reference.
  std::unique_ptr<detourtest::HeldTransaction> held;
  struct Case {
    const char* what;
    std::function<void()> before;
    std::function<void()> after;
    std::size_t beginGuards;
    std::size_t commitGuards;
    const char* kitLine;
  };
  // An open transaction fails the begin guard; an occupied hook writes no guard, only the kit's
  // line; a failed commit fails the "!attached_" guard.
  const Case cases[] = {
      {"a transaction already open", [&] { held = std::make_unique<detourtest::HeldTransaction>(); },
       [&] { held.reset(); }, 1, 0, "Could not begin intercepting UGameEngine::Browse, SendLogin and appGetOnlineChallengeResponse"},
      {"the login send intercepted already",
       [] {
         ASSERT_TRUE(OtherSendLoginDetour::Attach(ptrmgr::instance().get<SendLoginFn*>(ptr::unreal_control_sendlogin),
                                                  "someone else's SendLogin"));
       },
       [] { ASSERT_TRUE(OtherSendLoginDetour::Detach()); }, 0, 0, "Could not intercept SendLogin: "},
      {"the commit fails", [] { faults::FailCommits(ERROR_ACCESS_DENIED); }, [] { faults::FailCommits(NO_ERROR, 0); },
       0, 1, "Could not commit the interception of UGameEngine::Browse, SendLogin and appGetOnlineChallengeResponse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarnivelle::testing::LogCapture capture;
    c.before();
    EXPECT_FALSE(Load());
    // The fault is undone before the checks, so the engine check runs without it.
    c.after();
    EXPECT_EQ(GuardLines(capture, "::DetourTransactionBegin() != 0L"), c.beginGuards);
    EXPECT_EQ(GuardLines(capture, "!attached_"), c.commitGuards);
    EXPECT_EQ(capture.count_containing(c.kitLine), 1u);
    ExpectTheEngineUntouched();
  }
  // A final load succeeds, which shows that no case left anything behind.
  ASSERT_TRUE(Load());
}

// Package names are outside text: two that differ only in letter case make
// the start-up fail with a line that names their key, escaped, so a line
// separator in a name cannot start a line of its own in the log.
TEST_F(ContentCheckLogin, AStartUpFailureQuotesPackageNamesEscaped) {
  WithPackagesOf(contentcheck_test::ProgramFolder() / L"../../vectors/forged-duplicates");
  tarnivelle::testing::LogCapture capture;
  ASSERT_TRUE(Load());
  // The name of the duplicate pair once normalised, the line separator still raw inside it.
  const std::string key = "vs-a\xE2\x80\xA8x.upk";
  EXPECT_EQ(FingerprintError(), "Content: Duplicate normalized package path: " + key);
  EXPECT_EQ(capture.count("ContentCheck [CRIT]: Content: Duplicate normalized package path: vs-a\\u2028x.upk"), 1u);
  // No line the start-up wrote holds the raw separator bytes.
  for (const std::string& line : capture.texts()) EXPECT_EQ(line.find("\xE2\x80\xA8"), std::string::npos) << line;
}

// A start-up whose interception failed leaves its result behind; the next
// start-up replaces it whole, so a stale fingerprint never opens travel and
// a stale error never stands beside a fingerprint.
TEST_F(ContentCheckLogin, EachStartUpReplacesTheLastOnesResult) {
  namespace faults = tarnivelle::intercept::testing;
  for (const bool packagesFirst : {true, false}) {
    SCOPED_TRACE(packagesFirst ? "packages, then none" : "no packages, then some");
    ModuleManager::instance().initialize();
    if (!packagesFirst) WithoutPackages();
    // The commit fails after the packages have been fingerprinted, so the failed start-up leaves
    // its fingerprint, or its error, behind.
    faults::FailCommits(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Load());
    faults::FailCommits(NO_ERROR, 0);
    // The failed load kept what it found: a fingerprint when packages were present, none when they
    // were not.
    ASSERT_EQ(PackageFingerprint().empty(), !packagesFirst);

    if (packagesFirst) {
      WithoutPackages();
    } else {
      WithPackages();
    }
    ASSERT_TRUE(Load());
    EXPECT_EQ(PackageFingerprint().empty(), packagesFirst);
    // The second start-up replaced the whole result: no fingerprint with a stale error, and no
    // stale fingerprint with a new one.
    EXPECT_EQ(FingerprintError(), packagesFirst ? "Content: Missing game packages" : "");
    ModuleManager::instance().release();
    // The packages go back for the next pass, which loads again with packages at first.
    WithPackages();
  }
}

// A removal that fails says so and fails the shutdown. When it could not
// begin, the replacements stay in place and working, fingerprint and all,
// until a later shutdown removes them.
TEST_F(ContentCheckLogin, AShutdownThatCannotRemoveTheInterceptionsFails) {
  namespace faults = tarnivelle::intercept::testing;
  {
    Module module;
    ASSERT_TRUE(module.Init());
    const std::string fingerprint = PackageFingerprint();
    ASSERT_FALSE(fingerprint.empty());
    tarnivelle::testing::LogCapture capture;
    {
      // Holding another transaction makes the shutdown's begin fail.
      const detourtest::HeldTransaction other;
      module.Shutdown();
    }
    EXPECT_EQ(GuardLines(capture, "::DetourTransactionBegin() != 0L"), 1u);
    EXPECT_EQ(GuardLines(capture, "::DetourTransactionCommit() != 0L"), 0u);
    // The failed shutdown left the module initialised with its fingerprint, and logins are still
    // signed.
    EXPECT_TRUE(module.initialized());
    EXPECT_EQ(PackageFingerprint(), fingerprint);
    Connection connection(kChallenge);
    SendMapLogin(connection.raw);
    ASSERT_EQ(NetJournal().logins.size(), 1u);
    EXPECT_EQ(NetJournal().logins[0].url.substr(0, 10), L"Map?CID=4-");

    // With the other transaction released, a second shutdown removes everything and forgets the
    // fingerprint.
    module.Shutdown();
    EXPECT_FALSE(module.initialized());
    EXPECT_EQ(PackageFingerprint(), "");
    ExpectTheEngineUntouched();
  }
  {
    Module module;
    ASSERT_TRUE(module.Init());
    tarnivelle::testing::LogCapture capture;
    // This time the begin succeeds but the commit fails.
    faults::FailCommits(ERROR_ACCESS_DENIED);
    module.Shutdown();
    faults::FailCommits(NO_ERROR, 0);
    EXPECT_EQ(GuardLines(capture, "::DetourTransactionCommit() != 0L"), 1u);
    EXPECT_EQ(GuardLines(capture, "::DetourTransactionBegin() != 0L"), 0u);
    // The module still counts as initialised, so a later shutdown runs again.
    EXPECT_TRUE(module.initialized());
    // The books' own removal after it went through.
    ExpectTheEngineUntouched();
    module.Shutdown();
    EXPECT_FALSE(module.initialized());
  }
}

}  // namespace
