// The backend client against a local HTTPS backend: what reaches the server,
// what reaches the callback, what is refused, and that no log line ever
// holds the session token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
// After windows.h.
#include <psapi.h>
#include <tlhelp32.h>

// The HTTP library itself, for its line caps and its own client.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/http-client/http-client.h"
#include "http-client/backend/raw_server.h"
#include "http-client/backend/test_backend.h"
#include "http-client/backend/test_front.h"
#include "http-client/service_uris.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"

namespace {

using namespace std::chrono_literals;
using tarnivelle::backend::HttpClient;
using tarnivelle::testing::Answer;
using tarnivelle::testing::CertFiles;
using tarnivelle::testing::HangsUp;
using tarnivelle::testing::HeldPacing;
using tarnivelle::testing::HoldingServer;
using tarnivelle::testing::LogCapture;
using tarnivelle::testing::LoopbackServer;
using tarnivelle::testing::RawAnswers;
using tarnivelle::testing::ReadRequestHead;
using tarnivelle::testing::TestBackend;
using tarnivelle::testing::TestCa;
using tarnivelle::testing::TcpFront;
using ::testing::HasSubstr;

constexpr const char* kToken = "token-7c1f9e2a4b6d8f0a1c3e5a7b9d";

const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);

// Whether `text` would end a log line or forge another: a line break, a
// control character, U+2028 or U+2029 (the line's text is what the escaping
// makes of it, so only the raw forms count).
bool HoldsRawControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      return true;
    }
  }
  return false;
}
constexpr auto kPatience = 60s;  // only a hang runs into this
// Time-outs that only a hang runs into.
constexpr HttpClient::Timeouts kAmple{60000ms, 60000ms, 60000ms, 120000ms};

// ------------------------------------------------------------- addresses

TEST(HttpClientUri, OriginBasePathAndFullPath) {
  for (const auto& c : tarnivelle::testing::kServiceUris) {
    SCOPED_TRACE(c.uri);
    HttpClient client;
    client.setUri(c.uri);
    EXPECT_EQ(client.rawUri(), c.uri);
    EXPECT_EQ(client.origin(), c.origin);
    EXPECT_EQ(client.basePath(), c.basePath);
    EXPECT_EQ(client.buildPath(c.requestPath), c.fullPath);
  }
}

TEST(HttpClientUri, TrimDropsOnlyClassifiedWhiteSpace) {
  EXPECT_EQ(tarnivelle::backend::trim(" \t\n\v\f\rtext \x01 \r\n"), "text \x01");
  EXPECT_EQ(tarnivelle::backend::trim(" \t "), "");
}

TEST(HttpClientUri, OnlyTheFirstNonEmptyUriInitialises) {
  LogCapture log;
  HttpClient client;
  client.initialize("");
  EXPECT_EQ(client.rawUri(), "");
  client.initialize("https://first/api");
  client.initialize("https://second/other");
  EXPECT_EQ(client.origin(), "https://first");
  EXPECT_EQ(client.basePath(), "/api");
  EXPECT_EQ(log.count("Initializing. URI: https://first/api - Origin: https://first - BASE: /api"), 1u);
  EXPECT_EQ(log.count_containing("https://second"), 0u);
}

// The service address comes from outside, and so does the configuration's
// CA file: the lines that name them quote them escaped.
TEST(HttpClientUri, LinesQuoteTheAddressAndTheCaFileEscaped) {
  LogCapture log;
  {
    HttpClient client;
    client.initialize("http://back\x01" "end.example\xE2\x80\xA8/api\n/x");
    client.setToken(kToken);
    client.setTimeouts(kAmple);
  }
  {
    HttpClient client;
    client.setUri("https://127.0.0.1:9/api");
    client.setToken(kToken);
    client.setCaFile("missing\nca\xE2\x80\xA9.pem");
    auto done = client.getAsync("/x", nullptr, {});
    ASSERT_TRUE(done.valid());
    EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready);
  }
  {
    // Each request's line names its address.
    HttpClient client;
    client.setUri("http://ho\x01st\xE2\x80\xA8:1/api");
    client.setToken(kToken);
    client.setTimeouts(kAmple);
    auto done = client.getAsync("/x", nullptr, {});
    ASSERT_TRUE(done.valid());
    EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(log.count_containing("[HTTP][GET] http://ho\\x01st\\u2028:1/api/x - "), 1u);
  }
  EXPECT_EQ(log.count("Initializing. URI: http://back\\x01end.example\\u2028/api\\n/x - Origin: "
                      "http://back\\x01end.example\\u2028 - BASE: /api\\n/x"),
            1u);
  EXPECT_EQ(log.count("The service address http://back\\x01end.example\\u2028 is plain HTTP: the session token "
                      "travels to it unencrypted."),
            1u);
  EXPECT_EQ(log.count("[HTTP][GET] https://127.0.0.1:9/api/x - the CA file missing\\nca\\u2029.pem cannot be read"), 1u);
  for (const std::string& line : log.texts()) EXPECT_FALSE(HoldsRawControl(line)) << line;
}

