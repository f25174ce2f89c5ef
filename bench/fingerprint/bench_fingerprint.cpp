// The package fingerprint over 256 MiB of package files in 12 files, on 1
// and on 4 workers, each as a throughput ratio to one thread hashing the
// same bytes from memory in the same run.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/client/base_add_contentcheck/fingerprint.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnivelle::modules::client::base_add_contentcheck;

constexpr std::size_t kMiB = 1u << 20;
// 256 MiB in all, in files of different sizes, so the largest-first order matters.
constexpr std::size_t kFileMiB[12] = {40, 32, 28, 24, 24, 20, 20, 16, 16, 16, 12, 8};

std::vector<char> contents;  // every file's bytes, one after another

fs::path WritePackages() {
  const fs::path folder = fs::temp_directory_path() / ("tarnivelle-bench-packages-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::size_t total = 0;
  for (const std::size_t size : kFileMiB) total += size * kMiB;
  contents.resize(total);
  std::uint32_t state = 0x9E3779B9u;
  for (std::size_t i = 0; i < total; i += 4) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::memcpy(&contents[i], &state, 4);
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(kFileMiB); ++i) {
    const std::string name = i == 0 ? "VantorGame.upk" : "VS-Map" + std::to_string(i) + ".upk";
    std::ofstream out(folder / name, std::ios::binary);
    out.write(&contents[at], static_cast<std::streamsize>(kFileMiB[i] * kMiB));
    at += kFileMiB[i] * kMiB;
  }
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);
  const fs::path folder = WritePackages();
  const std::vector<std::string> selection = ParseSelection(kPackageSelection);

  benchmark::RegisterBenchmark("sha256/memory", [](benchmark::State& state) {
    for (auto _ : state) {
      Sha256 hasher;
      for (std::size_t at = 0; at < contents.size(); at += kReadChunkBytes) {
        hasher.Update(&contents[at], std::min(kReadChunkBytes, contents.size() - at));
      }
      benchmark::DoNotOptimize(hasher.Finish());
    }
  })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (const unsigned workers : {1u, 4u}) {
    benchmark::RegisterBenchmark(("fingerprint/workers:" + std::to_string(workers)).c_str(),
                                 [&, workers](benchmark::State& state) {
                                   for (auto _ : state) {
                                     benchmark::DoNotOptimize(ComputeFingerprint(folder, selection, {workers, nullptr}));
                                   }
                                 })
        ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  }

  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  fs::remove_all(folder);

  // Throughput ratios are time ratios the other way round.
  std::printf("\nThroughput over 256 MiB in 12 files, against one thread hashing the bytes from memory:\n");
  reporter.PrintRatio("  fingerprint, 1 worker ", "sha256/memory", "fingerprint/workers:1");
  reporter.PrintRatio("  fingerprint, 4 workers", "sha256/memory", "fingerprint/workers:4");
  reporter.PrintRatio("  4 workers against 1 (goal: at least 3 with 4 hardware threads)", "fingerprint/workers:1",
                      "fingerprint/workers:4");
  std::printf("  (%u hardware threads)\n", std::thread::hardware_concurrency());
  return reporter.ExitStatus();
}
