/*
 * Turns read listing fields into the engine's join record. Each text becomes an engine string held
 * in a vector that the object owns, so the record's string fields point at storage that lives as
 * long as the ServerListing.
 */
#include "modules/client/base_add_ipcbridge/listing.h"

#include <cstring>

namespace tarnivelle::modules::client::base_add_ipcbridge {

Classes::FRawString ServerListing::Keep(const std::string& text) {
  strings_.emplace_back(text);
  return strings_.back().Raw();
}

ServerListing::ServerListing(const nlohmann::json& document) : ServerListing(ReadListing(document)) {}

ServerListing::ServerListing(const ListingFields& f) {
  // The record is zeroed first, so any field not set below stays zero.
  std::memset(static_cast<void*>(&record_), 0, sizeof record_);
  // Exactly ten texts are kept below, so the vector never reallocates after the record has taken
  // raw views of its strings.
  strings_.reserve(10);
  FGameServerListing& r = record_;
  r.Guid = Keep(f.guid);
  r.ServerName = Keep(f.serverName);
  r.Map = Keep(f.map);
  r.GameType = Keep(f.gameType);
  r.VoiceChannelListing = Keep(f.voiceChannelListing);
  r.UserCount = f.userCount;
  r.MaxUsers = f.maxUsers;
  r.Endpoint = Keep(f.endpoint);
  r.Port = f.port;
  r.ServerRanking = f.serverRanking;
  r.ServerScore = f.serverScore;
  r.AveragePilotLevel = f.averagePilotLevel;
  r.Region = Keep(f.region);
  r.Roles = Keep(f.roles);
  r.GameVersion = Keep(f.gameVersion);
  r.AlwaysShowInRegion = f.alwaysShowInRegion ? 1 : 0;
  r.RatingUnlocked = f.ratingUnlocked ? 1 : 0;
  r.PasswordHash = Keep(f.passwordHash);
  r.bIgnoreMMR = f.ignoreMmr ? 1 : 0;
  r.MatchState = f.matchState;
}

}  // namespace tarnivelle::modules::client::base_add_ipcbridge
