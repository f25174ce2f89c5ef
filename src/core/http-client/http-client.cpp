#include "core/http-client/http-client.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/cfgmgr/cfgmgr.h"
#include "core/http-client/handshake.h"
#include "core/http-client/origin.h"
#include "core/logmgr/log.h"
#include "core/logmgr/paced_lines.h"
#include "core/utils/text.h"

// A line of a refused or failed request, paced with the client's others.
#define REQUEST_LINE(request, ...) TARNIVELLE_PACED_LOG(*(request).lines, ::spdlog::level::err, __VA_ARGS__)

namespace tarnivelle::backend {

// A generation of requests, which `release` ends. It cuts them through its
// list of them rather than a std::stop_source: a std::stop_callback removed
// on one thread while another thread runs it can wait forever in this
// toolchain's standard library (its semaphore misses the wake-up). For the
// same reason a request, and with it the stop callback on its owner's
// token, is destroyed only on the owner's thread (Queue::ended).
struct HttpClient::Lifetime {
  std::mutex mutex;
  std::condition_variable callbackDone;
  int runningCallbacks = 0;
  std::atomic<bool> released{false};
  // The requests of the generation not yet destroyed.
  std::vector<Request*> live;

  // Holds off `release` while a callback runs; false once released.
  bool enterCallback() {
    std::lock_guard lock(mutex);
    if (released) return false;
    ++runningCallbacks;
    return true;
  }
  void leaveCallback() {
    std::lock_guard lock(mutex);
    if (--runningCallbacks == 0) callbackDone.notify_all();
  }
};

namespace {

constexpr int kMaxRedirects = 10;
// A server listing is a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxBodyBytes = 1 << 20;
// How deep an answer may nest; a server listing is a few levels deep.
constexpr std::size_t kMaxResponseDepth = 64;

// Whether an answer that declares `length` (a Content-Length value) fits the
// limit. A value that is no number is the HTTP library's to refuse.
bool DeclaredLengthFits(const std::string& length) {
  if (length.empty() || !std::all_of(length.begin(), length.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return true;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
  return error == std::errc() && value <= kMaxBodyBytes;
}

// Whether the Content-Length headers of an answer agree: every value, and
// every item of a comma-separated value, the same text. Two that differ
// leave the body's end to whichever one a reader takes.
bool LengthHeadersAgree(const httplib::Response& response) {
  const std::size_t count = response.get_header_value_count("Content-Length");
  std::optional<std::string> first;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = response.get_header_value("Content-Length", "", i);
    std::size_t at = 0;
    while (true) {
      const std::size_t comma = value.find(',', at);
      const std::string item = trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (!first) first = item;
      if (item != *first) return false;
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  return true;
}

// The HTTP library's name for a certificate error, and the error in words.
std::pair<httplib::Error, std::string> VerificationFailure(long error) {
  if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return {httplib::Error::SSLServerHostnameVerification, "the certificate does not name this host"};
  }
  return {httplib::Error::SSLServerVerification, X509_verify_cert_error_string(error)};
}

}  // namespace

// Ends a request's exchange with the server once it is stopped or its
// deadline has passed, from a thread of its own. A stop comes from the
// thread that asks for it (the game's, for a superseded join), which must
// not wait for the HTTP library: its socket lock is held through connect
// and handshake, so stopping the client can wait as long as a server takes.
// The client is stopped again and again until the request is over, since a
// stop between two redirects finds no socket to cut; a handshake sees
// `Ended` itself.
class HttpClient::Watch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Watch(httplib::Client& client) : client_(client) {}
  ~Watch() { Finish(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The exchange with the server begins; it may last `limit`.
  void Start(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    deadline_ = Clock::now() + limit;
    started_ = true;
    thread_ = std::thread([this] { Patrol(); });
  }
  // Any thread; returns at once.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  // Stopped, or past the deadline (which is then remembered).
  bool Ended() {
    std::lock_guard lock(mutex_);
    if (started_ && !stopped_ && !passed_ && Clock::now() >= deadline_) passed_ = true;
    return stopped_ || passed_;
  }
  bool passed() {
    std::lock_guard lock(mutex_);
    return passed_;
  }
  // The exchange is over: the watch ends and nothing stops the client from
  // now on.
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Patrol() {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline_, [this] { return done_ || stopped_; });
    if (done_) return;
    if (!stopped_) passed_ = true;
    do {
      lock.unlock();
      client_.stop();
      lock.lock();
    } while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }));
  }

