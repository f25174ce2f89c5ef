#include "core/scriptmgr/scriptmgr.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hookmgr/hookmgr.h"
#include "core/logmgr/log.h"
#include "core/scriptmgr/hidden_machinery.h"
#include "core/scriptmgr/registrars.h"
#include "core/scriptmgr/script_host_internal.h"
#include "core/scriptmgr/sandbox.h"
#include "core/utils/utils.h"
#include "core/utils/whole_file.h"

namespace tarnivelle {
namespace {

using script_host::ErrorText;
using script_host::ShownPath;
using script_host::kCountHookStep;

// The longest prefix of a modinfo field that the host keeps.
constexpr std::size_t kMaxModinfoBytes = 256;

// An error outside any protected call would end the process; the host's
// boundaries catch exceptions instead.
int Panic(lua_State* state) {
  const char* message = lua_tostring(state, -1);
  throw std::runtime_error(message != nullptr ? message : "unprotected Lua error");
}

// Mod paths are UTF-8; the file system is asked in UTF-16.
std::filesystem::path WidePath(const std::string& path) { return std::filesystem::path(utils::Utf8ToWide(path)); }
std::string Utf8(const std::filesystem::path& path) { return utils::WideToUtf8(path.wstring()); }

// The path normalised lexically ("." and ".." resolved, separators made the
// system's), as plain text: the file system library's own way can lose a
// component when an allocation inside it fails, and a file's mods must
// always be found under its one key.
std::string Normalise(const std::string& path) {
  std::string text = path;
  std::replace(text.begin(), text.end(), '/', '\\');
  // The root: a drive, then the separators that begin the path (two for a
  // network share, otherwise one).
  std::size_t at = text.size() >= 2 && text[1] == ':' ? 2 : 0;
  std::size_t separators = 0;
  while (at + separators < text.size() && text[at + separators] == '\\') ++separators;
  std::string normal = text.substr(0, at);
  normal.append(separators == 0 ? 0 : (at == 0 && separators == 2 ? 2 : 1), '\\');
  const bool rooted = separators != 0;
  at += separators;
  std::vector<std::string_view> parts;
  const std::string_view rest = std::string_view(text).substr(at);
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = std::min(rest.find('\\', start), rest.size());
    const std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !rooted) {
      parts.push_back(part);
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) normal += '\\';
    normal += parts[i];
  }
  return normal;
}

// Reads a mod file whole by its wide name, without a UTF-8 byte-order mark.
// Refused, with the reason: a file larger than a mod may hold, and one
// whose links lead outside the folder that holds it.
bool ReadModFile(const std::string& path, std::uint64_t maxBytes, std::string& text, std::string& reason) {
  const std::wstring wide = utils::Utf8ToWide(path);
  if (wide.empty()) {
    reason = path.empty() ? "the path is empty" : "the path is not UTF-8 text";
    return false;
  }
  const std::filesystem::path file = std::filesystem::path(wide).lexically_normal();
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(L".");
  const utils::WholeFile read = utils::ReadWholeFile(file, folder, maxBytes);
  if (!read) {
    reason = read.reason;
    return false;
  }
  text = utils::WithoutUtf8Bom(read.bytes);
  return true;
}

}  // namespace

// ------------------------------------------------------------ state set-up

scriptmgr::Busy::~Busy() {
  // Every Busy lives under the lock: with no reload waiting, leaving needs
  // no more of it (the common case, once per dispatch).
  if (host_.busyDepth_ > 1 || !host_.pendingReload_) {
    --host_.busyDepth_;
    return;
  }
  try {
    host_.LeaveLua();
  } catch (const std::exception& e) {
    LOG_ERROR("RELOAD_ALL_MODS: [DONE] {}", utils::QuotedText(e.what()));
  } catch (...) {
    LOG_ERROR("RELOAD_ALL_MODS: [DONE] {}", "unknown exception");
  }
}

namespace {
lua_State* NewState(void* budget, void* (*allocate)(void*, void*, std::size_t, std::size_t)) {
  lua_State* state = lua_newstate(allocate, budget);
  if (state == nullptr) throw std::runtime_error("the Lua state could not be created");
  return state;
}
}  // namespace

