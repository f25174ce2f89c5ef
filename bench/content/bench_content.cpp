// Loading a camo content file of 5,000 valid records (about 3 MB, under the
// 4 MiB a content file may hold), as a ratio to reading and parsing the same
// file with the JSON library alone in the same run: what the loader adds (the
// nesting check, the record checks, the records made) on top of the parse.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/content-json.h"
#include "modules/common/content_camopatterns/camo_record.h"
#include "ratio_reporter.h"

namespace {

namespace camo = tarnivelle::modules::common::content_camopatterns;
using nlohmann::json;

constexpr int kRecords = 5000;

std::filesystem::path file;

void WriteFile() {
  json patterns = json::array();
  for (int i = 0; i < kRecords; ++i) {
    patterns.push_back({{"name", "Pattern " + std::to_string(i)},
                        {"lore_text", "A pattern painted by a pilot who liked numbers: " + std::to_string(i * 7)},
                        {"description", "Stripes and dots, mostly."},
                        {"iconId", "Bench.Icons.P" + std::to_string(i)},
                        {"textureId", "Bench.Textures.P" + std::to_string(i)},
                        {"index", 91 + i},
                        {"camo_mask", 0.5 + i * 1e-5},
                        {"rim_light", 1},
                        {"spec_intensity", 0.25},
                        {"spec_power", 16},
                        {"scale", 1.5},
                        {"rotation", i % 4 * 0.25},
                        {"color_base", {0.2, 0.4, 0.6}},
                        {"color_bright", {1, 1, 1, 1}},
                        {"color_dark", nullptr}});
  }
  file = std::filesystem::temp_directory_path() / "tarnivelle-bench-camo_patterns.json";
  std::ofstream(file, std::ios::binary) << json{{"patterns", patterns}}.dump(2);
}

// The baseline: the same bytes read and parsed by the library, the array taken.
void LibraryAlone(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream stream(file);
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    json document = json::parse(text);
    json records = std::move(document.at("patterns"));
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(LibraryAlone)->Unit(benchmark::kMillisecond);

void LoadContentRecords(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<camo::CamoPattern> records = tarnivelle::utils::json::LoadContentRecords<camo::CamoPattern>(
        file, camo::kCamoShape, &camo::ReadCamoPattern);
    if (records.size() != kRecords) state.SkipWithError("the file did not load");
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(LoadContentRecords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  WriteFile();
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  std::printf("loader / library alone (%d camo records; goal at most 2): ", kRecords);
  reporter.PrintRatio("ratio", "LoadContentRecords", "LibraryAlone");
  std::filesystem::remove(file);
  return reporter.ExitStatus();
}