  httplib::Client& client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point deadline_{};
  bool started_ = false;
  bool stopped_ = false;
  bool passed_ = false;
  bool done_ = false;
  std::thread thread_;
};

// One request, from the moment it is queued. Its owner's future is ready
// once the request can no longer call back, which a stop makes true at once,
// whether the request still waits in the queue or its socket still waits
// for its time-out: the stop cuts it (`Cut`), from the thread that asks for
// it, and returns.
struct HttpClient::Request {
  // What the request needs, copied from the client as it was queued.
  std::string origin;
  std::string path;
  std::string authorization;
  Callback callback;
  std::stop_token stop;
  std::string caFile;
  Timeouts timeouts;
  std::map<std::string, std::string> hostAddresses;
  std::shared_ptr<Lifetime> lifetime;
  std::shared_ptr<PacedLines> lines;
  std::shared_ptr<PacedLines> answered;

  std::mutex mutex;
  std::promise<void> promise;
  bool settled = false;
  bool callbackRunning = false;
  // The exchange's watch while it runs, which a stop ends.
  Watch* watch = nullptr;

  ~Request() {
    if (!lifetime) return;
    std::lock_guard lock(lifetime->mutex);
    std::erase(lifetime->live, this);
  }

  bool stopped() const { return stop.stop_requested() || lifetime->released; }
  // The address for its lines: the service's, which comes from outside.
  std::string url() const { return utils::QuotedText(origin + path); }

  // Either stop cuts the request, once it is in its place: the owner's
  // through a stop callback, `release` through the generation's list.
  void ArmStops() {
    onStop.emplace(stop, Cut{this});
    bool released = false;
    {
      std::lock_guard lock(lifetime->mutex);
      lifetime->live.push_back(this);
      released = lifetime->released;
    }
    if (released) CutNow();
  }
  void SettleLocked() {
    if (settled) return;
    settled = true;
    promise.set_value();
  }
  // From a stop: no callback may start from now on, and the exchange, if
  // one runs, ends. Takes no lock but the request's and its watch's (and
  // is called under the generation's).
  void CutNow() {
    std::lock_guard lock(mutex);
    if (!callbackRunning) SettleLocked();
    if (watch != nullptr) watch->Stop();
  }
  // The exchange's watch, or none once it is over; stopped at once when the
  // request already is.
  void Attach(Watch* exchangeWatch) {
    std::lock_guard lock(mutex);
    watch = exchangeWatch;
    if (watch != nullptr && stopped()) watch->Stop();
  }
  bool BeginCallback() {
    std::lock_guard lock(mutex);
    if (settled) return false;
    callbackRunning = true;
    return true;
  }
  // The request is over, whichever way it ended.
  void Finish() {
    std::lock_guard lock(mutex);
    callbackRunning = false;
    SettleLocked();
  }

  struct Cut {
    Request* request;
    void operator()() const { request->CutNow(); }
  };
  // Last, so that it is gone before the rest. Removed on the owner's
  // thread only (see `Queue::ended`).
  std::optional<std::stop_callback<Cut>> onStop;
};

// The requests of a client that wait for a worker, oldest first, and its
// worker threads, at most kMaxInFlight.
struct HttpClient::Queue {
  std::mutex mutex;
  std::deque<std::shared_ptr<Request>> waiting;
  // Requests that ended or were dropped unrun. They are destroyed by the
  // owner's next call (getAsync, release), on the thread that stops them,
  // never by a worker (see `Lifetime`).
  std::vector<std::shared_ptr<Request>> ended;
  int workers = 0;

