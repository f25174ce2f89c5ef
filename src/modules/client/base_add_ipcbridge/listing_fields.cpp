#include "modules/client/base_add_ipcbridge/listing_fields.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace tarnivelle::modules::client::base_add_ipcbridge {
namespace {

using nlohmann::json;

constexpr std::int64_t kInt32Min = INT32_MIN;
constexpr std::int64_t kInt32Max = INT32_MAX;

// What a field can read; a value of another type (null aside, which counts
// as missing) is taken as missing and named.
enum class Reads { kText, kInteger, kTruth, kArray, kObject };

bool Fits(const json& value, Reads kind) {
  switch (kind) {
    case Reads::kText:
    case Reads::kTruth: return value.is_string() || value.is_number_integer() || value.is_boolean();
    case Reads::kInteger: return value.is_string() || value.is_number_integer();
    case Reads::kArray: return value.is_array();
    case Reads::kObject: return value.is_object();
  }
  return false;
}

enum class Number { kValue, kNotANumber, kOutOfRange };

// A JSON integer, or a text that is wholly one as the standard string-to-int
// conversion reads it (leading white space, a sign, digits, nothing after
// them), within [minimum, maximum]. `value` is an integer or a string.
Number WholeInteger(const json& value, std::int64_t minimum, std::int64_t maximum, std::int64_t& out) {
  std::int64_t number = 0;
  if (value.is_number_unsigned()) {
    const std::uint64_t unsignedNumber = value.get<std::uint64_t>();
    if (unsignedNumber > static_cast<std::uint64_t>(maximum)) return Number::kOutOfRange;
    number = static_cast<std::int64_t>(unsignedNumber);
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else {
    const std::string& text = value.get_ref<const std::string&>();
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // A text with anything after its digits is no number of this field,
    // however it begins: its leading digits may not be what was meant.
    if (end == text.c_str() || end != text.c_str() + text.size()) return Number::kNotANumber;
    if (errno == ERANGE) return Number::kOutOfRange;
    number = parsed;
  }
  if (number < minimum || number > maximum) return Number::kOutOfRange;
  out = number;
  return Number::kValue;
}

// Reads the fields of one listing into `fields`, noting what it refuses or
// cannot read.
class FieldReader {
 public:
  explicit FieldReader(ListingFields& fields) : fields_(fields) {}

  // The member, or null when it is missing, null, or of a type `kind` does
  // not read (then named).
  const json* Member(const json& object, const char* key, Reads kind) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!Fits(*it, kind)) {
      fields_.unreadable.emplace_back(key);
      return nullptr;
    }
    return &*it;
  }

  std::string Text(const json& object, const char* key) {
    return Member(object, key, Reads::kText) != nullptr ? JsonString(object, key, "") : std::string();
  }

  bool Truth(const json& object, const char* key) {
    return Member(object, key, Reads::kTruth) != nullptr && JsonBool(object, key);
  }

  // `fallback` when missing or unreadable, and also when refused, which
  // `refused` then names (the first one only).
  template <class T>
  T Integer(const json& object, const char* key, T fallback, std::int64_t minimum, std::int64_t maximum) {
    const json* value = Member(object, key, Reads::kInteger);
    if (value == nullptr) return fallback;
    std::int64_t number = 0;
    const Number read = WholeInteger(*value, minimum, maximum, number);
    if (read == Number::kValue) return static_cast<T>(number);
    if (fields_.refused.empty()) {
      fields_.refused = key;
      fields_.refusedWhy = read == Number::kNotANumber ? "is not wholly a number" : "is out of range";
    }
    return fallback;
  }

 private:
  ListingFields& fields_;
};

}  // namespace

std::string ListingServerId(const json& listing) {
  std::string id = JsonString(listing, "Guid", "");
  return id.empty() ? JsonString(listing, "_id", "") : id;
}

std::optional<std::int32_t> WrappedStatus(const json& document) {
  const auto it = document.is_object() ? document.find("Status") : document.end();
  if (it == document.end() || !(it->is_string() || it->is_number_integer())) return 200;
  std::int64_t status = 0;
  if (WholeInteger(*it, kInt32Min, kInt32Max, status) != Number::kValue) return std::nullopt;
  return static_cast<std::int32_t>(status);
}

ListingFields ReadListing(const json& document) {
  const json& listing = UnwrapResult(document);
  ListingFields f;
  FieldReader read(f);
  const json* developer = read.Member(listing, "DeveloperData", Reads::kObject);
  const json none;
  const json& d = developer != nullptr ? *developer : none;

  read.Member(listing, "Guid", Reads::kText);
  read.Member(listing, "_id", Reads::kText);
  f.guid = ListingServerId(listing);
  f.serverName = read.Text(listing, "ServerName");
  f.map = read.Text(listing, "Map");
  f.gameType = read.Text(listing, "GameType");
  f.voiceChannelListing = read.Text(listing, "VoiceChannelListing");
  const json* users = read.Member(listing, "Users", Reads::kArray);
  f.userCount = users != nullptr ? static_cast<std::int32_t>(users->size())
                                 : read.Integer<std::int32_t>(listing, "UserCount", 0, kInt32Min, kInt32Max);
  f.maxUsers = read.Integer<std::int32_t>(listing, "MaxUsers", 0, kInt32Min, kInt32Max);
  f.endpoint = read.Text(listing, "Endpoint");
  f.port = read.Integer<std::int32_t>(listing, "Port", 0, kInt32Min, kInt32Max);
  f.serverRanking = read.Integer<std::int32_t>(listing, "ServerRanking", 0, kInt32Min, kInt32Max);
  f.serverScore = read.Integer<std::int32_t>(listing, "ServerScore", 0, kInt32Min, kInt32Max);
  f.averagePilotLevel = read.Integer<std::int32_t>(d, "AveragePilotLevel", 0, kInt32Min, kInt32Max);
  f.region = read.Text(listing, "Region");
  f.roles = read.Text(listing, "Roles");
  f.gameVersion = read.Text(listing, "GameVersion");
  f.alwaysShowInRegion = read.Truth(listing, "AlwaysShowInRegion");
  f.ratingUnlocked = read.Truth(listing, "RatingUnlocked");
  f.passwordHash = read.Text(d, "PasswordHash");
  f.ignoreMmr = read.Truth(d, "bIgnoreMMR");
  // The listing's status stands in for a missing or unreadable match state.
  // A flat listing's status is its answer's status too, so it is checked
  // even where the developer data gives the match state, as a wrapped
  // answer's status always is.
  const std::string refusedBefore = f.refused;
  int matchState = read.Integer<int>(d, "MatchState", -1, 0, 255);
  const bool statusIsMatchState = matchState < 0 && f.refused == refusedBefore;
  if (statusIsMatchState || &listing == &document) {
    const int status = read.Integer<int>(listing, "Status", 0, 0, 255);
    if (statusIsMatchState) matchState = status;
  }
  f.matchState = static_cast<std::uint8_t>(matchState < 0 ? 0 : matchState);
  return f;
}

bool HasServerAddress(const ListingFields& fields) {
  return !fields.endpoint.empty() && fields.port >= 1 && fields.port <= 65535;
}

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