scriptmgr::scriptmgr(Limits limits)
    : memory_(limits.memoryBytes, limits.totalMemoryBytes),
      state_(NewState(&memory_, &ScriptMemory::Allocate)),
      closer_{state_},
      lua_(state_),
      limits_(limits) {
  if (limits_.clock == &std::chrono::steady_clock::now) {
    callTicks_ = script_host::TickCountRead() ? CallTicks::kRead : CallTicks::kAsked;
  }
  lua_atpanic(state_, &Panic);
  // Only now that every member is set: the host's allocator reads them.
  lua_setallocf(state_, &scriptmgr::Allocate, this);
  *static_cast<scriptmgr**>(lua_getextraspace(state_)) = this;
  lua_.open_libraries(sol::lib::base, sol::lib::table, sol::lib::math, sol::lib::string, sol::lib::debug);
  lua_sethook(state_, &CountInstructions, LUA_MASKCOUNT, kCountHookStep);
  lua_setworkf(state_, &ChargeLuaWork);
  SandboxAccess::Prepare(*this);
  for (auto* registrar : lua::usertypes::get_registrars()) registrar->apply(lua_, *this);
  for (auto* registrar : lua::returndefs::get_registrars()) registrar->apply(*this);
  lua::HideUsertypeMachinery(state_);
  Calibrate();
}

scriptmgr::~scriptmgr() {
  std::lock_guard lock(mutex_);
  self_->store(nullptr);
  reloadInProgress_ = true;  // nothing reloads while the mods go
  while (!modules_.empty()) UnloadMod(modules_.begin()->first);
  // The hooks and events call into this host: each goes with it, whatever
  // failed before.
  const auto unsubscribe = [](std::uint32_t id) {
    try {
      eventmgr::instance().unsubscribe(id);
    } catch (const std::exception& e) {
      LOG_ERROR("Script host: {}", utils::QuotedText(e.what()));
    }
  };
  for (const auto& [name, id] : hooks_) unsubscribe(id);
  for (auto& [name, event] : luaEvents_) {
    if (event.busId != 0) unsubscribe(std::exchange(event.busId, 0));
  }
  hooks_.clear();
  callbacks_.clear();
  returnDefs_.clear();
  luaEvents_.clear();
  SandboxAccess::Forget(*this);
  WriteHeldBack(registerLines_, "RegisterCallback");
  WriteHeldBack(clearLines_, "ClearCallback");
}

// ------------------------------------------------------------ loading

bool scriptmgr::LoadMod(const std::string& path, bool force) {
  std::lock_guard lock(mutex_);
  try {
    return LoadModThrowing(path, force);
  } catch (const std::exception& e) {
    // Whatever failed (memory, the file system), the mod goes and the host
    // stays usable for the next one.
    LOG_ERROR("LoadMod: '{}' failed: {}", ShownPath(path), utils::QuotedText(e.what()));
  }
  try {
    std::vector<std::string> loading;
    const auto ledger = ledgers_.find(Normalise(path));
    if (ledger != ledgers_.end()) {
      for (const std::string* id : ledger->second.records) {
        if (modules_.at(*id).state != 1) loading.push_back(*id);
      }
      if (ledger->second.records.empty()) ledgers_.erase(ledger);
    }
    for (const auto& id : loading) UnloadMod(id);
    CollectGarbage();
  } catch (const std::exception& e) {
    LOG_ERROR("LoadMod: '{}' could not be unloaded: {}", ShownPath(path), utils::QuotedText(e.what()));
  }
  return false;
}

