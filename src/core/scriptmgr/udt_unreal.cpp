// The engine's objects and value types as Lua usertypes. Value types built
// in Lua live in memory Lua owns; object fields are read and written in the
// engine object itself, after the value's liveness check. An object's
// identity (name, outer, class, archetype, a class's default object) is
// read-only: the engine finds objects by name through its own hash and
// trusts their class and outer on every call. Of the pointer fields only an
// actor's owner and base may be set, and only to an actor.
//
// The binding library is reached by a mod's values along the paths below.
// Two of its habits are hazards: a reference (sol::object, sol::table, a
// function) is taken by luaL_ref inside a constructor marked noexcept, so a
// memory error there (the registry growing past the mod's account) ends the
// process; and its lookup of a key that is not a string takes such a
// reference and never gives it back. Lua's errors are C++ exceptions here:
// one raised anywhere else in the library unwinds to the mod as a Lua error.
// What the library allocates is charged to the running mod's account.
//  1. Reading v.k or v[k], v any usertype value or type table: the guard
//     (hidden_machinery) charges the access, then hands the library only
//     string keys. Another key reads an element of an array view through
//     ReadElement here, or nil. A name is looked up as a string view (no
//     allocation); a method found is pushed as a new closure and a field's
//     getter runs in the library's call wrapper, which may raise.
//  2. Writing v.k = x: the same guard; a key that is not a string is a Lua
//     error of the guard's. Setters take numbers and value copies, and
//     sol::stack_object (a stack slot, no reference) for Owner, Base and
//     the read-only fields.
//  3. #, pairs and elements of array views: plain C functions here that
//     read numbers from the stack, push a light C function, and push each
//     element through the library's pusher, which allocates and may raise.
//     Each step of pairs is charged as a read.
//  4. Calling a type to construct (through the mod's read-only view of it)
//     and calling methods: arguments are numbers, strings copied into C++,
//     or userdata read in place; results are pushed by pushers that may
//     raise; a wrong argument list and a C++ exception become Lua errors in
//     the library's call wrapper.
//  5. The metamethods the library gives every type: __eq compares in place
//     (ours for FVector and FString), __lt and __tostring are ours, the
//     default __pairs raises its "not a container" error from its wrapper,
//     __gc runs only C++ destructors.
//  6. FindClass, the vntr.server functions, LUAReload and
//     vntr.events.unregister read their arguments from the stack (strings
//     copied, variadic arguments in place, no reference) and push plain
//     results; print and error are plain C functions.
//  7. vntr.server.on, vntr.events.register and vntr.hook.post keep the mod's
//     function by reference: each first reserves registry slots
//     (ReservingReferences), where a memory error is an ordinary Lua error,
//     so the library's reference reuses one and allocates nothing. Its
//     lookup of its default error handler by name runs before the
//     constructor, where it may raise.
//  8. The library's pushers of nil, light userdata and references check the
//     stack inside noexcept functions: no binding here pushes more than a
//     few values, well within the LUA_MINSTACK slots every C call is given,
//     so the check never grows the stack.
//  9. What the host makes for a call of mods' handlers, which the engine may
//     set off inside a mod's call (a hooked function that the mod's action
//     makes the engine call, an event published meanwhile): a hooked call's
//     arguments (a ReturnDef fills in the table the host made, a stack_table:
//     no reference), each mod's copy of a dispatch's arguments, and a game
//     event's record. Each is made in a protected call of the host's own
//     (script_dispatch.cpp), so an error there ends that call and not the
//     mod's around it, and is kept on the stack, so no reference is taken.
//     Room for it and for the handler's call is made first with
//     lua_checkstack, which never raises, so no push grows the stack. The
//     arguments are paid for by the host's account; a copy or a record by
//     the mod that gets it, within its call's bounds: one without room
//     misses that call, with one line.
// 10. Loading a mod, at start-up and in a reload (which waits until the
//     host's outermost operation has ended, so never runs inside a mod's
//     call): its environment, views and copies are made outside any
//     protected call under the host's own account, which has no limit, so
//     only the system's own allocation failing raises there. The mod's text
//     is compiled and run in protected calls under its own account; the one
//     reference taken between the two, to the compiled chunk, reuses the
//     registry slot that the making of the environment gave back (its view
//     maker's), and the library's lookup of its default error handler by
//     name, which may make the name's string, raises (if at all) into the
//     load's catch through no frame that must not raise. Reading modinfo
//     pushes it by a name the reader's own code holds: nothing is made.
// No binding here takes sol::object, sol::table or a function as a
// parameter, or returns sol::make_object: each would take a reference.
#include "core/scriptmgr/udt_unreal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/scriptmgr/hidden_machinery.h"
#include "core/scriptmgr/library_cost.h"
#include "core/scriptmgr/registrars.h"
#include "core/scriptmgr/scriptmgr.h"

