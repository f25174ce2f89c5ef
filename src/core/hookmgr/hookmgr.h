#pragma once
// Interception of the engine's two script-call paths, ProcessEvent and
// ProcessInternal. Hooked functions get a Pre and a Post event on the bus
// around the engine's call; a blocked function skips the engine's call.
// Requests made before the object table loads wait by name.
//
//   hookmgr::instance().HookEvent<PreEventHook>(
//       "Function Engine.WorldInfo.PreBeginPlay", [](PreEventHook& hook) { ... });
//
// A Pre subscriber skips the engine's function for the call it sees, and
// only that one, with hook.BlockThisCall().
//
// The hook tables and deferred sets take no lock: they are changed only on
// the game thread, which also runs the script calls that read them.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/detour/engine_detour.h"
#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hook_records.h"
#include "core/hookmgr/index_bits.h"
#include "core/utils/write_journal.h"
#include "sdk/engine/object.h"

namespace tarnivelle {

// The engine's two script-call functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using ProcessEventFn = void __thiscall(Classes::UObject* object, Classes::UFunction* function, void* params,
                                       void* result);
using ProcessInternalFn = void __thiscall(Classes::UObject* object, Classes::FFrame* stack, void* result);
#pragma GCC diagnostic pop

class hookmgr {
 public:
  static hookmgr& instance();

  // Subscribes `callback` to the Pre or Post event (T) of a function, by its
  // full name. Before the object table loads the function is remembered and
  // hooked when the table arrives; the subscription id is valid at once.
  template <class T>
  std::uint32_t HookEvent(const std::string& functionName, std::function<void(T&)> callback) {
    static_assert(std::is_same_v<T, PreEventHook> || std::is_same_v<T, PostEventHook>);
    return Subscribe<T>(RequestHook(events_, std::is_same_v<T, PreEventHook>, functionName),
                        std::move(callback));
  }
  template <class T>
  std::uint32_t HookInternal(const std::string& functionName, std::function<void(T&)> callback) {
    static_assert(std::is_same_v<T, PreInternalHook> || std::is_same_v<T, PostInternalHook>);
    return Subscribe<T>(RequestHook(internals_, std::is_same_v<T, PreInternalHook>, functionName),
                        std::move(callback));
  }

  bool RegisterEvent(const std::string& functionName) { return Register(events_, functionName); }
  bool RegisterInternal(const std::string& functionName) { return Register(internals_, functionName); }

  // Blocks: the function's object index, or 0 when it is not found.
  std::int32_t RegisterEventBlacklist(const std::string& functionName) {
    return RegisterBlacklist(events_, functionName);
  }
  std::int32_t RegisterInternalBlacklist(const std::string& functionName) {
    return RegisterBlacklist(internals_, functionName);
  }
  // Blocks now, or once the object table loads.
  bool BlacklistEvent(const std::string& functionName) { return Blacklist(events_, functionName); }
  bool BlacklistInternal(const std::string& functionName) { return Blacklist(internals_, functionName); }
  std::int32_t UnregisterEventBlacklist(const std::string& functionName) {
    return UnregisterBlacklist(events_, functionName);
  }
  std::int32_t UnregisterInternalBlacklist(const std::string& functionName) {
    return UnregisterBlacklist(internals_, functionName);
  }

  // The count of blocks on a function, by its object index. A Pre
  // subscriber that wants to skip only the call it sees uses the record's
  // BlockThisCall instead of a block.
  std::int32_t EventBlockCount(std::int32_t objectIndex) { return IsBlacklisted(events_.blocks, objectIndex); }
  std::int32_t InternalBlockCount(std::int32_t objectIndex) { return IsBlacklisted(internals_.blocks, objectIndex); }

  void InitializeAllLazyHooks();
  // The engine's object table has objects: attaches what waited for it,
  // becomes ready and publishes hook_gobjects_loaded.
  void NotifyGObjectsLoaded();
  bool ready() const { return ready_; }

  // Installs both interceptions (releasing them first); false when the
  // interception could not be committed. A failure leaves the engine
  // pointers and code as the last successful commit left them: still
  // attached when the release failed, released when only the attach did.
  bool attach();
  // Removes both interceptions and empties the object lookup cache. Hooks,
  // blocks and the ready flag stay. A failure is logged.
  void release();
  // Forgets every hook, block and deferred request and the ready flag, as
  // before the first start, so that a host can start again from nothing.
  // False, forgetting nothing, while the interceptions are attached.
  bool clear();