// Every request carries the session token: a plain HTTP address is taken,
// with one warning at start-up unless it stays on this machine.
TEST(HttpClientUri, APlainHttpAddressOffThisMachineIsWarnedOfOnce) {
  const struct {
    const char* uri;
    bool warned;
  } cases[] = {
      {"http://backend.example.com/api/", true},
      {" HTTP://10.0.0.5:8080/api", true},
      {"backend.example.com/api", true},  // no scheme: plain HTTP
      {"http://127.0.0.1.example.com/", true},
      {"http://127.evil.example/", true},
      {"http://128.0.0.1/", true},
      {"http://127.0.0.256/", true},
      {"http://127.0.0.1:8080/api/", false},
      {"http://127.200.3.4/", false},
      {"http://localhost:80/", false},
      {"http://LOCALHOST/", false},
      {"http://[::1]:8080/", false},
      {"https://backend.example.com/api", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    LogCapture log;
    HttpClient client;
    client.initialize(c.uri);
    client.initialize("http://other.example.com/");  // changes nothing
    client.setToken(kToken);
    const auto lines = log.lines();
    const auto warnings = std::count_if(lines.begin(), lines.end(), [](const auto& line) {
      return line.level == spdlog::level::warn;
    });
    EXPECT_EQ(warnings, c.warned ? 1 : 0);
    if (c.warned) {
      EXPECT_EQ(log.count("The service address " + client.origin() +
                          " is plain HTTP: the session token travels to it unencrypted."),
                1u);
    }
  }
}

// --------------------------------------------------------------- requests

class HttpClientRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = new std::filesystem::path(std::filesystem::path(temp) /
                                        ("tarnivelle-http-" + std::to_string(GetCurrentProcessId())));
    trusted_ = new TestCa(*folder_, "trusted");
    rogue_ = new TestCa(*folder_, "rogue");
    const CertFiles good = trusted_->Issue("server", {"127.0.0.1"});
    backend_ = new TestBackend(&good);
    other_ = new TestBackend(&good);
  }
  static void TearDownTestSuite() {
    delete other_;
    delete backend_;
    delete rogue_;
    delete trusted_;
    std::error_code ignored;
    std::filesystem::remove_all(*folder_, ignored);
    delete folder_;
  }

  void SetUp() override { log_.emplace(); }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : log_->texts()) std::printf("  log: %s\n", line.c_str());
    }
    EXPECT_EQ(log_->count_containing(kToken), 0u) << "a log line holds the session token";
    log_.reset();
  }

  // A client of the service at `origin` + "/api/", token known, test CA
  // trusted. The first handshake of a program under the emulator on a
  // loaded machine takes longer than the product's 2 s to connect: tests
  // that do not test a time-out give every step ample time.
  static void Configure(HttpClient& client, const std::string& origin, bool trustTestCa = true) {
    client.setUri(origin + "/api/");
    client.setToken(kToken);
    client.setTimeouts(kAmple);
    if (trustTestCa) client.setCaFile(trusted_->caFile().string());
  }

  struct Outcome {
    bool launched = false;
    std::optional<nlohmann::json> document;
  };

  // One request, waited for.
  static Outcome Get(HttpClient& client, const std::string& path, std::stop_token stop = {}) {
    Outcome outcome;
    std::promise<nlohmann::json> delivered;
    auto future = client.getAsync(
        path, [&](const nlohmann::json& document) { delivered.set_value(document); }, stop);
    outcome.launched = future.valid();
    if (!outcome.launched) return outcome;
    EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
    future.get();
    auto result = delivered.get_future();
    if (result.wait_for(0s) == std::future_status::ready) outcome.document = result.get();
    return outcome;
  }

  std::size_t ErrorLines() const {
    std::size_t count = 0;
    for (const auto& line : log_->lines()) count += line.level == spdlog::level::err ? 1 : 0;
    return count;
  }

  std::optional<LogCapture> log_;
  static inline std::filesystem::path* folder_ = nullptr;
  static inline TestCa* trusted_ = nullptr;
  static inline TestCa* rogue_ = nullptr;
  static inline TestBackend* backend_ = nullptr;
  static inline TestBackend* other_ = nullptr;
};

TEST_F(HttpClientRequests, ListingReachesTheCallbackWithTheTokenOnlyInTheHeader) {
  backend_->Serve("/api/gameServerListings/plain", {200, R"({"Guid":"plain","Port":7777})"});
  backend_->Serve("/api/gameServerListings/wrapped", {200, R"({"Status":200,"Result":{"Guid":"wrapped"}})"});
  HttpClient client;
  Configure(client, backend_->origin());
  const std::size_t before = backend_->Requests().size();

  const Outcome plain = Get(client, "/gameServerListings/plain");
  ASSERT_TRUE(plain.document.has_value());
  EXPECT_EQ((*plain.document)["Port"], 7777);
  const Outcome wrapped = Get(client, "gameServerListings/wrapped");
  ASSERT_TRUE(wrapped.document.has_value());
  EXPECT_EQ((*wrapped.document)["Result"]["Guid"], "wrapped");

  const auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before].path, "/api/gameServerListings/plain");
  EXPECT_EQ(requests[before].authorization, std::string("Basic ") + kToken);
  EXPECT_EQ(requests[before + 1].path, "/api/gameServerListings/wrapped");
  EXPECT_EQ(log_->count("[HTTP][GET] " + backend_->origin() + "/api/gameServerListings/plain - 200 OK"), 1u);
}

struct FailureCase {
  const char* name;
  Answer answer;
  const char* logged;  // part of the one error line
};

TEST_F(HttpClientRequests, FailedAnswersNeverReachTheCallback) {
  const FailureCase cases[] = {
      {"not-found", {404, "{}"}, " - 404"},
      {"forbidden", {403, R"({"Guid":"x"})"}, " - 403"},
      {"server-error", {500, "{}"}, " - 500"},
      {"unavailable", {503, ""}, " - 503"},
      {"malformed", {200, R"({"Guid": "x",)"}, " - response parse failed: "},
      {"empty", {200, ""}, " - response parse failed: "},
      {"oversized", {200, "[" + std::string(3 << 20, ' ') + "]"}, " - response larger than 1048576 bytes"},
      // Within the size limit, but deep enough that copying the parsed
      // document would run the request thread out of stack.
      {"nested-deep", {200, std::string(200000, '[') + std::string(200000, ']')}, " - response parse failed: nested deeper than 64 levels"},
      {"redirect-without-location", {302, "{}"}, " - 302"},
  };
  HttpClient client;
  Configure(client, backend_->origin());
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/fail/") + c.name;
    backend_->Serve("/api" + path, c.answer);
    const std::size_t errorsBefore = ErrorLines();
    const Outcome outcome = Get(client, path);
    EXPECT_TRUE(outcome.launched);
    EXPECT_FALSE(outcome.document.has_value());
    EXPECT_EQ(log_->count_containing(backend_->origin() + "/api" + path + c.logged), 1u);
    EXPECT_EQ(ErrorLines() - errorsBefore, 1u);
  }
}

TEST_F(HttpClientRequests, AnAnswerOfExactlyTheLimitIsRead) {
  // GCC 12's own string code, inlined here, warns of an overlapping copy
  // that cannot happen (-Wrestrict, a known false alarm of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  backend_->Serve("/api/at-limit", {200, "[" + std::string((1 << 20) - 2, ' ') + "]"});
#pragma GCC diagnostic pop
  HttpClient client;
  Configure(client, backend_->origin());
  const Outcome outcome = Get(client, "/at-limit");
  ASSERT_TRUE(outcome.document.has_value());
  EXPECT_TRUE(outcome.document->is_array());
}

// A plain HTTP server on 127.0.0.1 for one connection: it answers with
// `head` (status line and headers as given), waits a while for the client
// to hang up, and otherwise sends `bodyBytes` bytes of body until the
// client stops taking them.
class HeadThenBody {
 public:
  HeadThenBody(std::string head, std::size_t bodyBytes) : head_(std::move(head)), bodyBytes_(bodyBytes) {}

  std::string origin() const { return server_.origin(); }
  // Once the request has ended.
  std::size_t BodySent() {
    server_.Join();
    return bodySent_;
  }

 private:
  void Serve(SOCKET listener) {
    const SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    ReadRequestHead(peer);
    send(peer, head_.data(), static_cast<int>(head_.size()), 0);
    // A client that refuses on the headers hangs up now.
    const bool hungUp = HangsUp(peer, 20s);
    std::vector<char> buffer(64 * 1024, ' ');
    while (!hungUp && bodySent_ < bodyBytes_) {
      const int chunk = static_cast<int>(std::min(buffer.size(), bodyBytes_ - bodySent_));
      const int sent = send(peer, buffer.data(), chunk, 0);
      if (sent <= 0) break;
      bodySent_ += static_cast<std::size_t>(sent);
    }
    closesocket(peer);
  }