namespace tarnivelle::lua::udt_unreal_utils {

namespace {

using Classes::UObject;
using Classes::UClass;
using Classes::AActor;
using UObjectRef = ObjectRef<UObject>;
using UClassRef = ObjectRef<UClass>;
using AActorRef = ObjectRef<AActor>;

// Deeper outer chains and class hierarchies than any engine builds.
constexpr int kMaxChain = 256;

}  // namespace

std::string SafeFullName(const UObject& object) {
  if (object.Class == nullptr) return {};
  std::vector<const UObject*> outers;
  for (const UObject* outer = object.Outer; outer != nullptr; outer = outer->Outer) {
    if (outers.size() >= kMaxChain || outer == &object) throw std::runtime_error("the object's outer chain loops");
    for (const UObject* seen : outers) {
      if (seen == outer) throw std::runtime_error("the object's outer chain loops");
    }
    outers.push_back(outer);
  }
  std::string path;
  for (auto it = outers.rbegin(); it != outers.rend(); ++it) path += (*it)->GetName() + ".";
  return object.Class->GetName() + " " + path + object.GetName();
}

namespace {

bool IsA(const UObject& object, const UClass* wanted) {
  const Classes::UStruct* current = object.Class;
  for (int depth = 0; current != nullptr && depth < kMaxChain; ++depth) {
    if (current == wanted) return true;
    current = current->SuperField;
  }
  return false;
}

bool IsClass(const UObject& object) {
  return object.Class != nullptr && SafeFullName(*object.Class) == "Class Core.Class";
}

// ------------------------------------------------------------ value types

// An engine array handed to Lua as a value without fields: a copy of its
// three words, never read through.
struct OpaqueArray {
  Classes::TRawArray<UObject*> raw;
};

// A number stored into a byte: truncated, then taken modulo 256.
std::uint8_t ToByte(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(std::fmod(std::trunc(value), 256.0)) & 0xFF);
}

// A script's engine string. Its buffer is engine memory made for the mod
// whose code built or grew it, and counts in that mod's account until it is
// freed. Move-only: no two values free the same buffer.
class LuaFString {
 public:
  LuaFString() = default;
  LuaFString(ScriptMemory& memory, lua_State* state, const std::string& text) : memory_(&memory) {
    Charge(state, (text.size() + 1) * sizeof(wchar_t));
    // Charged first, so that a mod cannot make the engine allocate beyond
    // its limit; what fails after gives the charge back.
    try {
      value_ = Classes::FString(text);
    } catch (...) {
      Refund();
      throw;
    }
    if (!value_.IsValid()) Refund();
  }
  LuaFString(LuaFString&& other) noexcept
      : value_(std::move(other.value_)),
        memory_(other.memory_),
        account_(std::exchange(other.account_, nullptr)),
        charged_(std::exchange(other.charged_, 0)) {}
  LuaFString& operator=(LuaFString&&) = delete;
  ~LuaFString() { Refund(); }

