/*
 * Relays TCP connections from a loopback port to a backend port, with one acceptor thread choosing
 * for each connection whether to relay it, hold it unread, or drip a handshake record to it a byte
 * at a time. Accept polls the listener every 100 ms so that stopping_ and holding_ are rechecked;
 * relays and drips run on worker threads that the destructor joins, or on the acceptor itself when
 * oneAtATime is set. mutex_ guards the drip state, the connection count and dripNext_; Update
 * changes the drip state and wakes WaitForDrip.
 */
#include <winsock2.h>

#include "http-client/backend/test_front.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarnivelle::testing {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);

timeval Limit(std::chrono::milliseconds wait) {
  // Splits milliseconds into seconds and microseconds: 1500 ms gives {1, 500000}.
  return {static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000 * 1000)};
}

bool Readable(SOCKET socket, std::chrono::milliseconds wait) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval limit = Limit(wait);
  // Winsock ignores select's first argument; a timeout or an error both give false.
  return select(0, &readable, nullptr, nullptr, &limit) > 0;
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

}  // namespace

TcpFront::TcpFront(const Options& options) : options_(options), holding_(options.hold) {
  WSADATA data;
  // Paired with WSACleanup in the destructor; Winsock counts the calls.
  WSAStartup(MAKEWORD(2, 2), &data);
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = Loopback(0);
  int length = sizeof(address);
  if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, SOMAXCONN) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("test front: no port");
  }
  // The port the system picked for port 0.
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TcpFront::~TcpFront() {
  // The acceptor sees the flag within one poll; joining it first means workers_ no longer grows
  // while the workers are joined.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  closesocket(listener_);
  WSACleanup();
}

void TcpFront::DripNext() {
  std::lock_guard lock(mutex_);
  dripNext_ = true;
  // Starts the drip state over, so drip() tells only of the next dripped connection.
  drip_ = Drip{};
}

TcpFront::Drip TcpFront::drip() const {
  std::lock_guard lock(mutex_);
  return drip_;
}

bool TcpFront::WaitForDrip(const std::function<bool(const Drip&)>& until, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return until(drip_); });
}

std::size_t TcpFront::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// The acceptor passes the held connections on at its next round, within one poll.
void TcpFront::EndHold() { holding_ = false; }

void TcpFront::Update(const std::function<void(Drip&)>& change) {
  {
    std::lock_guard lock(mutex_);
    change(drip_);
  }
  // Notified after unlocking; waiters check their predicate under the mutex.
  changed_.notify_all();
}

void TcpFront::Accept() {
  // Held connections cost no thread: they wait here, unread, until the hold
  // ends.
  std::vector<Socket> held;
  // With oneAtATime, PassThrough runs on this thread, so no further connection is accepted until
  // it ends. workers_ is changed only on this thread.
  const auto pass = [&](Socket client) {
    if (options_.oneAtATime) {
      PassThrough(client);
    } else {
      workers_.emplace_back([this, client] { PassThrough(client); });
    }
  };
  while (!stopping_) {
    // Held connections are passed on before the next accept, in the order they arrived.
    if (!holding_ && !held.empty()) {
      for (const Socket client : std::exchange(held, {})) pass(client);
    }
    if (!Readable(listener_, kPoll)) continue;
    const Socket client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    bool drip = false;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
      // dripNext_ is consumed by exactly one connection.
      drip = std::exchange(dripNext_, false);
    }
    if (drip) {
      // A drip always gets its own thread, even with oneAtATime, so accepting goes on meanwhile.
      workers_.emplace_back([this, client] { DripHandshake(client); });
    } else if (holding_) {
      held.push_back(client);
    } else {
      pass(client);
    }
  }
  // Connections still held at stop are closed unread.
  for (const Socket client : held) closesocket(client);
}

void TcpFront::PassThrough(Socket client) {
  const SOCKET backend = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const sockaddr_in address = Loopback(options_.backendPort);
  if (backend == INVALID_SOCKET || connect(backend, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    closesocket(backend);
    closesocket(client);
    return;
  }
  // Each side's end is passed on as the end of what the other side sends;
  // the connection is over once both have ended.
  bool clientEnded = false;
  bool backendEnded = false;
  char buffer[16 * 1024];
  // Ends once both directions have ended, or at stop.
  while (!stopping_ && !(clientEnded && backendEnded)) {
    fd_set readable;
    FD_ZERO(&readable);
    if (!clientEnded) FD_SET(client, &readable);
    if (!backendEnded) FD_SET(backend, &readable);
    timeval limit = Limit(kPoll);
    if (select(0, &readable, nullptr, nullptr, &limit) <= 0) continue;
    const struct {
      SOCKET from, to;
      bool& ended;
    } directions[] = {{client, backend, clientEnded}, {backend, client, backendEnded}};
    for (const auto& direction : directions) {
      if (direction.ended || !FD_ISSET(direction.from, &readable)) continue;
      const int got = recv(direction.from, buffer, sizeof(buffer), 0);
      // A close, an error or a short send ends that direction; SD_SEND passes the end on, while
      // the other side may still send back.
      if (got > 0 && send(direction.to, buffer, got, 0) == got) continue;
      direction.ended = true;
      shutdown(direction.to, SD_SEND);
    }
  }
  closesocket(backend);
  closesocket(client);
}

void TcpFront::DripHandshake(Socket client) {
  // A handshake record of 16 KiB: the client reads on until it has all.
  std::string bytes = {'\x16', '\x03', '\x03', '\x40', '\x00'};
  // The header is always sent whole: dripBytes 400 gives the 5 header bytes and then 395 zero
  // bytes.
  bytes.resize(std::max(bytes.size(), options_.dripBytes), '\0');
  char buffer[4096];
  for (std::size_t at = 0; at < bytes.size() && !stopping_; ++at) {
    // Whatever the client sends is read and let be; its end ends the drip.
    bool left = false;
    // Pauses dripPause before each byte, reading and discarding what the client sends; a recv of 0
    // or less means the client left.
    for (const auto until = std::chrono::steady_clock::now() + options_.dripPause;
         !left && std::chrono::steady_clock::now() < until;) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // At least 1 ms, so a remaining time that rounds down to 0 does not make select return at
      // once in a tight loop.
      if (Readable(client, std::max(wait, std::chrono::milliseconds(1)))) left = recv(client, buffer, sizeof(buffer), 0) <= 0;
    }
    if (left || send(client, &bytes[at], 1, 0) != 1) {
      Update([](Drip& drip) { drip.clientLeft = true; });
      closesocket(client);
      return;
    }
    Update([](Drip& drip) { ++drip.bytes; });
  }
  closesocket(client);
  // A drip cut short by stop is not marked finished.
  if (!stopping_) Update([](Drip& drip) { drip.finished = true; });
}

}  // namespace tarnivelle::testing
