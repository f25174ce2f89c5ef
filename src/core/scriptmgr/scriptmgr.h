#pragma once
// The script host: one Lua state in which mods run, one record per mod, the
// callbacks mods register by trigger, and their dispatch. The host is
// passive: every Lua call happens inside one of its operations, on the
// thread that called it, under its one recursive mutex.
//
//   scriptmgr host;                       // libraries, registrars, limits
//   host.LoadMod("mods/fly.lua", false);  // runs the mod in its own sandbox
//
// Mods are untrusted. They run only as source text, in an environment that
// holds a short list of safe functions; a call that runs too many
// instructions (the pattern matcher's steps, and the virtual machine's and
// the compiler's own work on long input, count as instructions) or too much
// processor time ends with a Lua error, and a mod stopped that way on several
// of its recent calls is unloaded; a mod whose memory (Lua's and the
// engine's) passes its own limit is refused and unloaded. What a mod writes
// to the log through print and error is capped per call and per second, and
// all mods share a room for their lines fairly. A mod's bounds follow its
// file across reloads (ModLedger), and the reloads a mod asks for are
// bounded and charged to it. Mods are found by identifier and by file, so
// a load costs the same however many mods are loaded. Mod paths are UTF-8
// and files are opened by their wide names.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hook_records.h"
#include "core/logmgr/paced_lines.h"
#include "core/scriptmgr/mod_ledger.h"
#include "core/scriptmgr/script_memory.h"
#include "core/scriptmgr/sol_config.h"

namespace tarnivelle {

class scriptmgr {
 public:
  struct LuaModule;
  struct LuaCallback {
    std::string type;     // "post_internal" or "custom_event"
    std::string trigger;  // a function name, or a mod's event name
    std::string name;     // unique within its module
    sol::protected_function function;
    std::string moduleId;
    // Set while the record is in the index; its module exists as long.
    LuaModule* module = nullptr;
    bool live = false;
  };
  // Shared, so that a dispatch can keep the records it is walking alive
  // when a callback clears them or unloads their mod.
  using CallbackRecord = std::shared_ptr<LuaCallback>;

  // A subscription of a mod to a game event. The host is on the bus once
  // per event, from the first subscription on, and calls the mods' handlers
  // itself, so a subscription copies no list of the bus's and the bus holds
  // no Lua value (which only the host may release, under its mutex).
  struct LuaHandler {
    std::string moduleId;
    sol::protected_function function;
    bool live = true;
    std::size_t* dead = nullptr;  // its event's count of handlers no longer live
  };

  struct LuaModule {
    std::int32_t state = -1;  // -1 while loading, 1 once loaded
    std::string path;
    std::string sha256;
    sol::table environment;
    std::unordered_map<std::string, CallbackRecord> callbacksByName;
    std::string name;
    std::string version;
    std::string author;
    std::int32_t id = 0;
    // Its identifier: the key it is kept under.
    const std::string* key = nullptr;
    // What the host keeps for the mod's file across its loads.
    ModLedger* ledger = nullptr;
    // What the mod registered, each kind bounded by kMaxRegistrations.
    struct Registered {
      std::size_t handlers = 0;       // vntr.events.register
      std::size_t hooks = 0;          // vntr.hook.post, unknown functions included
      std::size_t subscriptions = 0;  // vntr.server.on
      bool reported[3] = {};          // the bound's line of each kind was written
      // Functions vntr.hook.post did not find, named once each.
      std::vector<std::string> unknownFunctions;
    } registered;
    // Its subscriptions to game events.
    std::vector<std::shared_ptr<LuaHandler>> handlers;
    ScriptMemory::Account* memory = nullptr;  // what the mod holds
  };

  // The processor time the calling thread has used so far.
  static std::chrono::milliseconds ThreadTime();