  const Classes::FRawString& raw() const { return value_.Raw(); }
  bool IsValid() const { return value_.IsValid(); }
  std::string ToString() const { return value_.ToString(); }
  std::int32_t ParseNumber() const { return value_.ParseNumber(); }
  // Grows the buffer when it is too small; the running mod then pays for
  // the whole of it.
  void CopyFrom(ScriptMemory& memory, lua_State* state, const LuaFString& other) {
    if (this == &other) return;
    const std::int32_t needed = other.raw().Count;
    if (raw().Max >= needed) {
      value_.CopyFrom(other.raw());
      return;
    }
    LuaFString grown;
    grown.memory_ = &memory;
    grown.Charge(state, static_cast<std::size_t>(needed) * sizeof(wchar_t));
    value_.CopyFrom(other.raw());
    if (raw().Max < needed) return;  // the engine refused: nothing changed, `grown` refunds
    Refund();
    memory_ = grown.memory_;
    account_ = std::exchange(grown.account_, nullptr);
    charged_ = std::exchange(grown.charged_, 0);
  }
  bool Equals(const LuaFString& other, bool caseSensitive) const {
    if (!IsValid() || !other.IsValid()) return false;
    return caseSensitive ? std::wcscmp(raw().Data, other.raw().Data) == 0
                         : _wcsicmp(raw().Data, other.raw().Data) == 0;
  }

 private:
  void Charge(lua_State* state, std::size_t bytes) {
    account_ = memory_->ChargeEngine(state, bytes);
    if (account_ == nullptr) throw std::runtime_error("not enough memory");
    charged_ = bytes;
  }
  void Refund() {
    if (account_ != nullptr) memory_->Credit(std::exchange(account_, nullptr), std::exchange(charged_, 0));
  }

  Classes::FString value_;
  ScriptMemory* memory_ = nullptr;
  ScriptMemory::Account* account_ = nullptr;
  std::size_t charged_ = 0;
};

// ------------------------------------------------------------ array views

// A view of an engine array of object pointers, read as it is now on every
// access: its elements are objects of type Element.
template <class Element, class Tag = Element>
struct TArrayWrapper {
  using ElementType = Element;
  Classes::TRawArray<Element*>* array = nullptr;
};

// Always the engine's global object array.
struct GObjectsProxy {
  using ElementType = UObject;
};

template <class Element>
std::int32_t CountOf(const Classes::TRawArray<Element*>* array) {
  return array != nullptr && array->Data != nullptr && array->Count > 0 ? array->Count : 0;
}

template <class Element, class Tag>
const Classes::TRawArray<Element*>* ArrayOf(const TArrayWrapper<Element, Tag>& view) {
  return view.array;
}
const Classes::TRawArray<UObject*>* ArrayOf(const GObjectsProxy&) { return UObject::GObjects; }

// The array the view at stack slot `index` shows; null when the slot holds
// no such view. For the plain C functions below, whose arguments the
// binding library never sees.
template <class View>
const Classes::TRawArray<typename View::ElementType*>* ArrayAt(lua_State* state, int index) {
  if (lua_type(state, index) != LUA_TUSERDATA) return nullptr;
  // The global array is the same whichever value asks.
  if constexpr (std::is_same_v<View, GObjectsProxy>) return UObject::GObjects;
  if (!sol::stack::check<View>(state, index, &sol::no_panic)) return nullptr;
  return ArrayOf(sol::stack::get<View&>(state, index));
}

// The number at stack slot `index` as a whole number (a float truncated);
// none for any other value, and for one no array reaches.
std::optional<lua_Integer> WholeNumberAt(lua_State* state, int index) {
  if (lua_isinteger(state, index) != 0) return lua_tointeger(state, index);
  if (lua_type(state, index) != LUA_TNUMBER) return std::nullopt;
  const double number = std::trunc(lua_tonumber(state, index));
  if (!(std::fabs(number) <= 1e15)) return std::nullopt;  // NaN and infinities too
  return static_cast<lua_Integer>(number);
}

// Pushes element k (1-based, the number at stack slot `key`) as an object
// value, or nil: outside the array as it is now, for a null element, and
// for a key that is no number.
template <class Element>
int PushElement(lua_State* state, const Classes::TRawArray<Element*>* array, int key) {
  const std::optional<lua_Integer> k = WholeNumberAt(state, key);
  Element* element = k && *k >= 1 && *k <= CountOf(array) ? array->Data[*k - 1] : nullptr;
  if (element == nullptr) {
    lua_pushnil(state);
    return 1;
  }
  return sol::stack::push(state, ObjectRef<Element>(element));
}

// The guard's reader, for a key that is not a name (view, key).
template <class View>
int ReadElement(lua_State* state) {
  return PushElement(state, ArrayAt<View>(state, 1), 2);
}

// __len (view).
template <class View>
int Length(lua_State* state) {
  lua_pushinteger(state, CountOf(ArrayAt<View>(state, 1)));
  return 1;
}

// The iterator of pairs (view, k): (k + 1, element k + 1) while k + 1 is
// within the array as it is now; a null element gives nil and the walk
// goes on. Each step is an engine read.
template <class View>
int NextElement(lua_State* state) {
  library_cost::ChargeEngineAccess(state);
  const auto* array = ArrayAt<View>(state, 1);
  const lua_Integer k = WholeNumberAt(state, 2).value_or(0);
  if (k < 0 || k >= CountOf(array)) {
    lua_pushnil(state);
    return 1;
  }
  lua_pushinteger(state, k + 1);
  lua_replace(state, 2);
  lua_settop(state, 2);
  PushElement(state, array, 2);
  return 2;
}

// __pairs (view).
template <class View>
int Pairs(lua_State* state) {
  lua_settop(state, 1);
  lua_pushcfunction(state, &NextElement<View>);
  lua_insert(state, 1);
  lua_pushinteger(state, 0);
  return 3;
}

template <class View>
void BindArrayView(sol::state_view& state, const char* name) {
  state.new_usertype<View>(
      name, sol::no_constructor, "size", [](const View& view) { return CountOf(ArrayOf(view)); },
      sol::meta_function::length, &Length<View>, sol::meta_function::pairs, &Pairs<View>);
  ReadElementsWith(state.lua_state(), name, &ReadElement<View>);
}

}  // namespace

