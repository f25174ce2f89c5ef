// The backend client against a local HTTPS backend: what reaches the server,
// what reaches the callback, what is refused, and that no log line ever
// holds the session token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/http-client/http-client.h"
#include "http-client/backend/test_backend.h"
#include "http-client/service_uris.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using tarnivelle::backend::HttpClient;
using tarnivelle::testing::Answer;
using tarnivelle::testing::CertFiles;
using tarnivelle::testing::LogCapture;
using tarnivelle::testing::TestBackend;
using tarnivelle::testing::TestCa;
using ::testing::HasSubstr;

constexpr const char* kToken = "token-7c1f9e2a4b6d8f0a1c3e5a7b9d";
constexpr auto kPatience = 60s;  // only a hang runs into this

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
    EXPECT_EQ(log_->count_containing(kToken), 0u) << "a log line holds the session token";
    log_.reset();
  }

  // A client of the service at `origin` + "/api/", token known, test CA
  // trusted.
  static void Configure(HttpClient& client, const std::string& origin, bool trustTestCa = true) {
    client.setUri(origin + "/api/");
    client.setToken(kToken);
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
  backend_->Serve("/api/at-limit", {200, "[" + std::string((1 << 20) - 2, ' ') + "]"});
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
  HeadThenBody(std::string head, std::size_t bodyBytes) : head_(std::move(head)), bodyBytes_(bodyBytes) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("head-then-body server: no port");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HeadThenBody() {
    closesocket(listener_);
    if (thread_.joinable()) thread_.join();
    WSACleanup();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Once the request has ended.
  std::size_t BodySent() {
    if (thread_.joinable()) thread_.join();
    return bodySent_;
  }

 private:
  void Serve() {
    const SOCKET peer = accept(listener_, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    std::string request;
    char buffer[64 * 1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(peer, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, got);
    }
    send(peer, head_.data(), static_cast<int>(head_.size()), 0);
    // A client that refuses on the headers hangs up now.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(peer, &readable);
    timeval patience{20, 0};
    const bool hungUp = select(0, &readable, nullptr, nullptr, &patience) == 1 && recv(peer, buffer, 1, 0) <= 0;
    std::fill(std::begin(buffer), std::end(buffer), ' ');
    while (!hungUp && bodySent_ < bodyBytes_) {
      const int chunk = static_cast<int>(std::min<std::size_t>(sizeof(buffer), bodyBytes_ - bodySent_));
      const int sent = send(peer, buffer, chunk, 0);
      if (sent <= 0) break;
      bodySent_ += static_cast<std::size_t>(sent);
    }
    closesocket(peer);
  }

  std::string head_;
  std::size_t bodyBytes_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::size_t bodySent_ = 0;
  std::thread thread_;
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
    client.setTimeouts({2000ms, 60000ms, 2000ms});
    const Outcome outcome = Get(client, "/big");
    EXPECT_FALSE(outcome.document.has_value());
    EXPECT_EQ(log_->count("[HTTP][GET] " + server.origin() + "/api/big - response larger than 1048576 bytes"), 1u);
    EXPECT_EQ(server.BodySent(), 0u);
  }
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

  HttpClient client;
  Configure(client, backend_->origin());
  for (const char* followed : {"/redirect/relative", "/redirect/absolute", "/redirect/sibling"}) {
    SCOPED_TRACE(followed);
    const Outcome outcome = Get(client, followed);
    ASSERT_TRUE(outcome.document.has_value());
    EXPECT_EQ((*outcome.document)["moved"], true);
  }
  for (const char* refused : {"/redirect/other-port", "/redirect/other-scheme", "/redirect/other-host",
                              "/redirect/protocol-relative", "/redirect/loop"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(Get(client, refused).document.has_value());
  }
  EXPECT_EQ(log_->count_containing("redirect to another origin not followed"), 4u);
  EXPECT_EQ(log_->count_containing("too many redirects"), 1u);
  // The token never travelled to the other server: nothing arrived there.
  EXPECT_TRUE(other_->Requests().empty());
}

TEST_F(HttpClientRequests, CertificatesAreVerified) {
  const CertFiles rogueCert = rogue_->Issue("rogue-server", {"127.0.0.1"});
  const CertFiles otherName = trusted_->Issue("other-name", {"backend.invalid"});
  TestBackend rogue(&rogueCert);
  TestBackend misnamed(&otherName);
  rogue.Serve("/api/x", {200, "{}"});
  misnamed.Serve("/api/x", {200, "{}"});

  struct TlsCase {
    const char* name;
    TestBackend* server;
    bool trustTestCa;
    const char* reason;
  };
  const TlsCase cases[] = {
      {"untrusted CA", &rogue, true, "SSL server verification failed: host 127.0.0.1: "},
      {"wrong host name", &misnamed, true, "SSL server hostname verification failed: host 127.0.0.1: the certificate does not name this host"},
      {"test CA not configured", backend_, false, "SSL server verification failed: host 127.0.0.1: "},
  };
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client;
    Configure(client, c.server->origin(), c.trustTestCa);
    const std::size_t requestsBefore = c.server->Requests().size();
    const std::size_t reasonsBefore = log_->count_containing(c.reason);
    const Outcome outcome = Get(client, "/x");
    EXPECT_FALSE(outcome.document.has_value());
    EXPECT_EQ(log_->count_containing(c.reason), reasonsBefore + 1);
    // Refused during the handshake: no request reached the server.
    EXPECT_EQ(c.server->Requests().size(), requestsBefore);
  }
}

TEST_F(HttpClientRequests, ASlowServerRunsIntoTheReadTimeout) {
  backend_->Serve("/api/slow", {200, "{}", "", 30s});
  HttpClient client;
  Configure(client, backend_->origin());
  client.setTimeouts({2000ms, 300ms, 2000ms});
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

}  // namespace
