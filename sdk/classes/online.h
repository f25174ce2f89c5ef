#pragma once
// The game's online subsystem objects and its server-listing record.
#include <cstdint>

#include "sdk/engine/array.h"
#include "sdk/engine/guid.h"
#include "sdk/engine/layout.h"
#include "sdk/engine/object.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"

namespace Classes {

class UOnlineGameItem : public UObject {
 public:
  // The engine's string, owned by the caller; callers pass `second` empty.
  FString GetAttributeValue(const FRawString& name, const FRawString& second = FRawString{});
};

class UOnlinePartyObject : public UObject {
 public:
  // The identifier is copied in and, when not null, written back after the
  // call; a null one is passed as zeros.
  bool IsLeader(FGuid* playerId);
};

}  // namespace Classes

// The game's server-listing record, passed by value to JoinOnlineGame.
struct FGameServerListing {
  Classes::FRawString Guid;                // 0x00
  Classes::FRawString ServerName;          // 0x0C
  Classes::FRawString Map;                 // 0x18
  Classes::FRawString GameType;            // 0x24
  Classes::FRawString VoiceChannelListing; // 0x30
  int32_t UserCount;                       // 0x3C
  int32_t MaxUsers;                        // 0x40
  Classes::FRawString Endpoint;            // 0x44
  int32_t Port;                            // 0x50
  int32_t ServerRanking;                   // 0x54
  int32_t ServerScore;                     // 0x58
  int32_t AveragePilotLevel;               // 0x5C
  Classes::FRawString Region;              // 0x60
  Classes::FRawString Roles;               // 0x6C
  Classes::FRawString GameVersion;         // 0x78
  uint32_t AlwaysShowInRegion : 1;         // 0x84
  uint32_t RatingUnlocked : 1;
  Classes::FRawString PasswordHash;        // 0x88
  uint32_t bIgnoreMMR : 1;                 // 0x94
  uint8_t MatchState;                      // 0x98
  uint8_t UnknownData00[3];

  // Zeroes the ten string members and leaves every other field as it was.
  FGameServerListing();
};

SDK_ASSERT_SIZE(FGameServerListing, 156);
SDK_ASSERT_OFFSET(FGameServerListing, Guid, 0x00);
SDK_ASSERT_OFFSET(FGameServerListing, ServerName, 0x0C);
SDK_ASSERT_OFFSET(FGameServerListing, Map, 0x18);
SDK_ASSERT_OFFSET(FGameServerListing, GameType, 0x24);
SDK_ASSERT_OFFSET(FGameServerListing, VoiceChannelListing, 0x30);
SDK_ASSERT_OFFSET(FGameServerListing, UserCount, 0x3C);
SDK_ASSERT_OFFSET(FGameServerListing, MaxUsers, 0x40);
SDK_ASSERT_OFFSET(FGameServerListing, Endpoint, 0x44);
SDK_ASSERT_OFFSET(FGameServerListing, Port, 0x50);
SDK_ASSERT_OFFSET(FGameServerListing, ServerRanking, 0x54);
SDK_ASSERT_OFFSET(FGameServerListing, ServerScore, 0x58);
SDK_ASSERT_OFFSET(FGameServerListing, AveragePilotLevel, 0x5C);
SDK_ASSERT_OFFSET(FGameServerListing, Region, 0x60);
SDK_ASSERT_OFFSET(FGameServerListing, Roles, 0x6C);
SDK_ASSERT_OFFSET(FGameServerListing, GameVersion, 0x78);
SDK_ASSERT_OFFSET(FGameServerListing, PasswordHash, 0x88);
SDK_ASSERT_OFFSET(FGameServerListing, MatchState, 0x98);

namespace Classes {

// The game's online subsystem, as a mech menu holds it: its party interface,
// the holder of the player's online account, and its last server search.
struct FOnlineSubsystemView {
  uint8_t UnknownData00[0x178];
  UObject* PartyInterface;                // 0x178
  uint8_t UnknownData01[0x188 - 0x17C];
  UObject* AccountHolder;                 // 0x188
  uint8_t UnknownData02[0x4B8 - 0x18C];
  TRawArray<FGameServerListing> Results;  // 0x4B8
};

SDK_ASSERT_OFFSET(FOnlineSubsystemView, PartyInterface, 0x178);
SDK_ASSERT_OFFSET(FOnlineSubsystemView, AccountHolder, 0x188);
SDK_ASSERT_OFFSET(FOnlineSubsystemView, Results, 0x4B8);

}  // namespace Classes
