// What mods write and send: each mod's print and error lines capped per call
// and per second, all mods' lines sharing one room an event and one a second
// fairly, and what a mod sends to the players bounded per event and per
// second. Everything is counted in the mod's ledger, so it follows the mod's
// file across reloads.
#include <algorithm>
#include <chrono>
#include <string>

#include "core/logmgr/log.h"
#include "core/scriptmgr/sandbox.h"
#include "core/scriptmgr/scriptmgr.h"

namespace tarnivelle {
namespace {

std::size_t Left(std::size_t limit, std::size_t used) { return used < limit ? limit - used : 0; }

}  // namespace

bool Tally::Advance(std::uint64_t counted, std::chrono::steady_clock::time_point now) {
  if (of != counted) {
    of = counted;
    inIt = 0;
  }
  if (now - secondStart < std::chrono::seconds(1)) return false;
  secondStart = now;
  inSecond = 0;
  reported = false;
  return true;
}

std::size_t Tally::Room(std::size_t perIt, std::size_t perSecond) const {
  return std::min(Left(perIt, inIt), Left(perSecond, inSecond));
}

// Events delivered outside any call are numbered (EventBudget); a mod's
// load is no game event, and each of its calls counts as one of its own,
// unless the load is part of a reload that a mod asked for in an event.
std::uint64_t scriptmgr::OutputEvent(const LuaModule& module) const {
  if (module.state == 1) return events_ << 1;
  return reloadEvent_ != 0 ? reloadEvent_ : (callSerial_ << 1) | 1;
}

void scriptmgr::ReportLeftOutOutput() {
  const auto now = limits_.clock();
  leftOutPending_ = false;
  std::erase_if(leftOutMods_, [&](const std::string& file) {
    const auto found = ledgers_.find(file);
    if (found == ledgers_.end()) return true;  // a mod that is gone writes no more lines
    ModLedger& ledger = found->second;
    auto& output = ledger.output;
    output.bytes.Advance(output.bytes.of, now);
    if (output.bytes.reported) {
      leftOutPending_ = true;  // its line waits for the next second
      return false;
    }
    LOG_WARN("Mod '{}': {} bytes in {} messages of print and error left out (at most {} bytes a call, {} a second)",
             ledger.Id(), output.leftOutBytes, output.leftOutMessages, limits_.logBytesPerCall,
             limits_.logBytesPerSecond);
    output.leftOutBytes = 0;
    output.leftOutMessages = 0;
    output.bytes.reported = true;
    output.waiting = false;
    return true;
  });
  auto& all = allOutput_;
  if (all.leftOutLines == 0) return;
  all.Advance(all.bytes.of, now);
  if (all.bytes.reported) {
    leftOutPending_ = true;
    return;
  }
  LOG_WARN("Mods: {} bytes in {} lines of their print and error left out (at most {} bytes an event, {} a second for "
           "all mods together)",
           all.leftOutBytes, all.leftOutLines, limits_.allModsLogBytesPerEvent, limits_.allModsLogBytesPerSecond);
  all.leftOutBytes = 0;
  all.leftOutLines = 0;
  all.bytes.reported = true;
}

// A line counts against its mod's own caps and against all mods' room. Half
// of that room is shared out equally among the mods (their ledgers): what a
// mod writes within its share is never refused for the total. What it
// writes beyond its share takes the other half as it comes. What a line
// leaves out is reported as the mod's when its own caps leave less room,
// otherwise with the total.
std::size_t scriptmgr::AdmitOutput(LuaModule& module, std::size_t bytes, std::size_t minimum) {
  ModLedger& ledger = *module.ledger;
  auto& output = ledger.output;
  auto& all = allOutput_;
  const auto now = limits_.clock();
  output.bytes.Advance(callSerial_, now);
  all.Advance(OutputEvent(module), now);
  ledger.share.Advance(all.bytes.of, all.second);
  const std::size_t mods = std::max<std::size_t>(ledgers_.size(), 1);
  const std::size_t perEvent = limits_.allModsLogBytesPerEvent;
  const std::size_t perSecond = limits_.allModsLogBytesPerSecond;
  const std::size_t own = output.bytes.Room(limits_.logBytesPerCall, limits_.logBytesPerSecond);
  const std::size_t share = std::min(Left(perEvent / 2 / mods, ledger.share.inEvent),
                                     Left(perSecond / 2 / mods, ledger.share.inSecond));
  const std::size_t room = share + all.bytes.Room(perEvent - perEvent / 2, perSecond - perSecond / 2);
  std::size_t allowed = std::min({bytes, own, room});
  if (allowed < minimum) allowed = 0;
  output.bytes.Add(allowed);
  ledger.share.Add(allowed);
  all.bytes.Add(allowed > share ? allowed - share : 0);
  if (allowed < bytes) {
    if (own <= room) {
      output.leftOutBytes += bytes - allowed;
      ++output.leftOutMessages;
      if (!output.waiting) {
        output.waiting = true;
        leftOutMods_.push_back(*ledger.file);
      }
    } else {
      all.leftOutBytes += bytes - allowed;
      ++all.leftOutLines;
    }
    leftOutPending_ = true;
  }
  return allowed;
}

std::size_t SandboxAccess::AdmitOutput(scriptmgr& host, const std::string& moduleId, std::size_t bytes,
                                       std::size_t minimum) {
  const auto module = host.modules_.find(moduleId);
  return module != host.modules_.end() ? host.AdmitOutput(module->second, bytes, minimum) : 0;
}

bool scriptmgr::AdmitPlayerAction(PlayerAction kind) {
  LuaModule* running = RunningRecord();
  if (running == nullptr) return true;
  struct Bound {
    std::uint32_t perEvent;
    std::uint32_t perSecond;
    const char* what;
  };
  const Bound bounds[] = {{limits_.broadcastsPerEvent, limits_.broadcastsPerSecond, "broadcasts"},
                          {limits_.mechChangesPerEvent, limits_.mechChangesPerSecond, "changes to players' mechs"}};
  const Bound& bound = bounds[static_cast<int>(kind)];
  Tally& sent = running->ledger->sent[static_cast<int>(kind)];
  sent.Advance(OutputEvent(*running), limits_.clock());
  if (sent.Room(bound.perEvent, bound.perSecond) > 0) {
    sent.Add(1);
    return true;
  }
  if (!sent.reported) {
    sent.reported = true;
    LOG_WARN("Mod '{}' reached its bound of {} {} an event and {} a second: more are refused", *running->key,
             bound.perEvent, bound.what, bound.perSecond);
  }
  return false;
}

}  // namespace tarnivelle