template <class Element, class Tag = Element>
void bind_TArrayWrapper(sol::state_view& state, const char* name) {
  BindArrayView<TArrayWrapper<Element, Tag>>(state, name);
}

void bind_GObjectsProxy(sol::state_view& state) {
  BindArrayView<GObjectsProxy>(state, "GObjectsProxy");
  state["GObjects"] = GObjectsProxy{};
}

namespace {

struct ComponentsTag {};

// ------------------------------------------------------------ actor fields

template <class Field, std::size_t Offset>
auto ActorValue() {
  return sol::property(
      [](const AActorRef& actor) {
        Field value;
        std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&actor.Get()) + Offset, sizeof(Field));
        return value;
      },
      [](const AActorRef& actor, const Field& value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&actor.Get()) + Offset, &value, sizeof(Field));
      });
}

// A field a script reads and never writes; a write is a Lua error that
// names it.
template <class Getter>
auto ReadOnly(const char* field, Getter getter) {
  return sol::property(getter, [field](sol::stack_object, sol::stack_object) {
    throw std::runtime_error(std::string("'") + field + "' is read-only");
  });
}

bool IsActor(const UObject& object) {
  static const Classes::KeptObject<UClass> kActorClass("Class Engine.Actor");
  const UClass* actorClass = kActorClass.Get();
  return actorClass != nullptr && IsA(object, actorClass);
}

template <std::size_t Offset>
AActor* ActorLinkOf(const AActor& actor) {
  AActor* pointer = nullptr;
  std::memcpy(&pointer, reinterpret_cast<const std::uint8_t*>(&actor) + Offset, sizeof(pointer));
  return pointer;
}

// The live actor a script gives for a pointer field, null for nil; any
// other value is refused.
AActor* ActorValueOf(const char* field, const sol::stack_object& value) {
  if (value.get_type() == sol::type::lua_nil) return nullptr;
  UObject* object = nullptr;
  if (value.is<AActorRef>()) {
    object = &value.as<const AActorRef&>().Get();
  } else if (value.is<UObjectRef>()) {
    object = &value.as<const UObjectRef&>().Get();
  }
  if (object == nullptr || !IsActor(*object)) {
    throw std::runtime_error(std::string("'") + field + "' takes an actor or nil");
  }
  return static_cast<AActor*>(object);
}

