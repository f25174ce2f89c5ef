// What a mod sees of the running game: the functions of vntr.server, the
// three player events and the types they reach the mod as. Each function
// checks its Lua arguments, logs one line and hands over to the game
// actions; a failed action is a log line and a neutral result, never a Lua
// error. A line that quotes the mod's text quotes a bounded, escaped prefix
// and counts against the mod's output, a text the game keeps is bounded by
// its kind, what one mod adds to a match (bots, spawned actors, streamed
// levels) is bounded, and so is what it sends to the players (broadcasts,
// changes to their mechs) for an event and in a second. Scores, gravity and
// the lookups change or read a value in place and send nothing of their own.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/gamemgr/events.h"
#include "core/gamemgr/gamemgr.h"
#include "core/logmgr/log.h"
#include "core/scriptmgr/registrars.h"
#include "core/scriptmgr/scriptmgr.h"
#include "core/utils/text.h"
#include "sdk/engine/weak_object.h"

namespace tarnivelle {
namespace {

using eventsdetail::playerinfo;
using events::gamemgr_player_died;
using events::gamemgr_player_message;
using events::gamemgr_player_spawn;

// An integer argument (counted from 1, as the mod counts) that does not fit
// the engine's 32 bits.
struct OutOfRange {
  int argument;
};

// The longest texts the game keeps for a mod, by kind (the engine keeps them
// as wide text, twice their bytes or more, outside the mod's account). A
// player's name is a few words: 64 bytes hold 20 characters of any script.
// A message is a chat line of 128 characters at most, 512 bytes in any
// script. The names of levels, packages, classes, meshes and materials
// name the game's files and objects, as long as the names a mod registers.
constexpr std::size_t kMaxPlayerNameBytes = 64;
constexpr std::size_t kMaxMessageBytes = 512;
constexpr std::size_t kMaxGameNameBytes = scriptmgr::kMaxNameBytes;

// A text argument longer than the game keeps for its kind.
struct TooLong {
  const char* kind;
  std::size_t bytes;
  std::size_t bound;
  std::string quoted;  // its bounded, escaped prefix
};

// A binding's Lua arguments, checked one by one; a mismatch raises a Lua
// error in the calling script before anything runs.
class Arguments {
 public:
  Arguments(const sol::variadic_args& args, const char* signature)
      : state_(args.lua_state()), base_(args.stack_index()), count_(static_cast<int>(args.size())),
        signature_(signature) {}

  int Type(int n) const { return n < count_ ? lua_type(state_, base_ + n) : LUA_TNONE; }

  std::string String(int n) const {
    if (Type(n) != LUA_TSTRING) Fail(n, "string", nullptr);
    return StringAt(n);
  }
  // A string the game keeps as a `kind` of text: one longer than `bound`
  // refuses the call (see Bind).
  std::string Text(int n, const char* kind, std::size_t bound) const {
    if (Type(n) != LUA_TSTRING) Fail(n, "string", nullptr);
    return TextAt(n, kind, bound);
  }
  bool Boolean(int n) const {
    if (Type(n) != LUA_TBOOLEAN) Fail(n, "boolean", nullptr);
    return lua_toboolean(state_, base_ + n) != 0;
  }
  double Number(int n) const {
    if (Type(n) != LUA_TNUMBER) Fail(n, "number", "not a numeric type");
    return lua_tonumber(state_, base_ + n);
  }
  // An integer the engine holds in 32 bits; one beyond them refuses the
  // call (see Bind) rather than being cut to its low bits.
  std::int32_t Integer(int n) const {
    if (!IsInteger(n)) {
      Fail(n, "number", "not a numeric type that fits exactly an integer (number maybe has significant decimals)");
    }
    return IntegerAt(n);
  }
  Classes::FVector Vector(int n) const {
    if (Type(n) != LUA_TUSERDATA) Fail(n, "userdata", "value is not a valid userdata");
    if (!sol::stack::check<Classes::FVector>(state_, base_ + n, sol::no_panic)) {
      Fail(n, "userdata", "value at this index does not properly reflect the desired type");
    }
    return sol::stack::get<Classes::FVector>(state_, base_ + n);
  }

  bool IsInteger(int n) const { return Type(n) == LUA_TNUMBER && lua_isinteger(state_, base_ + n) != 0; }
  std::int32_t IntegerAt(int n) const {
    const lua_Integer value = lua_tointeger(state_, base_ + n);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
      throw OutOfRange{n + 1};
    }
    return static_cast<std::int32_t>(value);
  }
  std::string StringAt(int n) const {
    std::size_t length = 0;
    const char* text = lua_tolstring(state_, base_ + n, &length);
    return std::string(text, length);
  }
  std::string TextAt(int n, const char* kind, std::size_t bound) const {
    std::size_t length = 0;
    const char* text = lua_tolstring(state_, base_ + n, &length);
    if (length > bound) throw TooLong{kind, length, bound, utils::QuotedText(std::string_view(text, length))};
    return std::string(text, length);
  }