  std::string head_;
  std::size_t bodyBytes_;
  std::size_t bodySent_ = 0;
  LoopbackServer server_{[this](SOCKET listener, const std::atomic<bool>&) { Serve(listener); }};
};

// An answer that declares more than the limit is refused on its headers,
// before any of its body is read, however large the declared length.
TEST_F(HttpClientRequests, AnAnswerDeclaredAboveTheLimitIsRefusedBeforeItsBody) {
  constexpr std::size_t kOffered = 64 << 20;
  const struct {
    const char* declared;
    std::size_t body;  // what the server offers
  } cases[] = {
      {"5368709120", kOffered},  // above 4 GiB
      {"4294967296", kOffered},
      {"2147483648", kOffered},
      {"1048577", 1048577},  // one byte above the limit
      {"99999999999999999999999", kOffered},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    HeadThenBody server(std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ") +
                            c.declared + "\r\nConnection: close\r\n\r\n",
                        c.body);
    HttpClient client;
    Configure(client, server.origin());
    const Outcome outcome = Get(client, "/big");
    EXPECT_FALSE(outcome.document.has_value());
    EXPECT_EQ(log_->count("[HTTP][GET] " + server.origin() + "/api/big - response larger than 1048576 bytes"), 1u);
    EXPECT_EQ(server.BodySent(), 0u);
  }
}

// A plain HTTP server on 127.0.0.1 for one connection at a time: after the
// request's headers it sends `head`, then `drip` every `pause` until the
// client hangs up (or the server ends). Tells how many drips it sent and
// how many clients hung up on it.
class DrippingServer {
 public:
  DrippingServer(std::string head, std::string drip, std::chrono::milliseconds pause)
      : head_(std::move(head)), drip_(std::move(drip)), pause_(pause) {}

  std::string origin() const { return server_.origin(); }
  // Waits up to `patience` until at least `drips` drips went out to the
  // client of the moment.
  bool WaitForDrips(std::size_t drips, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return drips_ >= drips; });
  }
  // Waits up to `patience` until `count` clients in all hung up.
  bool WaitForHangUps(std::size_t count, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return hangUps_ >= count; });
  }

 private:
  void Serve(SOCKET listener, const std::atomic<bool>& stopping) {
    while (!stopping) {
      const SOCKET peer = accept(listener, nullptr, nullptr);
      if (peer == INVALID_SOCKET) return;
      Count([&] { drips_ = 0; });
      ReadRequestHead(peer);
      bool open = head_.empty() || send(peer, head_.data(), static_cast<int>(head_.size()), 0) > 0;
      while (open && !stopping && !drip_.empty()) {
        // The client's end, seen while the server pauses.
        if (HangsUp(peer, pause_)) {
          Count([&] { ++hangUps_; });
          break;
        }
        open = send(peer, drip_.data(), static_cast<int>(drip_.size()), 0) > 0;
        if (open) Count([&] { ++drips_; });
      }
      closesocket(peer);
    }
  }
  template <typename Change>
  void Count(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::string head_;
  std::string drip_;
  std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t drips_ = 0;
  std::size_t hangUps_ = 0;
  LoopbackServer server_{[this](SOCKET listener, const std::atomic<bool>& stopping) { Serve(listener, stopping); }};
};

// The HTTP library's caps, line end included: a status line or a chunk's
// size line, and a header line.
constexpr std::size_t kLineCap = CPPHTTPLIB_MAX_LINE_LENGTH;
constexpr std::size_t kHeaderLineCap = CPPHTTPLIB_HEADER_MAX_LENGTH;

// A line of `total` bytes, its end included: `start`, filler, `end`, CR LF.
std::string LineOf(std::size_t total, const std::string& start, const std::string& end = "") {
  return start + std::string(total - start.size() - end.size() - 2, 'x') + end + "\r\n";
}

// No byte a server sends reaches a matcher whose depth grows with it: each
// field the HTTP library reads from an answer, at the library's own cap for
// its line, is read as a short one is. A status line the library cannot
// read is refused with one line that names it.
TEST_F(HttpClientRequests, AnswerFieldsAtTheLibrarysLineCapsAreRead) {
  const std::string json = "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  const std::string redirected = "/api/caps/moved-" + std::string(kHeaderLineCap - 28, 'x');
  const std::map<std::string, std::string> answers = {
      {"/api/caps/status", LineOf(kLineCap, "HTTP/1.1 200 ") + json},
      {"/api/caps/interim", "HTTP/1.1 100 Continue\r\n\r\n" + LineOf(kLineCap, "HTTP/1.1 200 ") + json},
      {"/api/caps/location", "HTTP/1.1 302 Found\r\nLocation: " + redirected + "\r\n" + json},
      {redirected, "HTTP/1.1 200 OK\r\n" + json},
      {"/api/caps/content-type", "HTTP/1.1 200 OK\r\n" + LineOf(kHeaderLineCap, "Content-Type: multipart/form-data; boundary=") + json},
      {"/api/caps/content-range", "HTTP/1.1 200 OK\r\n" + LineOf(kHeaderLineCap, "Content-Range: bytes 0-1/") + json},
      {"/api/caps/chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                              LineOf(kLineCap, "2;x=") + "{}\r\n0\r\n\r\n"},
      {"/api/caps/authenticate", "HTTP/1.1 401 Unauthorized\r\n" +
                                     LineOf(kHeaderLineCap, "WWW-Authenticate: Digest realm=\"", "\", nonce=\"n\"") + json},
  };
  ASSERT_EQ(redirected.size() + 12, kHeaderLineCap);  // "Location: " and CR LF
  RawAnswers server(answers);
  HttpClient client;
  Configure(client, server.origin());
  for (const char* path : {"/caps/status", "/caps/interim", "/caps/location", "/caps/content-type",
                           "/caps/content-range", "/caps/chunk"}) {
    SCOPED_TRACE(path);
    const Outcome outcome = Get(client, path);
    ASSERT_TRUE(outcome.document.has_value());
    EXPECT_EQ(*outcome.document, nlohmann::json::object());
  }
  EXPECT_FALSE(Get(client, "/caps/authenticate").document.has_value());
  EXPECT_EQ(log_->count("[HTTP][GET] " + server.origin() + "/api/caps/authenticate - 401"), 1u);
}

TEST_F(HttpClientRequests, AStatusLineTheLibraryCannotReadIsRefusedWithALine) {
  const std::string json = "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"one byte over the cap", LineOf(kLineCap + 1, "HTTP/1.1 200 ")},
      {"interim, then over the cap", "HTTP/1.1 100 Continue\r\n\r\n" + LineOf(kLineCap + 1, "HTTP/1.1 200 ")},
      {"four digits", "HTTP/1.1 2000 OK\r\n"},
      {"two digits", "HTTP/1.1 20 OK\r\n"},
      {"no space before the reason", "HTTP/1.1 200OK\r\n"},
      {"another version", "HTTP/2 200 OK\r\n"},
      {"lower case", "http/1.1 200 OK\r\n"},
      {"a carriage return in the reason", "HTTP/1.1 200 O\rK\r\n"},
      {"not HTTP", "ICY 200 OK\r\n"},
  };
  std::map<std::string, std::string> answers;
  for (std::size_t i = 0; i < std::size(cases); ++i) answers["/api/status/" + std::to_string(i)] = cases[i].line + json;
  RawAnswers server(answers);
  HttpClient client;
  Configure(client, server.origin());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string path = "/status/" + std::to_string(i);
    const std::size_t errorsBefore = ErrorLines();
    EXPECT_FALSE(Get(client, path).document.has_value());
    EXPECT_EQ(log_->count("[HTTP][GET] " + server.origin() + "/api" + path +
                          " - the answer's status line is not \"HTTP/1.x\" and a three-digit status in at most " +
                          std::to_string(kLineCap) + " bytes; refused"),
              1u);
    EXPECT_EQ(ErrorLines() - errorsBefore, 1u);
  }
}

