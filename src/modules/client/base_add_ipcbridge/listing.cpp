#include "modules/client/base_add_ipcbridge/listing.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tarnivelle::modules::client::base_add_ipcbridge {

bool IsServerGuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (dash ? c != '-' : std::isxdigit(c) == 0) return false;
  }
  return true;
}

std::string NarrowAscii(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t unit : text) out.push_back(unit <= 0x7F ? static_cast<char>(unit) : '\x1A');
  return out;
}

std::optional<std::string> GetUrlOption(std::string_view commandLine, std::string_view key) {
  const std::string_view head = commandLine.substr(0, commandLine.find(" -login"));
  const std::string needle = "?" + std::string(key) + "=";
  const std::size_t at = head.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  if (start >= head.size()) return std::nullopt;
  const std::size_t end = head.find('?', start);
  return std::string(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string JsonString(const nlohmann::json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(static_cast<std::int32_t>(it->get<std::int64_t>()));
  if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
  return fallback;
}

std::int32_t JsonInt(const nlohmann::json& object, const char* key, std::int32_t fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_number_unsigned()) return static_cast<std::int32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) return static_cast<std::int32_t>(it->get<std::int64_t>());
  if (!it->is_string()) return fallback;
  // As the standard string-to-int conversion reads it.
  const std::string& text = it->get_ref<const std::string&>();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return fallback;
  return static_cast<std::int32_t>(value);
}

bool JsonBool(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() != 0;
  if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
  if (!it->is_string()) return false;
  std::string text = it->get<std::string>();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text == "1" || text == "true";
}

const nlohmann::json& UnwrapResult(const nlohmann::json& document) {
  if (document.is_object()) {
    const auto it = document.find("Result");
    if (it != document.end() && it->is_object()) return *it;
  }
  return document;
}

Classes::FRawString ServerListing::Keep(const std::string& text) {
  strings_.emplace_back(text);
  return strings_.back().Raw();
}

ServerListing::ServerListing(const nlohmann::json& document) {
  std::memset(static_cast<void*>(&record_), 0, sizeof record_);
  strings_.reserve(10);
  const nlohmann::json& listing = UnwrapResult(document);
  const nlohmann::json* developer = nullptr;
  if (listing.is_object()) {
    const auto it = listing.find("DeveloperData");
    if (it != listing.end() && it->is_object()) developer = &*it;
  }
  const nlohmann::json none;
  const nlohmann::json& d = developer != nullptr ? *developer : none;

  FGameServerListing& r = record_;
  r.Guid = Keep(JsonString(listing, "Guid", JsonString(listing, "_id", "")));
  r.ServerName = Keep(JsonString(listing, "ServerName", ""));
  r.Map = Keep(JsonString(listing, "Map", ""));
  r.GameType = Keep(JsonString(listing, "GameType", ""));
  r.VoiceChannelListing = Keep(JsonString(listing, "VoiceChannelListing", ""));
  const auto users = listing.is_object() ? listing.find("Users") : listing.end();
  r.UserCount = users != listing.end() && users->is_array() ? static_cast<std::int32_t>(users->size())
                                                            : JsonInt(listing, "UserCount", 0);
  r.MaxUsers = JsonInt(listing, "MaxUsers", 0);
  r.Endpoint = Keep(JsonString(listing, "Endpoint", ""));
  r.Port = JsonInt(listing, "Port", 0);
  r.ServerRanking = JsonInt(listing, "ServerRanking", 0);
  r.ServerScore = JsonInt(listing, "ServerScore", 0);
  r.AveragePilotLevel = JsonInt(d, "AveragePilotLevel", 0);
  r.Region = Keep(JsonString(listing, "Region", ""));
  r.Roles = Keep(JsonString(listing, "Roles", ""));
  r.GameVersion = Keep(JsonString(listing, "GameVersion", ""));
  r.AlwaysShowInRegion = JsonBool(listing, "AlwaysShowInRegion") ? 1 : 0;
  r.RatingUnlocked = JsonBool(listing, "RatingUnlocked") ? 1 : 0;
  r.PasswordHash = Keep(JsonString(d, "PasswordHash", ""));
  r.bIgnoreMMR = JsonBool(d, "bIgnoreMMR") ? 1 : 0;
  r.MatchState = static_cast<std::uint8_t>(JsonInt(d, "MatchState", JsonInt(listing, "Status", 0)));
}

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
