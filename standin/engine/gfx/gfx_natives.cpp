// The native code of the GFxObject and GFxMoviePlayer script functions, run
// by the stand-in engine's ProcessEvent and ProcessInternal, and the engine
// objects that stand for model objects.
#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/world_state.h"
#include "standin/gfx.h"

namespace standin::gfx {

// Defined with the menu packages: the script objects of the menu layer.
void LoadMenuPackages(World& world);

namespace {

// The engine's ActionScript value (28 bytes).
struct ASValue {
  std::uint8_t Type;
  std::uint8_t Unknown01[3];
  std::uint32_t B;
  float N;
  std::int32_t I;
  FString S;
};
// Natives copy this struct straight in and out of parameter blocks at fixed offsets, so the layout
// must match. A size change stops the build here.
static_assert(sizeof(ASValue) == 28);

enum : std::uint8_t { kUndefined = 0, kNull = 1, kNumber = 2, kInt = 3, kString = 4, kBoolean = 5, kObject = 6 };

// This registry is shared by all natives. by_engine and engine_of are the two directions of one
// wrapper mapping, filled only by Wrap. movies holds per-player state that MovieOf creates on
// demand, and next_wrapper numbers wrapper names. Load resets all of it.
struct Menus {
  std::unordered_map<const UObject*, Movie> movies;
  // This map owns its model objects, so once wrapped, a model object stays alive until Load resets
  // the registry.
  std::unordered_map<const UObject*, AsRef> by_engine;
  std::unordered_map<const AsObject*, UObject*> engine_of;
  UObject* ui_manager = nullptr;
  int next_wrapper = 0;
};

Menus& State() {
  static Menus menus;
  return menus;
}

// The bytes at offset in the parameter block are treated as a T. The offsets used with it must
// match the script function's parameter layout.
template <class T>
T& At(void* parameters, std::size_t offset) {
  return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(parameters) + offset);
}

std::string Text(void* parameters, std::size_t offset) {
  return FromEngineString(At<FString>(parameters, offset));
}

std::string NameText(const FName& name) {
  // Out-of-range or empty name-table slots give empty text and are not read.
  if (name.Index < 0 || name.Index >= standin_GNames.Count || standin_GNames.Data[name.Index] == nullptr) return {};
  return standin_GNames.Data[name.Index]->Text;
}

// The model object a native runs on; natives on an unknown object do nothing.
AsRef Self(UObject* object) { return Unwrap(object); }

// Values that are not objects give a null engine object.
UObject* WrapValue(const Value& value) { return value.IsObject() ? Wrap(value.object) : nullptr; }

// Both numeric types become doubles, and booleans read only the low bit of B. Any other type gives
// undefined.
Value FromEngineValue(const ASValue& value) {
  switch (value.Type) {
    case kNull: return Value::Null();
    case kNumber: return Value::Number(value.N);
    case kInt: return Value::Number(value.I);
    case kString: return Value::String(FromEngineString(value.S));
    case kBoolean: return Value::Bool((value.B & 1) != 0);
    default: return Value::Undefined();
  }
}

// Numbers narrow to float, so large integers lose precision; 16777217 comes back as 16777216.
// Strings are copied into a new engine allocation.
ASValue ToEngineValue(const Value& value) {
  ASValue out{};
  switch (value.kind) {
    case Value::Kind::Undefined: out.Type = kUndefined; break;
    case Value::Kind::Null: out.Type = kNull; break;
    case Value::Kind::Boolean: out.Type = kBoolean; out.B = value.boolean ? 1 : 0; break;
    case Value::Kind::Number: out.Type = kNumber; out.N = static_cast<float>(value.number); break;
    case Value::Kind::String: out.Type = kString; out.S = MakeEngineString(value.text); break;
    default: out.Type = kObject; break;
  }
  return out;
}

// One native on the model object the call runs on.
void Bind(World& world, const char* function, std::function<void(const AsRef& self, void* parameters)> body) {
  // The engine object is mapped back to its model object. An unregistered object or a missing
  // parameter block skips the body and leaves the outputs untouched.
  world.RegisterNative(function, [body](UObject* object, UFunction*, void* parameters, void*) {
    const AsRef self = Self(object);
    if (self != nullptr && parameters != nullptr) body(self, parameters);
  });
}

// Every accessor takes its name from the engine string at offset 0. The path accessors go through
// Get and Set, so dotted names reach nested members, while the element, text and position
// accessors work on the object's own members.
void BindObjectNatives(World& world) {
  Bind(world, "Function GFxUI.GFxObject.GetObject", [](const AsRef& self, void* p) {
    At<UObject*>(p, 16) = WrapValue(self->Get(Text(p, 0)));
  });
  Bind(world, "Function GFxUI.GFxObject.SetObject", [](const AsRef& self, void* p) {
    self->Set(Text(p, 0), Value::Object(Unwrap(At<UObject*>(p, 12))));
  });
  Bind(world, "Function GFxUI.GFxObject.GetString", [](const AsRef& self, void* p) {
    const Value value = self->Get(Text(p, 0));
    // Undefined becomes an empty engine string. Null reads as "null" and an array as "", through
    // ToText.
    At<FString>(p, 12) = value.kind == Value::Kind::Undefined ? FString{} : MakeEngineString(value.ToText());
  });
  Bind(world, "Function GFxUI.GFxObject.SetString", [](const AsRef& self, void* p) {
    self->Set(Text(p, 0), Value::String(Text(p, 12)));
  });
  Bind(world, "Function GFxUI.GFxObject.GetInt", [](const AsRef& self, void* p) {
    // The conversion truncates toward zero, so 2.9 gives 2, and undefined gives 0.
    At<std::int32_t>(p, 12) = static_cast<std::int32_t>(self->Get(Text(p, 0)).ToNumber());
  });
  Bind(world, "Function GFxUI.GFxObject.SetInt", [](const AsRef& self, void* p) {
    self->Set(Text(p, 0), Value::Number(At<std::int32_t>(p, 12)));
  });
  Bind(world, "Function GFxUI.GFxObject.GetFloat", [](const AsRef& self, void* p) {
    At<float>(p, 12) = static_cast<float>(self->Get(Text(p, 0)).ToNumber());
  });
  Bind(world, "Function GFxUI.GFxObject.SetFloat", [](const AsRef& self, void* p) {
    self->Set(Text(p, 0), Value::Number(At<float>(p, 12)));
  });
  Bind(world, "Function GFxUI.GFxObject.GetBool", [](const AsRef& self, void* p) {
    At<std::uint32_t>(p, 12) = self->Get(Text(p, 0)).ToBool() ? 1 : 0;
  });
  Bind(world, "Function GFxUI.GFxObject.SetBool", [](const AsRef& self, void* p) {
    self->Set(Text(p, 0), Value::Bool((At<std::uint32_t>(p, 12) & 1) != 0));
  });
  Bind(world, "Function GFxUI.GFxObject.Get", [](const AsRef& self, void* p) {
    At<ASValue>(p, 12) = ToEngineValue(self->Get(Text(p, 0)));
  });
  Bind(world, "Function GFxUI.GFxObject.Set", [](const AsRef& self, void* p) {
    self->Set(Text(p, 0), FromEngineValue(At<ASValue>(p, 12)));
  });
  Bind(world, "Function GFxUI.GFxObject.GetElementObject", [](const AsRef& self, void* p) {
    // This goes through Member, not Get, so the index string is read as an array element. A
    // negative index forms "-1", which is not an index name and falls through to the named
    // members.
    At<UObject*>(p, 8) = WrapValue(self->Member(std::to_string(At<std::int32_t>(p, 0))));
  });
  Bind(world, "Function GFxUI.GFxObject.SetElementObject", [](const AsRef& self, void* p) {
    const std::int32_t index = At<std::int32_t>(p, 0);
    // Negative indices are ignored. An index past the end grows the array through SetMember.
    if (index >= 0) self->SetMember(std::to_string(index), Value::Object(Unwrap(At<UObject*>(p, 4))));
  });
  Bind(world, "Function GFxUI.GFxObject.GetText", [](const AsRef& self, void* p) {
    const Value text = self->Member("text");
    At<FString>(p, 0) = text.kind == Value::Kind::Undefined ? FString{} : MakeEngineString(text.ToText());
  });
  Bind(world, "Function GFxUI.GFxObject.SetText", [](const AsRef& self, void* p) {
    self->SetMember("text", Value::String(Text(p, 0)));
  });
  Bind(world, "Function GFxUI.GFxObject.SetPosition", [](const AsRef& self, void* p) {
    self->SetMember("_x", Value::Number(At<float>(p, 0)));
    self->SetMember("_y", Value::Number(At<float>(p, 4)));
  });
  Bind(world, "Function GFxUI.GFxObject.GetPosition", [](const AsRef& self, void* p) {
    At<float>(p, 0) = static_cast<float>(self->Member("_x").ToNumber());
    At<float>(p, 4) = static_cast<float>(self->Member("_y").ToNumber());
    At<std::uint32_t>(p, 8) = self->display ? 1 : 0;  // only display objects have a position
  });
  Bind(world, "Function GFxUI.GFxObject.AttachMovie", [](const AsRef& self, void* p) {
    const std::string symbol = Text(p, 0);
    const std::string name = Text(p, 12);
    // The call is recorded on the parent before the clip exists, and the third argument is only
    // recorded. A member with the same name is replaced by the new clip, whose class name is the
    // symbol.
    self->calls.push_back("attachMovie(" + symbol + ", " + name + ", " + std::to_string(At<std::int32_t>(p, 24)) + ")");
    At<UObject*>(p, 32) = Wrap(NewClip(self, name, symbol));
  });
  Bind(world, "Function GFxUI.GFxObject.ActionScriptVoid", [](const AsRef& self, void* p) {
    self->Call(Text(p, 0), {});
  });
  Bind(world, "Function GFxUI.GFxObject.ActionScriptObject", [](const AsRef& self, void* p) {
    // No arguments are passed. A result that is not an object comes back as null.
    At<UObject*>(p, 12) = WrapValue(self->Call(Text(p, 0), {}));
  });
  // A delegate value is stored: context is the engine object whose class chain Call searches, and
  // delegate is the name taken from the name table. Calling it later runs the matching script
  // function on that object.
  Bind(world, "Function GFxUI.GFxObject.SetFunction", [](const AsRef& self, void* p) {
    Value delegate;
    delegate.kind = Value::Kind::Function;
    delegate.context = At<UObject*>(p, 12);
    delegate.delegate = NameText(At<FName>(p, 16));
    self->Set(Text(p, 0), delegate);
  });
}

void BindMovieNatives(World& world) {
  // MovieOf creates the movie and its root clip on first touch, so these natives work on any
  // player object before setup.
  world.RegisterNative("Function GFxUI.GFxMoviePlayer.GetPC", [](UObject* player, UFunction*, void* p, void*) {
    if (p != nullptr) At<UObject*>(p, 0) = MovieOf(player).player_controller;
  });
  world.RegisterNative("Function GFxUI.GFxMoviePlayer.CreateArray", [](UObject* player, UFunction*, void* p, void*) {
    // The call is recorded even when there is no parameter block.
    MovieOf(player).calls.push_back("CreateArray");
    if (p != nullptr) At<UObject*>(p, 0) = Wrap(NewArray());
  });
  world.RegisterNative("Function GFxUI.GFxMoviePlayer.CreateObject", [](UObject* player, UFunction*, void* p, void*) {
    if (p == nullptr) return;
    const std::string type = Text(p, 0);
    MovieOf(player).calls.push_back("CreateObject(" + type + ")");
    At<UObject*>(p, 28) = Wrap(NewObject(type));
  });
  world.RegisterNative("Function GFxUI.GFxMoviePlayer.GetVariableObject",
                       [](UObject* player, UFunction*, void* p, void*) {
                         // The path resolves with Get from the player's root, so dotted names
                         // reach nested clips.
                         if (p != nullptr) At<UObject*>(p, 16) = WrapValue(Root(player)->Get(Text(p, 0)));
                       });
  world.RegisterNative("Function Engine.UIManager.GetUIManager", [](UObject*, UFunction*, void* p, void*) {
    // This returns the manager last passed to SetUIManager, or null after Load.
    if (p != nullptr) At<UObject*>(p, 0) = State().ui_manager;
  });
}

}  // namespace