bool scriptmgr::LoadModThrowing(const std::string& path, bool force) {
  Busy busy(*this);
  // Made before the mod is: the last line must not fail once it is loaded.
  const std::string shown = ShownPath(path);
  LOG_INFO("LoadMod: {}", shown);

  std::string text;
  std::string reason;
  if (!ReadModFile(path, limits_.memoryBytes, text, reason)) {
    LOG_ERROR("LoadMod: Could not open script file: {}: {}", shown, ShownPath(reason));
    return false;
  }
  const std::string sha256 = utils::Sha256Hex(text);

  // The file's mods, found by its path: a load costs the same however many
  // mods are loaded.
  const std::string normalised = Normalise(path);
  std::string replaced;
  if (const auto ledger = ledgers_.find(normalised); ledger != ledgers_.end()) {
    for (const std::string* id : ledger->second.records) {
      const LuaModule& module = modules_.at(*id);
      if (module.state != 1) return false;
      if (!force && module.sha256 == sha256) return true;
      replaced = *id;
    }
  }

  const std::filesystem::path where = WidePath(normalised);
  const std::string fileName = Utf8(where.filename());
  // A label and key only, named in many lines: the names in it are escaped
  // once here, and the hash and the count keep it unique.
  const std::string moduleId = utils::EscapedText(Utf8(where.parent_path().filename())) + "/" +
                               utils::EscapedText(fileName) + "-" + sha256 + "-" + std::to_string(++nextModuleId_);
  LOG_TRACE("LoadMod: Identifier: {}", moduleId);

  sol::table environment = CreateModuleEnv(moduleId);
  LOG_TRACE("LoadMod: Created module environment.");

  LuaModule record;
  record.path = path;
  record.sha256 = sha256;
  record.id = nextModuleId_;
  ModLedger& ledger = LedgerFor(normalised);
  record.ledger = &ledger;
  ledger.records.reserve(ledger.records.size() + 1);
  record.memory = memory_.Open();
  ScriptMemory::Account* const account = record.memory;
  const auto inserted = modules_.emplace(moduleId, std::move(record)).first;
  inserted->second.key = &inserted->first;
  ledger.records.push_back(&inserted->first);
  account->user = &inserted->second;

  LOG_TRACE("LoadMod: Running mod script");
  // Only source text runs: a precompiled chunk can break the virtual
  // machine's assumptions, so it is refused before Lua sees it.
  if (!text.empty() && text[0] == LUA_SIGNATURE[0]) {
    LOG_ERROR("LoadMod: Script load error: '{}': {}", shown,
              "precompiled chunks are not accepted, only source text");
    return FailLoad(moduleId, environment);
  }
  if (!RunChunk(shown, "@" + fileName, text, environment, account)) return FailLoad(moduleId, environment);

  LOG_TRACE("LoadMod: Parsing mod metadata table");
  // Reading `modinfo` may run a usertype's index function, so it is a
  // protected call like the script itself. The host keeps the three fields
  // for the mod's life, outside its account: each as a short escaped
  // prefix, fit for any line that names the mod.
  std::string metadata[3];
  std::string failure;
  try {
    sol::protected_function read = lua_.load(
        "local modinfo = ...\n"
        "if type(modinfo) ~= 'table' and type(modinfo) ~= 'userdata' then return 'modinfo' end\n"
        "for _, key in ipairs({'name', 'version', 'author'}) do\n"
        "  if modinfo[key] == nil then return key end\n"
        "end\n"
        "for _, key in ipairs({'name', 'version', 'author'}) do\n"
        "  if type(modinfo[key]) ~= 'string' then return 'invalid', key .. ' is not a string' end\n"
        "end\n"
        "return nil, modinfo.name, modinfo.version, modinfo.author\n",
        "=modinfo", sol::load_mode::text);
    sol::protected_function_result checked;
    {
      LuaCall call(*this, account);
      checked = read(environment["modinfo"]);
    }
    if (PassedTimeUnstopped(checked)) {
      failure = "invalid";
      metadata[0] = TooSlowText();
    } else if (!checked.valid()) {
      failure = "invalid";
      metadata[0] = ErrorText(checked);
    } else {
      sol::optional<std::string> problem = checked[0];
      if (problem) {
        failure = *problem;
        if (failure == "invalid") metadata[0] = checked[1].get<std::string>();
      } else {
        for (int i = 0; i < 3; ++i) {
          metadata[i] = utils::QuotedText(checked[i + 1].get<std::string_view>(), kMaxModinfoBytes);
        }
      }
    }
  } catch (const std::exception& e) {
    failure = "invalid";
    metadata[0] = e.what();
  }
  if (failure == "modinfo") {
    LOG_ERROR("LoadMod: Script has no 'modinfo' table: '{}'", shown);
    return FailLoad(moduleId, environment);
  }
  if (failure == "name" || failure == "version" || failure == "author") {
    LOG_ERROR("LoadMod: modinfo table requires '{}' property: '{}'", failure, shown);
    return FailLoad(moduleId, environment);
  }
  if (!failure.empty()) {
    LOG_ERROR("LoadMod: Invalid metadata for '{}': {}", shown, utils::QuotedText(metadata[0]));
    return FailLoad(moduleId, environment);
  }

  LuaModule& module = modules_.at(moduleId);
  module.name = metadata[0];
  module.version = metadata[1];
  module.author = metadata[2];
  module.environment = environment;
  module.state = 1;
  if (!replaced.empty()) UnloadMod(replaced);
  LOG_INFO("LoadMod: Loaded '{}' - '{}'", shown, sha256);
  return true;
}

