// The local backend as a program, for the demo: makes a test CA and a
// server certificate for 127.0.0.1 in <folder>, serves one server listing
// for <guid> over HTTPS, prints its address and every request's path, and
// ends after <seconds> or when <folder>/stop appears.
//
//   test_backend_server.exe <folder> <guid> [seconds]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "http-client/backend/test_backend.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: test_backend_server <folder> <guid> [seconds]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string guid = argv[2];
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 120;
  tarnivelle::testing::TestCa ca(folder, "demo");
  const auto cert = ca.Issue("demo-backend", {"127.0.0.1"});
  tarnivelle::testing::TestBackend backend(&cert);
  backend.Serve("/api/gameServerListings/" + guid,
                {200, R"({"Status":200,"Result":{"Guid":")" + guid +
                          R"(","ServerName":"Demo Arena","Map":"CO-Outpost","GameType":"Coop",)"
                          R"("Users":[1,2,3],"MaxUsers":12,"Endpoint":"127.0.0.1","Port":7777,)"
                          R"("Region":"EU","DeveloperData":{"MatchState":1}}})"});
  std::printf("backend: %s/api/ ca=%s\n", backend.origin().c_str(), ca.caFile().string().c_str());
  std::fflush(stdout);
  std::size_t printed = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end && !std::filesystem::exists(folder / "stop")) {
    const auto requests = backend.Requests();
    for (; printed < requests.size(); ++printed) {
      std::printf("backend: GET %s (authorised: %s)\n", requests[printed].path.c_str(),
                  requests[printed].authorization.rfind("Basic ", 0) == 0 ? "yes" : "no");
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}
