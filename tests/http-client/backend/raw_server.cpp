/*
 * Runs small loopback test servers for HTTP clients. LoopbackServer opens a listening socket and
 * runs a serve function on its own thread until it is destroyed. RawAnswers uses that function to
 * answer each request path with stored bytes exactly, or a 404, and records every request head.
 * HoldingServer gives each accepted connection its own thread, records its path and keeps the
 * connection open until the client hangs up or the server ends. Heads, Paths and WaitForPaths read
 * the recorded state under the same mutex the serving threads write it under.
 */
#include <winsock2.h>

#include "http-client/backend/raw_server.h"

#include <stdexcept>
#include <utility>

namespace tarnivelle::testing {
namespace {

// A socket listening on 127.0.0.1 at `port`, or at a port of the system's
// choice (0), which then goes to `port`.
Socket ListenOnLoopback(int& port) {
  // Each server starts Winsock here and cleans it up once, either on the failure path below or in
  // the destructor.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  int length = sizeof(address);
  // With port 0 the system picks a free port, and getsockname reads back the one it bound.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(listener);
    WSACleanup();
    throw std::runtime_error("test server: no port");
  }
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace

LoopbackServer::LoopbackServer(Serve serve, int port) : port_(port), listener_(ListenOnLoopback(port_)) {
  thread_ = std::thread([this, serve = std::move(serve)] { serve(listener_, stopping_); });
}

// Closing the listener makes a blocked accept return INVALID_SOCKET, so the serve loop returns and
// Join cannot wait forever.
LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  closesocket(listener_);
  Join();
  WSACleanup();
}

void LoopbackServer::Join() {
  if (thread_.joinable()) thread_.join();
}

// Reads until the blank line that ends the headers, or until the peer closes or errors. The result
// may hold bytes past the head, or only part of it.
std::string ReadRequestHead(Socket peer) {
  std::string head;
  char buffer[16 * 1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int got = recv(peer, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    head.append(buffer, got);
  }
  return head;
}

bool HangsUp(Socket peer, std::chrono::milliseconds patience) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(peer, &readable);
  // For example, a patience of 1500 ms gives 1 second and 500000 microseconds.
  timeval limit{static_cast<long>(patience.count() / 1000), static_cast<long>(patience.count() % 1000 * 1000)};
  char byte;
  // True only when the socket turns readable and recv sees a close or an error. An arriving data
  // byte is consumed and counts as no hang-up.
  return select(0, &readable, nullptr, nullptr, &limit) == 1 && recv(peer, &byte, 1, 0) <= 0;
}

std::vector<std::string> RawAnswers::Heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void RawAnswers::Serve(Socket listener, const std::atomic<bool>& stopping) {
  while (!stopping) {
    const SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    const std::string head = ReadRequestHead(peer);
    // For "GET /a HTTP/1.1", the first space is at 3, so the path starts at 4 and is "/a".
    const std::size_t pathStart = head.find(' ') + 1;
    const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    // The match is exact, so a path carrying a query string gets the 404.
    const auto found = answers_.find(path);
    const std::string answer =
        found != answers_.end() ? found->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    for (std::size_t at = 0; at < answer.size();) {
      const int sent = send(peer, answer.data() + at, static_cast<int>(answer.size() - at), 0);
      if (sent <= 0) break;
      at += static_cast<std::size_t>(sent);
    }
    // The client reads to the end, then hangs up.
    shutdown(peer, SD_SEND);
    // The next connection is not accepted while this wait lasts, which can be up to 20 s.
    HangsUp(peer, std::chrono::seconds(20));
    closesocket(peer);
  }
}

HoldingServer::HoldingServer()
    : server_(std::make_unique<LoopbackServer>([this](Socket listener, const std::atomic<bool>& stopping) {
        while (!stopping) {
          const SOCKET peer = accept(listener, nullptr, nullptr);
          if (peer == INVALID_SOCKET) return;
          std::lock_guard lock(mutex_);
          held_.emplace_back([this, peer] { Hold(peer); });
        }
      })) {}

HoldingServer::~HoldingServer() {
  ending_ = true;
  // ending_ is set first, so every Hold loop stops within about 100 ms. The accept thread ends
  // before held_ is joined, so no thread is added during the loop.
  server_.reset();  // no connection is taken from now on
  for (std::thread& thread : held_) thread.join();
}

void HoldingServer::Hold(Socket peer) {
  const std::string head = ReadRequestHead(peer);
  const std::size_t pathStart = head.find(' ') + 1;
  {
    std::lock_guard lock(mutex_);
    paths_.push_back(head.substr(pathStart, head.find(' ', pathStart) - pathStart));
  }
  arrived_.notify_all();
  while (!ending_ && !HangsUp(peer, std::chrono::milliseconds(100))) {
  }
  closesocket(peer);
}

std::vector<std::string> HoldingServer::Paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

bool HoldingServer::WaitForPaths(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Hold's notify wakes this wait. It returns false if the limit passes before count paths arrive.
  return arrived_.wait_for(lock, limit, [&] { return paths_.size() >= count; });
}

}  // namespace tarnivelle::testing
