#pragma once
// Plain HTTP servers on 127.0.0.1 for what a backend may send byte for byte:
// a listening socket with the thread that serves it, and a server that
// answers each path with raw bytes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnivelle::testing {

// The system's socket handle, kept out of this header.
using Socket = std::uintptr_t;

// A socket listening on 127.0.0.1 at `port` (0: a port of the system's
// choice; a port that is taken throws), and the thread that serves it:
// `serve` takes connections until its accept fails, as it does once the
// server ends, or until `stopping` is set.
class LoopbackServer {
 public:
  using Serve = std::function<void(Socket listener, const std::atomic<bool>& stopping)>;
  explicit LoopbackServer(Serve serve, int port = 0);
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
  explicit RawAnswers(std::map<std::string, std::string> answers, int port = 0)
      : answers_(std::move(answers)),
        server_([this](Socket listener, const std::atomic<bool>& stopping) { Serve(listener, stopping); }, port) {}

  int port() const { return server_.port(); }
  std::string origin() const { return server_.origin(); }
  std::vector<std::string> Heads() const;

 private:
  void Serve(Socket listener, const std::atomic<bool>& stopping);

  const std::map<std::string, std::string> answers_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  LoopbackServer server_;
};

// Takes each request's head and answers nothing: every connection stays open
// until its client hangs up. Keeps the paths in the order their heads
// arrived.
class HoldingServer {
 public:
  HoldingServer();
  ~HoldingServer();
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;

  std::string origin() const { return server_->origin(); }
  std::vector<std::string> Paths() const;
  // Waits up to `limit` until at least `count` heads arrived.
  bool WaitForPaths(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void Hold(Socket peer);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> paths_;
  std::vector<std::thread> held_;
  std::atomic<bool> ending_{false};
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace tarnivelle::testing