  // What a mod may take from the game before it is stopped.
  struct Limits {
    // Bytes one mod may hold, Lua's and the engine's; an allocation beyond
    // fails in the mod's code.
    std::size_t memoryBytes = 64u << 20;
    // Bytes all mods together may hold: a mod whose allocation would pass
    // it is refused as by its own limit.
    std::size_t totalMemoryBytes = 512u << 20;
    // Virtual-machine instructions one call from the host may run.
    std::uint64_t instructions = 50'000'000;
    // Bytes of log lines a mod's print and error may write in one call from
    // the host, and in one second.
    std::size_t logBytesPerCall = 16u << 10;
    std::size_t logBytesPerSecond = 64u << 10;
    // Bytes of such lines all mods together may write for one event, and in
    // one second: four mods' worth of a call, two mods' worth of a second.
    // Half of each is shared out equally among the mods loaded: a mod that
    // wrote less than its share is never refused for the total. The other
    // half takes, as they come, what mods write beyond their shares. So the
    // mods together write no more than these (in a period in which mods are
    // loaded, each one loaded meanwhile may add its share).
    std::size_t allModsLogBytesPerEvent = 64u << 10;
    std::size_t allModsLogBytesPerSecond = 128u << 10;
    // Messages one mod may broadcast to the players for one event, and in
    // one second: more than a chat box shows at once.
    std::uint32_t broadcastsPerEvent = 16;
    std::uint32_t broadcastsPerSecond = 32;
    // Changes one mod may make to players' mechs (weapons, mech type,
    // appearance, taunts) for one event, and in one second: each of them for
    // every player of a full match.
    std::uint32_t mechChangesPerEvent = 128;
    std::uint32_t mechChangesPerSecond = 256;
    // The time the per-second limits count by, which the calibration of a
    // call's time bound measures, and which a call's time is read by as it
    // starts and ends and at the count hook. This default, the system's
    // precise clock, is read for a call's time through the system's tick
    // count instead, which costs a small part of it (see CallClock).
    std::chrono::steady_clock::time_point (*clock)() = &std::chrono::steady_clock::now;
    // The processor time the calling thread has used: what a call's time is
    // judged by once the clock says it may have run long.
    std::chrono::milliseconds (*threadTime)() = &ThreadTime;
    // Bots, spawned actors and streamed levels one mod may add to a match.
    std::uint32_t matchAdditions = 64;
  };

  // Creates the state with the base, table, math, string and debug
  // libraries and applies every registrar.
  explicit scriptmgr(Limits limits);
  scriptmgr() : scriptmgr(Limits{}) {}
  // Unloads every mod and removes the hooks this host installed.
  ~scriptmgr();
  scriptmgr(const scriptmgr&) = delete;
  scriptmgr& operator=(const scriptmgr&) = delete;

  bool LoadMod(const std::string& path, bool force);
  void UnloadMod(const std::string& moduleId);
  // Reloads every loaded mod, as the host's owner asks; one asked for by a
  // mod (LUAReload) is bounded and charged to it (see kReloadEvery).
  bool ReloadAllMods(bool force);
  void ProcessPendingReload();
  void LeaveLua();

  bool RegisterCallback(const std::string& moduleId, const std::string& type, const std::string& trigger,
                        const std::string& name, sol::protected_function function);
  bool ClearCallback(const std::string& moduleId, const std::string& name);
  // Calls the loaded mods' callbacks of the trigger with `arguments`. Each
  // mod gets arguments no other mod can have written: the mod whose
  // callbacks run last gets the table itself (so its caller does not reuse
  // it), every other mod a copy of its own, which its callbacks share. A
  // copy is made in a protected call of its own and paid for by the mod that
  // gets it: a mod without room for it misses the event, with one line.
  void DispatchCallback(const std::string& type, const std::string& trigger, const sol::table& arguments);
  bool HasCallbacksForType(const std::string& type);
  bool HasCallbacks(const std::string& type, const std::string& trigger);
  // A new table, for the host's owner outside any mod's call.
  sol::table NewTable();

  // Makes the bus event T available to mods as `vntr.server.on(luaName, f)`.
  template <class T>
  void RegisterLuaEvent(const std::string& luaName);

