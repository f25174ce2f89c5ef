#include "core/http-client/http-client.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "core/cfgmgr/cfgmgr.h"
#include "core/http-client/origin.h"
#include "core/logmgr/log.h"
#include "core/utils/text.h"

namespace tarnivelle::backend {

struct HttpClient::Lifetime {
  std::stop_source release;
  std::mutex mutex;
  std::condition_variable callbackDone;
  int runningCallbacks = 0;
  bool released = false;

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

// One request's end as its owner sees it: the future is ready once the
// request can no longer call back, which a stop makes true at once even
// while the socket still waits for its time-out.
struct RequestEnd {
  std::mutex mutex;
  std::promise<void> promise;
  bool settled = false;
  bool callbackRunning = false;

  void settleLocked() {
    if (settled) return;
    settled = true;
    promise.set_value();
  }
  // From a stop: no callback may start from now on.
  void abandon() {
    std::lock_guard lock(mutex);
    if (!callbackRunning) settleLocked();
  }
  bool beginCallback() {
    std::lock_guard lock(mutex);
    if (settled) return false;
    callbackRunning = true;
    return true;
  }
  void finish() {
    std::lock_guard lock(mutex);
    callbackRunning = false;
    settleLocked();
  }
};

struct HttpClient::Request {
  std::shared_ptr<RequestEnd> end;
  std::string origin;
  std::string path;
  std::string authorization;
  Callback callback;
  std::stop_token stop;
  std::string caFile;
  Timeouts timeouts;
  std::shared_ptr<Lifetime> lifetime;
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

// Why a certificate check failed, in words.
std::string VerificationReason(httplib::Error error, long verifyResult) {
  if (error == httplib::Error::SSLServerHostnameVerification) {
    return "the certificate does not name this host";
  }
  if (verifyResult != X509_V_OK) return X509_verify_cert_error_string(verifyResult);
  return "no valid certificate";
}

// The system's roots are loaded by the HTTP library into the store it is
// given; this one starts with the extra CA file.
X509_STORE* StoreWithCaFile(const std::string& caFile) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if (X509_STORE_load_file(store, caFile.c_str()) != 1) {
    ERR_clear_error();
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

}  // namespace

HttpClient::HttpClient() : lifetime_(std::make_shared<Lifetime>()) {}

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
  LOG_INFO("Initializing. URI: {} - Origin: {} - BASE: {}", rawUri_, origin_, basePath_);
  // Every request carries the session token.
  if (const auto origin = ParseOrigin(origin_); origin && origin->scheme == "http" && !IsLoopbackHost(origin->host)) {
    LOG_WARN("The service address {} is plain HTTP: the session token travels to it unencrypted.", origin_);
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
  std::optional<Request> request;
  {
    std::lock_guard lock(settingsMutex_);
    if (!token_.empty() && !origin_.empty()) {
      request = Request{std::make_shared<RequestEnd>(), origin_, buildPathLocked(path), "Basic " + token_, std::move(callback), stop,
                        caFile_, timeouts_, lifetime_};
    }
  }
  if (!request || stop.stop_requested()) {
    LOG_ERROR("[HTTP][GET] Not ready");
    return {};
  }
  std::future<void> future = request->end->promise.get_future();
  try {
    // Not waited for by anyone: the thread holds copies of all it uses.
    std::thread(&HttpClient::run, std::move(*request)).detach();
  } catch (const std::exception& e) {
    LOG_ERROR("[HTTP][GET] could not start the request: {}", e.what());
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
  ended->release.request_stop();
  std::unique_lock lock(ended->mutex);
  ended->released = true;
  ended->callbackDone.wait(lock, [&] { return ended->runningCallbacks == 0; });
}

void HttpClient::run(Request request) {
  // Whatever way the task ends, its future becomes ready.
  struct Finish {
    RequestEnd& end;
    ~Finish() { end.finish(); }
  } finish{*request.end};
  const auto stopped = [&] { return request.stop.stop_requested() || request.lifetime->release.stop_requested(); };
  if (stopped()) return;
  const std::string url = request.origin + request.path;

  const auto origin = ParseOrigin(request.origin);
  if (!origin) {
    LOG_ERROR("[HTTP][GET] {} - the service address cannot be used", url);
    return;
  }
  httplib::Client client(request.origin);
  client.enable_server_certificate_verification(true);
  client.enable_server_hostname_verification(true);
  if (!request.caFile.empty()) {
    X509_STORE* store = StoreWithCaFile(request.caFile);
    if (store == nullptr) {
      LOG_ERROR("[HTTP][GET] {} - the CA file {} cannot be read", url, request.caFile);
      return;
    }
    client.set_ca_cert_store(store);  // the client owns it from here
  }
  // Redirects are followed here, one origin only.
  client.set_follow_location(false);
  client.set_keep_alive(false);
  const auto seconds = [](std::chrono::milliseconds value) {
    return std::chrono::duration_cast<std::chrono::microseconds>(value);
  };
  client.set_connection_timeout(seconds(request.timeouts.connect));
  client.set_read_timeout(seconds(request.timeouts.read));
  client.set_write_timeout(seconds(request.timeouts.write));

  // Either stop cuts the socket, so a blocked connect, send or receive
  // returns at once.
  // The owner need not wait for the socket: once stopped, the request can
  // no longer call back and its future is ready.
  const auto cut = [&client, end = request.end] {
    client.stop();
    end->abandon();
  };
  std::stop_callback onStop(request.stop, cut);
  std::stop_callback onRelease(request.lifetime->release.get_token(), cut);

  const httplib::Headers headers{{"Content-Type", "application/json"}, {"Authorization", request.authorization}};
  if (stopped()) return;

  std::string path = request.path;
  std::string body;
  bool tooLarge = false;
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
    if (!response.has_header("Content-Length") || DeclaredLengthFits(response.get_header_value("Content-Length"))) {
      return true;
    }
    tooLarge = true;
    return false;
  };

  for (int hop = 0;; ++hop) {
    body.clear();
    httplib::Result result = client.Get(path, headers, onHeaders, receive);
    if (stopped()) return;
    if (!result) {
      const httplib::Error error = result.error();
      if (tooLarge) {
        LOG_ERROR("[HTTP][GET] {} - response larger than {} bytes", url, kMaxBodyBytes);
      } else if (error == httplib::Error::SSLServerVerification ||
                 error == httplib::Error::SSLServerHostnameVerification) {
        LOG_ERROR("[HTTP][GET] {} - {}: host {}: {}", url, httplib::to_string(error), origin->host,
                  VerificationReason(error, client.get_openssl_verify_result()));
      } else {
        LOG_ERROR("[HTTP][GET] {} - {}", url, httplib::to_string(error));
      }
      return;
    }
    const int status = result->status;
    if (status >= 300 && status < 400 && result->has_header("Location")) {
      const auto target = SameOriginTarget(*origin, path, result->get_header_value("Location"));
      if (!target) {
        LOG_ERROR("[HTTP][GET] {} - {} redirect to another origin not followed", url, status);
        return;
      }
      if (hop + 1 >= kMaxRedirects) {
        LOG_ERROR("[HTTP][GET] {} - too many redirects", url);
        return;
      }
      path = *target;
      continue;
    }
    if (status != 200) {
      LOG_ERROR("[HTTP][GET] {} - {}", url, status);
      return;
    }
    LOG_DEBUG("[HTTP][GET] {} - 200 OK", url);
    break;
  }

  if (!request.callback) return;
  if (!request.lifetime->enterCallback()) return;
  if (!request.end->beginCallback()) {
    request.lifetime->leaveCallback();
    return;
  }
  try {
    // Listings are a few levels deep; a deeper answer is refused before
    // parsing, as the callbacks copy the document and a copy recurses.
    if (utils::NestingDepth(body, kMaxResponseDepth) > kMaxResponseDepth) {
      throw std::runtime_error("nested deeper than " + std::to_string(kMaxResponseDepth) + " levels");
    }
    const nlohmann::json document = nlohmann::json::parse(body);
    if (!stopped()) request.callback(document);
  } catch (const std::exception& e) {
    LOG_ERROR("[HTTP][GET] {} - response parse failed: {}", url, e.what());
  } catch (...) {
    LOG_ERROR("[HTTP][GET] {} - response parse failed: unknown exception", url);
  }
  request.lifetime->leaveCallback();
}

}  // namespace tarnivelle::backend
