// Content files through the loader, with each of the three record
// validators: the first byte picks the kind, the rest is the file's text
// (handed to the loader as read, since writing a file per input would cost
// far more than the parse). Whatever the text, the loader returns an array,
// every record it returns passes the validator again, and of indexed records
// the first of each index is kept, in file order.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "core/utils/content-json.h"
#include "fuzz_input.h"
#include "modules/common/content_camopatterns/camo_record.h"
#include "modules/common/content_holotaunts/taunt_record.h"
#include "modules/common/content_pilot_emblems/emblem_record.h"

namespace {

namespace camo = tarnivelle::modules::common::content_camopatterns;
namespace taunts = tarnivelle::modules::common::content_holotaunts;
namespace emblems = tarnivelle::modules::common::content_pilot_emblems;

struct Kind {
  const char* key;
  void (*validate)(const nlohmann::json&);
};
constexpr Kind kKinds[] = {{emblems::kEmblemKey, &emblems::ValidatePilotEmblem},
                           {taunts::kTauntKey, &taunts::ValidateHoloTaunt},
                           {camo::kCamoKey, &camo::ValidateCamoPattern}};

const std::filesystem::path kName = "fuzzed.json";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The warning lines are formatted and dropped.
  auto logger = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_st>());
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const Kind& kind = kKinds[input.Byte() % 3];
  const std::string text(input.Rest());
  namespace detail = tarnivelle::utils::json::detail;
  const nlohmann::json records =
      detail::LoadContent(kName, kind.key, [&text] { return detail::ParseContentText(text); }, kind.validate);
  FUZZ_CHECK(records.is_array());
  for (const nlohmann::json& record : records) kind.validate(record);  // throws if the loader let a bad one by
  if (kind.validate == &emblems::ValidatePilotEmblem) return 0;
  // Indexed records: what is kept is the first of each index, in file order.
  const nlohmann::json kept = tarnivelle::utils::json::WithoutRepeatedIndices(records, kName);
  std::set<std::int64_t> seen;
  std::size_t next = 0;
  for (const nlohmann::json& record : kept) {
    FUZZ_CHECK(seen.insert(record.at("index").get<std::int64_t>()).second);
    while (next < records.size() && records[next] != record) ++next;
    FUZZ_CHECK(next < records.size());
    ++next;
  }
  for (const nlohmann::json& record : records) FUZZ_CHECK(seen.count(record.at("index").get<std::int64_t>()) == 1);
  return 0;
}
