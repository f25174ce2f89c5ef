#pragma once
// Reading join requests and backend listings without the engine: the server
// GUID check, join links, the command-line option and the JSON readers that
// listing_fields.h reads a server listing with. No engine or system header,
// so these readers also build natively and can be fed any input.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivelle::modules::client::base_add_ipcbridge {

inline constexpr std::string_view kServerUrlPrefix = "tarnivelle://server/";

// 8-4-4-4-12 hexadecimal digits of either case, nothing else: what may go
// into a request path.
bool IsServerGuid(std::string_view text);

// UTF-16 to bytes for texts that must be plain ASCII: units above 0x7F
// become 0x1A, so no unit can turn into "/", "?", "%" or "." by losing its
// high bits.
std::string NarrowAscii(std::wstring_view text);

// "tarnivelle://server/" and 36 characters in GUID form: the GUID, lower-cased.
std::optional<std::string> ServerGuidOfLink(const std::string& url);

// A URL from the pipe, narrowed, without the "tarnivelle://server/" prefix:
// what the join then checks as a GUID.
std::string JoinTextOfPipeUrl(std::wstring_view url);

// The value of "?<key>=" in the command line before " -login"; absent when
// missing or empty.
std::optional<std::string> GetUrlOption(std::string_view commandLine, std::string_view key);

std::string JsonString(const nlohmann::json& object, const char* key, const std::string& fallback);
std::int32_t JsonInt(const nlohmann::json& object, const char* key, std::int32_t fallback);
bool JsonBool(const nlohmann::json& object, const char* key);
// The document's "Result" object when it has one, else the document.
const nlohmann::json& UnwrapResult(const nlohmann::json& document);

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
