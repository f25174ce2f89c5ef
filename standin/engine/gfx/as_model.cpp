// The ActionScript object model: values, members by name and dotted path,
// arrays, display objects, listeners and the text snapshot of a tree.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "standin/gfx.h"

namespace standin::gfx {
namespace {

// Only a non-empty run of decimal digits under ten characters counts as an index, so "007"
// qualifies and "-1", "1e3" and "" do not. The length cap keeps the later strtoul result at most
// 999999999.
bool IsIndex(std::string_view name) {
  return !name.empty() && name.size() < 10 &&
         name.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whole finite values under 1e15 in magnitude print as integers, so 3.0 gives "3" and not the
// "3.000000" that to_string(double) would give. Other values, such as 2.5, NaN or infinities, use
// the stream's default formatting.
std::string FormatNumber(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

Value Value::Null() {
  Value v;
  v.kind = Kind::Null;
  return v;
}
Value Value::Bool(bool value) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = value;
  return v;
}
Value Value::Number(double value) {
  Value v;
  v.kind = Kind::Number;
  v.number = value;
  return v;
}
Value Value::String(std::string value) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(value);
  return v;
}
// A null reference becomes a Null value, so Object values built here never hold a null pointer.
// Snapshot and the IsObject checks elsewhere depend on that.
Value Value::Object(AsRef value) {
  if (value == nullptr) return Null();
  Value v;
  v.kind = Kind::Object;
  v.object = std::move(value);
  return v;
}
Value Value::Function(AsFunction function) {
  Value v;
  v.kind = Kind::Function;
  v.native = std::move(function);
  return v;
}

// Zero, NaN, the empty string, undefined and null are false. Every object or function is true,
// including an empty array.
bool Value::ToBool() const {
  switch (kind) {
    case Kind::Boolean: return boolean;
    case Kind::Number: return number != 0 && !std::isnan(number);
    case Kind::String: return !text.empty();
    case Kind::Object:
    case Kind::Function: return true;
    default: return false;
  }
}

// Strings parse with strtod, so a leading numeric prefix counts ("12px" gives 12) and text that
// does not parse gives 0. Undefined, null, objects and functions all give 0.
double Value::ToNumber() const {
  switch (kind) {
    case Kind::Boolean: return boolean ? 1 : 0;
    case Kind::Number: return number;
    case Kind::String: return std::strtod(text.c_str(), nullptr);
    default: return 0;
  }
}

// Arrays convert to empty text and other objects to "[object Object]". Numbers go through
// FormatNumber.
std::string Value::ToText() const {
  switch (kind) {
    case Kind::Undefined: return "undefined";
    case Kind::Null: return "null";
    case Kind::Boolean: return boolean ? "true" : "false";
    case Kind::Number: return FormatNumber(number);
    case Kind::String: return text;
    case Kind::Object: return object != nullptr && object->array ? "" : "[object Object]";
    case Kind::Function: return "[type Function]";
  }
  return {};
}

// Lookup goes in a fixed order. "_parent" comes from the weak parent link and is undefined once
// the parent is gone. For arrays, "length" and numeric names then read the element vector. Only
// after that are the named members searched. Reading past the end of an array gives undefined and
// does not grow it.
Value AsObject::Member(std::string_view name) const {
  if (name == "_parent") {
    const AsRef up = parent.lock();
    return up != nullptr ? Value::Object(up) : Value::Undefined();
  }
  if (array) {
    if (name == "length") return Value::Number(static_cast<double>(elements.size()));
    if (IsIndex(name)) {
      const std::size_t index = std::strtoul(std::string(name).c_str(), nullptr, 10);
      return index < elements.size() ? elements[index] : Value::Undefined();
    }
  }
  const auto found = members.find(std::string(name));
  return found == members.end() ? Value::Undefined() : found->second;
}

// For arrays, "length" truncates or pads the element vector, and a negative or NaN length clears
// it. An index past the end grows the array to index+1, so setting "5" on an empty array leaves
// five default entries before it.
void AsObject::SetMember(std::string_view name, Value value) {
  if (array) {
    if (name == "length") {
      const double length = value.ToNumber();
      elements.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      return;
    }
    if (IsIndex(name)) {
      const std::size_t index = std::strtoul(std::string(name).c_str(), nullptr, 10);
      if (index >= elements.size()) elements.resize(index + 1);
      elements[index] = std::move(value);
      return;
    }
  }
  if (name == "_parent") return;  // read-only in the player
  // A display object stored here with no live parent is adopted by this object and then reports it
  // as _parent. A clip that already has a parent keeps it.
  if (value.IsObject() && value.object->display && value.object->parent.expired()) {
    value.object->parent = weak_from_this();
  }
  const std::string key(name);
  members[key] = value;
  // The setter hook runs after the store, so it sees the new value. The mech list uses this to
  // mirror its selectedIndex into its scroll list.
  if (const auto setter = setters.find(key); setter != setters.end()) setter->second(*this, {value});
}

Value AsObject::Get(std::string_view path) const {
  // A member whose own name holds a dot ("Panels/Staging.swf") wins over the path.
  if (const auto whole = members.find(std::string(path)); whole != members.end()) return whole->second;
  // The path splits at the first dot and recurses, so "a.b.c" reads member a and then "b.c" on it.
  // Any step that is not an object ends the lookup with undefined.
  const std::size_t dot = path.find('.');
  if (dot == std::string_view::npos) return Member(path);
  const Value head = Member(path.substr(0, dot));
  if (!head.IsObject()) return Value::Undefined();
  return head.object->Get(path.substr(dot + 1));
}

// The path splits at its last dot. The owner is read with Get, and only the final name is set on
// it, so a missing owner is not created and the write has no effect; Path with create is the way
// to build owners. A name that already exists with its dots intact is set directly, matching Get's
// rule.
void AsObject::Set(std::string_view path, Value value) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || members.contains(std::string(path))) {
    SetMember(path, std::move(value));
    return;
  }
  const Value owner = Get(path.substr(0, dot));
  if (owner.IsObject()) owner.object->SetMember(path.substr(dot + 1), std::move(value));
}

