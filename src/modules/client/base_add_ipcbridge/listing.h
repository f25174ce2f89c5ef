#pragma once
// Reading join requests and backend listings: the server GUID check, the
// command-line option, the JSON readers and the server-listing record.
// No engine calls here besides building engine strings.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/classes/online.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::client::base_add_ipcbridge {

inline constexpr std::string_view kServerUrlPrefix = "tarnivelle://server/";

// 8-4-4-4-12 hexadecimal digits of either case, nothing else: what may go
// into a request path.
bool IsServerGuid(std::string_view text);

// UTF-16 to bytes for texts that must be plain ASCII: units above 0x7F
// become 0x1A, so no unit can turn into "/", "?", "%" or "." by losing its
// high bits.
std::string NarrowAscii(std::wstring_view text);

// The value of "?<key>=" in the command line before " -login"; absent when
// missing or empty.
std::optional<std::string> GetUrlOption(std::string_view commandLine, std::string_view key);

std::string JsonString(const nlohmann::json& object, const char* key, const std::string& fallback);
std::int32_t JsonInt(const nlohmann::json& object, const char* key, std::int32_t fallback);
bool JsonBool(const nlohmann::json& object, const char* key);
// The document's "Result" object when it has one, else the document.
const nlohmann::json& UnwrapResult(const nlohmann::json& document);

// A server listing with the engine strings it points at, which it owns.
class ServerListing {
 public:
  // Fills the record from the document (its "Result" when wrapped).
  explicit ServerListing(const nlohmann::json& document);
  ServerListing(const ServerListing&) = delete;
  ServerListing& operator=(const ServerListing&) = delete;

  const FGameServerListing& record() const { return record_; }

 private:
  Classes::FRawString Keep(const std::string& text);

  FGameServerListing record_;
  std::vector<Classes::FString> strings_;
};

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
