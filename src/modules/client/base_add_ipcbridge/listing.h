#pragma once
// The server-listing record the engine's join takes, built from what
// listing_fields.h reads. No engine calls here besides building engine strings.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "modules/client/base_add_ipcbridge/listing_fields.h"
#include "sdk/classes/online.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::client::base_add_ipcbridge {

// A server listing with the engine strings it points at, which it owns.
class ServerListing {
 public:
  // Fills the record from the document (its "Result" when wrapped).
  explicit ServerListing(const nlohmann::json& document);
  explicit ServerListing(const ListingFields& fields);
  ServerListing(const ServerListing&) = delete;
  ServerListing& operator=(const ServerListing&) = delete;

  const FGameServerListing& record() const { return record_; }

 private:
  Classes::FRawString Keep(const std::string& text);

  FGameServerListing record_;
  std::vector<Classes::FString> strings_;
};

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
