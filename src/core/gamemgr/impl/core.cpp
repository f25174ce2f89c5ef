// The single instance, player lookups and the helper objects.
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "core/gamemgr/gamemgr.h"
#include "core/gamemgr/impl/guard.h"
#include "core/ptrmgr/ptrmgr.h"
#include "sdk/classes/gameplay.h"

namespace tarnivelle {

using Classes::FGuid;
using Classes::UClass;
using Classes::UObject;
namespace pri = Classes::player_replication_info;

namespace {

// More players than any game holds: a longer list is not a player list.
constexpr std::uint32_t kMaxPlayers = 128;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using StaticConstructObjectFn = UObject* __cdecl(UClass* cls, UObject* outer, std::int32_t nameIndex,
                                                 std::int32_t nameNumber, std::uint32_t flags,
                                                 std::uint32_t flagsHigh, UObject* templateObject, void* error,
                                                 void* instanceGraph, void* subobjectRoot);
#pragma GCC diagnostic pop

// Hashes with the 32-bit FNV-1a offset basis and prime. An empty name gives the offset basis
// itself. A NUL byte ends the text, so "ab" followed by a NUL and "c" hashes like "ab".
std::uint32_t Fnv1a(const std::string& text) {
  std::uint32_t hash = 0x811C9DC5u;
  for (const char c : text) {
    if (c == '\0') break;
    // Each byte is taken unsigned before the XOR, so bytes above 127 hash the same whatever the
    // signedness of char. The multiply wraps modulo 2^32, as unsigned arithmetic does.
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  }
  return hash;
}

// The replication infos of the running game, or null with the guard line.
const Classes::TRawArray<UObject*>* PlayerList() {
  GAMEMGR_GUARD("Classes::globals::world_info == nullptr", Classes::globals::world_info == nullptr, nullptr);
  UObject* gri = Classes::world_info::GRI::of(Classes::globals::world_info);
  GAMEMGR_GUARD("Classes::globals::world_info->GRI == nullptr", gri == nullptr, nullptr);
  const auto& list = Classes::game_replication_info::PRIArray::of(gri);
  // The count is read as unsigned, so a negative count is refused as well: -1 becomes 4294967295,
  // which is above 128.
  GAMEMGR_GUARD("Classes::globals::world_info->GRI->PRIArray.Num() > 128",
                static_cast<std::uint32_t>(list.Num()) > kMaxPlayers, nullptr);
  return &list;
}

// The first replication info whose `key` equals `wanted` byte for byte.
template <class Key>
UObject* FindEntry(const Classes::TRawArray<UObject*>& list, const std::string& wanted, Key key) {
  // The count is read on every pass: nothing here may assume it stays put.
  for (std::int32_t i = 0; i < list.Num(); ++i) {
    UObject* entry = list.Data[i];
    // Null slots are skipped, and an empty `wanted` matches the first entry whose key is empty.
    if (entry != nullptr && key(entry) == wanted) return entry;
  }
  return nullptr;
}

}  // namespace

namespace gamemgr_detail {

bool IsLive(const UObject* actor) {
  if (actor == nullptr) return false;
  if ((Classes::actor::FlagsA::of(actor) & Classes::actor::kDeleteMe) != 0) return false;
  if ((Classes::actor::FlagsB::of(actor) & Classes::actor::kPendingDelete) != 0) return false;
  // An actor tied to any world info other than the one now in globals fails this last test, even
  // when neither delete bit is set.
  return Classes::actor::WorldInfo::of(actor) == reinterpret_cast<UObject*>(Classes::globals::world_info);
}

void MarkChanged(UObject* actor) {
  // Both words are OR-ed, so bits the engine already set stay as they were.
  Classes::actor::FlagsA::of(actor) |= Classes::actor::kChangedA;
  Classes::actor::FlagsB::of(actor) |= Classes::actor::kChangedB;
}

}  // namespace gamemgr_detail

gamemgr& gamemgr::instance() {
  // A function-local static, built on the first call; the constructor is private, so this is the
  // only instance.
  static gamemgr manager;
  return manager;
}

std::string gamemgr::PlayerId(const UObject* replicationInfo) {
  // A bot's id comes from its name alone, so two bots of the same name share an id, and a lookup
  // by id finds whichever comes first in the list.
  if ((pri::Flags::of(replicationInfo) & pri::kBot) != 0) {
    return FGuid{0, 0, 0, Fnv1a(pri::PlayerName::of(replicationInfo).ToString())}.ToString();
  }
  return pri::UniqueId::of(replicationInfo).ToString();
}

bool gamemgr::IsSafePackageName(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // Plain character ranges are used, so any byte outside ASCII fails, as do '.', '/' and spaces;
    // "Map_01-b" passes and "../Map" does not.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-';
    if (!allowed) return false;
  }
  return true;
}

namespace {
thread_local QuotingGate* openGate = nullptr;
}  // namespace

