// Reloading the loaded mods: as the host's owner asks, at once or once the
// host's Lua code has ended; and as a mod asks (LUAReload), bounded in
// number and charged to the mod that asked.
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/logmgr/log.h"
#include "core/scriptmgr/scriptmgr.h"
#include "core/utils/text.h"

namespace tarnivelle {
namespace {

long long Milliseconds(std::chrono::nanoseconds time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
}

}  // namespace

bool scriptmgr::ReloadAllMods(bool force) {
  std::lock_guard lock(mutex_);
  if (reloadInProgress_) return true;
  return RunReload(force);
}

bool scriptmgr::ModAsksReload(const std::string& moduleId, bool force) {
  std::lock_guard lock(mutex_);
  if (reloadInProgress_) return true;  // dropped, as every request during a reload
  const auto module = modules_.find(moduleId);
  if (module == modules_.end()) return false;
  ModLedger& ledger = *module->second.ledger;
  // A request while the mod's reload waits joins it.
  if (!ledger.reloads.asking) {
    if (ledger.reloads.ran && limits_.clock() - ledger.reloads.at < kReloadEvery) {
      if (!ledger.reloads.refusalReported) {
        ledger.reloads.refusalReported = true;
        const std::string line = fmt::format("Mod '{}': another reload refused: a mod may ask for one reload every {} s",
                                             moduleId, kReloadEvery.count());
        if (AdmitLine(moduleId, line.size())) LOG_WARN("{}", line);
      }
      return false;
    }
    reloadAskers_.push_back(*ledger.file);
    ledger.reloads.asking = true;
    // What the reload's loads send counts against the event that asked for it.
    if (busyDepth_ > 0 && pendingReloadEvent_ == 0) pendingReloadEvent_ = OutputEvent(module->second);
  }
  return RunReload(force);
}

bool scriptmgr::RunReload(bool force) {
  if (busyDepth_ > 0) {
    pendingReload_ = true;
    pendingReloadForce_ = pendingReloadForce_ || force;
    return true;
  }
  std::vector<std::string> askers;
  askers.swap(reloadAskers_);
  const std::uint64_t event = std::exchange(pendingReloadEvent_, 0);
  // The askers' files first, then every other loaded mod's, each by the
  // path its newest loaded record was loaded from.
  std::vector<std::string> paths;
  const auto loadedPath = [this](const ModLedger& ledger) -> const std::string* {
    for (auto id = ledger.records.rbegin(); id != ledger.records.rend(); ++id) {
      const LuaModule& module = modules_.at(**id);
      if (module.state == 1) return &module.path;
    }
    return nullptr;
  };
  // An asker's mark keeps its file out of the walk of the others below; it
  // is cleared on every way out of it.
  const auto stopAsking = [&] {
    for (const std::string& file : askers) {
      if (const auto ledger = ledgers_.find(file); ledger != ledgers_.end()) ledger->second.reloads.asking = false;
    }
  };
  const auto now = limits_.clock();
  try {
    for (const std::string& file : askers) {
      const auto ledger = ledgers_.find(file);
      if (ledger == ledgers_.end()) continue;
      ledger->second.reloads = {.ran = true, .at = now, .asking = true, .refusalReported = false};
      if (const std::string* path = loadedPath(ledger->second)) paths.push_back(*path);
    }
    for (const auto& [id, module] : modules_) {
      if (module.state == 1 && !module.ledger->reloads.asking) paths.push_back(module.path);
    }
  } catch (...) {
    stopAsking();
    throw;
  }
  stopAsking();

  // A reload that mods asked for is theirs: it ends once it has used an
  // asker's allowance of the thread's processor time (one load more at most),
  // or twice that by the clock, which also counts what the thread waited for
  // (files read, a busy machine).
  const bool charged = !askers.empty();
  const std::chrono::milliseconds start = charged ? limits_.threadTime() : std::chrono::milliseconds{};
  const auto clockStart = CallClock();
  const auto spent = [&] {
    return limits_.threadTime() - start > timeAllowance_ || CallClock() - clockStart > 2 * timeAllowance_;
  };
  reloadInProgress_ = true;
  reloadEvent_ = event;
  bool result = true;
  bool stopped = false;
  std::size_t done = 0;
  try {
    for (const auto& path : paths) {
      if (charged && done > 0 && spent()) {
        stopped = true;
        break;
      }
      result = LoadMod(path, force) && result;
      ++done;
    }
  } catch (const std::exception& e) {
    LOG_ERROR("ReloadAllMods: {}", utils::QuotedText(e.what()));
    result = false;
  }
  reloadInProgress_ = false;
  reloadEvent_ = 0;
  if (!stopped) return result;
  for (const std::string& file : askers) {
    const auto ledger = ledgers_.find(file);
    if (ledger == ledgers_.end()) continue;
    const std::string id = ledger->second.Id();
    LOG_ERROR("Mod '{}': the reload it asked for was stopped after {} of {} mods, past the {} ms a call may use; "
              "the others stay as they are",
              id, done, paths.size(), Milliseconds(timeAllowance_));
    CountLimitStops(id, true);
  }
  return false;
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

}  // namespace tarnivelle