// The library's own readers of a redirect's Location and of a digest
// challenge, which the backend client leaves unused (it follows redirects
// itself and sends no digest), read those fields at the header line cap too;
// a Location whose port is no port is not followed (the reader threw).
TEST(HttpLibrary, ItsRedirectAndDigestReadersTakeFieldsAtTheLineCap) {
  const std::string json = "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  const std::string locationLine = LineOf(kHeaderLineCap, "Location: /moved-");
  const std::string relative = locationLine.substr(10, locationLine.size() - 12);
  const std::string challengeLine = LineOf(kHeaderLineCap, "WWW-Authenticate: Digest realm=\"", "\", nonce=\"n\", qop=\"auth\"");
  const std::string realm = challengeLine.substr(32, challengeLine.find('"', 32) - 32);
  RawAnswers server({
      {"/relative", "HTTP/1.1 302 Found\r\n" + locationLine + json},
      {relative, "HTTP/1.1 200 OK\r\n" + json},
      {"/digest", "HTTP/1.1 401 Unauthorized\r\n" + challengeLine + json},
      {"/no-port", "HTTP/1.1 302 Found\r\nLocation: //127.0.0.1:99999999999/moved\r\n" + json},
  });
  httplib::Client client(server.origin());
  client.set_follow_location(true);
  client.set_connection_timeout(60s);
  client.set_read_timeout(60s);
  const auto moved = client.Get("/relative");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "{}");
  EXPECT_FALSE(client.Get("/no-port"));

  client.set_digest_auth("user", "secret");
  const auto challenged = client.Get("/digest");
  ASSERT_TRUE(challenged);
  EXPECT_EQ(challenged->status, 401);
  // The challenge was read whole: the answer to it names the whole realm.
  const auto heads = server.Heads();
  ASSERT_GE(heads.size(), 5u);
  EXPECT_THAT(heads[4], HasSubstr("Authorization: Digest username=\"user\", realm=\"" + realm + "\", nonce=\"n\""));
}

// The Location reader takes a redirect's port whole: one beyond 65535 is
// not followed, not even to the port it names modulo 65536, which is this
// server's own. And a Location's query reaches the server with its "?".
TEST(HttpLibrary, ItsLocationReaderTakesThePortWholeAndTheQueryWithItsMark) {
  const std::string json = "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
  const std::string redirect = "HTTP/1.1 302 Found\r\nLocation: ";
  // A port below 34464: plus 65536 it still has five digits.
  std::unique_ptr<RawAnswers> server;
  for (int port = 20011; server == nullptr && port < 34464; port += 97) {
    try {
      server = std::make_unique<RawAnswers>(
          std::map<std::string, std::string>{
              {"/five-digits", redirect + "http://127.0.0.1:" + std::to_string(port + 65536) + "/wrapped\r\n" + json},
              {"/six-digits", redirect + "http://127.0.0.1:" + std::to_string(port + 2 * 65536) + "/wrapped\r\n" + json},
              {"/wrapped", "HTTP/1.1 200 OK\r\n" + json},
              {"/query", redirect + "/moved?x=1\r\n" + json},
              {"/moved?x=1", "HTTP/1.1 200 OK\r\n" + json},
          },
          port);
    } catch (const std::runtime_error&) {
      // taken: the next one
    }
  }
  ASSERT_NE(server, nullptr);
  httplib::Client client(server->origin());
  client.set_follow_location(true);
  client.set_connection_timeout(60s);
  client.set_read_timeout(60s);
  for (const char* path : {"/five-digits", "/six-digits"}) EXPECT_FALSE(client.Get(path)) << path;
  const auto moved = client.Get("/query");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 200);
  std::vector<std::string> requestLines;
  for (const std::string& head : server->Heads()) requestLines.push_back(head.substr(0, head.find("\r\n")));
  EXPECT_THAT(requestLines, ::testing::ElementsAre("GET /five-digits HTTP/1.1", "GET /six-digits HTTP/1.1",
                                                   "GET /query HTTP/1.1", "GET /moved?x=1 HTTP/1.1"));
}

