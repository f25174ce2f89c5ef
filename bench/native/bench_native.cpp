// The portable hot paths measured on this processor, each printed as a
// ratio to a baseline timed in the same run, the two in short samples
// interleaved with each other (RatioReporter::Sample):
//   - FindPattern with each vector width, to a vectorised read of the same
//     bytes (the limit a scan can reach), over 128 KiB held in the cache and
//     over 64 MiB read from memory;
//   - loading a content file through the loader and a validator, to reading
//     and parsing the same file with the JSON library alone;
//   - the login's challenge response, to one HMAC-SHA-256 call of libsodium.
// The event bus has its own program (bench/eventmgr/bench_publish.cpp), built
// natively as bench_native_publish.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/utils/content-json.h"
#include "core/utils/find_pattern.h"
#include "modules/client/base_add_contentcheck/login_proof.h"
#include "modules/common/content_camopatterns/camo_record.h"
#include "ratio_reporter.h"
#include "read_pass.h"

namespace {

namespace fs = std::filesystem;
namespace pattern_scan = tarnivelle::utils::pattern_scan;
namespace camo = tarnivelle::modules::common::content_camopatterns;
namespace proof = tarnivelle::modules::client::base_add_contentcheck;

// ------------------------------------------------------------ FindPattern
// Two working sets, each timed in short interleaved samples
// (RatioReporter::Sample):
//   - the last 128 KiB of the image, which holds the patterns, scanned whole
//     again and again, so it stays in the cache (more than any first-level
//     data cache, well within any second-level one): the scan's own cost per
//     byte against a read pass of the same bytes. Nothing else on the
//     machine reaches into this core's cache, so the fast samples of each
//     side are undisturbed ones and their ratio stays within a few
//     hundredths however loaded the machine is; a slower scan loop shows in
//     it at once.
//   - the whole 64 MiB image, which no cache keeps between passes: whether
//     the scan keeps up with memory. Each call reads or scans the next MiB
//     along the image, so every sample meets bytes last touched 64 calls
//     before, and a round of samples takes a millisecond or so: the median
//     of the rounds' ratios compares both sides under the same share of the
//     memory bandwidth, which other work changes from moment to moment.
//     (Whole passes of 64 MiB, the fastest of five, strayed from 1.2 to 2.3
//     for AVX2 at the same load; whole passes, the median of 40 rounds,
//     still by up to 0.3.)
constexpr std::size_t kImageSize = 64u << 20;
constexpr std::size_t kCachedSize = 128u << 10;
std::uint8_t* image = nullptr;

// An operand load and a function start, as the address table's rows look.
constexpr const char* kPatterns[] = {"8B0D????????85C9", "558BEC6AFF68????????64A1"};

void BuildImage() {
  image = static_cast<std::uint8_t*>(
      mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  std::uint32_t state = 0x9E3779B9u;
  for (std::size_t i = 0; i < kImageSize; i += 4) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::memcpy(image + i, &state, 4);
  }
  // Each pattern once, near the end, so every whole scan reads nearly all
  // bytes.
  std::size_t at = kImageSize - 4096;
  for (const char* pattern : kPatterns) {
    for (std::size_t i = 0; pattern[2 * i] != '\0'; ++i, ++at) {
      const std::string pair(pattern + 2 * i, 2);
      image[at] = pair == "??" ? 0x5A : static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
    }
    at += 64;
  }
}

struct IsaCase {
  pattern_scan::Isa isa;
  const char* name;
  double goal;
};
constexpr IsaCase kIsas[] = {{pattern_scan::Isa::Sse2, "sse2", 1.5}, {pattern_scan::Isa::Avx2, "avx2", 1.15}};

// ------------------------------------------------------------ content
fs::path contentFile;
std::string ContentText() {
  nlohmann::json records = nlohmann::json::array();
  for (int i = 0; i < 200; ++i) {
    records.push_back({{"name", "Pattern " + std::to_string(i)}, {"lore_text", "Made for the long war"},
                       {"description", "A pattern of the old guard"}, {"iconId", "Camo.Icon" + std::to_string(i)},
                       {"textureId", "Camo.Tex" + std::to_string(i)}, {"index", 100 + i}, {"camo_mask", 0.5},
                       {"rim_light", 1}, {"spec_intensity", 0.25}, {"spec_power", 8}, {"scale", 1.5},
                       {"rotation", i}, {"color_base", {0.2, 0.4, 0.6}}, {"color_bright", {1, 1, 1, 1}},
                       {"color_dark", {0, 0, 0, 1}}});
  }
  return nlohmann::json{{camo::kCamoKey, records}}.dump(2);
}

void ParseOnly() {
  std::ifstream stream(contentFile);
  const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
void LoadContent() {
  const std::vector<camo::CamoPattern> records = tarnivelle::utils::json::LoadContentRecords<camo::CamoPattern>(
      contentFile, camo::kCamoShape, &camo::ReadCamoPattern);
  if (records.size() != 200) {
    std::fprintf(stderr, "bench_native: the content file did not load whole\n");
    std::exit(1);
  }
  benchmark::DoNotOptimize(records);
}

// ------------------------------------------------------------ challenge
constexpr char kFingerprint[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr char kRandomValue[] = "0123456789abcdef0123456789abcdef";

void OneHmac() {
  static const unsigned char key[32] = {1};
  static const auto message = proof::LoginMessage(proof::PlayerId{}, kRandomValue);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state hmac;
  crypto_auth_hmacsha256_init(&hmac, key, sizeof key);
  crypto_auth_hmacsha256_update(&hmac, message.data(), message.size());
  crypto_auth_hmacsha256_final(&hmac, mac);
  benchmark::DoNotOptimize(mac);
}
void ChallengeResponse() {
  benchmark::DoNotOptimize(proof::ComputeLoginResponse(proof::PlayerId{}, kFingerprint, kRandomValue));
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::off);
  if (sodium_init() < 0) return 1;
  BuildImage();
  contentFile = fs::temp_directory_path() / ("tarnivelle-bench-content-" + std::to_string(getpid()) + ".json");
  std::ofstream(contentFile) << ContentText();

  // Only for its flags (--benchmark_filter): every figure here is sampled.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;

  struct ScanSet {
    const char* title;
    const char* suffix;
    const char* where;
    std::size_t size;   // the working set, the end of the image
    std::size_t slice;  // read or scanned by one call, the next along the working set
    int rounds;
    RatioReporter::Estimate estimate;
    bool goal;
  };
  const ScanSet kSets[] = {
      {"FindPattern over 128 KiB in the cache", "128KiB", "128 KiB in the cache", kCachedSize, kCachedSize, 3000,
       RatioReporter::Estimate::kFast, false},
      {"FindPattern over 64 MiB from memory, 1 MiB a call", "64MiB", "64 MiB from memory", kImageSize, 1u << 20, 1000,
       RatioReporter::Estimate::kMedianOfRounds, true}};
  for (const ScanSet& set : kSets) {
    const std::uint8_t* start = image + kImageSize - set.size;
    std::size_t next = 0;
    const auto take = [start, &set, &next] {
      const std::uint8_t* slice = start + next;
      next = (next + set.slice) % set.size;
      return slice;
    };
    std::vector<RatioReporter::Work> works{
        {std::string("read/") + set.suffix, [&] { benchmark::DoNotOptimize(OrReduce(take(), set.slice)); }}};
    for (const IsaCase& isa : kIsas) {
      if (!pattern_scan::Supported(isa.isa)) continue;
      for (const char* pattern : kPatterns) {
        works.push_back({std::string("scan/") + isa.name + "/" + pattern + "/" + set.suffix,
                         [&, isa = isa.isa, pattern] {
                           const auto found = pattern_scan::FindPatternWith(
                               isa, reinterpret_cast<std::uintptr_t>(take()), set.slice, pattern, 0, 0);
                           // A whole working set ends in the patterns.
                           if (found == 0 && set.slice == set.size) {
                             std::fprintf(stderr, "bench_native: %s not found\n", pattern);
                             std::exit(1);
                           }
                           benchmark::DoNotOptimize(found);
                         }});
      }
    }
    reporter.Sample(set.title, works, set.rounds, set.estimate);
  }
  // Work on data that stays in the caches, as the scans over 128 KiB.
  reporter.Sample("Content file", {{"content/json_library_alone", ParseOnly}, {"content/loader_and_validator", LoadContent}},
                  300, RatioReporter::Estimate::kFast);
  fs::remove(contentFile);
  reporter.Sample("Challenge", {{"challenge/one_hmac", OneHmac}, {"challenge/response", ChallengeResponse}}, 2000,
                  RatioReporter::Estimate::kFast);

  std::printf("\nRatios (same run; FindPattern uses %s on this processor):\n",
              pattern_scan::Best() == pattern_scan::Isa::Avx2 ? "avx2" : "sse2");
  for (const IsaCase& isa : kIsas) {
    if (!pattern_scan::Supported(isa.isa)) {
      std::printf("  FindPattern %s: not supported here\n", isa.name);
      continue;
    }
    for (const ScanSet& set : kSets) {
      for (const char* pattern : kPatterns) {
        const std::string name = std::string("scan/") + isa.name + "/" + pattern + "/" + set.suffix;
        char label[160];
        const int length = std::snprintf(label, sizeof label, "  FindPattern %s %-26s / read pass, %s", isa.name,
                                         pattern, set.where);
        if (set.goal) std::snprintf(label + length, sizeof label - length, " (goal <= %.2f)", isa.goal);
        reporter.PrintRatio(label, name, std::string("read/") + set.suffix);
      }
    }
  }
  reporter.PrintRatio("  content loading / JSON library alone", "content/loader_and_validator",
                      "content/json_library_alone");
  reporter.PrintRatio("  challenge response / one HMAC call", "challenge/response", "challenge/one_hmac");
  return reporter.ExitStatus();
}