// Owner and Base: an actor or nil. The engine walks both chains upwards, so
// a value that would lead back to the actor is refused.
template <std::size_t Offset>
auto ActorLink(const char* field) {
  return sol::property([](const AActorRef& actor) { return Wrap(ActorLinkOf<Offset>(actor.Get())); },
                       [field](const AActorRef& actor, sol::stack_object value) {
                         AActor* target = ActorValueOf(field, value);
                         AActor& self = actor.Get();
                         int depth = 0;
                         for (const AActor* link = target; link != nullptr; link = ActorLinkOf<Offset>(*link)) {
                           if (link == &self || ++depth > kMaxChain) {
                             throw std::runtime_error(std::string("'") + field + "' would lead back to the actor");
                           }
                         }
                         std::memcpy(reinterpret_cast<std::uint8_t*>(&self) + Offset, &target, sizeof(target));
                       });
}

template <std::size_t Offset>
auto ActorArray() {
  return sol::readonly_property([](const AActorRef& actor) {
    OpaqueArray value;
    std::memcpy(&value.raw, reinterpret_cast<const std::uint8_t*>(&actor.Get()) + Offset, sizeof(value.raw));
    return value;
  });
}

template <class Ref>
auto FullNameOf() {
  return [](const Ref& object) { return SafeFullName(object.Get()); };
}
template <class Ref>
auto NameOf() {
  return [](const Ref& object) { return object.Get().GetName(); };
}

void BindObjects(sol::state_view& state) {
  state.new_usertype<OpaqueArray>("TArray", sol::no_constructor);
  NameUsertype(state.lua_state(), "TArray");
  state["TArray"] = sol::lua_nil;
  state.new_usertype<UObjectRef>(
      "UObject", sol::no_constructor,
      "Outer", ReadOnly("Outer", [](const UObjectRef& object) { return Wrap(object.Get().Outer); }),
      "Name", ReadOnly("Name", [](const UObjectRef& object) { return object.Get().Name; }),
      "Class", ReadOnly("Class", [](const UObjectRef& object) { return Wrap(object.Get().Class); }),
      "ObjectArchetype",
      ReadOnly("ObjectArchetype", [](const UObjectRef& object) { return Wrap(object.Get().ObjectArchetype); }),
      "IsValid", [](const UObjectRef& object) { return object.Live() != nullptr; },
      "IsA", [](const UObjectRef& object, const UClassRef& cls) { return IsA(object.Get(), &cls.Get()); },
      "GetGlobalObjects",
      [](const UObjectRef&) {
        OpaqueArray value;
        if (UObject::GObjects != nullptr) value.raw = *UObject::GObjects;
        return value;
      },
      "GetFullName", FullNameOf<UObjectRef>(), "GetName", NameOf<UObjectRef>());

  state.new_usertype<UClassRef>(
      "UClass", sol::no_constructor, "ClassDefaultObject",
      ReadOnly("ClassDefaultObject", [](const UClassRef& cls) { return Wrap(cls.Get().ClassDefaultObject); }),
      "GetFullName", FullNameOf<UClassRef>(), "GetName", NameOf<UClassRef>());

  state.new_usertype<AActorRef>(
      "AActor", sol::no_constructor, "Components", ActorArray<0x3C>(), "AllComponents", ActorArray<0x48>(),
      "DrawScale", ActorValue<float, 0x54>(), "DrawScale3D", ActorValue<Classes::FVector, 0x58>(),
      "CustomTimeDilation", ActorValue<float, 0x78>(), "Rotation", ActorValue<Classes::FRotator, 0x7C>(),
      "Location", ActorValue<Classes::FVector, 0x88>(), "Owner", ActorLink<0x9C>("Owner"), "Base", ActorLink<0xA0>("Base"));
}

