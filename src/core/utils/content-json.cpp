#include "core/utils/content-json.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "core/logmgr/log.h"
#include "core/utils/text.h"

namespace tarnivelle::utils::json {
namespace {

// The file's name for the log line: its last component as UTF-8.
std::string FileNameText(const std::filesystem::path& path) {
  try {
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
  } catch (...) {
    return "?";
  }
}

}  // namespace

float ToFloat(double value) noexcept {
  // The largest magnitude that still rounds to a finite float: halfway
  // between FLT_MAX and 2^128 rounds to even, which is 2^128.
  constexpr double kRoundsToInfinity = 0x1.ffffffp+127;
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
  if (value <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

void RequireStrings(const nlohmann::json& record, std::initializer_list<const char*> keys, const char* message) {
  for (const char* key : keys) {
    if (!record.at(key).is_string()) throw std::runtime_error(message);
  }
}

bool IsIntegerBetween(const nlohmann::json& value, double low, double high) {
  if (!value.is_number_integer()) return false;
  const double number = value.get<double>();
  return number >= low && number <= high;
}

std::string RecordKey(std::size_t position, const nlohmann::json& record) {
  return std::to_string(position) + ":" + record.dump();
}

RecordWarnings::RecordWarnings(const std::filesystem::path& path, const char* rest)
    : fileName_(FileNameText(path)), rest_(rest) {}

RecordWarnings::~RecordWarnings() {
  if (records_ <= kNamedRecords) return;
  try {
    TARNIVELLE_LOG_AT((::spdlog::source_loc{__FILE__, __LINE__, "tarnivelle::utils::json::RecordWarnings"}),
                      ::spdlog::level::warn, "Content file '{}': {} more {}", fileName_,
                      records_ - kNamedRecords, rest_);
  } catch (...) {
  }
}

nlohmann::json WithoutRepeatedIndices(nlohmann::json records, const std::filesystem::path& path) {
  if (!records.is_array()) return records;
  std::unordered_map<std::int64_t, std::size_t> first;  // index -> position of its record
  nlohmann::json kept = nlohmann::json::array();
  RecordWarnings repeats(path, "records repeat an index and are left out");
  for (nlohmann::json& record : records) {
    const auto index = record.at("index").get<std::int64_t>();
    const auto [taken, inserted] = first.try_emplace(index, kept.size());
    if (inserted) {
      kept.push_back(std::move(record));
      continue;
    }
    if (!repeats.Name()) continue;
    try {
      TARNIVELLE_LOG_AT((::spdlog::source_loc{__FILE__, __LINE__, "tarnivelle::utils::json::WithoutRepeatedIndices"}),
                        ::spdlog::level::warn, "Content file '{}': '{}' repeats the index {} of '{}' and is left out",
                        FileNameText(path), utils::QuotedText(record.at("name").get<std::string>()), index,
                        utils::QuotedText(kept[taken->second].at("name").get<std::string>()));
    } catch (...) {
    }
  }
  return kept;
}

namespace detail {

std::string TooLarge(std::uint64_t size) {
  return "file holds " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxContentBytes) +
         " allowed";
}

nlohmann::json ParseContentFile(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxContentBytes) throw std::runtime_error(TooLarge(size));
  std::ifstream stream(path);
  if (!stream.is_open() || stream.fail() || stream.bad()) {
    throw std::runtime_error("file is missing or unreadable");
  }
  const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (stream.bad()) throw std::runtime_error("file is missing or unreadable");
  return ParseContentText(text);
}

nlohmann::json ParseContentText(const std::string& text) {
  if (utils::NestingDepth(text, kMaxContentDepth) > kMaxContentDepth) {
    throw std::runtime_error("content is nested deeper than " + std::to_string(kMaxContentDepth) + " levels");
  }
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

nlohmann::json& ContentArray(nlohmann::json& document, const std::string& key) {
  nlohmann::json& value = document.at(key);
  if (!value.is_array()) throw std::runtime_error("expected a content array");
  return value;
}

void WarnSkipped(const std::filesystem::path& path, const char* why) noexcept {
  try {
    TARNIVELLE_LOG_AT((::spdlog::source_loc{__FILE__, __LINE__, "tarnivelle::utils::json::LoadContentArray"}),
                      ::spdlog::level::warn, "Skipping content file '{}': {}", FileNameText(path), why);
  } catch (...) {
  }
}

}  // namespace detail
}  // namespace tarnivelle::utils::json
