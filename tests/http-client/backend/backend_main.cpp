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
// became of it is printed. A "raw:<guid>=<answer file>" argument has a plain
// HTTP server on another port answer that server's listing with the file's
// bytes exactly (status line and headers included); its address is printed
// as "backend: raw <address>", its requests as "backend: raw GET <path>".
//
//   test_backend_server.exe <folder> <seconds> [raw:]<guid>[=<file>]...
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "http-client/backend/raw_server.h"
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
    std::fprintf(stderr, "usage: test_backend_server <folder> <seconds> [raw:]<guid>[=<file>]...\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int seconds = std::atoi(argv[2]);
  tarnivelle::testing::TestCa ca(folder, "demo");
  const auto cert = ca.Issue("demo-backend", {"127.0.0.1"});
  tarnivelle::testing::TestBackend backend(&cert);
  std::map<std::string, std::string> rawAnswers;
  for (int i = 3; i < argc; ++i) {
    std::string entry = argv[i];
    const bool raw = entry.rfind("raw:", 0) == 0;
    if (raw) entry.erase(0, 4);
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
    if (raw) {
      rawAnswers["/api/gameServerListings/" + guid] = body;
    } else {
      backend.Serve("/api/gameServerListings/" + guid, {200, body});
    }
  }
  std::optional<tarnivelle::testing::RawAnswers> rawServer;
  if (!rawAnswers.empty()) rawServer.emplace(rawAnswers);
  // A minute of drip, far longer than a join takes.
  tarnivelle::testing::TcpFront front({.backendPort = backend.port(), .dripPause = std::chrono::seconds(1), .dripBytes = 60});
  std::printf("backend: %s/api/ ca=%s\n", front.origin().c_str(), ca.caFile().string().c_str());
  if (rawServer) std::printf("backend: raw %s/api/\n", rawServer->origin().c_str());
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
  std::size_t rawPrinted = 0;
  const auto printNew = [&] {
    const auto requests = backend.Requests();
    for (; printed < requests.size(); ++printed) {
      std::printf("backend: GET %s (authorization: %s)\n", requests[printed].path.c_str(),
                  Authorization(requests[printed].authorization));
      std::fflush(stdout);
    }
    const auto heads = rawServer ? rawServer->Heads() : std::vector<std::string>{};
    for (; rawPrinted < heads.size(); ++rawPrinted) {
      const std::string& head = heads[rawPrinted];
      const std::size_t pathStart = head.find(' ') + 1;
      const std::size_t field = head.find("\r\nAuthorization: ");
      const std::size_t value = field == std::string::npos ? std::string::npos : field + 17;
      const std::string authorization =
          value == std::string::npos ? "" : head.substr(value, head.find("\r\n", value) - value);
      std::printf("backend: raw GET %s (authorization: %s)\n",
                  head.substr(pathStart, head.find(' ', pathStart) - pathStart).c_str(), Authorization(authorization));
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