void BindCoreValues(sol::state_view& state, scriptmgr& host) {
  state.new_usertype<FPointer>("FPointer", sol::no_constructor, "Dummy", &FPointer::Dummy);
  state.new_usertype<FQWord>("FQWord", sol::no_constructor, "A", &FQWord::A, "B", &FQWord::B);
  state.new_usertype<Classes::FName>(
      "FName",
      sol::call_constructor,
      sol::factories([] { return Classes::FName(); }, [](std::int32_t index) { return Classes::FName(index); },
                     [&host](const std::string& text) {
                       // A scan of the name table, paid for by the mod.
                       const auto* names = Classes::FName::GNames;
                       host.ChargeWork(names != nullptr && names->Count > 0 ? names->Count : 0);
                       return Classes::FName(text.c_str());
                     }),
      "Index", &Classes::FName::Index, "Number", &Classes::FName::Number);

  const auto byte = [](std::uint8_t FColor::*field) {
    return sol::property([field](const FColor& color) { return static_cast<int>(color.*field); },
                         [field](FColor& color, double value) { color.*field = ToByte(value); });
  };
  state.new_usertype<FColor>(
      "FColor", sol::call_constructor,
      sol::factories([] { return FColor(); },
                     [](double r, double g, double b, double a) {
                       FColor color;
                       color.R = ToByte(r);
                       color.G = ToByte(g);
                       color.B = ToByte(b);
                       color.A = ToByte(a);
                       return color;
                     }),
      "R", byte(&FColor::R), "G", byte(&FColor::G), "B", byte(&FColor::B), "A", byte(&FColor::A));

  state.new_usertype<Classes::FLinearColor>(
      "FLinearColor", sol::call_constructor,
      sol::factories([] { return Classes::FLinearColor(); },
                     [](float r, float g, float b, float a) { return Classes::FLinearColor{r, g, b, a}; }),
      "R", &Classes::FLinearColor::R, "G", &Classes::FLinearColor::G, "B", &Classes::FLinearColor::B, "A",
      &Classes::FLinearColor::A);

  // Every method reads its strings' characters in C++: each is charged to
  // the running call's instruction budget before the work, a step per
  // character converted or parsed, or per few characters only copied or
  // compared (see library_cost.h).
  const auto characters = [](const LuaFString& text) {
    return text.IsValid() ? static_cast<std::uint64_t>(std::max(text.raw().Count, 0)) : 0;
  };
  const auto work = [&host, characters](const LuaFString& text) { host.ChargeWork(characters(text)); };
  const auto copyWork = [&host, characters](const LuaFString& text) {
    host.ChargeWork(characters(text) / library_cost::kCopiedBytesPerStep);
  };
  const auto equals = [copyWork](const LuaFString& a, const LuaFString& b, bool caseSensitive) {
    copyWork(a);
    copyWork(b);
    return a.Equals(b, caseSensitive);
  };
  const auto toString = [work](const LuaFString& self) {
    work(self);
    return self.ToString();
  };
  state.new_usertype<LuaFString>(
      "FString", sol::call_constructor,
      sol::factories([] { return LuaFString(); },
                     [&host](sol::this_state lua, const std::string& text) {
                       host.ChargeWork(text.size() / library_cost::kCopiedBytesPerStep);
                       return LuaFString(host.memory(), lua, text);
                     }),
      "Equals",
      sol::overload([equals](const LuaFString& a, const LuaFString& b) { return equals(a, b, true); }, equals),
      "ParseNumber",
      [work](const LuaFString& self) {
        work(self);
        return self.ParseNumber();
      },
      "CopyFrom",
      [&host, copyWork](sol::this_state lua, LuaFString& self, const LuaFString& other) {
        copyWork(other);
        self.CopyFrom(host.memory(), lua, other);
      },
      "ToString", toString, "IsValid", &LuaFString::IsValid, sol::meta_function::to_string, toString,
      sol::meta_function::equal_to, [equals](const LuaFString& a, const LuaFString& b) { return equals(a, b, true); },
      sol::meta_function::less_than, [toString](const LuaFString& a, const LuaFString& b) {
        return toString(a) < toString(b);
      });
}