  // How many handlers, hooks and event subscriptions each mod may keep, and
  // the longest name it may register one under: the host keeps them.
  static constexpr std::size_t kMaxRegistrations = 256;
  static constexpr std::size_t kMaxNameBytes = 256;

  // A mod may ask for one reload in this time; one more is refused (false,
  // one line). Requests made while its reload waits join it. The reload a mod
  // asked for is its work: its own file is reloaded first, then the others
  // while the thread's processor time the reload used stays within the
  // asker's allowance for a call, and the time by the clock within twice
  // that; past either, the rest stay as they are, and the reload counts as a
  // call of the asker's that its bound stopped.
  static constexpr std::chrono::seconds kReloadEvery{10};

  // The environment of a new mod (see sandbox.cpp).
  sol::table CreateModuleEnv(const std::string& moduleId);

  // Fills in the arguments of a hooked call of its function: the table the
  // host made for them, on the stack. It runs in a protected call of the
  // host's, so whatever it raises ends that call only; it takes no
  // reference, and pushes no more than a few values.
  using ReturnDef = std::function<void(sol::stack_table& arguments, const PostInternalHook& hook)>;
  void SetReturnDef(const std::string& functionName, ReturnDef converter);

  // Work a binding does in C++ on behalf of the running mod call (a scan of
  // the object array), counted against the call's instruction budget; a
  // Lua error in the mod once the budget is spent.
  void ChargeWork(std::uint64_t steps);
  // The same charge for code that raises its own Lua error: false once the
  // budget is spent.
  bool Charge(std::uint64_t steps);

  // A call's time bound: at most twice the processor time that a whole
  // budget of ordinary instructions takes on this machine, measured when the
  // host is made by running kCalibrationInstructions of them (the fastest of
  // a few runs, by the clock) and never below kMinTimeAllowance (the
  // thread's processor time is counted in steps of up to 16 ms). One event's
  // bound is a mod's across all its handlers, as its budget is. A call's time
  // runs from its start to its end, whatever the host did for it (a
  // collection included); one found past its bound as it ends is treated as
  // one the bound stopped.
  static constexpr std::uint64_t kCalibrationInstructions = 100'000;
  static constexpr std::chrono::milliseconds kMinTimeAllowance{200};
  std::chrono::nanoseconds TimeAllowance() const { return timeAllowance_; }

  // Read access for the host's owner and its tests.
  std::recursive_mutex& mutex() { return mutex_; }
  sol::state_view& lua() { return lua_; }
  const std::unordered_map<std::string, LuaModule>& modules() const { return modules_; }
  // The identifiers of the loaded (state 1) mods whose path is `path`.
  std::vector<std::string> ModulesAt(const std::string& path);
  // What the host keeps for the file at `path` across its loads; null when
  // no mod of it is loaded or loading.
  const ModLedger* LedgerAt(const std::string& path);
  std::size_t IndexedCallbacks();
  std::size_t MemoryInUse() const { return memory_.used(); }
  // Engine memory for the running mod is charged here (see ScriptMemory).
  ScriptMemory& memory() { return memory_; }
  const Limits& limits() const { return limits_; }
  // The loaded mod whose code runs now (its identifier), or null outside
  // any mod's call.
  const std::string* RunningMod() const;
  // What the host keeps for the running mod's file, or null outside any
  // mod's call.
  ModLedger* RunningLedger() const;
  // A line a binding writes for the running mod that quotes the mod's own
  // text: counted against that mod's output limits as its print is. False
  // when they leave no room for it (it is then left out, and reported with
  // the rest the mod's output left out); true outside any mod's call.
  bool AdmitRunningModLine(std::size_t bytes);
  // What a mod sends to the players, each kind bounded per mod for one event
  // and for one second (see Limits).
  enum class PlayerAction { kBroadcast, kMechChange };
  // Whether the running mod may send one more `kind` now; once it may not,
  // one line a second says so. True outside any mod's call.
  bool AdmitPlayerAction(PlayerAction kind);

