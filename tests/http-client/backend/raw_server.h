#pragma once
// Plain HTTP servers on 127.0.0.1 for what a backend may send byte for byte:
// a listening socket with the thread that serves it, and a server that
// answers each path with raw bytes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnivelle::testing {

// The system's socket handle, kept out of this header.
using Socket = std::uintptr_t;

// A socket listening on 127.0.0.1 at a port of the system's choice, and the
// thread that serves it: `serve` takes connections until its accept fails,
// as it does once the server ends, or until `stopping` is set.
class LoopbackServer {
 public:
  using Serve = std::function<void(Socket listener, const std::atomic<bool>& stopping)>;
  explicit LoopbackServer(Serve serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns once `serve` has.
  void Join();

 private:
  int port_ = 0;
  Socket listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The head of the request on `peer`, up to its blank line.
std::string ReadRequestHead(Socket peer);

// Whether the client on `peer` hangs up within `patience`.
bool HangsUp(Socket peer, std::chrono::milliseconds patience);

// Answers each request with the bytes given for its path, exactly as given,
// and closes the connection; another path gets a 404. Keeps the head of
// every request.
class RawAnswers {
 public:
  explicit RawAnswers(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {}

  std::string origin() const { return server_.origin(); }
  std::vector<std::string> Heads() const;

 private:
  void Serve(Socket listener, const std::atomic<bool>& stopping);

  const std::map<std::string, std::string> answers_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  LoopbackServer server_{[this](Socket listener, const std::atomic<bool>& stopping) { Serve(listener, stopping); }};
};

}  // namespace tarnivelle::testing