// Each byte widens to one wide character without decoding, so only ASCII text round-trips. Count
// and Max include the terminating zero, so "abc" gives 4 units. The buffer comes from the engine's
// allocator.
FString MakeEngineString(std::string_view text) {
  const auto units = static_cast<std::int32_t>(text.size() + 1);
  auto* data = static_cast<wchar_t*>(standin_appMalloc(static_cast<std::uint32_t>(units * sizeof(wchar_t)), 8));
  for (std::size_t i = 0; i < text.size(); ++i) data[i] = static_cast<unsigned char>(text[i]);
  data[text.size()] = L'\0';
  return {data, units, units};
}

std::string FromEngineString(const FString& text) {
  std::string out;
  if (text.Data == nullptr) return out;
  // Reading stops at Count or at the first zero, whichever comes first. Characters at 0x80 or
  // above become '?'. Null data gives empty text.
  for (std::int32_t i = 0; i < text.Count && text.Data[i] != L'\0'; ++i) {
    out += text.Data[i] < 0x80 ? static_cast<char>(text.Data[i]) : '?';
  }
  return out;
}

void Load() {
  World& world = World::Get();
  Menus& menus = State();
  // The registry is reset before anything is registered, so wrappers and movies from an earlier
  // Load are dropped and wrapper numbering restarts at 0.
  menus = Menus{};
  LoadMenuPackages(world);
  BindObjectNatives(world);
  BindMovieNatives(world);
}

