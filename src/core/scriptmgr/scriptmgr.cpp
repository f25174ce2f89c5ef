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
#include <string_view>
#include <utility>

#include "core/hookmgr/hookmgr.h"
#include "core/logmgr/log.h"
#include "core/scriptmgr/hidden_machinery.h"
#include "core/scriptmgr/registrars.h"
#include "core/scriptmgr/sandbox.h"
#include "core/utils/utils.h"

namespace tarnivelle {
namespace {

constexpr const char* kPostInternal = "post_internal";
// Lua's message for a failed allocation, which the engine memory refusal
// uses too.
constexpr std::string_view kOutOfMemory = "not enough memory";
// How often the instruction budget is checked.
constexpr int kCountHookStep = 1000;
// Calls in a row stopped by the instruction limit before the mod goes.
constexpr std::int32_t kLimitStopsBeforeUnload = 3;

// An error outside any protected call would end the process; the host's
// boundaries catch exceptions instead.
int Panic(lua_State* state) {
  const char* message = lua_tostring(state, -1);
  throw std::runtime_error(message != nullptr ? message : "unprotected Lua error");
}

// Mod paths are UTF-8; the file system is asked in UTF-16.
std::filesystem::path WidePath(const std::string& path) { return std::filesystem::path(utils::Utf8ToWide(path)); }
std::string Utf8(const std::filesystem::path& path) { return utils::WideToUtf8(path.wstring()); }

std::string Normalise(const std::string& path) { return Utf8(WidePath(path).lexically_normal().make_preferred()); }

// Reads a mod file by its wide name through the platform's text stream.
// False with the reason (the system's text) when it cannot be read.
bool ReadModFile(const std::string& path, std::string& text, std::string& reason) {
  const std::wstring wide = utils::Utf8ToWide(path);
  if (wide.empty()) {
    reason = path.empty() ? "the path is empty" : "the path is not UTF-8 text";
    return false;
  }
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = utils::SystemErrorText(GetLastError());
    return false;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_TEXT);
  if (descriptor == -1) {
    CloseHandle(handle);
    reason = "the file could not be given to a stream";
    return false;
  }
  std::FILE* stream = _fdopen(descriptor, "rt");
  if (stream == nullptr) {
    _close(descriptor);
    reason = "the file could not be given to a stream";
    return false;
  }
  char buffer[1 << 14];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, read);
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);  // closes the handle as well
  if (failed) {
    reason = utils::SystemErrorText(GetLastError());
    return false;
  }
  return true;
}

std::string ErrorText(const sol::protected_function_result& result) {
  if (result.valid()) return {};
  const sol::error error = result;
  return error.what();
}

}  // namespace

// ------------------------------------------------------------ state set-up

void scriptmgr::CountInstructions(lua_State* state, lua_Debug*) {
  auto* host = *static_cast<scriptmgr**>(lua_getextraspace(state));
  host->memory_.CollectIfNearLimit(state);
  if (!host->Charge(kCountHookStep)) {
    luaL_error(state, "instruction limit exceeded (%I instructions)",
               static_cast<lua_Integer>(host->limits_.instructions));
  }
}

bool scriptmgr::Charge(std::uint64_t steps) {
  executed_ += steps;
  if (callDepth_ > 0 && executed_ > limits_.instructions) {
    budgetSpent_ = true;
    return false;
  }
  return true;
}

void scriptmgr::ChargeWork(std::uint64_t steps) {
  if (!Charge(steps)) throw std::runtime_error("instruction limit exceeded");
}

scriptmgr::LuaCall::LuaCall(scriptmgr& host, ScriptMemory::Account* account)
    : host_(host), previous_(host.memory_.Enter(account)) {
  if (host_.callDepth_++ == 0) {
    host_.executed_ = 0;
    host_.budgetSpent_ = false;
    ++host_.callSerial_;
  }
  if (account != nullptr && account != previous_) {
    account->refused = false;
    host_.memory_.CollectIfNearLimit(host_.state_);
  }
}

