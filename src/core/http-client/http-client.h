#pragma once
// The library's one client of the game's backend web service: asynchronous
// GETs of JSON documents under the service's base address, authorised with
// the game's session token. Both values come from the game at run time.
//
// The server's certificate and host name are always verified by OpenSSL
// during the handshake, against the system's trusted roots plus an optional
// extra CA file ([tarnivelle.backend] ca_file). Redirects are followed only
// on the service's own origin, so the token never reaches another host, port
// or scheme. The token never appears in a log line.
//
// A whole request, connect, handshake and redirects included, ends by a
// deadline. Only a few requests talk to the server at once, each on one of
// a few worker threads; the others wait in a queue, oldest first, and one
// stopped while it waits is dropped without having cost anything but its
// place there. Stopping a request never waits for it: the socket is cut
// from the request's own threads. The trusted roots are loaded once for
// each CA file and shared. No server name is sent for an address (RFC
// 6066). A refused or failed request's line is paced (paced_lines.h), and
// the address and the CA file it names are quoted escaped.
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "core/http-client/origin.h"
#include "core/logmgr/paced_lines.h"

namespace httplib {
class Client;
}

namespace tarnivelle::backend {

struct HandshakeState;

class HttpClient {
 public:
  using Callback = std::function<void(const nlohmann::json&)>;

  struct Timeouts {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds read{10000};
    std::chrono::milliseconds write{10000};
    // The whole request, connect, handshake and redirects included. Each
    // step of the handshake may take that long: a server busy with another
    // connection takes a new one late.
    std::chrono::milliseconds total{30000};
  };

  // Requests of one client that talk to the server at the same time, and
  // so its worker threads.
  static constexpr int kMaxInFlight = 4;

  // The process-wide client.
  static HttpClient& instance();

  // A separate client; the process uses `instance`.
  HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Waits for callbacks that are running; requests own copies of what they
  // need.
  ~HttpClient();

  // Takes the service URI once: later calls change nothing while one is
  // stored. Also reads the extra CA file from the configuration.
  void initialize(const std::string& uri);
  // Stores the URI and derives the origin and the base path from it.
  void setUri(const std::string& uri);
  void setToken(const std::string& token);
  // An extra trusted CA file (PEM); empty: the system's roots alone.
  void setCaFile(const std::string& path);
  void setTimeouts(const Timeouts& timeouts);
  // Reaches `host` at `address` without asking the resolver: a test's server
  // under a name no resolver knows.
  void setHostAddress(const std::string& host, const std::string& address);
  // The base path joined with the request path.
  std::string buildPath(const std::string& path) const;

  // Queues one GET for a worker thread; the future is invalid when the
  // request was refused (no URI or token yet, or a stop already requested).
  // The future is ready once the request can no longer call back: when it
  // ended, or at once when a stop or `release` cut it. The callback runs on
  // the worker's thread, never after such a cut. Stops are requested on the
  // thread that calls getAsync and release (the game's, for joins): the
  // requests' stop callbacks are removed there.
  std::future<void> getAsync(const std::string& path, Callback callback, std::stop_token stop);

  // Ends every request, waiting or in flight, and waits only for callbacks
  // that are running, not for the requests' sockets; answers of those
  // requests arriving later are dropped. The stored address and token stay:
  // requests made afterwards run as before. Writes the count of lines still
  // held back.
  void release();

  std::string rawUri() const;
  std::string origin() const;
  std::string basePath() const;

 private:
  // What requests share with the client; they keep it alive, so a request
  // that outlives its client finds it released rather than freed.
  struct Lifetime;
  struct Queue;
  struct Request;
  class Watch;

  // A worker thread: runs the oldest request waiting that is not stopped,
  // then the next, until none waits.
  static void Work(std::shared_ptr<Queue> queue);
  // One request on a worker, its steps in order; each begins only when the
  // one before went through.
  static void Run(Request& request);
  static bool UseTrustStore(const Request& request, const Origin& origin, httplib::Client& client,
                            HandshakeState& handshake);
  static std::optional<std::string> Exchange(Request& request, const Origin& origin, httplib::Client& client,
                                             HandshakeState& handshake);
  static void Answer(Request& request, const std::string& body);

  void setUriLocked(const std::string& uri);
  std::string buildPathLocked(const std::string& path) const;

  mutable std::mutex settingsMutex_;
  std::string rawUri_;
  std::string token_;
  std::string origin_;
  std::string basePath_;
  std::string caFile_;
  Timeouts timeouts_;
  std::map<std::string, std::string> hostAddresses_;
  std::shared_ptr<Lifetime> lifetime_;
  std::shared_ptr<Queue> queue_;
  // The lines of refused and failed requests, which outside input repeats
  // (each join is a request); shared with the requests.
  std::shared_ptr<PacedLines> lines_;
  // The line of each answer taken, which a caller repeating requests (a pipe
  // client's joins) repeats; apart, so answers never hold back a failure's.
  std::shared_ptr<PacedLines> answered_;
};

}  // namespace tarnivelle::backend
