#pragma once
// What a backend's server listing says, read without the engine: its fields
// with their defaults and what refuses it. No engine or system header, so
// this also builds natively and can be fed any document.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "modules/client/base_add_ipcbridge/join_request.h"

namespace tarnivelle::modules::client::base_add_ipcbridge {

// The server a listing names: its "Guid" as text, or its "_id" where "Guid"
// gives none; empty when neither does.
std::string ListingServerId(const nlohmann::json& listing);

// The status beside a wrapped listing ("Status" next to "Result"), read as
// the listing's numbers are: 200 when it is missing or of a type that is no
// number, nothing when it is not wholly a number or beyond 32 bits.
std::optional<std::int32_t> WrappedStatus(const nlohmann::json& document);

// What a server listing document says, field by field, with the defaults
// of missing or unreadable values. A number outside its field's range (a
// 32-bit integer, the match state a byte), or a text that is not wholly a
// number, is not taken in part: the field keeps its default and `refused`
// names the first such key, `refusedWhy` says why. A value of a type its
// field cannot read is taken as missing and named in `unreadable`.
struct ListingFields {
  std::string guid, serverName, map, gameType, voiceChannelListing, endpoint, region, roles, gameVersion,
      passwordHash;
  std::int32_t userCount = 0, maxUsers = 0, port = 0, serverRanking = 0, serverScore = 0, averagePilotLevel = 0;
  bool alwaysShowInRegion = false, ratingUnlocked = false, ignoreMmr = false;
  std::uint8_t matchState = 0;
  std::string refused;
  const char* refusedWhy = "";
  std::vector<std::string> unreadable;  // in the order read
};
// From the document, or its "Result" when wrapped.
ListingFields ReadListing(const nlohmann::json& document);

// Whether a join can reach the server: an endpoint and a port in 1-65535.
bool HasServerAddress(const ListingFields& fields);

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
