#include "core/http-client/http-client.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "core/cfgmgr/cfgmgr.h"
#include "core/logmgr/log.h"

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

// Scheme, host and port of an origin text, lower-cased, with the default
// port filled in, so that two spellings of one origin compare equal.
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;

  bool operator==(const Origin&) const = default;
};

std::optional<Origin> ParseOrigin(std::string_view text) {
  Origin origin;
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) {
    origin.scheme = "http";
  } else {
    origin.scheme = std::string(text.substr(0, separator));
    text.remove_prefix(separator + 3);
  }
  std::transform(origin.scheme.begin(), origin.scheme.end(), origin.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  if (text.find('@') != std::string_view::npos) return std::nullopt;  // no user information

  std::string_view host = text;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty()) {
      if (port.front() != ':') return std::nullopt;
      port.remove_prefix(1);
    }
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  origin.host = std::string(host);
  std::transform(origin.host.begin(), origin.host.end(), origin.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (port.empty()) {
    origin.port = origin.scheme == "https" ? 443 : 80;
  } else {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    origin.port = std::stoi(std::string(port));
  }
  return origin;
}

// The path a redirect leads to, when it stays on `origin`; nothing when it
// leaves it (another scheme, host or port) or cannot be read.
std::optional<std::string> SameOriginTarget(const Origin& origin, const std::string& currentPath,
                                            const std::string& location) {
  if (location.empty()) return std::nullopt;
  if (location.rfind("//", 0) == 0) {
    return SameOriginTarget(origin, currentPath, origin.scheme + ":" + location);
  }
  if (location.front() == '/') return location;
  const std::size_t separator = location.find("://");
  const std::size_t pathStart = location.find_first_of("/?#");
  if (separator != std::string::npos && (pathStart == std::string::npos || separator < pathStart)) {
    const std::size_t end = location.find_first_of("/?#", separator + 3);
    const auto target = ParseOrigin(std::string_view(location).substr(0, end));
    if (!target || !(*target == origin)) return std::nullopt;
    return end == std::string::npos ? std::string("/") : location.substr(end);
  }
  if (location.find(':') < pathStart) return std::nullopt;  // another scheme
  // Relative to the current path's folder.
  const std::size_t query = currentPath.find_first_of("?#");
  const std::string path = currentPath.substr(0, query);
  return path.substr(0, path.rfind('/') + 1) + location;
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

std::string trim(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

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
}

void HttpClient::setUri(const std::string& uri) {
  std::lock_guard lock(settingsMutex_);
  setUriLocked(uri);
}

void HttpClient::setUriLocked(const std::string& uri) {
  rawUri_ = uri;
  const std::string t = trim(uri);
  const std::size_t separator = t.find("://");
  const std::size_t start = separator == std::string::npos ? 0 : separator + 3;
  const std::size_t pathAt = t.find_first_of("/?#", start);
  if (pathAt == std::string::npos) {
    origin_ = t;
    basePath_.clear();
    return;
  }
  origin_ = t.substr(0, pathAt);
  basePath_ = t.substr(pathAt);
  basePath_ = basePath_.substr(0, basePath_.find_first_of("?#"));
  if (basePath_ == "/") {
    basePath_.clear();
  } else if (!basePath_.empty() && basePath_.back() == '/') {
    basePath_.pop_back();
  }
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

std::string HttpClient::buildPathLocked(const std::string& path) const {
  std::string p = path.empty() ? std::string("/") : path;
  if (p.front() != '/') p.insert(p.begin(), '/');
  return basePath_.empty() ? p : basePath_ + p;
}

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

  for (int hop = 0;; ++hop) {
    body.clear();
    httplib::Result result = client.Get(path, headers, receive);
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
