#include "core/scriptmgr/library_cost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/scriptmgr/pattern_cost.h"
#include "core/scriptmgr/scriptmgr.h"

namespace tarnivelle::library_cost {
namespace {

// The longest text string.rep may build; far beyond any real use and well
// inside the state's memory limit.
constexpr std::uint64_t kMaxRepeatBytes = 4u << 20;
// A pattern call whose bound passes this is refused outright, whatever the
// budget left, so that no single call runs for long; a run of cheaper calls
// spends the call's budget.
constexpr double kMaxMatchSteps = 1e7;
// Charges are clamped here: beyond any budget, far from overflowing the count.
constexpr double kMaxCharge = 1e15;

// The upvalues of every charged function.
constexpr int kLibraryFunction = 1;  // the library's own function
constexpr int kQualifiedName = 2;    // "string.upper", for the error
constexpr int kVariant = 3;          // which pattern function

scriptmgr& HostOf(lua_State* state) { return **static_cast<scriptmgr**>(lua_getextraspace(state)); }

// Charges `units` to the running call, or raises the budget's error.
void Charge(lua_State* state, double units) {
  const double clamped = std::clamp(units, 0.0, kMaxCharge);
  if (!HostOf(state).Charge(static_cast<std::uint64_t>(clamped))) {
    luaL_error(state, "instruction limit exceeded (in %s)", lua_tostring(state, lua_upvalueindex(kQualifiedName)));
  }
}

// Runs the library's own function in this call's frame, with the arguments
// as they are now, so that its errors name the function as the mod called it.
int CallLibrary(lua_State* state) {
  return lua_tocfunction(state, lua_upvalueindex(kLibraryFunction))(state);
}

double Count(lua_Integer first, lua_Integer last) {
  return last >= first ? static_cast<double>(last) - static_cast<double>(first) + 1 : 0;
}

// ------------------------------------------------------------ strings

// A text position as Lua's string functions read it: a start (1 and up) and
// an end (0 to the length).
std::size_t StartPosition(lua_Integer position, std::size_t length) {
  if (position > 0) return static_cast<std::size_t>(position);
  if (position == 0 || position < -static_cast<lua_Integer>(length)) return 1;
  return length + static_cast<std::size_t>(position) + 1;
}
std::size_t EndPosition(lua_Integer position, std::size_t length) {
  if (position > static_cast<lua_Integer>(length)) return length;
  if (position >= 0) return static_cast<std::size_t>(position);
  if (position < -static_cast<lua_Integer>(length)) return 0;
  return length + static_cast<std::size_t>(position) + 1;
}
double Span(std::size_t start, std::size_t end) { return end >= start ? static_cast<double>(end - start) + 1 : 0; }
double Copied(double bytes) { return bytes / kCopiedBytesPerStep; }

std::size_t TextLength(lua_State* state) {
  std::size_t length = 0;
  luaL_checklstring(state, 1, &length);
  return length;
}

// upper, lower, reverse: every byte of the text.
double TextBytes(lua_State* state) { return static_cast<double>(TextLength(state)); }

double SubBytes(lua_State* state) {
  const std::size_t length = TextLength(state);
  const std::size_t start = StartPosition(luaL_checkinteger(state, 2), length);
  return Copied(Span(start, EndPosition(luaL_optinteger(state, 3, -1), length)));
}

double ByteValues(lua_State* state) {
  const std::size_t length = TextLength(state);
  const lua_Integer first = luaL_optinteger(state, 2, 1);
  return Span(StartPosition(first, length), EndPosition(luaL_optinteger(state, 3, first), length));
}

double Arguments(lua_State* state) { return lua_gettop(state); }

// The format and every text it copies in.
double FormatBytes(lua_State* state) {
  double bytes = static_cast<double>(TextLength(state));
  for (int i = 2; i <= lua_gettop(state); ++i) {
    bytes += lua_type(state, i) == LUA_TSTRING ? static_cast<double>(lua_rawlen(state, i)) : 1;
  }
  return bytes;
}

// tonumber with a base reads the whole text itself; without one, the
// virtual machine reports the text it reads.
double NumberText(lua_State* state) {
  return lua_type(state, 1) == LUA_TSTRING && !lua_isnoneornil(state, 2) ? static_cast<double>(lua_rawlen(state, 1))
                                                                         : 0;
}

// Nothing to repeat gives the empty text at once (Lua would still loop
// `count` times); a result beyond the ceiling is refused.
int Repeat(lua_State* state) {
  const std::size_t length = TextLength(state);
  const lua_Integer count = luaL_checkinteger(state, 2);
  std::size_t separator = 0;
  luaL_optlstring(state, 3, "", &separator);
  if (count <= 0 || length + separator == 0) {
    lua_pushliteral(state, "");
    return 1;
  }
  if (static_cast<std::uint64_t>(count) > kMaxRepeatBytes / (length + separator)) {
    return luaL_error(state, "string.rep: the result would exceed %d bytes", static_cast<int>(kMaxRepeatBytes));
  }
  Charge(state, Copied(static_cast<double>(count) * static_cast<double>(length + separator)));
  return CallLibrary(state);
}

enum class PatternFunction { Find, Match, Gmatch, Gsub };

// find, match, gmatch and gsub: the bound of the matcher's steps.
int Pattern(lua_State* state) {
  std::size_t textLength = 0;
  std::size_t patternLength = 0;
  const char* text = luaL_checklstring(state, 1, &textLength);
  const char* pattern = luaL_checklstring(state, 2, &patternLength);
  const auto function = static_cast<PatternFunction>(lua_tointeger(state, lua_upvalueindex(kVariant)));
  const bool plain = function == PatternFunction::Find && lua_toboolean(state, 4) != 0;
  // gmatch reads a leading '^' as an ordinary byte.
  const bool anchorable = function != PatternFunction::Gmatch;
  double steps = plain ? pattern_cost::PlainSteps(textLength, patternLength)
                       : pattern_cost::MatchSteps({text, textLength}, {pattern, patternLength}, anchorable,
                                                  kMaxMatchSteps);
  // A replacement text is read through for every match.
  if (function == PatternFunction::Gsub && lua_type(state, 3) == LUA_TSTRING) {
    steps += (static_cast<double>(textLength) + 1) * static_cast<double>(lua_rawlen(state, 3));
  }
  if (steps > kMaxMatchSteps) {
    return luaL_error(state, "pattern too costly for a text of %d bytes", static_cast<int>(textLength));
  }
  if (!HostOf(state).Charge(static_cast<std::uint64_t>(steps))) {
    return luaL_error(state, "instruction limit exceeded (in a pattern match)");
  }
  return CallLibrary(state);
}

// ------------------------------------------------------------ tables

// The list at argument 1 as the table library reads it: a table, or a value
// whose metatable gives length and elements. Anything else the library
// refuses with its own error.
bool IsList(lua_State* state) {
  if (lua_type(state, 1) == LUA_TTABLE) return true;
  if (lua_type(state, 1) != LUA_TUSERDATA) return false;
  bool list = true;
  for (const char* field : {"__len", "__index"}) {
    if (luaL_getmetafield(state, 1, field) == LUA_TNIL) {
      list = false;
    } else {
      lua_pop(state, 1);
    }
  }
  return list;
}

lua_Integer ListLength(lua_State* state) { return IsList(state) ? luaL_len(state, 1) : 0; }

// The bytes of the texts among elements first..last (already charged by
// their count), up to the first element that is neither text nor number,
// where concat stops with its error.
double TextBytesOf(lua_State* state, lua_Integer first, lua_Integer last) {
  double bytes = 0;
  if (last < first || !IsList(state)) return bytes;
  for (lua_Integer i = first;; ++i) {
    const int type = lua_geti(state, 1, i);
    if (type == LUA_TSTRING) bytes += static_cast<double>(lua_rawlen(state, -1));
    lua_pop(state, 1);
    if (i == last || (type != LUA_TSTRING && type != LUA_TNUMBER)) break;
  }
  return bytes;
}

// insert and remove shift the elements after the position.
double InsertShifts(lua_State* state) {
  const lua_Integer end = ListLength(state) + 1;
  if (lua_gettop(state) != 3) return 1;
  const lua_Integer position = luaL_checkinteger(state, 2);
  return position >= 1 && position <= end ? Count(position, end) : 1;
}

double RemoveShifts(lua_State* state) {
  const lua_Integer size = ListLength(state);
  const lua_Integer position = luaL_optinteger(state, 2, size);
  return position >= 1 && position <= size ? Count(position, size) : 1;
}

double MovedElements(lua_State* state) {
  return std::max(1.0, Count(luaL_checkinteger(state, 2), luaL_checkinteger(state, 3)));
}

double UnpackedElements(lua_State* state) {
  const lua_Integer first = luaL_optinteger(state, 2, 1);
  return Count(first, lua_isnoneornil(state, 3) ? ListLength(state) : luaL_checkinteger(state, 3));
}

// The elements, then the bytes of their texts.
int Concat(lua_State* state) {
  const lua_Integer first = luaL_optinteger(state, 3, 1);
  const lua_Integer last = lua_isnoneornil(state, 4) ? ListLength(state) : luaL_checkinteger(state, 4);
  Charge(state, Count(first, last));
  std::size_t separator = 0;
  luaL_optlstring(state, 2, "", &separator);
  const double separators = std::max(0.0, Count(first, last) - 1) * static_cast<double>(separator);
  Charge(state, Copied(TextBytesOf(state, first, last) + separators));
  return CallLibrary(state);
}

// About n log n comparisons; the texts each one reads the virtual machine
// reports as it compares them.
int Sort(lua_State* state) {
  const lua_Integer size = ListLength(state);
  if (size > 1) Charge(state, static_cast<double>(size) * std::ceil(std::log2(static_cast<double>(size))));
  return CallLibrary(state);
}

// ------------------------------------------------------------ wrapping

using Cost = double (*)(lua_State*);

template <Cost cost>
int ChargedCall(lua_State* state) {
  Charge(state, cost(state));
  return CallLibrary(state);
}

struct Charged {
  const char* library;  // null: a global function
  const char* name;
  lua_CFunction function;
  PatternFunction variant = PatternFunction::Find;
};

const Charged kCharged[] = {
    {"string", "byte", &ChargedCall<&ByteValues>},
    {"string", "char", &ChargedCall<&Arguments>},
    {"string", "format", &ChargedCall<&FormatBytes>},
    {"string", "lower", &ChargedCall<&TextBytes>},
    {"string", "upper", &ChargedCall<&TextBytes>},
    {"string", "reverse", &ChargedCall<&TextBytes>},
    {"string", "sub", &ChargedCall<&SubBytes>},
    {"string", "rep", &Repeat},
    {"string", "find", &Pattern, PatternFunction::Find},
    {"string", "match", &Pattern, PatternFunction::Match},
    {"string", "gmatch", &Pattern, PatternFunction::Gmatch},
    {"string", "gsub", &Pattern, PatternFunction::Gsub},
    {"table", "concat", &Concat},
    {"table", "insert", &ChargedCall<&InsertShifts>},
    {"table", "remove", &ChargedCall<&RemoveShifts>},
    {"table", "move", &ChargedCall<&MovedElements>},
    {"table", "pack", &ChargedCall<&Arguments>},
    {"table", "unpack", &ChargedCall<&UnpackedElements>},
    {"table", "sort", &Sort},
    {nullptr, "tonumber", &ChargedCall<&NumberText>},
};

}  // namespace

int ChargeEngineAccess(lua_State* state) {
  if (!HostOf(state).Charge(kEngineAccessSteps)) luaL_error(state, "instruction limit exceeded (in an engine value)");
  return 0;
}

void Install(lua_State* state) {
  for (const Charged& charged : kCharged) {
    if (charged.library != nullptr) {
      lua_getglobal(state, charged.library);
    } else {
      lua_pushglobaltable(state);
    }
    lua_getfield(state, -1, charged.name);
    if (lua_tocfunction(state, -1) == nullptr) throw std::logic_error("a charged library function is not a C function");
    if (charged.library != nullptr) {
      lua_pushfstring(state, "%s.%s", charged.library, charged.name);
    } else {
      lua_pushstring(state, charged.name);
    }
    lua_pushinteger(state, static_cast<lua_Integer>(charged.variant));
    lua_pushcclosure(state, charged.function, 3);
    lua_setfield(state, -2, charged.name);
    lua_pop(state, 1);
  }
}

}  // namespace tarnivelle::library_cost
