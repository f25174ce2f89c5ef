// Content files through the loader, with each of the three record
// validators: the first byte picks the kind, the rest is the file's text
// (handed to the loader as read, since writing a file per input would cost
// far more than the parse). Whatever the text, the loader returns an array,
// and every record it returns passes the validator again.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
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
  return 0;
}