 private:
  // The replacements of the engine's two functions.
  static void ProcessEventDetour(Original<ProcessEventFn> engine, Classes::UObject* object,
                                 Classes::UFunction* function, void* params, void* result);
  static void ProcessInternalDetour(Original<ProcessInternalFn> engine, Classes::UObject* object,
                                    Classes::FFrame* stack, void* result);
  // A call whose function's bit is set: the Pre and Post events around it.
  [[gnu::noinline]] static void HookedEvent(Original<ProcessEventFn> engine, Classes::UObject* object,
                                            Classes::UFunction* function, void* params, void* result);
  [[gnu::noinline]] static void HookedInternal(Original<ProcessInternalFn> engine, Classes::UObject* object,
                                               Classes::FFrame* stack, void* result);

 public:
  // The interceptions; Real() leads to the engine's own code.
  // Unjournaled: each hook callback has a journal scope of its own instead.
  using ProcessEventInterception =
      EngineDetour<ProcessEventFn, &hookmgr::ProcessEventDetour, DetourWrites::Unjournaled>;
  using ProcessInternalInterception =
      EngineDetour<ProcessInternalFn, &hookmgr::ProcessInternalDetour, DetourWrites::Unjournaled>;

 private:
  // Object index of a function to its count of active blocks.
  using BlockCounts = std::unordered_map<std::int32_t, std::int32_t>;
  friend class BaseHook;

  // A hooked function. Its events' channels are found once, here, so a
  // hooked call publishes without building or looking up a key.
  struct Hooked {
    eventmgr::Channel* pre;
    eventmgr::Channel* post;
  };

  // Everything one call path keeps: ProcessEvent or ProcessInternal.
  struct Path {
    const char* preWord;   // "PreEvent" / "PreInternal"
    const char* postWord;  // "PostEvent" / "PostInternal"
    const char* tag;       // "EVENT" / "INTRN", as the log lines show it
    std::unordered_map<std::int32_t, Hooked> hooks;
    IndexBits hooked;  // the keys of `hooks`, for the test every call makes
    std::unordered_set<std::string> deferredHooks;
    std::unordered_set<std::string> deferredBlocks;
    BlockCounts blocks;

    const Hooked* Find(std::int32_t objectIndex) const {
      const auto found = hooks.find(objectIndex);
      return found == hooks.end() ? nullptr : &found->second;
    }
  };

  hookmgr();

  // The bus key of the request; registers or defers the function.
  std::string RequestHook(Path& path, bool pre, const std::string& functionName);
  template <class T>
  std::uint32_t Subscribe(std::string key, std::function<void(T&)> callback) {
    // Each subscriber works on its own copy of the record. An empty callback
    // throws std::bad_function_call to the publisher. A callback that throws
    // has its writes into the game undone before the bus logs the exception:
    // no change is left half made.
    return eventmgr::instance().subscribe<T>(std::move(key), [callback = std::move(callback)](const T& record) {
      T copy = record;
      write_journal::Scope writes;
      callback(copy);
      writes.Keep();
    });
  }

  static const Classes::UObject* Resolve(const char* operation, const Path& path, const std::string& functionName);
  void AddHook(Path& path, std::int32_t objectIndex, const std::string& functionName);
  bool Register(Path& path, const std::string& functionName);
  std::int32_t RegisterBlacklist(Path& path, const std::string& functionName);
  bool Blacklist(Path& path, const std::string& functionName);
  std::int32_t UnregisterBlacklist(Path& path, const std::string& functionName);
  // Counts, each under the count lock.
  std::int32_t IncrementBlacklist(BlockCounts& counts, std::int32_t objectIndex);
  std::int32_t DecrementBlacklist(BlockCounts& counts, std::int32_t objectIndex);
  std::int32_t IsBlacklisted(const BlockCounts& counts, std::int32_t objectIndex);
  // True when nothing of ours is intercepted any more.
  bool RemoveInterceptions();
  template <class Record>
  static bool PublishPre(eventmgr::Channel& channel, Record& record) noexcept;

  // The call whose Pre event this thread is publishing, if any: the only one
  // a record's BlockThisCall may still reach.
  struct OpenPre {
    std::uint64_t call = 0;
    bool* blocked = nullptr;
  };
  static thread_local OpenPre openPre_;
  static thread_local std::uint64_t lastCall_;
  static bool BlockOpenCall(std::uint64_t call);

  bool ready_ = false;
  Path internals_;
  Path events_;
  std::mutex countLock_;
};

}  // namespace tarnivelle