// Each dotted step is walked from this object. With create, a step that is missing or not an
// object is replaced by a fresh plain object, so Path("animation.vars", true) on a bare clip makes
// both levels. Without create, the first non-object step returns nullptr. An empty path returns
// this object.
AsRef AsObject::Path(std::string_view path, bool create) {
  AsRef at = shared_from_this();
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view step = path.substr(0, dot);
    Value next = at->Member(step);
    if (!next.IsObject()) {
      if (!create) return nullptr;
      next = Value::Object(NewObject());
      at->SetMember(step, next);
    }
    at = next.object;
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  return at;
}

// The call is recorded first, as "name(a, b)" with ToText arguments, even when the name resolves
// to nothing. A native function runs with this object and the arguments. A delegate with no
// context returns undefined.
Value AsObject::Call(std::string_view name, const std::vector<Value>& arguments) {
  std::string record = std::string(name) + "(";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    record += (i != 0 ? ", " : "") + arguments[i].ToText();
  }
  calls.push_back(record + ")");
  const Value function = Get(name);
  if (function.kind != Value::Kind::Function) return Value::Undefined();
  if (function.native) return function.native(*this, arguments);
  if (function.context == nullptr) return Value::Undefined();
  // A bound delegate: the script function of that name on the context's class
  // (or a super class), called with the first argument as its one parameter.
  World& world = World::Get();
  // The context's class chain is walked from the most derived class upward. The full name is
  // trimmed up to its first space, then "." and the delegate name are appended. A full name "X
  // Pkg.Menu" with delegate "OnClick" looks up "Function Pkg.Menu.OnClick". Only the first class
  // that matches is called.
  for (UStruct* cls = function.context->Class; cls != nullptr; cls = cls->SuperField) {
    const std::string className = world.FullName(cls);
    const std::string path = className.substr(className.find(' ') + 1);
    if (UFunction* target = world.FindFunction("Function " + path + "." + function.delegate)) {
      // The first argument crosses as its engine wrapper, or as null when it is missing or not an
      // object. The script's result is not read, so this path gives undefined.
      UObject* argument = arguments.empty() || !arguments[0].IsObject() ? nullptr : Wrap(arguments[0].object);
      CallProcessEvent(function.context, target, &argument);
      break;
    }
  }
  return Value::Undefined();
}

