// Server listings as the backend sends them: the document is parsed as the
// backend client parses it, checked as the join checks an answer, and read
// field by field.
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "modules/client/base_add_ipcbridge/join_request.h"
#include "modules/client/base_add_ipcbridge/listing_fields.h"

namespace join = tarnivelle::modules::client::base_add_ipcbridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return 0;
  (void)join::WrappedStatus(document);
  const nlohmann::json& listing = join::UnwrapResult(document);
  FUZZ_CHECK(&listing == &document || document.at("Result").is_object());
  const join::ListingFields fields = join::ReadListing(document);
  FUZZ_CHECK(fields.guid == join::ListingServerId(listing));
  FUZZ_CHECK(fields.userCount >= 0 || !listing.contains("Users") || !listing.at("Users").is_array());
  // Joinable only with somewhere to go.
  if (join::HasServerAddress(fields)) FUZZ_CHECK(!fields.endpoint.empty() && fields.port >= 1 && fields.port <= 65535);
  // A refused field keeps its default rather than a wrapped or partly read value.
  FUZZ_CHECK(fields.refused.empty() == (*fields.refusedWhy == '\0'));
  if (fields.refused == "Port") FUZZ_CHECK(fields.port == 0);
  if (fields.refused == "MatchState") FUZZ_CHECK(fields.matchState == 0);
  // A port given as text is taken only when it is wholly a number.
  if (fields.refused.empty() && fields.port != 0 && listing.at("Port").is_string()) {
    const std::string& text = listing.at("Port").get_ref<const std::string&>();
    FUZZ_CHECK(!text.empty() && std::isdigit(static_cast<unsigned char>(text.back())) != 0);
  }
  return 0;
}
