// The modders' reference (docs/lua-mods.md) against a live script host: every
// name a mod is offered (its globals with the libraries' members, the
// functions of `vntr`, the engine types its values have) is documented
// there, and every name documented there is offered.
//
// How the reference marks what it documents, by the section ("## ") it is
// in:
//   ## Globals             each table row that begins with a name in
//                          backticks: | `pairs` | ... | or | `string.byte` | ...
//   ## `vntr.<part>`       each "### " heading that begins with a name in
//                          backticks, which may carry its arguments:
//                          ### `vntr.server.Broadcast(text)`
//   ## Engine types        each "### " heading that begins with a name in
//                          backticks: ### `FVector`
// A name documented twice is a fault as well.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "core/scriptmgr/hidden_machinery.h"
#include "scriptmgr/mod_fixture.h"

namespace {

using modtest::ModTest;
using Names = std::set<std::string>;

// What the reference documents, by kind; `twice` holds each name met again.
struct Documented {
  Names globals;
  Names functions;
  Names types;
  Names twice;
};

// The name in backticks that `text` begins with, up to its arguments; empty
// when it begins with none.
std::string LeadingName(std::string_view text) {
  if (text.empty() || text.front() != '`') return {};
  const std::size_t close = text.find('`', 1);
  if (close == std::string_view::npos) return {};
  const std::string_view name = text.substr(1, close - 1);
  return std::string(name.substr(0, name.find('(')));
}

Documented ReadReference(std::istream& in) {
  Documented documented;
  Names* section = nullptr;
  bool rows = false;  // the section documents names in table rows, else in headings
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("## ", 0) == 0) {
      const std::string title = line.substr(3);
      rows = title == "Globals";
      if (rows) {
        section = &documented.globals;
      } else if (title.rfind("`vntr.", 0) == 0) {
        section = &documented.functions;
      } else if (title == "Engine types") {
        section = &documented.types;
      } else {
        section = nullptr;
      }
      continue;
    }
    if (section == nullptr) continue;
    const std::string_view marker = rows ? "| " : "### ";
    if (line.rfind(marker, 0) != 0) continue;
    const std::string name = LeadingName(std::string_view(line).substr(marker.size()));
    if (!name.empty() && !section->insert(name).second) documented.twice.insert(name);
  }
  return documented;
}

// The reference beside the sources. The build names it relative to this
// program's folder, so that every clone compiles the same unit.
std::filesystem::path ReferencePath() {
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  return (std::filesystem::path(std::wstring(program, length)).parent_path() / TARNIVELLE_LUA_REFERENCE)
      .lexically_normal();
}

// What `names` has that `others` lacks, one a line.
std::string NotIn(const Names& names, const Names& others) {
  std::string missing;
  for (const auto& name : names) {
    if (!others.contains(name)) missing += "  " + name + "\n";
  }
  return missing;
}

// The keys of a table, raw (a shared table's read-only view has none of
// its own), each after `prefix`.
void AddKeys(Names& names, const sol::table& table, const std::string& prefix) {
  for (const auto& [key, value] : table) names.insert(prefix + key.as<std::string>());
}

// What a mod's environment offers, by kind.
struct Offered {
  Names globals;
  Names functions;
};

// A mod's environment is a plain table: its keys but for modinfo, which the
// mod made; the members of its other tables (the libraries) after their
// name; every member of `vntr`'s tables, and `vntr`'s own members that are
// no table.
Offered OfferedBy(const sol::table& environment) {
  Offered offered;
  for (const auto& [key, value] : environment) {
    const std::string name = key.as<std::string>();
    if (name == "modinfo") continue;
    offered.globals.insert(name);
    if (name != "vntr" && value.get_type() == sol::type::table) {
      AddKeys(offered.globals, value.as<sol::table>(), name + ".");
    }
  }
  for (const auto& [key, value] : environment.get<sol::table>("vntr")) {
    const std::string part = "vntr." + key.as<std::string>();
    if (value.get_type() == sol::type::table) {
      AddKeys(offered.functions, value.as<sol::table>(), part + ".");
    } else {
      offered.functions.insert(part);
    }
  }
  return offered;
}

