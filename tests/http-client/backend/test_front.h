#pragma once
// A TCP front on 127.0.0.1 before a local backend, for what a backend or the
// path to it may do to a connection: it passes connections through to the
// backend's port, all at once or one at a time as a backend that serves them
// in turn, and drips the handshake of a connection it was told to a byte at
// a time, or holds every handshake unanswered until told to pass them on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnivelle::testing {

class TcpFront {
 public:
  struct Options {
    int backendPort = 0;
    // One connection at a time: the next is taken only once the one before
    // has ended on both sides, as a backend does that serves them in turn.
    bool oneAtATime = false;
    // A dripped handshake: a TLS record header announcing a long handshake
    // message, then its bytes, one every `dripPause`; after `dripBytes`
    // bytes the front closes the connection itself.
    std::chrono::milliseconds dripPause{200};
    std::size_t dripBytes = 1000;
    // Every connection taken is held, its handshake unanswered, until
    // `EndHold`: a backend too busy to answer.
    bool hold = false;
  };

  // What became of the last dripped connection.
  struct Drip {
    std::size_t bytes = 0;    // sent so far
    bool clientLeft = false;  // the client closed the connection first
    bool finished = false;    // the front sent every byte and closed it
  };

  explicit TcpFront(const Options& options);
  ~TcpFront();
  TcpFront(const TcpFront&) = delete;
  TcpFront& operator=(const TcpFront&) = delete;

  int port() const { return port_; }
  std::string origin(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_);
  }

  // The next connection taken is dripped instead of passed through; what
  // `drip` tells starts over.
  void DripNext();
  Drip drip() const;
  // Waits up to `patience` until `until` holds for the drip.
  bool WaitForDrip(const std::function<bool(const Drip&)>& until, std::chrono::milliseconds patience) const;
  // Connections taken so far.
  std::size_t connections() const;
  // The connections held so far, and every later one, pass through.
  void EndHold();

 private:
  // The system's socket handle, kept out of this header.
  using Socket = std::uintptr_t;

  void Accept();
  void PassThrough(Socket client);
  void DripHandshake(Socket client);
  void Update(const std::function<void(Drip&)>& change);

  Options options_;
  int port_ = 0;
  Socket listener_ = ~Socket{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holding_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool dripNext_ = false;
  Drip drip_;
  std::size_t connections_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tarnivelle::testing