// Each read gets its time-out, yet a server that keeps sending a little
// never runs into it: the whole request has a deadline of its own, and
// passing it ends the request with the library's time-out line. That holds
// for a handshake dripped a byte at a time too, each of whose steps is
// quick.
TEST_F(HttpClientRequests, AServerThatNeverFinishesRunsIntoTheRequestsDeadline) {
  const auto runsIntoTheDeadline = [&](const std::string& origin) {
    HttpClient client;
    Configure(client, origin);
    // Far more than the server's pause per read; the deadline the test
    // waits for is short, as only its passing is tested.
    client.setTimeouts({60000ms, 60000ms, 60000ms, 3000ms});
    const Outcome outcome = Get(client, "/dripping");
    EXPECT_FALSE(outcome.document.has_value());
    EXPECT_EQ(log_->count("[HTTP][GET] " + origin + "/api/dripping - Connection timed out (no answer within 3 s)"), 1u);
  };
  const struct {
    const char* name;
    const char* head;
    const char* drip;
  } cases[] = {
      {"a body byte at a time", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{", " "},
      {"a header byte at a time", "HTTP/1.1 200 OK\r\nX-Slow: ", "a"},
      {"endless interim answers", "", "HTTP/1.1 100 Continue\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrippingServer server(c.head, c.drip, 200ms);
    runsIntoTheDeadline(server.origin());
  }

  SCOPED_TRACE("a handshake byte at a time");
  TcpFront front({.backendPort = backend_->port(), .dripPause = 50ms, .dripBytes = 400});
  front.DripNext();
  runsIntoTheDeadline(front.origin());
  EXPECT_FALSE(front.drip().finished) << "ended only once the front had dripped every byte";
  EXPECT_TRUE(front.WaitForDrip([](const TcpFront::Drip& drip) { return drip.clientLeft || drip.finished; }, kPatience));
  EXPECT_TRUE(front.drip().clientLeft);
}

// A server, or anyone on the path, that sends its handshake a byte at a
// time holds the HTTP library's socket lock for as long as it drips. A stop
// or a release returns at once all the same, while the front still drips,
// and the request lets go of the connection on its own threads; it ends
// silently, without a callback.
TEST_F(HttpClientRequests, AStopOrReleaseReturnsAtOnceWhileTheHandshakeDrips) {
  backend_->Serve("/api/dripped", {200, "{}"});
  for (const bool byRelease : {false, true}) {
    SCOPED_TRACE(byRelease ? "release" : "stop");
    // A few seconds of drip: waiting for the library's lock takes them all.
    TcpFront front({.backendPort = backend_->port(), .dripPause = 50ms, .dripBytes = 200});
    front.DripNext();
    HttpClient client;
    Configure(client, front.origin());
    std::stop_source stop;
    std::atomic<int> calls{0};
    auto future = client.getAsync("/dripped", [&](const nlohmann::json&) { ++calls; }, stop.get_token());
    ASSERT_TRUE(future.valid());
    // The handshake has begun and is being dripped.
    ASSERT_TRUE(front.WaitForDrip([](const TcpFront::Drip& drip) { return drip.bytes >= 2; }, kPatience));
    const std::size_t linesBefore = log_->lines().size();
    if (byRelease) {
      client.release();
    } else {
      stop.request_stop();
    }
    EXPECT_FALSE(front.drip().finished) << "returned only once the front had dripped every byte";
    EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
    ASSERT_TRUE(front.WaitForDrip([](const TcpFront::Drip& drip) { return drip.clientLeft || drip.finished; }, kPatience));
    EXPECT_TRUE(front.drip().clientLeft);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log_->lines().size(), linesBefore);
  }
}

// A backend that serves one connection at a time, still busy with a lookup
// that was superseded (it took the connection and answers late), takes the
// next connection only once it is done: that handshake is answered later
// than the connect time-out, within the request's deadline, and the request
// gets its answer.
TEST_F(HttpClientRequests, TheNextRequestToABackendBusyWithTheLastOneGetsItsAnswer) {
  const CertFiles cert = trusted_->Issue("busy-server", {"127.0.0.1"});
  TestBackend server(&cert);
  // Longer than the connect time-out below, with room to spare.
  server.Serve("/api/first", {200, R"({"first":true})", "", 4s});
  server.Serve("/api/second", {200, R"({"second":true})"});
  TcpFront front({.backendPort = server.port(), .oneAtATime = true});
  HttpClient client;
  Configure(client, front.origin());
  client.setTimeouts({1000ms, 60000ms, 60000ms, 120000ms});
  std::stop_source first;
  auto superseded = client.getAsync("/first", [](const nlohmann::json&) {}, first.get_token());
  ASSERT_TRUE(superseded.valid());
  ASSERT_TRUE(server.WaitForRequests(1, kPatience));
  first.request_stop();
  const Outcome second = Get(client, "/second");
  ASSERT_TRUE(second.document.has_value());
  EXPECT_EQ((*second.document)["second"], true);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].path, "/api/second");
  EXPECT_EQ(superseded.wait_for(kPatience), std::future_status::ready);
}

// RFC 6066 allows no address as a TLS server name: a host name is sent, an
// address is not.
TEST_F(HttpClientRequests, NoServerNameIsSentForAnAddress) {
  const CertFiles cert = trusted_->Issue("named-server", {"backend.test", "127.0.0.1"});
  TestBackend server(&cert);
  server.Serve("/api/name", {200, "{}"});
  const struct {
    const char* host;
    const char* serverName;  // as the server saw it; empty: none
  } cases[] = {
      {"127.0.0.1", ""},
      {"backend.test", "backend.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    HttpClient client;
    Configure(client, server.origin(c.host));
    client.setHostAddress(c.host, "127.0.0.1");
    ASSERT_TRUE(Get(client, "/name").document.has_value());
    EXPECT_EQ(server.Requests().back().serverName, c.serverName);
  }
}

// Two lengths that disagree leave the body's end to whichever a reader
// takes: such an answer is refused; repeated equal lengths are one length.
TEST_F(HttpClientRequests, AnAnswerWhoseLengthsDisagreeIsRefused) {
  const struct {
    const char* lengths;
    bool read;
  } cases[] = {
      {"Content-Length: 2\r\nContent-Length: 40\r\n", false},
      {"Content-Length: 40\r\nContent-Length: 2\r\n", false},
      {"Content-Length: 2, 40\r\n", false},
      {"Content-Length: 2\r\nContent-Length: 2\r\n", true},
      {"Content-Length: 2\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lengths);
    DrippingServer server(std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") + c.lengths +
                              "Connection: close\r\n\r\n{}" + std::string(38, ' '),
                          "", 0ms);
    HttpClient client;
    Configure(client, server.origin());
    const Outcome outcome = Get(client, "/lengths");
    EXPECT_EQ(outcome.document.has_value(), c.read);
    EXPECT_EQ(log_->count("[HTTP][GET] " + server.origin() + "/api/lengths - the answer's Content-Length headers disagree"),
              c.read ? 0u : 1u);
  }
}

// What the parser quotes of a broken answer is the server's bytes: the
// line stays one line of UTF-8, and short.
TEST_F(HttpClientRequests, AParseFailureQuotesTheAnswerEscapedAndBounded) {
  backend_->Serve("/api/raw-bytes", {200, "{\"a\":1}\xff\xfe\x01\n\x1b[31mforged line"});
  backend_->Serve("/api/long-token", {200, "\"" + std::string(100000, 'x') + "\x01\""});
  HttpClient client;
  Configure(client, backend_->origin());
  for (const char* path : {"/raw-bytes", "/long-token"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Get(client, path).document.has_value());
    const auto lines = log_->texts();
    ASSERT_FALSE(lines.empty());
    const std::string& line = lines.back();
    EXPECT_THAT(line, HasSubstr(" - response parse failed: "));
    EXPECT_LT(line.size(), 600u);
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int(byte);
    }
  }
}

// Only a few requests talk to the server at once; the others wait for a
// turn, and a stop ends a waiting one at once.
TEST_F(HttpClientRequests, OnlyAFewRequestsAreInFlightAtOnce) {
  TestBackend server(nullptr);
  server.Serve("/api/held", {200, "{}", "", 120s});
  HttpClient client;
  Configure(client, server.origin());
  constexpr int kRequests = HttpClient::kMaxInFlight + 3;
  std::vector<std::stop_source> stops(kRequests);
  std::vector<std::future<void>> futures;
  std::atomic<int> answered{0};
  const auto launch = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      futures.push_back(client.getAsync("/held", [&](const nlohmann::json&) { ++answered; }, stops[i].get_token()));
      ASSERT_TRUE(futures.back().valid());
    }
  };
  launch(0, HttpClient::kMaxInFlight);
  ASSERT_TRUE(server.WaitForRequests(HttpClient::kMaxInFlight, kPatience));
  launch(HttpClient::kMaxInFlight, kRequests);
  // The others wait: none reaches the server while the first ones are held.
  EXPECT_FALSE(server.WaitForRequests(HttpClient::kMaxInFlight + 1, 3s));
  // A waiting request that is stopped is over at once and never sent.
  stops[kRequests - 1].request_stop();
  EXPECT_EQ(futures[kRequests - 1].wait_for(kPatience), std::future_status::ready);
  // Once the first ones are answered, the others take their turns.
  server.Serve("/api/held", {200, "{}"});
  server.EndDelays();
  for (auto& future : futures) EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answered, kRequests - 1);
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kRequests - 1));
}