 private:
  // A game event mods subscribe to (see LuaHandler). Handlers of unloaded
  // mods leave the list once they are half of it, so an unload costs what
  // the mod subscribed, not what all mods did.
  struct LuaEvent {
    std::function<std::uint32_t()> subscribe;  // puts the host on the bus
    std::uint32_t busId = 0;
    std::vector<std::shared_ptr<LuaHandler>> handlers;
    std::size_t dead = 0;
  };
  // Pushes the record of the event being published: each handler gets a
  // copy of its own.
  using LuaEventRecord = std::function<void(lua_State*)>;

  static void CountInstructions(lua_State* state, lua_Debug* debug);
  // What the virtual machine and the compiler report of their own work
  // (the work call-out of our Lua build), charged to the running call.
  static void ChargeLuaWork(lua_State* state, int kind, std::size_t amount, int canRaise);
  // Measures the time a budget of ordinary instructions takes here.
  void Calibrate();
  // False once the running call (with the mod's earlier handlers of the
  // same event) has used more than its time allowance; marks its budget spent.
  bool WithinTime();
  // The time the running call has used by `now` (CallClock), with what its
  // mod's earlier handlers of the event used.
  std::chrono::nanoseconds TimeUsed(std::chrono::steady_clock::time_point now);
  // The clock a call's time is read by: `clock`, or for the system's own
  // clock the tick count (callTicks_).
  std::chrono::steady_clock::time_point CallClock() const;
  // As the outermost call ends: the time it used.
  void EndCallTime();
  // The running call is stopped by the time bound, having used `used`: its
  // budget is spent, so its mod's other handlers of the event do not run.
  void StopForTime(std::chrono::nanoseconds used);
  // After the outermost call: true when it passed its time allowance and its
  // result does not say that a limit stopped it (it ended, or failed for
  // another reason); it is then treated as stopped by the time bound.
  bool PassedTimeUnstopped(const sol::protected_function_result& result);
  // The line's text of a call the time bound stopped.
  std::string TooSlowText() const;
  // The record of `moduleId` after a call into it, which may have unloaded
  // the mod: `module` while no mod was unloaded since `unloadsBefore`, else
  // the record found again; null once the mod is gone.
  LuaModule* StillLoaded(const std::string& moduleId, LuaModule& module, std::uint64_t unloadsBefore);

  // Counts a host operation that runs Lua code; leaving runs a deferred
  // reload once the outermost one ends.
  class Busy {
   public:
    explicit Busy(scriptmgr& host) : host_(host) { ++host_.busyDepth_; }
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    scriptmgr& host_;
  };
  // What a mod's handlers spent on the event being delivered (none when
  // value-initialised).
  struct Spent {
    std::uint64_t instructions;
    std::chrono::nanoseconds time;
  };
  // One call into a mod's Lua code made by the host: the outermost one
  // starts the instruction budget and the time bound with what its mod
  // already `spent` on the same event, and what is allocated meanwhile is
  // paid for by that mod.
  class LuaCall {
   public:
    LuaCall(scriptmgr& host, ScriptMemory::Account* account, Spent spent = {});
    ~LuaCall();
    LuaCall(const LuaCall&) = delete;
    LuaCall& operator=(const LuaCall&) = delete;

   private:
    scriptmgr& host_;
    ScriptMemory::Account* previous_;
  };
  // One event's instruction budget and time bound belong to each mod across
  // all its handlers of that event: the books of what each mod's handlers
  // spent on the event being delivered, kept in the mod's ledger. An event
  // delivered inside a running call is that call's work.
  class EventBudget {
   public:
    explicit EventBudget(scriptmgr& host);
    EventBudget(const EventBudget&) = delete;
    EventBudget& operator=(const EventBudget&) = delete;
    Spent SpentBy(const LuaModule& module) const;
    // The mod's handlers used up the budget, or were stopped by the time
    // bound: the rest of them do not run.
    bool SpentOut(const Spent& spent) const;
    // After each handler's call.
    void Record(LuaModule& module);

