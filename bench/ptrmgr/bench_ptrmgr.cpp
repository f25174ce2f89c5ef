// Pattern scans over a 64 MiB image of random bytes, each as a ratio to a
// plain SSE2 read of the same bytes in the same run (the limit a scan can
// reach), and the whole address table loaded over that image.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ptrmgr/ptrmgr.h"
#include "core/utils/find_pattern.h"
#include "ratio_reporter.h"
#include "read_pass.h"

namespace {

using tarnivelle::ptrmgr;
namespace pattern_scan = tarnivelle::utils::pattern_scan;

// A multiple of 64, as OrReduce needs, and VirtualAlloc returns page-aligned memory, so the
// 16-byte alignment OrReduce loads with also holds.
constexpr std::size_t kImageSize = 64u << 20;

// Set once by BuildImage, then read by the check in main, every benchmark and WholeImage.
std::uint8_t* image = nullptr;

// Xorshift from a fixed seed, so every run builds the same image and places the same wildcard
// bytes.
std::uint32_t NextRandom() {
  static std::uint32_t state = 0x9E3779B9u;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Writes a pattern's bytes at `at`, wildcards as random non-zero bytes.
std::size_t Place(std::size_t at, const char* pattern) {
  const std::size_t count = std::strlen(pattern) / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string pair(pattern + 2 * i, 2);
    // 1 + (x % 255) keeps a wildcard byte in 1..255.
    image[at + i] = pair == "??" ? static_cast<std::uint8_t>(1 + NextRandom() % 255)
                                 : static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
  }
  return at + count;
}

// Random bytes, then every table row (as many times as its match index
// needs) in the last mebibyte, so that each scan reads nearly all of it.
void BuildImage() {
  image = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, kImageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  for (std::size_t i = 0; i < kImageSize; i += 4) {
    const std::uint32_t value = NextRandom();
    std::memcpy(image + i, &value, 4);
  }
  // Every copy starts 160 bytes after the previous one ends, so the rows' copies and gaps together
  // must fit in this last mebibyte. For example, a row with match_index 2 writes three copies, so
  // the scan finds a third match.
  std::size_t at = kImageSize - (1u << 20);
  for (const ptrmgr::PointerEntry& entry : ptrmgr::table()) {
    for (std::int32_t copy = 0; copy <= entry.definition.match_index; ++copy) {
      at = Place(at + 160, entry.definition.pattern);  // room for negative offsets
    }
  }
}

// Ignores the module name: every row is resolved against the whole image.
std::optional<ptrmgr::ModuleImage> WholeImage(std::string_view) {
  return ptrmgr::ModuleImage{reinterpret_cast<std::uintptr_t>(image), kImageSize};
}

struct ScanCase {
  const char* name;
  tarnivelle::ptr::Key key;
};
constexpr ScanCase kScans[] = {
    {"processinternal", tarnivelle::ptr::unreal_uobject_processinternal},
    {"processevent", tarnivelle::ptr::unreal_uobject_processevent},
    {"allocator", tarnivelle::ptr::unreal_appmalloc},
};

}  // namespace

int main(int argc, char** argv) {
  // Logging is off so that load's messages add no time to the load benchmarks.
  spdlog::set_level(spdlog::level::off);
  BuildImage();
  // Every row must be found before anything is timed, so that no scan time comes from a search
  // that failed; rows with dereference go through scan_deref, the others through FindPattern.
  for (const ptrmgr::PointerEntry& entry : ptrmgr::table()) {
    const auto& d = entry.definition;
    const std::uintptr_t found =
        d.dereference ? ptrmgr::scan_deref(reinterpret_cast<std::uintptr_t>(image), kImageSize, d.pattern, d.offset, d.match_index)
                      : tarnivelle::utils::FindPattern(reinterpret_cast<std::uintptr_t>(image), kImageSize, d.pattern, d.offset, d.match_index);
    if (found == 0) {
      std::fprintf(stderr, "bench_ptrmgr: %s not found in the image\n", entry.key);
      return 1;
    }
  }

  // The baseline every ratio below divides by.
  benchmark::RegisterBenchmark("read/sse2_or", [](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(OrReduce(image, kImageSize));
  })->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

  // SSE2 is always measured; AVX2 only on CPUs that support it.
  std::vector<std::pair<pattern_scan::Isa, const char*>> isas = {{pattern_scan::Isa::Sse2, "sse2"}};
  if (pattern_scan::Supported(pattern_scan::Isa::Avx2)) isas.push_back({pattern_scan::Isa::Avx2, "avx2"});
  for (const auto& [isa, isa_name] : isas) {
    for (const ScanCase& scan : kScans) {
      const ptrmgr::PointerDefinition& d = ptrmgr::table()[tarnivelle::ptr::row(scan.key)].definition;
      benchmark::RegisterBenchmark((std::string("scan/") + scan.name + "/" + isa_name).c_str(),
                                   [isa = isa, &d](benchmark::State& state) {
                                     for (auto _ : state) {
                                       benchmark::DoNotOptimize(pattern_scan::FindPatternWith(
                                           isa, reinterpret_cast<std::uintptr_t>(image), kImageSize,
                                           d.pattern, d.offset, d.match_index));
                                     }
                                   })
          ->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  // Each iteration first clears the instance, so that each load starts from an empty instance.
  for (const unsigned threads : {1u, 4u}) {
    benchmark::RegisterBenchmark(("load/86_rows/threads:" + std::to_string(threads)).c_str(),
                                 [threads](benchmark::State& state) {
                                   for (auto _ : state) {
                                     ptrmgr::instance().clear();
                                     // A failed load marks the run as an error, so RatioReporter
                                     // keeps no time for it and its ratios print as unavailable.
                                     if (!ptrmgr::instance().load(ptrmgr::table(), threads, &WholeImage)) {
                                       state.SkipWithError("a row did not resolve");
                                     }
                                   }
                                 })
        ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  }

  // Runs every registered benchmark through the reporter, which keeps each benchmark's fastest
  // repetition under its plain name.
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);

  // Nanoseconds returns 0 for a benchmark that did not run, so this line then prints 0.00 ms.
  std::printf("\nRatios to the SSE2 read pass over the same 64 MiB (%.2f ms; goal: scan <= 2.0):\n",
              reporter.Nanoseconds("read/sse2_or") / 1e6);
  for (const auto& [isa, isa_name] : isas) {
    for (const ScanCase& scan : kScans) {
      const std::string name = std::string("scan/") + scan.name + "/" + isa_name;
      char label[64];
      // Pads the name to 32 columns so that the ratios line up; snprintf truncates to the 64-byte
      // buffer.
      std::snprintf(label, sizeof label, "  %-32s", name.c_str());
      reporter.PrintRatio(label, name, "read/sse2_or");
    }
  }
  std::printf("  (FindPattern uses %s on this CPU)\n", pattern_scan::Best() == pattern_scan::Isa::Avx2 ? "avx2" : "sse2");
  reporter.PrintRatio("  load/86_rows/threads:1, 86 rows", "load/86_rows/threads:1", "read/sse2_or");
  reporter.PrintRatio("  load/86_rows/threads:4, 86 rows", "load/86_rows/threads:4", "read/sse2_or");
  // The 1-thread time over the 4-thread time, above 1 when threads help: 400 ms over 125 ms prints
  // 3.20.
  reporter.PrintRatio("  speed-up of 4 threads over 1", "load/86_rows/threads:1", "load/86_rows/threads:4");
  std::printf("  (%u hardware threads)\n", std::thread::hardware_concurrency());
  // Returns 1 when any ratio above could not be printed.
  return reporter.ExitStatus();
}