Movie& MovieOf(UObject* player) {
  // A missing entry is created here. Its root is a parentless display clip with class "_root",
  // made once per player.
  Movie& movie = State().movies[player];
  if (movie.root == nullptr) movie.root = NewClip(nullptr, {}, "_root");
  return movie;
}

UObject* Wrap(const AsRef& object) {
  if (object == nullptr) return nullptr;
  Menus& menus = State();
  // Each model object gets one engine object, and a repeat Wrap returns the first wrapper. New
  // wrappers are named GFxObject_0, _1 and so on, in order.
  if (const auto found = menus.engine_of.find(object.get()); found != menus.engine_of.end()) return found->second;
  UObject* engine = World::Get().AddObject("GFxObject Transient.GFxObject_" + std::to_string(menus.next_wrapper++));
  menus.engine_of[object.get()] = engine;
  menus.by_engine[engine] = object;
  return engine;
}

AsRef Unwrap(const UObject* object) {
  if (object == nullptr) return nullptr;
  const Menus& menus = State();
  const auto found = menus.by_engine.find(object);
  // Objects that Wrap did not make give null, so natives on them do nothing.
  return found == menus.by_engine.end() ? nullptr : found->second;
}

void SetUIManager(UObject* manager) { State().ui_manager = manager; }

}  // namespace standin::gfx