   private:
    scriptmgr& host_;
    // This event's number; 0 for one delivered inside a running call.
    const std::uint64_t event_;
  };
  // The state's allocator: ScriptMemory's, and the bytes of every new
  // string charged to the running call.
  static void* Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize);
  void ChargeBuilt(std::size_t bytes);
  // Where no error may be raised: the count hook raises the budget's error
  // at the next instruction.
  void StopAtNextInstruction();
  void RestoreCountHook();

  // LoadMod without its catch: what throws leaves a record in state -1.
  bool LoadModThrowing(const std::string& path, bool force);
  // Runs a mod's text in its environment; false (logged, naming the mod by
  // `shown`, its path as lines show it) when it fails.
  bool RunChunk(const std::string& shown, const std::string& chunkName, const std::string& text,
                const sol::table& environment, ScriptMemory::Account* account);
  bool FailLoad(const std::string& moduleId, sol::table& environment);
  // The ledger of the file `normalised`, made for its first record.
  ModLedger& LedgerFor(const std::string& normalised);
  // A reload a mod asked for (LUAReload): false when its bound refuses it.
  bool ModAsksReload(const std::string& moduleId, bool force);
  // Reloads every loaded mod, at once or, inside a host operation, once the
  // outermost one has ended; one that mods asked for (reloadAskers_) starts
  // with their files and ends once it has used an asker's allowance.
  bool RunReload(bool force);
  void Retire(const CallbackRecord& record);
  void RemoveIndexEntry(const std::string& moduleId, const LuaCallback& callback);
  void PostInternalDispatch(const std::string& functionName, const PostInternalHook& hook);
  // Pushes the arguments of a hooked call of `functionName`, made in a
  // protected call and paid for by the host; false, with the error, when
  // they could not be made.
  bool PushHookArgs(const std::string& functionName, const PostInternalHook& hook, std::string& error);
  // DispatchCallback with `arguments` a table or a stack slot; with
  // `copyForEvery`, the last mod gets a copy too.
  template <class Arguments>
  void Dispatch(const std::string& type, const std::string& trigger, const Arguments& arguments, bool copyForEvery);
  // Calls each record's handler (see Dispatch); without `kCopies`, every
  // record is of `last`, which gets `arguments` themselves.
  template <bool kCopies, class Arguments>
  void CallEach(const std::vector<LuaCallback*>& records, const std::string& type, const std::string& trigger,
                const Arguments& arguments, const LuaModule* last, bool tracing);
  // A Lua error of a mod's call: a mod that ran out of memory is unloaded,
  // so the memory it holds goes back to the others.
  void AfterFailedCall(const std::string& moduleId, const sol::protected_function_result& result);
  // Any end of a mod's call, `stopped` when its instruction budget or time
  // bound stopped it: a mod stopped on several of its last calls is unloaded.
  void CountLimitStops(const std::string& moduleId, bool stopped);
  // Writes one line per mod, at most once a second, for what its print and
  // error left out, and one for what all mods' total left out.
  void ReportLeftOutOutput();
  // How many of `bytes` of a line `module` writes now its own caps and its
  // share of all mods' room allow; 0 when fewer than `minimum` would. What
  // is refused is counted as left out.
  std::size_t AdmitOutput(LuaModule& module, std::size_t bytes, std::size_t minimum);
  // The event that the output and the actions of a mod's running code count
  // against: the game event being delivered, or a call of its load (for the
  // loads of a reload, the event in which it was asked for).
  std::uint64_t OutputEvent(const LuaModule& module) const;
  // The account of a mod, null when it is gone.
  ScriptMemory::Account* AccountOf(const std::string& moduleId);
  void CollectGarbage();
  // Calls a handler with its own copy of the event's record, made in a
  // protected call and paid for by its mod: a mod without room for it misses
  // the event, with one line.
  void HandleLuaEvent(const std::string& moduleId, const sol::protected_function& handler, const LuaEventRecord& record,
                      EventBudget& budget);
  // Calls every live handler of the event (see script_registrations.cpp).
  void PublishLuaEvent(LuaEvent& event, const LuaEventRecord& record);
  void RemoveLuaHandlers(LuaModule& module);
  // The record whose code runs now, or null outside any mod's call.
  LuaModule* RunningRecord() const;
  enum class Registration { kHandler, kHook, kSubscription };
  // Whether a mod may keep one more of `kind`; the bound's line is written
  // once per mod and kind.
  bool AdmitRegistration(const std::string& moduleId, LuaModule& module, Registration kind);
  // Whether a mod may register something under `name` (kMaxNameBytes).
  bool AdmitName(const std::string& moduleId, const std::string& name);
  static std::size_t& CountOf(LuaModule& module, Registration kind);
  static Registration KindOf(const std::string& type);
  // A line that quotes a mod's text counts against that mod's output cap:
  // false when it is to be left out.
  bool AdmitLine(const std::string& moduleId, std::size_t bytes);
  // The error line of a mod's failed call (what `line` returns), counted
  // against its output like its print; what is left out is reported (see
  // ReportLeftOutOutput).
  template <class Line>
  void LogFailedCall(const std::string& moduleId, const Line& line);
  // After a call of one of the handlers of `module` (as it was before the
  // call, `unloads` counting the mods unloaded by then): its spending
  // recorded for the event, and a call that failed or passed its allowance
  // logged (`line` given why) and counted toward unloading its mod.
  template <class Line>
  void EndHandlerCall(const std::string& moduleId, LuaModule& module, std::uint64_t unloads,
                      const sol::protected_function_result& result, EventBudget& budget, const Line& line);
  // The line of a mod whose callbacks of `trigger` were not called, their
  // arguments not made (`error`).
  [[gnu::noinline, gnu::cold]] void ArgumentsUnmade(const std::string& moduleId, const std::string& trigger,
                                                    const std::string& error);
  template <class Line>
  [[gnu::noinline, gnu::cold]] void FailedHandlerCall(const std::string& moduleId,
                                                      const sol::protected_function_result& result, bool late,
                                                      const Line& line);

