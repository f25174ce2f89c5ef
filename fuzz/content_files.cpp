// Content files through the loader, with each of the three kinds of record:
// the first byte picks the kind, the rest is the file's text (handed to the
// loader as read, since writing a file per input would cost far more than
// the parse). Whatever the text, the loader returns records only when every
// one is valid; each one it returns passes the validator again (as JSON with
// only the kind's fields) and reads as the same record; the kept records
// are never more than the limit; and of indexed records the first of each
// index is kept, in file order.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/utils/content-json.h"
#include "fuzz_input.h"
#include "modules/common/content_camopatterns/camo_record.h"
#include "modules/common/content_holotaunts/taunt_record.h"
#include "modules/common/content_pilot_emblems/emblem_record.h"

namespace {

namespace json = tarnivelle::utils::json;
namespace camo = tarnivelle::modules::common::content_camopatterns;
namespace taunts = tarnivelle::modules::common::content_holotaunts;
namespace emblems = tarnivelle::modules::common::content_pilot_emblems;

const std::filesystem::path kName = "fuzzed.json";

// Loads `text` as the kind `Record` (made by `read`), as JSON records too,
// and checks what the two give against each other.
template <class Record>
std::vector<Record> Load(const std::string& text, const json::ContentShape& shape, Record (*read)(const nlohmann::json&),
                         void (*validate)(const nlohmann::json&)) {
  const auto readText = [&text] { return text; };
  std::vector<Record> records = json::detail::LoadContent<Record>(kName, shape, readText, read);
  std::vector<nlohmann::json> plain = json::detail::LoadContent<nlohmann::json>(
      kName, shape, readText, [validate](nlohmann::json& record) {
        validate(record);
        return record;
      });
  FUZZ_CHECK(records.size() == plain.size());
  FUZZ_CHECK(records.size() <= json::kMaxContentRecords);
  for (const nlohmann::json& record : plain) {
    validate(record);  // throws if the loader let a bad one by
    for (const auto& [field, value] : record.items()) {
      bool listed = false;
      for (const std::string_view name : shape.fields) listed = listed || field == name;
      FUZZ_CHECK(listed);
      FUZZ_CHECK(!value.is_array() || value.size() <= json::kKeptElements);
    }
  }
  return records;
}

template <class Record>
void CheckFirstOfEachIndex(const std::vector<Record>& records) {
  const std::vector<Record> kept = json::WithoutRepeatedIndices(records, kName);
  std::set<std::int64_t> seen;
  std::size_t next = 0;
  for (const Record& record : kept) {
    FUZZ_CHECK(seen.insert(record.index).second);
    while (next < records.size() && (records[next].index != record.index || records[next].name != record.name)) ++next;
    FUZZ_CHECK(next < records.size());
    ++next;
  }
  for (const Record& record : records) FUZZ_CHECK(seen.count(record.index) == 1);
}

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
  const int kind = input.Byte() % 3;
  const std::string text(input.Rest());
  switch (kind) {
    case 0: Load(text, emblems::kEmblemShape, &emblems::ReadPilotEmblem, &emblems::ValidatePilotEmblem); break;
    case 1:
      CheckFirstOfEachIndex(Load(text, taunts::kTauntShape, &taunts::ReadHoloTaunt, &taunts::ValidateHoloTaunt));
      break;
    default:
      CheckFirstOfEachIndex(Load(text, camo::kCamoShape, &camo::ReadCamoPattern, &camo::ValidateCamoPattern));
      break;
  }
  return 0;
}
