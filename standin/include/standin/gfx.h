#pragma once
// The stand-in's menu layer: a small ActionScript object model behind the
// engine's GFxObject and GFxMoviePlayer script functions. Every native runs
// as a script function of the stand-in engine, so callers reach it through
// ProcessEvent or ProcessInternal exactly as in the game.
//
//   World::Get().LoadScriptPackages();             // loads the menu layer too
//   auto menu = World::Get().AddObject("R_Gfx_MechSelect Transient.MechSelect_0");
//   gfx::AsRef panel = gfx::Root(menu)->Path("UI_Menus.Garage", true);
//   panel->Set("status", gfx::Value::Number(1));
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standin/engine.h"

namespace standin::gfx {

struct AsObject;
using AsRef = std::shared_ptr<AsObject>;
struct Value;
// A function written in the stand-in: (the object it is called on, arguments).
using AsFunction = std::function<Value(AsObject& self, const std::vector<Value>& arguments)>;

// An ActionScript value.
struct Value {
  enum class Kind { Undefined, Null, Boolean, Number, String, Object, Function };
  Kind kind = Kind::Undefined;
  bool boolean = false;
  double number = 0;
  std::string text;
  AsRef object;
  // A function: stand-in code, or a delegate bound by SetFunction that calls
  // a script function of `context` through its ProcessEvent.
  AsFunction native;
  UObject* context = nullptr;
  std::string delegate;

  static Value Undefined() { return {}; }
  static Value Null();
  static Value Bool(bool value);
  static Value Number(double value);
  static Value String(std::string value);
  static Value Object(AsRef value);
  static Value Function(AsFunction function);

  bool IsObject() const { return kind == Kind::Object && object != nullptr; }
  // ActionScript's conversions, as the engine's getters apply them.
  bool ToBool() const;
  double ToNumber() const;
  std::string ToText() const;
};

// An object, an array or a display object (movie clip).
struct AsObject : std::enable_shared_from_this<AsObject> {
  std::string class_name = "Object";
  bool array = false;
  bool display = false;
  std::map<std::string, Value> members;
  // Members whose write also runs code, as a component's property setter
  // does: called with the new value after it is stored.
  std::map<std::string, AsFunction> setters;
  std::vector<Value> elements;  // arrays; "length" reads and writes their size
  std::weak_ptr<AsObject> parent;  // display objects: "_parent"
  // ActionScript calls made on this object, in order: "name(arguments)".
  std::vector<std::string> calls;

  // One member (not a path). "_parent" of a display object, "length" and
  // "<n>" of an array are served as the player serves them.
  Value Member(std::string_view name) const;
  void SetMember(std::string_view name, Value value);
  // A dotted path ("UI_Menus.Garage.instance"): each step but the last must
  // be an object; a missing step gives undefined and a write to it does
  // nothing.
  Value Get(std::string_view path) const;
  void Set(std::string_view path, Value value);
  // The object at a path; with `create`, missing steps become objects.
  AsRef Path(std::string_view path, bool create = false);
  // Calls the function member `name` (nothing when it is not a function) and
  // records the call.
  Value Call(std::string_view name, const std::vector<Value>& arguments);
};

AsRef NewObject(std::string className = "Object");
AsRef NewArray(std::vector<Value> elements = {});
// A display object attached under `parent` as member `name`.
AsRef NewClip(const AsRef& parent, const std::string& name, std::string symbol = "MovieClip");

// What the stand-in keeps for one movie player.
struct Movie {
  AsRef root;
  UObject* player_controller = nullptr;  // what GetPC gives
  std::vector<std::string> calls;        // movie-level calls
};

// Loads the menu layer into the world (classes, functions and their native
// code) and forgets every menu of a previous world. World::LoadScriptPackages
// runs it, as the engine loads its menu packages with the others.
void Load();
// The movie of a movie player, made on first use.
Movie& MovieOf(UObject* player);
inline AsRef Root(UObject* player) { return MovieOf(player).root; }
// The engine's GFxObject for a model object (one per object, made on first
// use), and back. Null for null.
UObject* Wrap(const AsRef& object);
AsRef Unwrap(const UObject* object);

// The manager GetUIManager gives (null until set).
void SetUIManager(UObject* manager);

// Dispatches an event to `target`'s listeners of `type` (its member
// "_listeners.<type>", an array of {listenerObject, listenerFunction}), in
// order; each entry's function name is read when its turn comes.
void DispatchEvent(const AsRef& target, const std::string& type, const AsRef& event);

// The whole tree under `root` as text, one "path = value" line per member
// and element, members in name order. An object met a second time is
// written as a reference to its first path. Members whose name starts with
// `skipPrefix` (when not empty) are left out.
std::string Snapshot(const AsRef& root, std::string_view skipPrefix = {});

// Engine strings as the engine makes them: allocated through its allocator.
FString MakeEngineString(std::string_view text);
std::string FromEngineString(const FString& text);

}  // namespace standin::gfx
