/*
 * Pure text and JSON helpers for a server join, with no shared state. They check that a text has
 * GUID shape and narrow wide text so that non-ASCII units cannot turn into delimiters. They pull a
 * "?key=" value out of the command line and read a string, integer or truth value from a JSON
 * object, each with a fallback. ServerGuidOfLink and JoinTextOfPipeUrl strip the server-link
 * prefix for the menu and pipe sources. UnwrapResult lets the readers treat wrapped and flat
 * listings alike.
 */
#include "modules/client/base_add_ipcbridge/join_request.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "core/utils/text.h"

namespace tarnivelle::modules::client::base_add_ipcbridge {

bool IsServerGuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The four dashes of the 8-4-4-4-12 form fall at indices 8, 13, 18 and 23: eight digits fill
    // 0-7, so the first dash is index 8, and so on.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Widened to unsigned char first, because std::isxdigit is undefined for negative char values.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (dash ? c != '-' : std::isxdigit(c) == 0) return false;
  }
  return true;
}

std::string NarrowAscii(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // Each unit becomes exactly one byte, so the narrowed text keeps its length and every
  // character's position.
  for (const wchar_t unit : text) out.push_back(unit <= 0x7F ? static_cast<char>(unit) : '\x1A');
  return out;
}

std::optional<std::string> GetUrlOption(std::string_view commandLine, std::string_view key) {
  // Without " -login", find yields npos and substr keeps the whole line.
  const std::string_view head = commandLine.substr(0, commandLine.find(" -login"));
  // Appended, not "?" + key: GCC 12 warns of an overlapping copy inside its
  // own string code when text is inserted in front (a false alarm).
  std::string needle = "?";
  needle.append(key).append("=");
  const std::size_t at = head.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = head.find('?', start);
  // The value runs to the next "?" or to the end of the head. For example, "x
  // ?JoinServerGuid=abc?mode=1 -login y" gives "abc".
  const std::string_view value = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::string JsonString(const nlohmann::json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  // Integers are cut to 32 bits before printing, so 4294967297 prints as "1".
  if (it->is_number_integer()) return std::to_string(static_cast<std::int32_t>(it->get<std::int64_t>()));
  if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
  return fallback;
}

std::int32_t JsonInt(const nlohmann::json& object, const char* key, std::int32_t fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // Unsigned values are read as uint64 first, so values above the int64 range still arrive,
  // wrapped to 32 bits.
  if (it->is_number_unsigned()) return static_cast<std::int32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) return static_cast<std::int32_t>(it->get<std::int64_t>());
  if (!it->is_string()) return fallback;
  // As the standard string-to-int conversion reads it.
  const std::string& text = it->get_ref<const std::string&>();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // strtoll skips leading blanks, takes a sign and ignores trailing text. So "42abc" gives 42,
  // while "abc" or a value beyond the int range gives the fallback.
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
  // Lowered first, so "TRUE" and "True" count as true; any other text, such as "yes", is false.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text == "1" || text == "true";
}

const nlohmann::json& UnwrapResult(const nlohmann::json& document) {
  if (document.is_object()) {
    const auto it = document.find("Result");
    // A "Result" that is not an object is ignored, and the whole document is read instead.
    if (it != document.end() && it->is_object()) return *it;
  }
  return document;
}

std::optional<std::string> ServerGuidOfLink(const std::string& url) {
  // The length test comes first: only the prefix plus exactly 36 characters can pass. rfind at
  // position 0 is a starts-with test.
  if (url.size() != kServerUrlPrefix.size() + 36 || url.rfind(kServerUrlPrefix, 0) != 0) return std::nullopt;
  const std::string guid = url.substr(kServerUrlPrefix.size());
  if (!IsServerGuid(guid)) return std::nullopt;
  // Lowered, so links that differ only in the case of their hex digits give the same GUID.
  return utils::ToLower(guid);
}

std::string JoinTextOfPipeUrl(std::wstring_view url) {
  std::string text = NarrowAscii(url);
  // Text without the prefix is returned whole, and the caller's GUID check decides whether it is
  // accepted.
  if (text.rfind(kServerUrlPrefix, 0) == 0) text.erase(0, kServerUrlPrefix.size());
  return text;
}

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
