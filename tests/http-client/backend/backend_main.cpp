// The local backend as a program, for the join road of the demo and its
// test: makes a test CA and a server certificate for 127.0.0.1 in <folder>,
// serves a server listing for each <guid> over HTTPS (the body of <listing
// file> when one is named, else a demo listing), prints its address and
// every request's path, and ends after <seconds> or when <folder>/stop
// appears. Each request line says whether its Authorization header carried
// exactly "Basic " and the session token named in TARNIVELLE_BACKEND_TOKEN;
// the token itself is never printed. Connections reach it through a front
// (http-client/backend/test_front.h): when <folder>/drip-next appears, the
// next connection's handshake is dripped a byte a second instead, and what
// became of it is printed.
//
//   test_backend_server.exe <folder> <seconds> <guid>[=<listing file>]...
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "http-client/backend/test_backend.h"
#include "http-client/backend/test_front.h"

namespace {

std::string DemoListing(const std::string& guid) {
  return R"({"Status":200,"Result":{"Guid":")" + guid +
         R"(","ServerName":"Demo Arena","Map":"CO-Outpost","GameType":"Coop",)"
         R"("Users":[1,2,3],"MaxUsers":12,"Endpoint":"127.0.0.1","Port":7777,)"
         R"("Region":"EU","DeveloperData":{"MatchState":1}}})";
}

const char* Authorization(const std::string& header) {
  const char* token = std::getenv("TARNIVELLE_BACKEND_TOKEN");
  if (header.empty()) return "none";
  if (token != nullptr && *token != '\0' && header == std::string("Basic ") + token) return "Basic <the session token>";
  return "not the session token";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: test_backend_server <folder> <seconds> <guid>[=<listing file>]...\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int seconds = std::atoi(argv[2]);
  tarnivelle::testing::TestCa ca(folder, "demo");
  const auto cert = ca.Issue("demo-backend", {"127.0.0.1"});
  tarnivelle::testing::TestBackend backend(&cert);
  for (int i = 3; i < argc; ++i) {
    const std::string entry = argv[i];
    const std::size_t split = entry.find('=');
    const std::string guid = entry.substr(0, split);
    std::string body = DemoListing(guid);
    if (split != std::string::npos) {
      std::ifstream in(entry.substr(split + 1), std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "backend: cannot read %s\n", entry.substr(split + 1).c_str());
        return 2;
      }
      body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    backend.Serve("/api/gameServerListings/" + guid, {200, body});
  }
  // A minute of drip, far longer than a join takes.
  tarnivelle::testing::TcpFront front({.backendPort = backend.port(), .dripPause = std::chrono::seconds(1), .dripBytes = 60});
  std::printf("backend: %s/api/ ca=%s\n", front.origin().c_str(), ca.caFile().string().c_str());
  std::fflush(stdout);
  const auto say = [](const std::string& line) {
    std::printf("backend: %s\n", line.c_str());
    std::fflush(stdout);
  };
  // What became of the dripped connection, each change once.
  bool dripping = false;
  bool dripEnded = false;
  const auto followDrip = [&] {
    std::error_code absent;
    if (std::filesystem::remove(folder / "drip-next", absent)) {
      front.DripNext();
      dripping = dripEnded = false;
      say("the next connection's handshake drips");
    }
    const auto drip = front.drip();
    if (!dripping && drip.bytes > 0) {
      dripping = true;
      say("dripping a handshake");
    }
    if (dripping && !dripEnded && (drip.clientLeft || drip.finished)) {
      dripEnded = true;
      say(drip.clientLeft ? "the dripped client left after " + std::to_string(drip.bytes) + " bytes"
                          : "dripped all " + std::to_string(drip.bytes) + " bytes; closed");
    }
  };
  std::size_t printed = 0;
  const auto printNew = [&] {
    const auto requests = backend.Requests();
    for (; printed < requests.size(); ++printed) {
      std::printf("backend: GET %s (authorization: %s)\n", requests[printed].path.c_str(),
                  Authorization(requests[printed].authorization));
      std::fflush(stdout);
    }
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end && !std::filesystem::exists(folder / "stop")) {
    printNew();
    followDrip();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  printNew();
  std::printf("backend: done, %s requests\n", std::to_string(printed).c_str());
  std::fflush(stdout);
  return 0;
}
