// The package fingerprint over 256 MiB of package files in 12 files, on 1
// and on 4 workers, each as a throughput ratio to one thread hashing the
// same bytes from memory in the same run; and over 1,000 and 10,000 small
// package files, the larger set's time against ten times the smaller's,
// which stays near 1 while the scan grows linearly with the files.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

// A folder of `count` small packages, as a game with many maps has them.
fs::path WriteManyPackages(std::size_t count) {
  const fs::path folder = fs::temp_directory_path() / ("tarnivelle-bench-many-" + std::to_string(count) + "-" +
                                                       std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "VantorGame.upk", std::ios::binary) << "main";
  for (std::size_t i = 0; i < count; ++i) {
    std::ofstream(folder / ("VS-Map" + std::to_string(i) + ".upk"), std::ios::binary) << "map " << i;
  }
  return folder;
}

constexpr std::size_t kFewFiles = 1000;
constexpr std::size_t kManyFiles = 10 * kFewFiles;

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
  // Written when first measured (outside the timed loop): writing 11,000
  // files takes minutes under the emulator, which a run of the other
  // benchmarks need not wait for.
  std::map<std::size_t, fs::path> manyFolders;
  for (const std::size_t files : {kFewFiles, kManyFiles}) {
    benchmark::RegisterBenchmark(("fingerprint/files:" + std::to_string(files)).c_str(),
                                 [&, files](benchmark::State& state) {
                                   auto [at, added] = manyFolders.try_emplace(files);
                                   if (added) at->second = WriteManyPackages(files);
                                   for (auto _ : state) {
                                     benchmark::DoNotOptimize(ComputeFingerprint(at->second, selection));
                                   }
                                 })
        ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  }

  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  fs::remove_all(folder);
  for (const auto& [files, many] : manyFolders) fs::remove_all(many);

  // Throughput ratios are time ratios the other way round.
  std::printf("\nThroughput over 256 MiB in 12 files, against one thread hashing the bytes from memory:\n");
  reporter.PrintRatio("  fingerprint, 1 worker ", "sha256/memory", "fingerprint/workers:1");
  reporter.PrintRatio("  fingerprint, 4 workers", "sha256/memory", "fingerprint/workers:4");
  reporter.PrintRatio("  4 workers against 1 (goal: at least 3 with 4 hardware threads)", "fingerprint/workers:1",
                      "fingerprint/workers:4");
  std::printf("  (%u hardware threads)\n", std::thread::hardware_concurrency());

  const std::string few = "fingerprint/files:" + std::to_string(kFewFiles);
  const std::string many = "fingerprint/files:" + std::to_string(kManyFiles);
  std::printf("\nGrowth with the number of packages:\n");
  if (reporter.Nanoseconds(few) <= 0 || reporter.Nanoseconds(many) <= 0) {
    std::printf("  %zu files against ten times %zu: unavailable, a benchmark did not run\n", kManyFiles, kFewFiles);
    return 1;
  }
  std::printf("  %zu files against ten times %zu (linear: 1): %.2f\n", kManyFiles, kFewFiles,
              reporter.Nanoseconds(many) / (10 * reporter.Nanoseconds(few)));
  return reporter.ExitStatus();
}