  // The next request to run, or none when none waits, and the worker ends.
  // A stopped request is dropped here unrun.
  std::shared_ptr<Request> Next() {
    std::lock_guard lock(mutex);
    while (!waiting.empty()) {
      std::shared_ptr<Request> request = std::move(waiting.front());
      waiting.pop_front();
      if (!request->stopped()) return request;
      ended.push_back(std::move(request));
    }
    --workers;
    return nullptr;
  }
  void End(std::shared_ptr<Request> request) {
    std::lock_guard lock(mutex);
    ended.push_back(std::move(request));
  }
  // The requests ended, and the waiting ones that were stopped, for the
  // caller to destroy outside the lock.
  std::vector<std::shared_ptr<Request>> TakeEndedLocked() {
    std::vector<std::shared_ptr<Request>> taken = std::move(ended);
    ended.clear();
    for (auto it = waiting.begin(); it != waiting.end();) {
      if ((*it)->stopped()) {
        taken.push_back(std::move(*it));
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }
};

HttpClient::HttpClient()
    : lifetime_(std::make_shared<Lifetime>()),
      queue_(std::make_shared<Queue>()),
      lines_(std::make_shared<PacedLines>()),
      answered_(std::make_shared<PacedLines>()) {}

HttpClient::~HttpClient() { release(); }

HttpClient& HttpClient::instance() {
  static HttpClient client;
  return client;
}

void HttpClient::initialize(const std::string& uri) {
  std::string caFile;
  if (cfgmgr::instance().initialized()) {
    caFile = trim(cfgmgr::instance().get_value("tarnivelle.settings", "tarnivelle.backend", "ca_file").value_or(""));
    // A relative name is looked up in the configuration folder.
    if (!caFile.empty() && std::filesystem::path(caFile).is_relative()) {
      caFile = (cfgmgr::config_folder() / caFile).string();
    }
  }
  std::lock_guard lock(settingsMutex_);
  if (!rawUri_.empty()) return;
  setUriLocked(uri);
  if (caFile_.empty()) caFile_ = caFile;
  LOG_INFO("Initializing. URI: {} - Origin: {} - BASE: {}", utils::QuotedText(rawUri_), utils::QuotedText(origin_),
           utils::QuotedText(basePath_));
  // Every request carries the session token.
  if (const auto origin = ParseOrigin(origin_); origin && origin->scheme == "http" && !IsLoopbackHost(origin->host)) {
    LOG_WARN("The service address {} is plain HTTP: the session token travels to it unencrypted.",
             utils::QuotedText(origin_));
  }
}

void HttpClient::setUri(const std::string& uri) {
  std::lock_guard lock(settingsMutex_);
  setUriLocked(uri);
}

void HttpClient::setUriLocked(const std::string& uri) {
  rawUri_ = uri;
  ServiceAddress address = SplitServiceUri(uri);
  origin_ = std::move(address.origin);
  basePath_ = std::move(address.basePath);
}

void HttpClient::setToken(const std::string& token) {
  std::lock_guard lock(settingsMutex_);
  token_ = token;
}

void HttpClient::setCaFile(const std::string& path) {
  std::lock_guard lock(settingsMutex_);
  caFile_ = path;
}

void HttpClient::setTimeouts(const Timeouts& timeouts) {
  std::lock_guard lock(settingsMutex_);
  timeouts_ = timeouts;
}

void HttpClient::setHostAddress(const std::string& host, const std::string& address) {
  std::lock_guard lock(settingsMutex_);
  hostAddresses_[host] = address;
}

std::string HttpClient::buildPath(const std::string& path) const {
  std::lock_guard lock(settingsMutex_);
  return buildPathLocked(path);
}

std::string HttpClient::buildPathLocked(const std::string& path) const { return JoinRequestPath(basePath_, path); }

std::string HttpClient::rawUri() const {
  std::lock_guard lock(settingsMutex_);
  return rawUri_;
}

std::string HttpClient::origin() const {
  std::lock_guard lock(settingsMutex_);
  return origin_;
}

std::string HttpClient::basePath() const {
  std::lock_guard lock(settingsMutex_);
  return basePath_;
}

std::future<void> HttpClient::getAsync(const std::string& path, Callback callback, std::stop_token stop) {
  auto request = std::make_shared<Request>();
  {
    std::lock_guard lock(settingsMutex_);
    if (!token_.empty() && !origin_.empty()) {
      request->origin = origin_;
      request->path = buildPathLocked(path);
      request->authorization = "Basic " + token_;
      request->caFile = caFile_;
      request->timeouts = timeouts_;
      request->hostAddresses = hostAddresses_;
      request->lifetime = lifetime_;
    }
  }
  if (request->origin.empty() || stop.stop_requested()) {
    TARNIVELLE_PACED_LOG(*lines_, spdlog::level::err, "[HTTP][GET] Not ready");
    return {};
  }
  request->lines = lines_;
  request->answered = answered_;
  request->callback = std::move(callback);
  request->stop = std::move(stop);
  std::future<void> future = request->promise.get_future();
  request->ArmStops();

  Queue& queue = *queue_;
  bool startWorker = false;
  // Requests superseded before their turn go unrun; destroyed on leaving.
  std::vector<std::shared_ptr<Request>> ended;
  {
    std::lock_guard lock(queue.mutex);
    ended = queue.TakeEndedLocked();
    queue.waiting.push_back(request);
    if (queue.workers < kMaxInFlight) {
      ++queue.workers;
      startWorker = true;
    }
  }
  if (!startWorker) return future;
  try {
    // Not waited for by anyone: the worker holds what it uses.
    std::thread(&HttpClient::Work, queue_).detach();
  } catch (const std::exception& e) {
    TARNIVELLE_PACED_LOG(*lines_, spdlog::level::err, "[HTTP][GET] could not start the request: {}",
                         utils::QuotedText(e.what()));
    std::lock_guard lock(queue.mutex);
    // The workers that run take the request in turn; without one, it is
    // refused.
    if (--queue.workers > 0) return future;
    std::erase(queue.waiting, request);
    return {};
  }
  return future;
}

void HttpClient::release() {
  // Requests launched from now on belong to a new generation.
  std::shared_ptr<Lifetime> ended;
  {
    std::lock_guard lock(settingsMutex_);
    ended = std::exchange(lifetime_, std::make_shared<Lifetime>());
  }
  std::unique_lock lock(ended->mutex);
  ended->released = true;
  for (Request* request : ended->live) request->CutNow();
  ended->callbackDone.wait(lock, [&] { return ended->runningCallbacks == 0; });
  lock.unlock();
  std::vector<std::shared_ptr<Request>> gone;
  {
    std::lock_guard queueLock(queue_->mutex);
    gone = queue_->TakeEndedLocked();
  }
  WriteHeldBack(*lines_, "The backend client");
  WriteHeldBack(*answered_, "The backend client's answers");
}

void HttpClient::Work(std::shared_ptr<Queue> queue) {
  while (std::shared_ptr<Request> request = queue->Next()) {
    try {
      Run(*request);
    } catch (const std::exception& e) {
      REQUEST_LINE(*request, "[HTTP][GET] {} - {}", request->url(), utils::QuotedText(e.what()));
    } catch (...) {
      REQUEST_LINE(*request, "[HTTP][GET] {} - unknown exception", request->url());
    }
    request->Finish();
    queue->End(std::move(request));
  }
}

// Its turn taken and its stop checked by the worker (Queue::Next) before
// anything that costs: then the trust store, the exchange with the server,
// and the answer.
void HttpClient::Run(Request& request) {
  const auto origin = ParseOrigin(request.origin);
  if (!origin) {
    REQUEST_LINE(request, "[HTTP][GET] {} - the service address cannot be used", request.url());
    return;
  }
  httplib::Client client(request.origin);
  HandshakeState handshake;
  if (!UseTrustStore(request, *origin, client, handshake)) return;
  const std::optional<std::string> body = Exchange(request, *origin, client, handshake);
  if (body) Answer(request, *body);
}

bool HttpClient::UseTrustStore(const Request& request, const Origin& origin, httplib::Client& client,
                               HandshakeState& handshake) {
  if (origin.scheme != "https") return true;
  const std::string url = request.url();
  // OpenSSL checks the chain and the name during the handshake; the HTTP
  // library's own checks come after it and would fall back to the Common
  // Name for an address.
  client.enable_server_certificate_verification(false);
  if (!UseSharedTrustStore(client.ssl_context(), request.caFile)) {
    REQUEST_LINE(request, "[HTTP][GET] {} - the CA file {} cannot be read", url, utils::QuotedText(request.caFile));
    return false;
  }
  if (!PrepareHandshake(client.ssl_context(), origin.host, handshake)) {
    REQUEST_LINE(request, "[HTTP][GET] {} - the host {} cannot be checked", url, utils::QuotedText(origin.host));
    return false;
  }
  return true;
}

// Connect, handshake and redirects on the service's own origin, within the
// request's deadline; the body of the final 200 answer, or nothing with one
// line (none when stopped).
std::optional<std::string> HttpClient::Exchange(Request& request, const Origin& origin, httplib::Client& client,
                                                HandshakeState& handshake) {
  const std::string url = request.url();
  if (!request.hostAddresses.empty()) client.set_hostname_addr_map(request.hostAddresses);
  // Redirects are followed here, one origin only.
  client.set_follow_location(false);
  client.set_keep_alive(false);
  const auto microseconds = [](std::chrono::milliseconds value) {
    return std::chrono::duration_cast<std::chrono::microseconds>(value);
  };
  client.set_connection_timeout(microseconds(request.timeouts.connect));
  client.set_read_timeout(microseconds(request.timeouts.read));
  client.set_write_timeout(microseconds(request.timeouts.write));
  const httplib::Headers headers{{"Content-Type", "application/json"}, {"Authorization", request.authorization}};

  std::string body;
  bool tooLarge = false;
  bool lengthsDisagree = false;
  const auto receive = [&](const char* data, std::size_t length) {
    if (body.size() + length > kMaxBodyBytes) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  };
  // Refused on its headers when it declares more than the limit: the HTTP
  // library would otherwise read or skip the whole declared length first
  // (its client takes any length the address space can count).
  const auto onHeaders = [&](const httplib::Response& response) {
    if (!LengthHeadersAgree(response)) {
      lengthsDisagree = true;
      return false;
    }
    if (!response.has_header("Content-Length") || DeclaredLengthFits(response.get_header_value("Content-Length"))) {
      return true;
    }
    tooLarge = true;
    return false;
  };

  // The deadline covers connect and handshake too: the handshake's reads
  // wait for the server only while the watch has not ended. A stop ends the
  // watch from now on.
  Watch watch(client);
  handshake.ended = [&watch] { return watch.Ended(); };
  struct Attached {
    Request& request;
    HandshakeState& handshake;
    ~Attached() {
      request.Attach(nullptr);
      handshake.ended = nullptr;
    }
  } attached{request, handshake};
  request.Attach(&watch);
  watch.Start(request.timeouts.total);

  std::string path = request.path;
  for (int hop = 0;; ++hop) {
    body.clear();
    httplib::Result result = client.Get(path, headers, onHeaders, receive);
    if (request.stopped()) return std::nullopt;
    if (watch.passed()) {
      REQUEST_LINE(request, "[HTTP][GET] {} - {} (no answer within {} s)", url,
                   httplib::to_string(httplib::Error::ConnectionTimeout),
                   std::chrono::duration_cast<std::chrono::seconds>(request.timeouts.total).count());
      return std::nullopt;
    }
    if (!result) {
      const httplib::Error error = result.error();
      if (tooLarge) {
        REQUEST_LINE(request, "[HTTP][GET] {} - response larger than {} bytes", url, kMaxBodyBytes);
      } else if (lengthsDisagree) {
        REQUEST_LINE(request, "[HTTP][GET] {} - the answer's Content-Length headers disagree", url);
      } else if (handshake.verifyError != X509_V_OK) {
        const auto [failure, reason] = VerificationFailure(handshake.verifyError);
        REQUEST_LINE(request, "[HTTP][GET] {} - {}: host {}: {}", url, httplib::to_string(failure),
                     utils::QuotedText(origin.host), reason);
      } else if (error == httplib::Error::InvalidStatusLine) {
        REQUEST_LINE(request,
                     "[HTTP][GET] {} - the answer's status line is not \"HTTP/1.x\" and a three-digit status in at "
                     "most {} bytes; refused",
                     url, CPPHTTPLIB_MAX_LINE_LENGTH);
      } else {
        REQUEST_LINE(request, "[HTTP][GET] {} - {}", url, httplib::to_string(error));
      }
      return std::nullopt;
    }
    const int status = result->status;
    if (status >= 300 && status < 400 && result->has_header("Location")) {
      const auto target = SameOriginTarget(origin, path, result->get_header_value("Location"));
      if (!target) {
        REQUEST_LINE(request, "[HTTP][GET] {} - {} redirect to another origin not followed", url, status);
        return std::nullopt;
      }
      if (hop + 1 >= kMaxRedirects) {
        REQUEST_LINE(request, "[HTTP][GET] {} - too many redirects", url);
        return std::nullopt;
      }
      path = *target;
      continue;
    }
    if (status != 200) {
      REQUEST_LINE(request, "[HTTP][GET] {} - {}", url, status);
      return std::nullopt;
    }
    TARNIVELLE_PACED_LOG(*request.answered, spdlog::level::debug, "[HTTP][GET] {} - 200 OK", url);
    return body;
  }
}

// The body parsed, then the callback, unless the request was stopped.
void HttpClient::Answer(Request& request, const std::string& body) {
  if (!request.callback || request.stopped()) return;
  const std::string url = request.url();
  // Parsed before the callback's turn is taken: `release` and a stopped
  // owner wait only for a callback that runs, never for the parser.
  nlohmann::json document;
  try {
    // Listings are a few levels deep; a deeper answer is refused before
    // parsing, as the callbacks copy the document and a copy recurses.
    if (utils::NestingDepth(body, kMaxResponseDepth) > kMaxResponseDepth) {
      throw std::runtime_error("nested deeper than " + std::to_string(kMaxResponseDepth) + " levels");
    }
    document = nlohmann::json::parse(body);
  } catch (const std::exception& e) {
    // The parser quotes what it read: the server's bytes, bounded and
    // escaped. A request stopped meanwhile ends silently.
    if (!request.stopped()) {
      REQUEST_LINE(request, "[HTTP][GET] {} - response parse failed: {}", url, utils::QuotedText(e.what()));
    }
    return;
  }
  if (!request.lifetime->enterCallback()) return;
  if (!request.BeginCallback()) {
    request.lifetime->leaveCallback();
    return;
  }
  try {
    if (!request.stopped()) request.callback(document);
  } catch (const std::exception& e) {
    REQUEST_LINE(request, "[HTTP][GET] {} - response parse failed: {}", url, utils::QuotedText(e.what()));
  } catch (...) {
    REQUEST_LINE(request, "[HTTP][GET] {} - response parse failed: unknown exception", url);
  }
  request.lifetime->leaveCallback();
}

}  // namespace tarnivelle::backend