// The names mods know the engine types by, of every usertype the state
// holds (each of its metatables sits in the registry): the global it is
// registered under, or the name its values show to tostring. A type known
// by neither shows its C++ name after a "?".
Names EngineTypes(sol::state_view lua) {
  sol::protected_function list = lua.load(R"(
    local records, names, result = {}, {}, {}
    local function note(table, name)
      local record = type(table) == "table" and rawget(table, "__type")
      if type(record) ~= "table" then return end
      records[record] = true
      if name then names[record] = name end
      local shown = rawget(table, "__tostring")
      if type(shown) == "function" then
        local _, value = debug.getupvalue(shown, 1)
        if type(value) == "string" then names[record] = names[record] or value end
      end
    end
    for key, value in pairs(_G) do
      if type(key) == "string" and type(value) == "table" then note(debug.getmetatable(value), key) end
    end
    for _, value in pairs(debug.getregistry()) do note(value) end
    for record in pairs(records) do
      result[#result + 1] = names[record] or ("?" .. tostring(rawget(record, "name")))
    end
    return result
  )", "=types", sol::load_mode::text);
  sol::protected_function_result result = list();
  EXPECT_TRUE(result.valid());
  Names names;
  if (!result.valid()) return names;
  const sol::table found = result;
  for (const auto& [key, value] : found) names.insert(value.as<std::string>());
  return names;
}

// Types for a state of the test's own.
struct NamedByGlobal {};
struct NamedForValues {};
struct Nameless {};

TEST(ReferenceFormat, NamesAreReadFromTheirSectionsOnly) {
  std::istringstream text(
      "# Title\n"
      "| `outside` | before any section |\n"
      "### `OutsideToo`\n"
      "## Globals\n"
      "| name | what |\n"
      "|---|---|\n"
      "| `pairs` | Lua's own |\n"
      "| `string.byte` | |\r\n"
      "### `NotAGlobal`\n"
      "A line that names `print` in passing.\n"
      "## `vntr.server`\n"
      "| `vntr.server.InATable` | rows are not headings here |\n"
      "### `vntr.server.Broadcast(text)`\n"
      "#### `vntr.server.Deeper`\n"
      "### Returns `x`\n"
      "## `vntr.events`\n"
      "### `vntr.events.register(event, name, f)` and more\n"
      "## Engine types\r\n"
      "### `FVector`\n"
      "| `X` | a member, not a type |\n"
      "### `FVector`\n"
      "## Limits\n"
      "### `NotAType`\n"
      "| `Nor` | this |\n");
  const Documented documented = ReadReference(text);
  EXPECT_EQ(documented.globals, (Names{"pairs", "string.byte"}));
  EXPECT_EQ(documented.functions, (Names{"vntr.server.Broadcast", "vntr.events.register"}));
  EXPECT_EQ(documented.types, (Names{"FVector"}));
  EXPECT_EQ(documented.twice, (Names{"FVector"}));
}

class Reference : public ModTest {};

TEST(ReferenceOffered, AnEnvironmentsNamesAreListedByKind) {
  sol::state lua;
  lua.open_libraries(sol::lib::base, sol::lib::string);
  const sol::table environment = lua.script(R"(
    return {
      print = print, modinfo = { name = "n" }, FVector = setmetatable({}, { __index = { X = 1 } }),
      string = { byte = string.byte, rep = string.rep },
      vntr = { server = { Broadcast = print }, hook = { post = print }, events = {}, version = "1" },
    }
  )");
  const Offered offered = OfferedBy(environment);
  EXPECT_EQ(offered.globals, (Names{"print", "FVector", "string", "string.byte", "string.rep", "vntr"}));
  EXPECT_EQ(offered.functions, (Names{"vntr.server.Broadcast", "vntr.hook.post", "vntr.version"}));
}

TEST(ReferenceOffered, EveryUsertypeIsListedByTheNameModsKnowItBy) {
  sol::state lua;
  lua.open_libraries(sol::lib::base, sol::lib::debug);
  lua.new_usertype<NamedByGlobal>("NamedByGlobal");
  lua.new_usertype<NamedForValues>("NamedForValues");
  tarnivelle::lua::NameUsertype(lua.lua_state(), "NamedForValues");
  lua["NamedForValues"] = sol::lua_nil;
  lua.new_usertype<Nameless>("Nameless");
  lua["Nameless"] = sol::lua_nil;
  tarnivelle::lua::HideUsertypeMachinery(lua.lua_state());
  const Names types = EngineTypes(lua);
  ASSERT_EQ(types.size(), 3u) << NotIn(types, {});
  EXPECT_TRUE(types.contains("NamedByGlobal"));
  EXPECT_TRUE(types.contains("NamedForValues"));
  const std::string nameless = *types.begin();  // "?" sorts before the letters
  EXPECT_EQ(nameless.front(), '?');
  EXPECT_NE(nameless.find("Nameless"), std::string::npos) << nameless;
}

TEST_F(Reference, DocumentsEveryNameAModIsOfferedAndNoOther) {
  std::ifstream file(ReferencePath());
  ASSERT_TRUE(file.is_open()) << ReferencePath().string();
  const Documented documented = ReadReference(file);
  const std::string id = Load(WriteMod("m.lua", ""));
  ASSERT_FALSE(id.empty());
  const Offered offered = OfferedBy(host_->modules().at(id).environment);
  const Names types = EngineTypes(host_->lua());
  const struct {
    const char* kind;
    const Names& offered;
    const Names& documented;
  } kinds[] = {{"globals (## Globals, table rows)", offered.globals, documented.globals},
               {"functions (## `vntr.<part>`, ### headings)", offered.functions, documented.functions},
               {"engine types (## Engine types, ### headings)", types, documented.types}};
  for (const auto& kind : kinds) {
    EXPECT_FALSE(kind.offered.empty()) << kind.kind;
    const std::string undocumented = NotIn(kind.offered, kind.documented);
    EXPECT_TRUE(undocumented.empty()) << "offered to mods, not documented in " << ReferencePath().string() << ", "
                                      << kind.kind << ":\n"
                                      << undocumented;
    const std::string unoffered = NotIn(kind.documented, kind.offered);
    EXPECT_TRUE(unoffered.empty()) << "documented in " << ReferencePath().string() << ", not offered to mods, "
                                   << kind.kind << ":\n"
                                   << unoffered;
  }
  EXPECT_TRUE(documented.twice.empty()) << "documented more than once:\n" << NotIn(documented.twice, {});
}

}  // namespace