// Gates nest per thread: a new gate remembers the one open before it and becomes the open one, so
// gates must close in the reverse order they opened, as scoped objects do.
QuotingGate::QuotingGate(std::function<bool(std::size_t)> admit) : admit_(std::move(admit)), outer_(openGate) {
  openGate = this;
}

QuotingGate::~QuotingGate() { openGate = outer_; }

// With no gate open on this thread, every line is admitted; otherwise only the innermost gate
// decides.
bool QuotingGate::Admit(std::size_t bytes) { return openGate == nullptr || openGate->admit_(bytes); }

std::optional<std::int32_t> gamemgr::RandomEmblem(std::int32_t count) {
  // For count 5 the draw is one of 1 to 4, and for count 2 it is always 1; a count of 1, 0 or
  // below gives none.
  if (count < 2) return std::nullopt;
  std::random_device source;
  // Each call seeds a fresh generator from the device.
  std::mt19937 generator(source());
  return std::uniform_int_distribution<std::int32_t>(1, count - 1)(generator);
}

UObject* gamemgr::SimplePRIForName(std::string playerName) {
  const auto* list = PlayerList();
  if (list == nullptr) return nullptr;
  // Names are compared after conversion to std::string, byte for byte, so case and spacing must
  // match exactly.
  UObject* found = FindEntry(*list, playerName, [](UObject* entry) { return pri::PlayerName::of(entry).ToString(); });
  if (found == nullptr) GAMEMGR_QUOTING(LOG_WARN, "FindSimplePRIForName: No PRI for name '{}'", playerName);
  return found;
}

UObject* gamemgr::SimplePRIForId(std::string playerId) {
  const auto* list = PlayerList();
  if (list == nullptr) return nullptr;
  UObject* found = FindEntry(*list, playerId, [](UObject* entry) { return PlayerId(entry); });
  if (found == nullptr) GAMEMGR_QUOTING(LOG_WARN, "FindSimplePRIForId: No PRI for id '{}'", playerId);
  return found;
}

Classes::AR_PlayerReplicationInfo* gamemgr::VantorPRIForId(std::string playerId) {
  // The id moves into SimplePRIForId, which writes its own warning when nothing matches; this
  // guard then writes a second line.
  auto* found = static_cast<Classes::AR_PlayerReplicationInfo*>(SimplePRIForId(std::move(playerId)));
  GAMEMGR_GUARD("PRI == nullptr", found == nullptr, nullptr);
  return found;
}

UClass* gamemgr::PawnClass() {
  // The class is kept after its first lookup; callers reach this only once a player has been
  // found.
  static const Classes::KeptObject<UClass> cls("Class VantorGame.R_Pawn");
  return cls.Get();
}

UObject* gamemgr::VantorPawnForId(std::string playerId) {
  static const Classes::KeptObject<UClass> kControllerClass("Class Engine.Controller");
  static const Classes::ScriptFunction getRP("Function VantorGame.R_PlayerReplicationInfo.GetRP",
                                             Classes::ScriptKind::Script);
  UObject* replicationInfo = VantorPRIForId(std::move(playerId));
  GAMEMGR_GUARD("RPRI == nullptr", replicationInfo == nullptr, nullptr);
  // Looked up only once a player is found (see GameAddbot).
  UClass* const controllerClass = kControllerClass.Get();

  // The controller's pawn, when it is alive and plainly this player's.
  UObject* owner = Classes::actor::Owner::of(replicationInfo);
  // This is the fast path: the owner must be a live controller whose pawn is live, points back to
  // this same replication info and is of the game's pawn class.
  if (gamemgr_detail::IsLive(owner) && owner->IsA(controllerClass)) {
    UObject* pawn = Classes::controller::Pawn::of(owner);
    if (gamemgr_detail::IsLive(pawn) && Classes::pawn::PlayerReplicationInfo::of(pawn) == replicationInfo &&
        pawn->IsA(PawnClass())) {
      return pawn;
    }
  }
  // Otherwise the game's own answer.
  struct {
    std::int32_t Index;
    UObject* Pawn;
  } params{0, nullptr};
  getRP.Call(replicationInfo, &params);
  GAMEMGR_GUARD("RPawn == nullptr", params.Pawn == nullptr, nullptr);
  return params.Pawn;
}

UObject* gamemgr::ConstructObject(UClass* cls, UObject* outer, const std::string& name) {
  // The engine's constructor is reached through the address ptrmgr holds; without that address
  // nothing can be made.
  auto* construct = ptrmgr::instance().get<StaticConstructObjectFn*>(ptr::unreal_uobject_staticconstructobject);
  GAMEMGR_GUARD("StaticConstructObject == nullptr", construct == nullptr, nullptr);
  GAMEMGR_GUARD("helperClass == nullptr", cls == nullptr, nullptr);
  const Classes::FName engineName(name.c_str());
  // No flags are passed, and no template, error, instance graph or subobject root; the name goes
  // in as the FName's index and number.
  return construct(cls, outer, engineName.Index, engineName.Number, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tarnivelle
