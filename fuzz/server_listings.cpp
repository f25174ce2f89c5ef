// Server listings as the backend sends them: the document is parsed as the
// backend client parses it, checked as the join checks an answer, and read
// field by field.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "modules/client/base_add_ipcbridge/join_request.h"

namespace join = tarnivelle::modules::client::base_add_ipcbridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return 0;
  (void)join::JsonInt(document, "Status", 200);
  const nlohmann::json& listing = join::UnwrapResult(document);
  FUZZ_CHECK(&listing == &document || document.at("Result").is_object());
  const std::string returned = join::JsonString(listing, "Guid", join::JsonString(listing, "_id", ""));
  const join::ListingFields fields = join::ReadListing(document);
  FUZZ_CHECK(fields.guid == returned);
  FUZZ_CHECK(fields.userCount >= 0 || !listing.contains("Users") || !listing.at("Users").is_array());
  // Joinable only with somewhere to go.
  if (join::HasServerAddress(fields)) FUZZ_CHECK(!fields.endpoint.empty() && fields.port >= 1 && fields.port <= 65535);
  // A field out of range keeps its default rather than a wrapped value.
  if (fields.outOfRange == "Port") FUZZ_CHECK(fields.port == 0);
  if (fields.outOfRange == "MatchState") FUZZ_CHECK(fields.matchState == 0);
  return 0;
}