 private:
  [[noreturn]] void Fail(int n, const char* expected, const char* reason) const {
    const std::string where = std::string("(bad argument into '") + signature_ + "')";
    const std::string received = lua_typename(state_, Type(n));
    std::string message = "stack index " + std::to_string(base_ + n) + ", expected " + expected + ", received " +
                          received + ": " + (reason != nullptr ? std::string(reason) + " " : std::string()) + where;
    throw std::runtime_error(message);
  }

  lua_State* state_;
  int base_;
  int count_;
  const char* signature_;
};

// What each mod has added to the running match, against the host's bound,
// counted in the mod's ledger so that it follows the mod's file across
// reloads. A new world info is a new match.
class MatchAdditions {
 public:
  explicit MatchAdditions(scriptmgr& host) : host_(host) {}

  // Runs `add` (which tells whether it added something) for the running
  // mod, unless the mod has reached its bound: then one line per mod and
  // match, and the neutral result.
  template <class Add>
  auto Adding(const char* function, Add add) -> decltype(add()) {
    ModLedger::Additions* count = CountFor(host_.RunningLedger());
    if (count == nullptr) return add();
    const std::uint32_t bound = host_.limits().matchAdditions;
    if (count->added >= bound) {
      if (!count->reported) {
        count->reported = true;
        LOG_WARN("Mod '{}' reached its bound of {} bots, actors and levels added to this match: {} and what follows "
                 "are refused",
                 *host_.RunningMod(), bound, function);
      }
      return {};
    }
    auto result = add();
    // The action calls into the engine, whose hooks may run mods and unload
    // this one: its count is found again.
    if (result) {
      if (ModLedger::Additions* after = CountFor(host_.RunningLedger())) ++after->added;
    }
    return result;
  }

 private:
  // The running mod's count for this match, null outside any mod's call.
  ModLedger::Additions* CountFor(ModLedger* ledger) {
    if (ledger == nullptr) return nullptr;
    auto* world = reinterpret_cast<Classes::UObject*>(Classes::globals::world_info);
    if (!match_.Is(world) || match_.Get() == nullptr) {
      match_ = Classes::TWeakObject<Classes::UObject>(world);
      ++matches_;
    }
    ModLedger::Additions& count = ledger->additions;
    if (count.match != matches_) count = {.match = matches_};
    return &count;
  }