  friend struct SandboxAccess;

  // Closes the state once every member that refers into it has gone: the
  // view below keeps references of its own, released as it is destroyed.
  struct StateCloser {
    lua_State* state;
    ~StateCloser() { lua_close(state); }
  };

  std::recursive_mutex mutex_;
  // How the bus's subscribers of this host (its hooks and game events)
  // reach it: cleared as it goes, so that one whose unsubscription failed
  // (out of memory) reaches nobody.
  std::shared_ptr<std::atomic<scriptmgr*>> self_ = std::make_shared<std::atomic<scriptmgr*>>(this);
  ScriptMemory memory_;  // outlives the state, whose blocks it counts
  lua_State* state_ = nullptr;
  StateCloser closer_;
  sol::state_view lua_;
  std::unordered_map<std::string, LuaModule> modules_;
  std::unordered_map<std::string, std::uint32_t> hooks_;
  // What the host keeps for each file of a loaded or loading mod, by the
  // file's normalised path.
  std::unordered_map<std::string, ModLedger> ledgers_;
  std::int32_t nextModuleId_ = 0;
  std::int32_t busyDepth_ = 0;
  bool pendingReload_ = false;
  bool pendingReloadForce_ = false;
  bool reloadInProgress_ = false;
  // The files of the mods that asked for the waiting reload, and the event
  // they asked in, which its loads count against (OutputEvent); the event
  // the running reload's loads count against, 0 for none.
  std::vector<std::string> reloadAskers_;
  std::uint64_t pendingReloadEvent_ = 0;
  std::uint64_t reloadEvent_ = 0;
  // A trigger's callbacks: module identifier to callback name to record.
  using TriggerCallbacks = std::unordered_map<std::string, std::unordered_map<std::string, CallbackRecord>>;
  std::unordered_map<std::string, std::unordered_map<std::string, TriggerCallbacks>> callbacks_;
  // The trigger dispatched last, found again without two lookups by text
  // (a tick dispatches the same one every frame) while no trigger has left
  // the index; a new one moves no entry.
  struct LastTrigger {
    std::string type;
    std::string trigger;
    const TriggerCallbacks* callbacks = nullptr;
    std::uint64_t removals = 0;
  } lastTrigger_;
  std::uint64_t triggerRemovals_ = 0;
  std::unordered_map<std::string, ReturnDef> returnDefs_;
  std::unordered_map<std::string, LuaEvent> luaEvents_;  // never erased: the bus refers to its entries