bool scriptmgr::RunChunk(const std::string& shown, const std::string& chunkName, const std::string& text,
                         const sol::table& environment, ScriptMemory::Account* account) {
  try {
    sol::protected_function_result result;
    {
      // Compiling is paid for by the mod as well.
      LuaCall call(*this, account);
      sol::protected_function run;
      {
        // The loaded chunk leaves the stack before the call, so the call's
        // results stay where `result` expects them.
        sol::load_result chunk = lua_.load(text, chunkName, sol::load_mode::text);
        if (!chunk.valid()) {
          sol::error error = chunk;
          LOG_ERROR("LoadMod: Script load error: '{}': {}", shown, utils::QuotedText(error.what()));
          return false;
        }
        run = chunk;
      }
      // The chunk's only upvalue is its _ENV: the mod's environment.
      run.push();
      environment.push();
      lua_setupvalue(state_, -2, 1);
      lua_pop(state_, 1);
      result = run();
    }
    // Whatever held the load past its time without the bound noticing
    // (one long instruction, a collection) refuses the mod all the same.
    if (PassedTimeUnstopped(result)) {
      LOG_ERROR("LoadMod: Script load error: '{}': {}", shown, TooSlowText());
      return false;
    }
    if (!result.valid()) {
      LOG_ERROR("LoadMod: Script load error: '{}': {}", shown, ErrorText(result));
      return false;
    }
  } catch (const std::exception& e) {
    LOG_ERROR("LoadMod: Exception when calling Lua function: {}", utils::QuotedText(e.what()));
    return false;
  }
  return true;
}

bool scriptmgr::FailLoad(const std::string& moduleId, sol::table& environment) {
  const auto module = modules_.find(moduleId);
  // What a full collection costs grows with what all mods hold: it runs
  // for a failed mod that holds a good part of its limit, which the next
  // mod may need; the collector's own pace frees the rest.
  const bool holdsMuch = module != modules_.end() && module->second.memory->used >= limits_.memoryBytes / 16;
  if (module != modules_.end() && module->second.memory->overTotal) {
    LOG_ERROR("Mod '{}' is refused: all mods together reached their memory total of {} MB", moduleId,
              limits_.totalMemoryBytes >> 20);
  }
  // Nothing of the failed mod may stay reachable when the collector runs,
  // so that what it allocated is freed before the next mod runs.
  environment = sol::table();
  UnloadMod(moduleId);
  if (holdsMuch) {
    CollectGarbage();
  } else if (callDepth_ == 0) {
    memory_.Prune();
  }
  return false;
}

ModLedger& scriptmgr::LedgerFor(const std::string& normalised) {
  const auto [ledger, made] = ledgers_.try_emplace(normalised);
  if (made) ledger->second.file = &ledger->first;
  return ledger->second;
}

void scriptmgr::CollectGarbage() {
  lua_gc(state_, LUA_GCCOLLECT);
  // Accounts of unloaded mods go once nothing of theirs is left; a call
  // still running may pay with one.
  if (callDepth_ == 0) memory_.Prune();
}

void scriptmgr::UnloadMod(const std::string& moduleId) {
  std::lock_guard lock(mutex_);
  LOG_INFO("UnloadMod: {}", moduleId);
  const auto found = modules_.find(moduleId);
  if (found == modules_.end()) {
    LOG_WARN("UnloadMod: No module '{}' - nothing to do.", moduleId);
    return;
  }
  // Nothing here allocates: an unload that follows a failed allocation must
  // not fail itself.
  auto& byName = found->second.callbacksByName;
  LOG_TRACE("UnloadMod: Clearing {} callbacks...", byName.size());
  for (const auto& [name, record] : byName) {
    RemoveIndexEntry(moduleId, *record);
    Retire(record);
  }
  byName.clear();
  RemoveLuaHandlers(found->second);
  LOG_TRACE("UnloadMod: Erasing {} ...", moduleId);
  memory_.Close(found->second.memory);
  // Logged first: `moduleId` may be the key erased.
  LOG_INFO("UnloadMod: Unloaded '{}'", moduleId);
  // The file's ledger goes with its last record.
  ModLedger& ledger = *found->second.ledger;
  std::erase(ledger.records, found->second.key);
  if (ledger.records.empty()) ledgers_.erase(ledgers_.find(*ledger.file));
  modules_.erase(found);
  ++unloads_;
}

// ------------------------------------------------------------ queries

std::vector<std::string> scriptmgr::ModulesAt(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  if (const ModLedger* ledger = LedgerAt(path)) {
    for (const std::string* id : ledger->records) {
      if (modules_.at(*id).state == 1) ids.push_back(*id);
    }
  }
  return ids;
}

const ModLedger* scriptmgr::LedgerAt(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto ledger = ledgers_.find(Normalise(path));
  return ledger != ledgers_.end() ? &ledger->second : nullptr;
}

std::size_t scriptmgr::IndexedCallbacks() {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [type, triggers] : callbacks_) {
    for (const auto& [trigger, modules] : triggers) {
      for (const auto& [module, names] : modules) count += names.size();
    }
  }
  return count;
}

}  // namespace tarnivelle