  scriptmgr& host_;
  Classes::TWeakObject<Classes::UObject> match_;
  std::uint64_t matches_ = 0;
};

// Binds a function of vntr.server. A call with an integer argument the
// engine cannot hold, or a text longer than the game keeps, is refused as a
// whole: one line, the neutral result of the function's type, and nothing
// reaches the game. The lines the game
// actions write that quote the mod's text count against its output.
template <class Body>
void Bind(sol::table& server, scriptmgr& host, const char* name, Body body) {
  server.set_function(name, [&host, name, body](sol::variadic_args args) {
    using Result = decltype(body(args));
    const QuotingGate gate([&host](std::size_t bytes) { return host.AdmitRunningModLine(bytes); });
    try {
      return body(args);
    } catch (const OutOfRange& refused) {
      const std::string text =
          "integer argument " + std::to_string(refused.argument) + " of " + name + " outside the 32-bit range";
      if (!QuotingGate::Admit(text.size() + 64)) return Result();
      GUARD_NOASSERT_TEXT(text, true, Result());
    } catch (const TooLong& refused) {
      const std::string line = fmt::format("{}: a {} of {} bytes is refused (at most {}): '{}'", name, refused.kind,
                                           refused.bytes, refused.bound, refused.quoted);
      if (QuotingGate::Admit(line.size())) LOG_WARN("{}", line);
      return Result();
    }
  });
}

// The line each call writes. It counts against the mod's output as the
// lines that quote its text do, so a loop of calls cannot flood the log.
void Announce(const char* name) {
  const std::string line = std::string("LUABIND - ") + name;
  if (QuotingGate::Admit(line.size())) LOG_INFO("{}", line);
}

void Broadcast(const std::string& text) {
  static const Classes::ScriptFunction broadcast("Function Engine.GameInfo.Broadcast", Classes::ScriptKind::Script);
  const std::string line = "LUABIND - Broadcast: " + utils::QuotedText(text);
  if (QuotingGate::Admit(line.size())) LOG_INFO("{}", line);
  GUARD_NOASSERT(Classes::globals::game_info == nullptr);
  const Classes::FString engineText(text);
  struct {
    Classes::UObject* Sender;
    Classes::FRawString Text;
    Classes::FName Type;
  } params{nullptr, engineText.Raw(), Classes::FName("System")};
  broadcast.Call(Classes::globals::game_info, &params);
}

// A function of vntr.server taking a player and two integers, which the
// game action takes with the player last; the action's result stays in C++.
// Each changes the player's mech.
void BindPlayerIntegers(sol::table& server, scriptmgr& host, const char* name,
                        bool (gamemgr::*action)(std::int32_t, std::int32_t, std::string)) {
  Bind(server, host, name, [&host, name, action](const sol::variadic_args& args) {
    const Arguments in(args, "void(std::string, int, int)");
    std::string playerId = in.String(0);
    const std::int32_t first = in.Integer(1);
    const std::int32_t second = in.Integer(2);
    if (!host.AdmitPlayerAction(scriptmgr::PlayerAction::kMechChange)) return;
    Announce(name);
    (gamemgr::instance().*action)(first, second, std::move(playerId));
  });
}

// A function of vntr.server taking one string and answering the game
// action's string.
void BindStringQuery(sol::table& server, scriptmgr& host, const char* name,
                     std::string (gamemgr::*action)(std::string)) {
  Bind(server, host, name, [name, action](const sol::variadic_args& args) {
    const Arguments in(args, "std::string(std::string)");
    std::string text = in.String(0);
    Announce(name);
    return (gamemgr::instance().*action)(std::move(text));
  });
}

void BindServer(sol::table server, scriptmgr& host) {
  auto additions = std::make_shared<MatchAdditions>(host);
  Bind(server, host, "GameSetGravity", [](const sol::variadic_args& args) {
    const Arguments in(args, "bool(float)");
    const auto gravity = static_cast<float>(in.Number(0));
    Announce("GameSetGravity");
    return gamemgr::instance().GameSetGravity(gravity);
  });
  BindStringQuery(server, host, "PlayerNameFromId", &gamemgr::PlayerNameFromId);
  BindStringQuery(server, host, "PlayerIdFromName", &gamemgr::PlayerIdFromName);
  Bind(server, host, "PlayerSetScore", [](const sol::variadic_args& args) {
    const Arguments in(args, "bool(std::string, int)");
    std::string playerId = in.String(0);
    const std::int32_t score = in.Integer(1);
    Announce("PlayerSetScore");
    return gamemgr::instance().PlayerSetScore(std::move(playerId), score);
  });
  Bind(server, host, "PlayerGetScore", [](const sol::variadic_args& args) {
    const Arguments in(args, "float(std::string)");
    std::string playerId = in.String(0);
    Announce("PlayerGetScore");
    return static_cast<double>(gamemgr::instance().PlayerGetScore(std::move(playerId)));
  });
  BindPlayerIntegers(server, host, "PlayerSetWeapons", &gamemgr::PlayerSetWeapons);
  BindPlayerIntegers(server, host, "PlayerSetMechType", &gamemgr::PlayerSetMechType);
  BindPlayerIntegers(server, host, "PlayerSetTaunts", &gamemgr::PlayerSetTaunts);
  Bind(server, host, "PlayerSetMechAppearance", [&host](const sol::variadic_args& args) {
    const Arguments in(args, "void(std::string, int, int, int, int, int, int)");
    std::string playerId = in.String(0);
    std::int32_t values[6];
    for (int i = 0; i < 6; ++i) values[i] = in.Integer(1 + i);
    if (!host.AdmitPlayerAction(scriptmgr::PlayerAction::kMechChange)) return;
    Announce("PlayerSetMechAppearance");
    gamemgr::instance().PlayerSetMechAppearance(values[0], values[1], values[2], values[3], values[4], values[5],
                                                std::move(playerId));
  });
  Bind(server, host, "GameAddbot", [additions](const sol::variadic_args& args) {
    // Every argument is optional: one of another type takes its default.
    const Arguments in(args, "bool(int, bool, int, std::string)");
    const std::int32_t team = in.IsInteger(0) ? in.IntegerAt(0) : 255;
    const bool botFlag = in.Type(1) == LUA_TBOOLEAN ? args[1].as<bool>() : true;
    const std::int32_t botValue = in.IsInteger(2) ? in.IntegerAt(2) : -1;
    std::string name = in.Type(3) == LUA_TSTRING ? in.TextAt(3, "bot name", kMaxPlayerNameBytes) : std::string();
    Announce("GameAddbot");
    return additions->Adding("GameAddbot", [&] {
      return gamemgr::instance().GameAddbot(team, botFlag, botValue, std::move(name));
    });
  });
  Bind(server, host, "GameStreamInLevel", [additions](const sol::variadic_args& args) {
    const Arguments in(args, "void(std::string, bool)");
    std::string levelName = in.Text(0, "level name", kMaxGameNameBytes);
    const bool streaming = in.Boolean(1);
    Announce("GameStreamInLevel");
    additions->Adding("GameStreamInLevel",
                      [&] { return gamemgr::instance().GameStreamInLevel(streaming, std::move(levelName)); });
  });
  Bind(server, host, "Broadcast", [&host](const sol::variadic_args& args) {
    const Arguments in(args, "void(std::string)");
    const std::string text = in.Text(0, "message", kMaxMessageBytes);
    if (host.AdmitPlayerAction(scriptmgr::PlayerAction::kBroadcast)) Broadcast(text);
  });
  Bind(server, host, "LevelSpawnStaticMesh", [additions](const sol::variadic_args& args) {
    const Arguments in(args, "bool(std::string, FVector, FVector, std::string, std::string)");
    std::string mesh = in.Text(0, "mesh name", kMaxGameNameBytes);
    const Classes::FVector location = in.Vector(1);
    const Classes::FVector scale = in.Vector(2);
    std::string material = in.Text(3, "material name", kMaxGameNameBytes);
    std::string package = in.Text(4, "package name", kMaxGameNameBytes);
    Announce("LevelSpawnStaticMesh");
    return additions->Adding("LevelSpawnStaticMesh", [&] {
      return gamemgr::instance().LevelSpawnStaticMesh(location, scale, std::move(mesh), std::move(material),
                                                      std::move(package)) != nullptr;
    });
  });
  Bind(server, host, "LevelSpawnActorClass", [additions](const sol::variadic_args& args) {
    const Arguments in(args, "bool(std::string, FVector, FVector)");
    std::string className = in.Text(0, "class name", kMaxGameNameBytes);
    const Classes::FVector location = in.Vector(1);
    const Classes::FVector scale = in.Vector(2);
    Announce("LevelSpawnActorClass");
    return additions->Adding("LevelSpawnActorClass", [&] {
      return gamemgr::instance().LevelSpawnActorClass(location, scale, std::move(className)) != nullptr;
    });
  });
}

// A member of an event record read and written as a whole value, so a mod
// that keeps it holds its own copy rather than a view into the record.
template <class Record, class Value>
auto ByValue(Value Record::*member) {
  return sol::property([member](const Record& record) { return record.*member; },
                       [member](Record& record, const Value& value) { record.*member = value; });
}

void RegisterTypes(sol::state_view& state) {
  state.new_usertype<playerinfo>(
      "playerinfo", "playerId", &playerinfo::playerId, "playerTeam", &playerinfo::playerTeam, "playerLoc",
      ByValue(&playerinfo::playerLoc), "playerRot", ByValue(&playerinfo::playerRot), "score", &playerinfo::score,
      "health", &playerinfo::health, "healthMax", &playerinfo::healthMax, "energy", &playerinfo::energy, "energyMax",
      &playerinfo::energyMax, "fuel", &playerinfo::fuel, "fuelMax", &playerinfo::fuelMax, "isAi", &playerinfo::isAi,
      "isAdmin", &playerinfo::isAdmin, "isSpectator", &playerinfo::isSpectator);
  state.new_usertype<gamemgr_player_spawn>("gamemgr_player_spawn", sol::base_classes, sol::bases<playerinfo>());
  state.new_usertype<gamemgr_player_died>("gamemgr_player_died", "victim", ByValue(&gamemgr_player_died::victim),
                                          "killer", ByValue(&gamemgr_player_died::killer), "damageType",
                                          &gamemgr_player_died::damageType);
  state.new_usertype<gamemgr_player_message>("gamemgr_player_message", "sender",
                                             ByValue(&gamemgr_player_message::sender), "text",
                                             &gamemgr_player_message::text);
}

class gamemgr_events_registrar final : public lua::usertypes::udt_registrar {
 public:
  gamemgr_events_registrar() { lua::usertypes::get_registrars().push_back(this); }
  void apply(sol::state_view& state, scriptmgr& host) override {
    RegisterTypes(state);
    sol::table vntr = state.globals()["vntr"].get_or_create<sol::table>();
    BindServer(vntr["server"].get_or_create<sol::table>(), host);
    host.RegisterLuaEvent<gamemgr_player_spawn>("player_spawn");
    host.RegisterLuaEvent<gamemgr_player_died>("player_died");
    host.RegisterLuaEvent<gamemgr_player_message>("player_message");
  }
};
gamemgr_events_registrar gamemgrEventsRegistrar;

}  // namespace
}  // namespace tarnivelle