  Limits limits_;
  std::int32_t callDepth_ = 0;
  // Records removed while a dispatch runs stay alive here until the
  // outermost dispatch ends, so a dispatch walks plain pointers.
  std::int32_t dispatchDepth_ = 0;
  std::vector<CallbackRecord> retired_;
  std::vector<LuaCallback*> walk_;  // the outermost dispatch's copy, reused
  std::uint64_t executed_ = 0;
  // The running call was stopped by its instruction budget.
  bool budgetSpent_ = false;
  // A call's time allowance (see Calibrate).
  std::chrono::nanoseconds timeAllowance_{kMinTimeAllowance};
  // How a call's time is read (CallClock): with the system's clock, by its
  // tick count, read where the system keeps it or else asked of it; any
  // other clock (a test's) as it is. Set as the host is made.
  enum class CallTicks : std::uint8_t { kCallersClock, kAsked, kRead };
  CallTicks callTicks_ = CallTicks::kCallersClock;
  // The time of the outermost call (WithinTime): what its mod's earlier
  // handlers of the event used, and the clock as it started; once the clock
  // says it has run a while, the thread's processor time then and the time
  // counted by the clock up to then, and when the processor time is read
  // next; what it had used when it was stopped; and as it ended, what it
  // used and whether that passed the allowance. Everything the host does
  // during the call, a collection included, is the call's time.
  struct CallTime {
    std::chrono::nanoseconds before{};
    std::chrono::steady_clock::time_point clockStart{};
    bool onProcessor = false;
    std::chrono::milliseconds processorStart{};
    std::chrono::nanoseconds byClock{};
    std::chrono::steady_clock::time_point nextRead{};
    std::chrono::nanoseconds stoppedAt{};
    std::chrono::nanoseconds used{};
  } time_;
  // Counts the outermost calls into Lua.
  std::uint64_t callSerial_ = 0;
  // The count hook runs at every instruction until the call ends.
  bool hookShortened_ = false;
  // A mod's print or error left something out that is not reported yet; the
  // files of the mods whose lines about it wait.
  bool leftOutPending_ = false;
  std::vector<std::string> leftOutMods_;
  // What all mods' lines wrote beyond their shares for the latest event and
  // in the current second (numbered from 1), and what the total left out
  // (AdmitOutput).
  struct AllOutput {
    Tally bytes;
    std::uint64_t second = 1;
    std::size_t leftOutBytes = 0;
    std::size_t leftOutLines = 0;
    // Tally::Advance, numbering each new second.
    void Advance(std::uint64_t counted, std::chrono::steady_clock::time_point now) {
      if (bytes.Advance(counted, now)) ++second;
    }
  } allOutput_;
  // Counts the events delivered outside any call (EventBudget).
  std::uint64_t events_ = 0;
  // Counts the mods unloaded, so a call that may have unloaded its own mod
  // (and erased its record) is noticed without a lookup (StillLoaded).
  std::uint64_t unloads_ = 0;
  // A mod can register or clear in a loop: each one's line is paced.
  PacedLines registerLines_;
  PacedLines clearLines_;
};

template <class T>
void scriptmgr::RegisterLuaEvent(const std::string& luaName) {
  std::lock_guard lock(mutex_);
  LuaEvent& event = luaEvents_[luaName];
  event.subscribe = [this, &event] {
    return eventmgr::instance().subscribe<T>([self = self_, &event](const T& published) {
      scriptmgr* host = self->load();
      if (host == nullptr) return;
      // Each handler gets its own copy: one a mod keeps stays valid after
      // the publisher's record is gone.
      host->PublishLuaEvent(event, [&published](lua_State* state) { sol::stack::push(state, T(published)); });
    });
  };
}

}  // namespace tarnivelle