AsRef NewObject(std::string className) {
  auto object = std::make_shared<AsObject>();
  object->class_name = std::move(className);
  return object;
}

AsRef NewArray(std::vector<Value> elements) {
  auto object = std::make_shared<AsObject>();
  object->class_name = "Array";
  object->array = true;
  object->elements = std::move(elements);
  return object;
}

// The parent's member holds the clip strongly while the clip's link back is weak, so no ownership
// cycle forms. With a null parent the returned pointer is the only owner.
AsRef NewClip(const AsRef& parent, const std::string& name, std::string symbol) {
  auto clip = std::make_shared<AsObject>();
  clip->class_name = std::move(symbol);
  clip->display = true;
  clip->parent = parent;
  if (parent != nullptr) parent->SetMember(name, Value::Object(clip));
  return clip;
}

// Listeners sit at target._listeners.<type>, as an array of entries with listenerObject and
// listenerFunction. Each receiver's named member is run through Call with the event as its one
// argument, so every dispatch also lands in that receiver's call record. Entries that are not
// objects, and receivers that are not objects, are skipped.
void DispatchEvent(const AsRef& target, const std::string& type, const AsRef& event) {
  if (target == nullptr) return;
  const Value listeners = target->Get("_listeners." + type);
  if (!listeners.IsObject() || !listeners.object->array) return;
  // The entries as they stand when the dispatch starts; each entry's
  // function is read at its turn, so an earlier listener may redirect it.
  const std::vector<Value> entries = listeners.object->elements;
  for (const Value& entry : entries) {
    if (!entry.IsObject()) continue;
    const Value receiver = entry.object->Member("listenerObject");
    const std::string function = entry.object->Member("listenerFunction").ToText();
    if (!receiver.IsObject()) continue;
    receiver.object->Call(function, {Value::Object(event)});
  }
}

// Each object prints one line, "path : class", with " clip" added for display objects. Its
// elements follow as path[i] and its members as path.name, with nested objects printed in place,
// depth first. An object met again prints as "= @firstPath" rather than being walked twice, which
// also ends cycles. Members whose names start with skipPrefix are left out, and an empty prefix
// skips nothing.
std::string Snapshot(const AsRef& root, std::string_view skipPrefix) {
  std::ostringstream out;
  std::map<const AsObject*, std::string> seen;
  const auto skip = [&](const std::string& name) {
    return !skipPrefix.empty() && name.compare(0, skipPrefix.size(), skipPrefix) == 0;
  };
  std::function<void(const AsRef&, const std::string&)> walk = [&](const AsRef& object, const std::string& path) {
    seen.emplace(object.get(), path);
    out << path << " : " << object->class_name << (object->display ? " clip" : "") << "\n";
    const auto write = [&](const std::string& at, const Value& value) {
      if (value.IsObject()) {
        if (const auto first = seen.find(value.object.get()); first != seen.end()) {
          out << at << " = @" << first->second << "\n";
        } else {
          walk(value.object, at);
        }
        return;
      }
      out << at << " = ";
      // Strings are quoted so that the text "3" and the number 3 print differently.
      if (value.kind == Value::Kind::String) {
        out << '"' << value.text << '"';
      } else if (value.kind == Value::Kind::Function) {
        // Natives print a fixed marker rather than anything tied to the closure, and delegates
        // print their script function's name.
        out << "function " << (value.native ? "(stand-in)" : value.delegate);
      } else {
        out << value.ToText();
      }
      out << "\n";
    };
    for (std::size_t i = 0; i < object->elements.size(); ++i) {
      write(path + "[" + std::to_string(i) + "]", object->elements[i]);
    }
    for (const auto& [name, value] : object->members) {
      if (!skip(name)) write(path + "." + name, value);
    }
  };
  // A null root gives empty text.
  if (root != nullptr) walk(root, "root");
  return out.str();
}

}  // namespace standin::gfx