// The documented bound, four requests at once; the others take their turns
// in the order they came. The server holds every request until its client
// hangs up, so each stop of one in flight lets exactly one waiting request
// through: the oldest.
TEST_F(HttpClientRequests, FourRequestsTalkToTheServerAtOnceAndTheOthersWaitOldestFirst) {
  constexpr int kAtOnce = 4;
  constexpr int kWaiting = 6;
  HoldingServer server;
  const auto path = [](int i) { return "/queued/" + std::to_string(i); };
  HttpClient client;
  Configure(client, server.origin());
  std::vector<std::stop_source> stops(kAtOnce + kWaiting);
  std::vector<std::future<void>> futures;
  const auto launch = [&](int i) {
    futures.push_back(client.getAsync(path(i), [](const nlohmann::json&) {}, stops[i].get_token()));
    ASSERT_TRUE(futures.back().valid());
  };
  for (int i = 0; i < kAtOnce; ++i) launch(i);
  ASSERT_TRUE(server.WaitForPaths(kAtOnce, kPatience));
  for (int i = kAtOnce; i < kAtOnce + kWaiting; ++i) launch(i);
  EXPECT_FALSE(server.WaitForPaths(kAtOnce + 1, 3s)) << "more than four at once";
  for (int i = 0; i < kWaiting; ++i) {
    stops[i].request_stop();  // the oldest in flight
    ASSERT_TRUE(server.WaitForPaths(kAtOnce + 1 + i, kPatience));
    EXPECT_EQ(server.Paths().at(kAtOnce + i), "/api" + path(kAtOnce + i));
  }
  for (auto& stop : stops) stop.request_stop();
  for (auto& future : futures) EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(server.Paths().size(), static_cast<std::size_t>(kAtOnce + kWaiting));
}