scriptmgr::LuaCall::~LuaCall() {
  host_.memory_.Enter(previous_);
  if (--host_.callDepth_ != 0) return;
  try {
    host_.ReportLeftOutOutput();
  } catch (...) {
    // Only a log line was lost.
  }
}

scriptmgr::Busy::~Busy() {
  try {
    host_.LeaveLua();
  } catch (const std::exception& e) {
    LOG_ERROR("RELOAD_ALL_MODS: [DONE] {}", e.what());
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
    : memory_(limits.memoryBytes),
      state_(NewState(&memory_, &ScriptMemory::Allocate)),
      closer_{state_},
      lua_(state_),
      limits_(limits) {
  lua_atpanic(state_, &Panic);
  *static_cast<scriptmgr**>(lua_getextraspace(state_)) = this;
  lua_.open_libraries(sol::lib::base, sol::lib::table, sol::lib::math, sol::lib::string, sol::lib::debug);
  lua_sethook(state_, &CountInstructions, LUA_MASKCOUNT, kCountHookStep);
  SandboxAccess::Prepare(*this);
  for (auto* registrar : lua::usertypes::get_registrars()) registrar->apply(lua_, *this);
  for (auto* registrar : lua::returndefs::get_registrars()) registrar->apply(*this);
  lua::HideUsertypeMachinery(state_);
}

scriptmgr::~scriptmgr() {
  std::lock_guard lock(mutex_);
  reloadInProgress_ = true;  // nothing reloads while the mods go
  try {
    std::vector<std::string> ids;
    for (const auto& [id, module] : modules_) ids.push_back(id);
    for (const auto& id : ids) UnloadMod(id);
    // The hooks call into this host: they go with it.
    for (const auto& [name, id] : hooks_) eventmgr::instance().unsubscribe(id);
  } catch (const std::exception& e) {
    LOG_ERROR("Script host: {}", e.what());
  }
  hooks_.clear();
  callbacks_.clear();
  returnDefs_.clear();
  luaEvents_.clear();
  SandboxAccess::Forget(*this);
}

// ------------------------------------------------------------ loading

bool scriptmgr::LoadMod(const std::string& path, bool force) {
  std::lock_guard lock(mutex_);
  Busy busy(*this);
  LOG_INFO("LoadMod: {}", path);

  std::string text;
  std::string reason;
  if (!ReadModFile(path, text, reason)) {
    LOG_ERROR("LoadMod: Could not open script file: {}: {}", path, reason);
    return false;
  }
  const std::string sha256 = utils::Sha256Hex(text);

  const std::string normalised = Normalise(path);
  std::string replaced;
  for (const auto& [id, module] : modules_) {
    if (Normalise(module.path) != normalised) continue;
    if (module.state != 1) return false;
    if (!force && module.sha256 == sha256) return true;
    replaced = id;
  }

  const std::filesystem::path where = WidePath(normalised);
  const std::string fileName = Utf8(where.filename());
  const std::string moduleId =
      Utf8(where.parent_path().filename()) + "/" + fileName + "-" + sha256 + "-" + std::to_string(++nextModuleId_);
  LOG_TRACE("LoadMod: Identifier: {}", moduleId);

  sol::table environment = CreateModuleEnv(moduleId);
  LOG_TRACE("LoadMod: Created module environment.");

  LuaModule record;
  record.path = path;
  record.sha256 = sha256;
  record.id = nextModuleId_;
  record.memory = memory_.Open();
  ScriptMemory::Account* const account = record.memory;
  modules_.emplace(moduleId, std::move(record));

  LOG_TRACE("LoadMod: Running mod script");
  // Only source text runs: a precompiled chunk can break the virtual
  // machine's assumptions, so it is refused before Lua sees it.
  if (!text.empty() && text[0] == LUA_SIGNATURE[0]) {
    LOG_ERROR("LoadMod: Script load error: '{}': {}", path, "precompiled chunks are not accepted, only source text");
    return FailLoad(moduleId, environment);
  }
  if (!RunChunk(path, "@" + fileName, text, environment, account)) return FailLoad(moduleId, environment);

  LOG_TRACE("LoadMod: Parsing mod metadata table");
  // Reading `modinfo` may run a usertype's index function, so it is a
  // protected call like the script itself.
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
    LuaCall call(*this, account);
    sol::protected_function_result checked = read(environment["modinfo"]);
    if (!checked.valid()) {
      failure = "invalid";
      metadata[0] = ErrorText(checked);
    } else {
      sol::optional<std::string> problem = checked[0];
      if (problem) {
        failure = *problem;
        if (failure == "invalid") metadata[0] = checked[1].get<std::string>();
      } else {
        for (int i = 0; i < 3; ++i) metadata[i] = checked[i + 1].get<std::string>();
      }
    }
  } catch (const std::exception& e) {
    failure = "invalid";
    metadata[0] = e.what();
  }
  if (failure == "modinfo") {
    LOG_ERROR("LoadMod: Script has no 'modinfo' table: '{}'", path);
    return FailLoad(moduleId, environment);
  }
  if (failure == "name" || failure == "version" || failure == "author") {
    LOG_ERROR("LoadMod: modinfo table requires '{}' property: '{}'", failure, path);
    return FailLoad(moduleId, environment);
  }
  if (!failure.empty()) {
    LOG_ERROR("LoadMod: Invalid metadata for '{}': {}", path, metadata[0]);
    return FailLoad(moduleId, environment);
  }

  LuaModule& module = modules_.at(moduleId);
  module.name = metadata[0];
  module.version = metadata[1];
  module.author = metadata[2];
  module.environment = environment;
  module.state = 1;
  if (!replaced.empty()) UnloadMod(replaced);
  LOG_INFO("LoadMod: Loaded '{}' - '{}'", path, sha256);
  return true;
}

bool scriptmgr::RunChunk(const std::string& path, const std::string& chunkName, const std::string& text,
                         const sol::table& environment, ScriptMemory::Account* account) {
  try {
    // Compiling is paid for by the mod as well.
    LuaCall call(*this, account);
    sol::load_result chunk = lua_.load(text, chunkName, sol::load_mode::text);
    if (!chunk.valid()) {
      sol::error error = chunk;
      LOG_ERROR("LoadMod: Script load error: '{}': {}", path, error.what());
      return false;
    }
    sol::protected_function run = chunk;
    // The chunk's only upvalue is its _ENV: the mod's environment.
    run.push();
    environment.push();
    lua_setupvalue(state_, -2, 1);
    lua_pop(state_, 1);
    sol::protected_function_result result = run();
    if (!result.valid()) {
      LOG_ERROR("LoadMod: Script load error: '{}': {}", path, ErrorText(result));
      return false;
    }
  } catch (const std::exception& e) {
    LOG_ERROR("LoadMod: Exception when calling Lua function: {}", e.what());
    return false;
  }
  return true;
}

bool scriptmgr::FailLoad(const std::string& moduleId, sol::table& environment) {
  // Nothing of the failed mod may stay reachable when the collector runs,
  // so that what it allocated is freed before the next mod runs.
  environment = sol::table();
  UnloadMod(moduleId);
  CollectGarbage();
  return false;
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
  std::vector<std::string> names;
  for (const auto& [name, callback] : found->second.callbacksByName) names.push_back(name);
  LOG_TRACE("UnloadMod: Clearing {} callbacks...", names.size());
  for (const auto& name : names) ClearCallback(moduleId, name);
  for (const auto id : found->second.eventIds) eventmgr::instance().unsubscribe(id);
  LOG_TRACE("UnloadMod: Erasing {} ...", moduleId);
  memory_.Close(found->second.memory);
  modules_.erase(found);
  LOG_INFO("UnloadMod: Unloaded '{}'", moduleId);
}

bool scriptmgr::ReloadAllMods(bool force) {
  std::lock_guard lock(mutex_);
  if (reloadInProgress_) return true;
  if (busyDepth_ > 0) {
    pendingReload_ = true;
    pendingReloadForce_ = pendingReloadForce_ || force;
    return true;
  }
  std::vector<std::string> paths;
  for (const auto& [id, module] : modules_) {
    if (module.state == 1) paths.push_back(module.path);
  }
  reloadInProgress_ = true;
  bool result = true;
  try {
    for (const auto& path : paths) result = LoadMod(path, force) && result;
  } catch (const std::exception& e) {
    LOG_ERROR("ReloadAllMods: {}", e.what());
    result = false;
  }
  reloadInProgress_ = false;
  return result;
}

void scriptmgr::ProcessPendingReload() {
  std::lock_guard lock(mutex_);
  if (!pendingReload_ || reloadInProgress_) return;
  const bool force = pendingReloadForce_;
  pendingReload_ = false;
  pendingReloadForce_ = false;
  ReloadAllMods(force);
}

void scriptmgr::LeaveLua() {
  std::lock_guard lock(mutex_);
  if (--busyDepth_ == 0) ProcessPendingReload();
}

// ------------------------------------------------------------ callbacks

bool scriptmgr::RegisterCallback(const std::string& moduleId, const std::string& type, const std::string& trigger,
                                 const std::string& name, sol::protected_function function) {
  std::lock_guard lock(mutex_);
  const auto module = modules_.find(moduleId);
  if (module == modules_.end()) {
    LOG_WARN("RegisterCallback: No module '{}'", moduleId);
    return false;
  }
  auto& byName = module->second.callbacksByName;
  // A name reused under another type or trigger must not leave its old
  // index entry behind.
  if (const auto old = byName.find(name); old != byName.end()) {
    RemoveIndexEntry(moduleId, *old->second);
    Retire(old->second);
  }
  auto record = std::make_shared<LuaCallback>();
  record->type = type;
  record->trigger = trigger;
  record->name = name;
  record->moduleId = moduleId;
  record->function = std::move(function);
  record->module = &module->second;
  record->live = true;
  byName[name] = record;
  callbacks_[type][trigger][moduleId][name] = std::move(record);
  LOG_DEBUG("RegisterCallback: Callback: '{}' / Trigger '{}' / Module '{}'", name, trigger, moduleId);
  return true;
}

void scriptmgr::Retire(const CallbackRecord& record) {
  record->live = false;
  if (dispatchDepth_ > 0) retired_.push_back(record);
}

void scriptmgr::RemoveIndexEntry(const std::string& moduleId, const LuaCallback& callback) {
  const auto type = callbacks_.find(callback.type);
  if (type == callbacks_.end()) return;
  const auto trigger = type->second.find(callback.trigger);
  if (trigger == type->second.end()) return;
  const auto module = trigger->second.find(moduleId);
  if (module == trigger->second.end()) return;
  module->second.erase(callback.name);
  if (module->second.empty()) trigger->second.erase(module);
  if (trigger->second.empty()) type->second.erase(trigger);
  if (type->second.empty()) callbacks_.erase(type);
}

bool scriptmgr::ClearCallback(const std::string& moduleId, const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto module = modules_.find(moduleId);
  if (module == modules_.end()) {
    LOG_WARN("ClearCallback: No module '{}'", moduleId);
    return false;
  }
  auto& byName = module->second.callbacksByName;
  const auto record = byName.find(name);
  if (record == byName.end()) {
    LOG_WARN("ClearCallback: Module '{}' has no callback '{}", moduleId, name);
    return false;
  }
  RemoveIndexEntry(moduleId, *record->second);
  Retire(record->second);
  LOG_DEBUG("ClearCallback: Callback: '{}' / Trigger: '{}' / Mod: '{}'", name, record->second->trigger, moduleId);
  byName.erase(record);
  return true;
}

void scriptmgr::DispatchCallback(const std::string& type, const std::string& trigger, const sol::table& arguments) {
  std::lock_guard lock(mutex_);
  Busy busy(*this);
  LOG_TRACE("DispatchCallback: Start dispatch of ({}) {}", type, trigger);
  const auto byType = callbacks_.find(type);
  if (byType == callbacks_.end()) {
    LOG_WARN("DispatchCallback: No listeners for type '{}'", type);
    return;
  }
  const auto byTrigger = byType->second.find(trigger);
  if (byTrigger == byType->second.end()) {
    LOG_WARN("DispatchCallback: No listeners for trigger ({}) '{}' ", type, trigger);
    return;
  }
  // Callbacks may register, clear and unload while the dispatch runs: walk
  // a copy, and skip each record that has left the index or whose mod is
  // not loaded by the time its turn comes. Removed records stay alive until
  // the outermost dispatch ends.
  struct Walk {
    explicit Walk(scriptmgr& host) : host_(host) {
      if (host_.dispatchDepth_++ == 0) {
        records.swap(host_.walk_);
        records.clear();
      }
    }
    ~Walk() {
      if (--host_.dispatchDepth_ == 0) {
        host_.retired_.clear();
        records.swap(host_.walk_);
      }
    }
    scriptmgr& host_;
    std::vector<LuaCallback*> records;
  } walk(*this);
  for (const auto& [moduleId, names] : byTrigger->second) {
    for (const auto& [name, record] : names) walk.records.push_back(record.get());
  }
  for (LuaCallback* record : walk.records) {
    if (!record->live || record->module->state != 1) continue;
    LOG_TRACE("DispatchCallback: ({}) '{}' -> '{}'", type, trigger, record->name);
    try {
      sol::protected_function_result result;
      {
        LuaCall call(*this, record->module->memory);
        result = record->function(arguments);
      }
      if (!result.valid()) {
        LOG_ERROR("DispatchCallback: LUA ERROR: Callback '{}' for event '{}' in module '{}': {}", record->name,
                  trigger, record->moduleId, ErrorText(result));
        AfterFailedCall(record->moduleId, result);
      }
      CountLimitStops(record->moduleId, result);
    } catch (const std::exception& e) {
      LOG_ERROR("DispatchCallback: LUA ERROR: Exception for callback '{}' for event '{}' in module '{}': {}",
                record->name, trigger, record->moduleId, e.what());
    }
  }
}

ScriptMemory::Account* scriptmgr::AccountOf(const std::string& moduleId) {
  const auto module = modules_.find(moduleId);
  return module != modules_.end() ? module->second.memory : nullptr;
}

void scriptmgr::AfterFailedCall(const std::string& moduleId, const sol::protected_function_result& result) {
  // Out of memory: Lua's memory error, engine memory refused, or text built
  // in a buffer that could not grow (raised with Lua's memory message).
  const ScriptMemory::Account* account = AccountOf(moduleId);
  const bool outOfMemory = result.status() == sol::call_status::memory || (account != nullptr && account->refused) ||
                           ErrorText(result) == kOutOfMemory;
  if (!outOfMemory) return;
  LOG_ERROR("Mod '{}' ran out of script memory and is unloaded", moduleId);
  UnloadMod(moduleId);
  CollectGarbage();
}

void scriptmgr::CountLimitStops(const std::string& moduleId, const sol::protected_function_result& result) {
  const auto module = modules_.find(moduleId);
  if (module == modules_.end()) return;
  if (result.valid() || !budgetSpent_) {
    module->second.limitStops = 0;
    return;
  }
  if (++module->second.limitStops < kLimitStopsBeforeUnload) return;
  LOG_ERROR("Mod '{}' unloaded: its calls were stopped by the instruction limit {} times in a row", moduleId,
            kLimitStopsBeforeUnload);
  UnloadMod(moduleId);
  CollectGarbage();
}

void scriptmgr::ReportLeftOutOutput() {
  const auto now = limits_.clock();
  for (auto& [id, module] : modules_) {
    auto& output = module.output;
    if (output.leftOutMessages == 0) continue;
    if (now - output.windowStart >= std::chrono::seconds(1)) {
      output.windowStart = now;
      output.windowBytes = 0;
      output.reportedInWindow = false;
    }
    if (output.reportedInWindow) continue;
    LOG_WARN("Mod '{}': {} bytes in {} messages of print and error left out (at most {} bytes a call, {} a second)",
             id, output.leftOutBytes, output.leftOutMessages, limits_.logBytesPerCall, limits_.logBytesPerSecond);
    output.leftOutBytes = 0;
    output.leftOutMessages = 0;
    output.reportedInWindow = true;
  }
}

bool scriptmgr::HasCallbacksForType(const std::string& type) {
  std::lock_guard lock(mutex_);
  return callbacks_.contains(type);
}

bool scriptmgr::HasCallbacks(const std::string& type, const std::string& trigger) {
  std::lock_guard lock(mutex_);
  const auto byType = callbacks_.find(type);
  return byType != callbacks_.end() && byType->second.contains(trigger);
}

sol::table scriptmgr::BuildHookArgs(const std::string& functionName, const PostInternalHook& hook) {
  std::lock_guard lock(mutex_);
  const auto converter = returnDefs_.find(functionName);
  if (converter != returnDefs_.end()) return converter->second(hook);
  return NewTable();
}

sol::table scriptmgr::NewTable() { return sol::table(lua_, sol::create); }

void scriptmgr::SetReturnDef(const std::string& functionName, ReturnDef converter) {
  std::lock_guard lock(mutex_);
  returnDefs_[functionName] = std::move(converter);
}

void scriptmgr::PostInternalDispatch(const std::string& functionName, const PostInternalHook& hook) {
  std::lock_guard lock(mutex_);
  if (!HasCallbacks(kPostInternal, functionName)) return;
  try {
    sol::table arguments = BuildHookArgs(functionName, hook);
    DispatchCallback(kPostInternal, functionName, arguments);
  } catch (const std::exception& e) {
    LOG_ERROR("DispatchCallback: LUA ERROR: Exception for hook '{}': {}", functionName, e.what());
  }
}

void scriptmgr::HandleLuaEvent(const std::string& moduleId, const sol::protected_function& handler,
                               const std::function<sol::protected_function_result(const sol::protected_function&)>& call) {
  std::lock_guard lock(mutex_);
  Busy busy(*this);
  const auto module = modules_.find(moduleId);
  if (module == modules_.end() || module->second.state != 1) return;
  try {
    sol::protected_function_result result;
    {
      LuaCall guard(*this, module->second.memory);
      result = call(handler);
    }
    if (!result.valid()) {
      LOG_ERROR("(LUA) EVENT CALLBACK ERROR: {}", ErrorText(result));
      AfterFailedCall(moduleId, result);
    }
    CountLimitStops(moduleId, result);
  } catch (const std::exception& e) {
    LOG_ERROR("(LUA) EVENT CALLBACK ERROR: {}", e.what());
  }
}

std::size_t SandboxAccess::AdmitOutput(scriptmgr& host, const std::string& moduleId, std::size_t bytes,
                                       std::size_t minimum) {
  const auto module = host.modules_.find(moduleId);
  if (module == host.modules_.end()) return 0;
  auto& output = module->second.output;
  const auto& limits = host.limits_;
  const auto now = limits.clock();
  if (now - output.windowStart >= std::chrono::seconds(1)) {
    output.windowStart = now;
    output.windowBytes = 0;
    output.reportedInWindow = false;
  }
  if (output.call != host.callSerial_) {
    output.call = host.callSerial_;
    output.callBytes = 0;
  }
  const auto left = [](std::size_t limit, std::size_t used) { return used < limit ? limit - used : 0; };
  std::size_t allowed = std::min({bytes, left(limits.logBytesPerCall, output.callBytes),
                                  left(limits.logBytesPerSecond, output.windowBytes)});
  if (allowed < minimum) allowed = 0;
  output.callBytes += allowed;
  output.windowBytes += allowed;
  if (allowed < bytes) {
    output.leftOutBytes += bytes - allowed;
    ++output.leftOutMessages;
  }
  return allowed;
}

// ------------------------------------------------------------ queries

std::vector<std::string> scriptmgr::ModulesAt(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  const std::string normalised = Normalise(path);
  for (const auto& [id, module] : modules_) {
    if (module.state == 1 && Normalise(module.path) == normalised) ids.push_back(id);
  }
  return ids;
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