void BindMath(sol::state_view& state) {
  using Classes::FVector;
  // Registered without members, and under no global, so that their values
  // carry a metatable made now rather than on first use.
  state.new_usertype<FPlane>("FPlane", sol::no_constructor);
  NameUsertype(state.lua_state(), "FPlane");
  state["FPlane"] = sol::lua_nil;
  state.new_usertype<FVector>(
      "FVector", sol::call_constructor,
      sol::factories([] { return FVector(); }, [](float x, float y, float z) { return FVector{x, y, z}; }),
      "X", &FVector::X, "Y", &FVector::Y, "Z", &FVector::Z, sol::meta_function::equal_to,
      [](const FVector& a, const FVector& b) { return a.X == b.X && a.Y == b.Y && a.Z == b.Z; });
  state.new_usertype<FVector2D>("FVector2D", sol::no_constructor, "X", &FVector2D::X, "Y", &FVector2D::Y);
  state.new_usertype<FQuat>("FQuat", sol::call_constructor, sol::factories([] { return FQuat(); }), "X", &FQuat::X,
                            "Y", &FQuat::Y, "Z", &FQuat::Z, "W", &FQuat::W);
  state.new_usertype<Classes::FRotator>("FRotator", sol::call_constructor,
                                        sol::factories([] { return Classes::FRotator(); }), "Pitch",
                                        &Classes::FRotator::Pitch, "Yaw", &Classes::FRotator::Yaw, "Roll",
                                        &Classes::FRotator::Roll);
  state.new_usertype<FMatrix>("FMatrix", sol::call_constructor, sol::factories([] { return FMatrix(); }), "XPlane",
                              sol::readonly_property([](const FMatrix& m) { return m.XPlane; }), "YPlane",
                              sol::readonly_property([](const FMatrix& m) { return m.YPlane; }), "ZPlane",
                              sol::readonly_property([](const FMatrix& m) { return m.ZPlane; }), "WPlane",
                              sol::readonly_property([](const FMatrix& m) { return m.WPlane; }));
}

// ------------------------------------------------------------ registrars

class unreal_core_registrar final : public usertypes::udt_registrar {
 public:
  unreal_core_registrar() { usertypes::get_registrars().push_back(this); }
  void apply(sol::state_view& state, scriptmgr& host) override {
    ChargeAccessesWith(state.lua_state(), &library_cost::ChargeEngineAccess);
    BindCoreValues(state, host);
    BindObjects(state);
    bind_TArrayWrapper<UObject>(state, "UObjectArray");
    bind_TArrayWrapper<UClass>(state, "UClassArray");
    bind_TArrayWrapper<UObject, ComponentsTag>(state, "UActorComponent");
  }
};

class unreal_globals_registrar final : public usertypes::udt_registrar {
 public:
  unreal_globals_registrar() { usertypes::get_registrars().push_back(this); }
  void apply(sol::state_view& state, scriptmgr& host) override {
    bind_GObjectsProxy(state);
    // Only a class comes back: any other object of that name is nil. A
    // lookup may scan the whole object array, which the mod pays for.
    state.set_function("FindClass", [&host](const std::string& fullName) -> std::optional<UClassRef> {
      if (fullName.empty()) return std::nullopt;
      host.ChargeWork(static_cast<std::uint64_t>(CountOf(UObject::GObjects)));
      UObject* found = UObject::FindObject(fullName);
      if (found == nullptr || !IsClass(*found)) return std::nullopt;
      return UClassRef(static_cast<UClass*>(found));
    });
  }
};

class unreal_math_registrar final : public usertypes::udt_registrar {
 public:
  unreal_math_registrar() { usertypes::get_registrars().push_back(this); }
  void apply(sol::state_view& state, scriptmgr&) override { BindMath(state); }
};

// The main menu's InitVsMenu hands its callbacks the menu object and its
// full name.
class postint_mainmenu_initvsmenu final : public returndefs::rdt_registrar {
 public:
  postint_mainmenu_initvsmenu() { returndefs::get_registrars().push_back(this); }
  void apply(scriptmgr& host) override {
    host.SetReturnDef("VantorGame.R_GFx_MainMenu.InitVsMenu", [](sol::stack_table& arguments, const PostInternalHook& hook) {
      if (hook.Caller == nullptr) return;
      arguments["caller"] = SafeFullName(*hook.Caller);
      arguments["object"] = UObjectRef(hook.Caller);
    });
  }
};

// One file, so the three usertype registrars join their list in this order.
unreal_core_registrar unrealCoreRegistrar;
unreal_globals_registrar unrealGlobalsRegistrar;
unreal_math_registrar unrealMathRegistrar;
postint_mainmenu_initvsmenu postintMainmenuInitvsmenu;

}  // namespace

}  // namespace tarnivelle::lua::udt_unreal_utils