TEST_F(HttpClientRequests, RedirectsAreFollowedOnlyOnTheSameOrigin) {
  backend_->Serve("/api/moved", {200, R"({"moved":true})"});
  const std::string sameAbsolute = backend_->origin() + "/api/moved";
  const std::string sameByName = "https://127.0.0.1:" + std::to_string(backend_->port()) + "/api/moved";
  backend_->Serve("/api/redirect/relative", {302, "", "/api/moved"});
  backend_->Serve("/api/redirect/absolute", {301, "", sameByName});
  backend_->Serve("/api/redirect/sibling", {307, "", "moved"});
  backend_->Serve("/api/redirect/moved", {200, R"({"moved":true})"});
  other_->Serve("/api/moved", {200, R"({"moved":"elsewhere"})"});
  backend_->Serve("/api/redirect/other-port", {302, "", other_->origin() + "/api/moved"});
  backend_->Serve("/api/redirect/other-scheme",
                  {302, "", "http://127.0.0.1:" + std::to_string(backend_->port()) + "/api/moved"});
  backend_->Serve("/api/redirect/other-host", {302, "", "https://localhost:" + std::to_string(backend_->port()) + "/api/moved"});
  backend_->Serve("/api/redirect/protocol-relative", {302, "", "//127.0.0.1:" + std::to_string(other_->port()) + "/api/moved"});
  backend_->Serve("/api/redirect/loop", {302, "", "/api/redirect/loop"});
  backend_->Serve("/api/redirect/port-of-11-digits", {302, "", "https://127.0.0.1:99999999999/api/moved"});
  backend_->Serve("/api/redirect/port-above-65535", {302, "", "https://127.0.0.1:65979/api/moved"});

  HttpClient client;
  Configure(client, backend_->origin());
  for (const char* followed : {"/redirect/relative", "/redirect/absolute", "/redirect/sibling"}) {
    SCOPED_TRACE(followed);
    const Outcome outcome = Get(client, followed);
    ASSERT_TRUE(outcome.document.has_value());
    EXPECT_EQ((*outcome.document)["moved"], true);
  }
  for (const char* refused : {"/redirect/other-port", "/redirect/other-scheme", "/redirect/other-host",
                              "/redirect/protocol-relative", "/redirect/loop", "/redirect/port-of-11-digits",
                              "/redirect/port-above-65535"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(Get(client, refused).document.has_value());
  }
  EXPECT_EQ(log_->count_containing("redirect to another origin not followed"), 6u);
  EXPECT_EQ(log_->count_containing("too many redirects"), 1u);
  // The token never travelled to the other server: nothing arrived there.
  EXPECT_TRUE(other_->Requests().empty());
}

TEST_F(HttpClientRequests, CertificatesFromAnotherAuthorityAreRefused) {
  const CertFiles rogueCert = rogue_->Issue("rogue-server", {"127.0.0.1"});
  TestBackend rogue(&rogueCert);
  rogue.Serve("/api/x", {200, "{}"});
  for (TestBackend* server : {&rogue, backend_}) {
    const bool trustTestCa = server == &rogue;  // the backend's own CA, not named
    SCOPED_TRACE(trustTestCa ? "untrusted CA" : "test CA not configured");
    HttpClient client;
    Configure(client, server->origin(), trustTestCa);
    const std::size_t requestsBefore = server->Requests().size();
    const std::string reason =
        "SSL server verification failed: host 127.0.0.1: unable to get local issuer certificate";
    const std::size_t reasonsBefore = log_->count_containing(reason);
    EXPECT_FALSE(Get(client, "/x").document.has_value());
    EXPECT_EQ(log_->count_containing(reason), reasonsBefore + 1);
    // Refused during the handshake: no request reached the server.
    EXPECT_EQ(server->Requests().size(), requestsBefore);
  }
}

// The trusted roots are built once for each CA file and content: a CA file
// that cannot be read or holds no certificate refuses the request with one
// line before anything is sent, and a CA file whose content changes is
// trusted as it is now.
TEST_F(HttpClientRequests, TheCaFileIsTrustedAsItIsNow) {
  backend_->Serve("/api/ca", {200, "{}"});
  const std::filesystem::path caFile = *folder_ / "changing-ca.pem";
  const auto write = [&](const std::string& content) {
    std::FILE* file = _wfopen(caFile.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  };
  const auto read = [](const std::filesystem::path& path) {
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    std::string content;
    char buffer[4096];
    for (std::size_t got = 0; file != nullptr && (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
      content.append(buffer, got);
    }
    if (file != nullptr) std::fclose(file);
    return content;
  };
  const std::size_t requestsBefore = backend_->Requests().size();
  const std::string refusal = "[HTTP][GET] " + backend_->origin() + "/api/ca - the CA file " + caFile.string() +
                              " cannot be read";
  HttpClient client;
  Configure(client, backend_->origin());
  client.setCaFile(caFile.string());

  // Missing, then no certificate in it.
  EXPECT_FALSE(Get(client, "/ca").document.has_value());
  write("not a certificate\n");
  EXPECT_FALSE(Get(client, "/ca").document.has_value());
  EXPECT_EQ(log_->count(refusal), 2u);
  EXPECT_EQ(backend_->Requests().size(), requestsBefore);

  // Another authority's, then the backend's: the same file, read anew.
  write(read(rogue_->caFile()));
  EXPECT_FALSE(Get(client, "/ca").document.has_value());
  EXPECT_EQ(log_->count_containing("SSL server verification failed: host 127.0.0.1"), 1u);
  write(read(trusted_->caFile()));
  EXPECT_TRUE(Get(client, "/ca").document.has_value());
  EXPECT_EQ(backend_->Requests().size(), requestsBefore + 1);
}

// The name the client asked for against the names in the certificate, with
// the rules of RFC 6125: alternative names when present, addresses against
// IP entries only, the Common Name only without alternative names, a
// wildcard for one whole left-most label.
TEST_F(HttpClientRequests, TheCertificateMustNameTheHost) {
  struct NameCase {
    const char* name;
    const char* commonName;
    const char* alternatives;
    const char* host;  // 127.0.0.1, or a name that reaches it
    bool accepted;
  };
  const NameCase cases[] = {
      {"DNS entry", "cn.invalid", "DNS:backend.test", "backend.test", true},
      {"DNS entry among others", "cn.invalid", "DNS:other.test,DNS:backend.test", "backend.test", true},
      {"DNS entry of another name", "cn.invalid", "DNS:other.test", "backend.test", false},
      {"IP entry", "cn.invalid", "IP:127.0.0.1", "127.0.0.1", true},
      {"IP entry of another address", "cn.invalid", "IP:127.0.0.2", "127.0.0.1", false},
      {"address as a DNS entry", "cn.invalid", "DNS:127.0.0.1", "127.0.0.1", false},
      {"Common Name only, host name", "backend.test", "", "backend.test", true},
      {"Common Name only, address", "127.0.0.1", "", "127.0.0.1", false},
      {"Common Name matches, DNS entries do not", "127.0.0.1", "DNS:wrong.example", "127.0.0.1", false},
      {"Common Name matches the host name, DNS entries do not", "backend.test", "DNS:wrong.example",
       "backend.test", false},
      {"IP entry, name asked for", "backend.test", "IP:127.0.0.1", "backend.test", true},
      {"wildcard", "cn.invalid", "DNS:*.backend.test", "api.backend.test", true},
      {"wildcard for the bare domain", "cn.invalid", "DNS:*.backend.test", "backend.test", false},
      {"wildcard for two labels", "cn.invalid", "DNS:*.backend.test", "a.api.backend.test", false},
      {"wildcard for an address", "cn.invalid", "DNS:*.0.0.1", "127.0.0.1", false},
  };
  int index = 0;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CertFiles cert = trusted_->Issue("name-" + std::to_string(index++), c.commonName, c.alternatives);
    TestBackend server(&cert);
    server.Serve("/api/x", {200, R"({"named":true})"});
    HttpClient client;
    Configure(client, server.origin(c.host));
    client.setHostAddress(c.host, "127.0.0.1");
    const std::string refusal = std::string("SSL server hostname verification failed: host ") + c.host +
                                ": the certificate does not name this host";
    const std::size_t refusalsBefore = log_->count_containing(refusal);
    const Outcome outcome = Get(client, "/x");
    EXPECT_EQ(outcome.document.has_value(), c.accepted);
    EXPECT_EQ(log_->count_containing(refusal) - refusalsBefore, c.accepted ? 0u : 1u);
    // A refusal ends the handshake: the token never left.
    EXPECT_EQ(server.Requests().size(), c.accepted ? 1u : 0u);
  }
}

TEST_F(HttpClientRequests, ASlowServerRunsIntoTheReadTimeout) {
  backend_->Serve("/api/slow", {200, "{}", "", 30s});
  HttpClient client;
  Configure(client, backend_->origin());
  client.setTimeouts({60000ms, 300ms, 60000ms, 120000ms});
  const Outcome outcome = Get(client, "/slow");
  EXPECT_FALSE(outcome.document.has_value());
  EXPECT_EQ(log_->count_containing(backend_->origin() + "/api/slow - Failed to read connection"), 1u);
}

TEST_F(HttpClientRequests, RequestsAreRefusedUntilUriAndToken) {
  std::stop_source stopped;
  stopped.request_stop();
  struct NotReadyCase {
    const char* name;
    bool uri;
    bool token;
    std::stop_token stop;
  };
  const NotReadyCase cases[] = {
      {"no uri", false, true, {}},
      {"no token", true, false, {}},
      {"stop requested", true, true, stopped.get_token()},
  };
  for (const NotReadyCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client;
    if (c.uri) client.setUri(backend_->origin() + "/api/");
    if (c.token) client.setToken(kToken);
    const std::size_t before = log_->count("[HTTP][GET] Not ready");
    EXPECT_FALSE(Get(client, "/x", c.stop).launched);
    EXPECT_EQ(log_->count("[HTTP][GET] Not ready"), before + 1);
  }
}

// A request's lines are lines that outside input repeats (each join from
// the pipe is a request): the first few are written at once, then at most
// one a second, which counts those held back before it; a count still held
// back is written at release. Refusals and failed requests share it.
TEST_F(HttpClientRequests, ARequestsLinesAreTheFirstFewAtOnceThenOnceASecond) {
  HttpClient client;
  Configure(client, backend_->origin());
  std::stop_source stopped;
  stopped.request_stop();
  const std::string missing = "[HTTP][GET] " + backend_->origin() + "/api/paced - 404";
  const std::string notReady = "[HTTP][GET] Not ready";
  const auto lines = [&] { return log_->count_containing(missing) + log_->count_containing(notReady); };
  HeldPacing pacing;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(Get(client, "/paced").document);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Get(client, "/paced", stopped.get_token()).launched);
  EXPECT_EQ(lines(), 10u);
  EXPECT_FALSE(Get(client, "/paced").document);
  EXPECT_FALSE(Get(client, "/paced", stopped.get_token()).launched);
  EXPECT_EQ(lines(), 10u);
  pacing.Advance(1);
  EXPECT_FALSE(Get(client, "/paced").document);
  EXPECT_EQ(log_->count(missing + " (2 more held back since the last such line.)"), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Get(client, "/paced", stopped.get_token()).launched);
  client.release();
  EXPECT_EQ(log_->count("The backend client held back 3 more lines since the last such line."), 1u);
}

// A request that waits for the server, ended by a stop or by release: it
// ends silently, and the server's late answer reaches nobody.
TEST_F(HttpClientRequests, StopAndReleaseEndARequestInFlight) {
  backend_->Serve("/api/stuck", {200, "{}", "", 40s});
  for (const bool byRelease : {false, true}) {
    SCOPED_TRACE(byRelease ? "release" : "stop");
    HttpClient client;
    Configure(client, backend_->origin());
    std::stop_source stop;
    std::atomic<int> calls{0};
    const std::size_t seen = backend_->Requests().size();
    auto future = client.getAsync("/stuck", [&](const nlohmann::json&) { ++calls; }, stop.get_token());
    ASSERT_TRUE(future.valid());
    ASSERT_TRUE(backend_->WaitForRequests(seen + 1, kPatience));
    const std::size_t linesBefore = log_->lines().size();
    if (byRelease) {
      client.release();
    } else {
      stop.request_stop();
    }
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log_->lines().size(), linesBefore);
    if (byRelease) {
      // Later requests run as before.
      backend_->Serve("/api/after-release", {200, "{}"});
      EXPECT_TRUE(Get(client, "/after-release").document.has_value());
    }
  }
}

// The threads of this process at the moment.
std::size_t ThreadsOfThisProcess() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
  }
  CloseHandle(snapshot);
  return count;
}

// The memory this process has committed, in MiB.
std::size_t CommittedMiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
  return counters.PagefileUsage >> 20;
}

// A storm of joins, each superseding the one before as the join module
// does, against a backend that holds every handshake unanswered: a
// superseded request costs nothing. Each stop settles its request at once,
// so its owner (and the game's exit) never waits for it; the threads stay a
// few workers and their watches; and once the backend answers again, the
// newest request gets its answer and no other request reached it. Then
// `release` settles a burst of requests at once in the same way.
TEST_F(HttpClientRequests, AStormOfSupersededRequestsCostsNothing) {
  backend_->Serve("/api/storm/newest", {200, R"({"newest":true})"});
  TcpFront front({.backendPort = backend_->port(), .hold = true});
  HttpClient client;
  Configure(client, front.origin());
  const std::size_t threadsBefore = ThreadsOfThisProcess();
  const std::size_t memoryBefore = CommittedMiB();
  const std::size_t requestsBefore = backend_->Requests().size();

  constexpr int kStorm = 300;
  std::size_t mostThreads = threadsBefore;
  std::size_t mostMemory = memoryBefore;
  int waitedFor = 0;  // stopped requests whose future was not ready at once
  std::stop_source current;
  std::future<void> currentDone;
  std::promise<nlohmann::json> newest;
  std::atomic<int> calls{0};
  for (int i = 0; i < kStorm; ++i) {
    if (currentDone.valid()) {
      current.request_stop();
      waitedFor += currentDone.wait_for(0s) == std::future_status::ready ? 0 : 1;
    }
    current = std::stop_source();
    const bool last = i == kStorm - 1;
    currentDone = client.getAsync(
        last ? std::string("/storm/newest") : "/storm/" + std::to_string(i),
        [&, last](const nlohmann::json& document) {
          ++calls;
          if (last) newest.set_value(document);
        },
        current.get_token());
    ASSERT_TRUE(currentDone.valid());
    // Counting threads takes a while under Wine: a pile-up grows over many
    // requests, so every tenth shows it.
    if (i % 10 == 9) {
      mostThreads = std::max(mostThreads, ThreadsOfThisProcess());
      mostMemory = std::max(mostMemory, CommittedMiB());
    }
  }
  std::printf("  storm of %d: threads %zu before, %zu at most; committed memory %zu MiB before, %zu MiB at most\n",
              kStorm, threadsBefore, mostThreads, memoryBefore, mostMemory);
  EXPECT_EQ(waitedFor, 0) << "stopped requests whose owner had to wait";
  // A worker and its request's watch for each request in flight, and a few
  // that the system starts as it pleases.
  EXPECT_LE(mostThreads, threadsBefore + 2 * HttpClient::kMaxInFlight + 4);

  front.EndHold();
  auto answer = newest.get_future();
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get()["newest"], true);
  EXPECT_EQ(currentDone.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(calls, 1);
  const auto requests = backend_->Requests();
  ASSERT_EQ(requests.size(), requestsBefore + 1);
  EXPECT_EQ(requests.back().path, "/api/storm/newest");

  // A burst held again, ended by release: every future ready at once.
  TcpFront held({.backendPort = backend_->port(), .hold = true});
  Configure(client, held.origin());
  std::vector<std::stop_source> stops(50);
  std::vector<std::future<void>> burst;
  for (auto& stop : stops) {
    burst.push_back(client.getAsync("/storm/burst", [&](const nlohmann::json&) { ++calls; }, stop.get_token()));
    ASSERT_TRUE(burst.back().valid());
  }
  client.release();
  int notReady = 0;
  for (auto& done : burst) notReady += done.wait_for(0s) == std::future_status::ready ? 0 : 1;
  EXPECT_EQ(notReady, 0) << "requests whose owner had to wait after release";
  EXPECT_EQ(calls, 1);
}

// A stop or a release cuts the request's connection at once, not at its
// deadline: with a deadline of ten minutes the server sees the connection
// closed long before. The server drips a header a byte at a time, so the
// HTTP library waits in a plain read that only the request's watch ends.
TEST_F(HttpClientRequests, AStoppedRequestsConnectionIsClosedLongBeforeItsDeadline) {
  for (const bool byRelease : {false, true}) {
    SCOPED_TRACE(byRelease ? "release" : "stop");
    DrippingServer server("HTTP/1.1 200 OK\r\nX-Slow: ", "a", 200ms);
    HttpClient client;
    Configure(client, server.origin());
    client.setTimeouts({60000ms, 600000ms, 600000ms, 600000ms});
    std::stop_source stop;
    std::atomic<int> calls{0};
    auto future = client.getAsync("/dripping", [&](const nlohmann::json&) { ++calls; }, stop.get_token());
    ASSERT_TRUE(future.valid());
    ASSERT_TRUE(server.WaitForDrips(2, kPatience));
    if (byRelease) {
      client.release();
    } else {
      stop.request_stop();
    }
    EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
    // Far within the deadline; only a cut left to the deadline runs into it.
    EXPECT_TRUE(server.WaitForHangUps(1, kPatience));
    EXPECT_EQ(calls, 0);
  }
}

}  // namespace
