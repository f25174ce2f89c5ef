#pragma once
// Replacing an engine (or system) function with one of ours. The engine's
// entry jumps to a thunk that keeps the function's calling convention and
// stack size, realigns the stack (the engine calls with 4-byte alignment)
// and lets no exception back into the engine. The replacement is a plain
// function that gets the engine's own function as its first argument:
//
//   using EngineInitFn = std::uint32_t __thiscall(Classes::UObject* engine);
//   std::uint32_t OnEngineInit(Original<EngineInitFn> engineInit, Classes::UObject* engine) {
//     Announce();
//     return engineInit(engine);
//   }
//   using EngineInitDetour = EngineDetour<EngineInitFn, &OnEngineInit>;
//
//   if (!EngineInitDetour::Attach(address, "UGameEngine::Init")) return false;
//   ...
//   EngineInitDetour::Detach();
//
// Several detours that must be installed together, or not at all:
//
//   DetourGroup<GuardedMainDetour, AllocConsoleDetour>::Attach({guardedMain, "GuardedMain"},
//                                                              {&AllocConsole, "AllocConsole"});
//
// A replacement that throws is logged. When it threw before it called the
// original, the original runs in its place (the caller still gets the
// engine's own result); when it threw after, the caller gets a
// value-initialised result, so the engine's function never runs twice.
// A replacement whose job is to refuse a call says so with
// DetourFallback::Nothing: whatever it throws, the caller gets the
// value-initialised result and the original does not run.
// Either way the writes it made through the engine wrappers are undone
// first (core/utils/write_journal.h), except those made while the original
// ran: they belong with the engine's own work, which stays.
//
// Each detour type is one interception: one replacement patches one
// function, and its state lives with the type. Attach and Detach run on one
// thread at a time, like any interception transaction.
#include <array>
#include <exception>
#include <source_location>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "core/utils/write_journal.h"

namespace tarnivelle {

// Whether a replacement's writes are journaled and undone when it throws.
// The script-call interceptions take no part: they journal each hook
// callback themselves, and a scope around every script call of the game
// would cost every call.
enum class DetourWrites { Journaled, Unjournaled };

// What runs when a replacement throws before it called the original: the
// original in its place, or nothing (the caller gets a value-initialised
// result: 0, false, null, or no result at all).
enum class DetourFallback { Original, Nothing };

// The step at which attaching or detaching stopped: before any transaction
// (no address, attached already), beginning it, changing it (adding the
// thread, attaching or detaching a function), or committing it.
enum class DetourStep { None, Request, Begin, Change, Commit };

// What attaching or detaching came to: success, or why not, in a line that
// names the function (also logged, when logging runs).
class DetourResult {
 public:
  DetourResult() = default;
  static DetourResult Failed(DetourStep step, std::string why) {
    DetourResult result;
    result.step_ = step;
    result.failure_ = std::move(why);
    return result;
  }
  explicit operator bool() const noexcept { return step_ == DetourStep::None; }
  const std::string& failure() const noexcept { return failure_; }
  // DetourStep::None on success.
  DetourStep failed_at() const noexcept { return step_; }

 private:
  DetourStep step_ = DetourStep::None;
  std::string failure_;
};

// Writes the guard line that code beginning and committing its own
// interception transaction would write, at the caller's line: "GUARD_NOASSERT:
// (::DetourTransactionBegin() != 0L)" when the transaction could not begin,
// the caller's `commitFailure` text when it could not commit. A failure at
// another step has only the kit's own line, which says which function and why.
void GuardTransaction(const DetourResult& result, const char* commitFailure,
                      std::source_location where = std::source_location::current());

namespace detour_detail {

// What one interception keeps.
struct State {
  void* real = nullptr;   // the function; its trampoline while attached
  void* thunk = nullptr;  // where the function's entry jumps while attached
  const char* name = "";  // for log lines
  bool attached = false;
};

struct Request {
  State* state;
  void* target;
  const char* name;
};

// One transaction for all requests: every one is attached or none, and each
// State's real pointer changes only when the commit succeeds.
DetourResult Attach(std::span<const Request> requests);
// Removes those of `states` that are attached, in one transaction; on
// failure they stay attached and working.
DetourResult Detach(std::span<State* const> states);
// Logs what a replacement threw (`what` is null for a non-standard
// exception) and whether the original runs in its place. Never throws.
void ReportThrow(const State& state, const char* what, bool originalRuns) noexcept;

}  // namespace detour_detail

// The engine's own function, as a replacement receives it. Calling it is how
// the replacement lets the engine run (or not, by not calling it).
template <class Fn>
class Original {
 public:
  Original(Fn* function, bool* reached, DetourWrites writes = DetourWrites::Unjournaled) noexcept
      : function_(function), reached_(reached), journaled_(writes == DetourWrites::Journaled) {}

  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    *reached_ = true;
    if (!journaled_) return function_(std::forward<Args>(args)...);
    const write_journal::Barrier engine;
    return function_(std::forward<Args>(args)...);
  }

 private:
  Fn* function_;
  bool* reached_;
  bool journaled_;
};

namespace detour_detail {

// The replacement's call, guarded: every exception stops here, after the
// journal undid the replacement's writes.
template <class Fn, auto Replacement, DetourWrites Writes, DetourFallback Fallback, class R, class... A>
[[gnu::always_inline]] inline R Run(State& state, A... args) noexcept {
  constexpr bool kOriginalFallback = Fallback == DetourFallback::Original;
  bool reached = false;
  try {
    const Original<Fn> original(reinterpret_cast<Fn*>(state.real), &reached, Writes);
    if constexpr (Writes == DetourWrites::Unjournaled) {
      return Replacement(original, args...);
    } else if constexpr (std::is_void_v<R>) {
      write_journal::Scope writes;
      Replacement(original, args...);
      writes.Keep();
      return;
    } else {
      write_journal::Scope writes;
      R result = Replacement(original, args...);
      writes.Keep();
      return result;
    }
  } catch (const std::exception& e) {
    ReportThrow(state, e.what(), kOriginalFallback && !reached);
  } catch (...) {
    ReportThrow(state, nullptr, kOriginalFallback && !reached);
  }
  if (kOriginalFallback && !reached) return Original<Fn>(reinterpret_cast<Fn*>(state.real), &reached, Writes)(args...);
  if constexpr (!std::is_void_v<R>) return R{};
}

// The function the engine's entry jumps to, with the engine's calling
// convention: one specialisation per convention the engine uses (cdecl,
// stdcall, thiscall); another one does not compile.
template <class Fn, auto Replacement, DetourWrites Writes, DetourFallback Fallback>
struct Thunk;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // GCC remarks that thiscall is unusual on a free function

template <class R, class... A, auto Replacement, DetourWrites Writes, DetourFallback Fallback>
struct Thunk<R __cdecl(A...), Replacement, Writes, Fallback> {
  static inline State state;
  __attribute__((force_align_arg_pointer)) static R __cdecl Call(A... args) noexcept {
    return Run<R __cdecl(A...), Replacement, Writes, Fallback, R, A...>(state, args...);
  }
};

template <class R, class... A, auto Replacement, DetourWrites Writes, DetourFallback Fallback>
struct Thunk<R __stdcall(A...), Replacement, Writes, Fallback> {
  static inline State state;
  __attribute__((force_align_arg_pointer)) static R __stdcall Call(A... args) noexcept {
    return Run<R __stdcall(A...), Replacement, Writes, Fallback, R, A...>(state, args...);
  }
};

template <class R, class... A, auto Replacement, DetourWrites Writes, DetourFallback Fallback>
struct Thunk<R __thiscall(A...), Replacement, Writes, Fallback> {
  static inline State state;
  __attribute__((force_align_arg_pointer)) static R __thiscall Call(A... args) noexcept {
    return Run<R __thiscall(A...), Replacement, Writes, Fallback, R, A...>(state, args...);
  }
};

#pragma GCC diagnostic pop

}  // namespace detour_detail

template <class Fn, auto Replacement, DetourWrites Writes = DetourWrites::Journaled,
          DetourFallback Fallback = DetourFallback::Original>
class EngineDetour {
  static_assert(std::is_function_v<Fn>, "EngineDetour takes a function type, e.g. int __stdcall(int)");
  using Thunk = detour_detail::Thunk<Fn, Replacement, Writes, Fallback>;

 public:
  // A function to intercept, and its name in log lines.
  struct Target {
    Fn* function;
    const char* name;
  };

  static DetourResult Attach(Fn* function, const char* name) {
    const detour_detail::Request request = Request({function, name});
    return detour_detail::Attach(std::span(&request, 1));
  }
  // True when it is not attached afterwards (also when it never was).
  static DetourResult Detach() {
    detour_detail::State* const state = &State();
    return detour_detail::Detach(std::span(&state, 1));
  }
  static bool attached() noexcept { return State().attached; }
  // The way to the function's own code: its trampoline while attached, the
  // function itself after a detach, null before the first attach.
  static Fn* Real() noexcept { return reinterpret_cast<Fn*>(State().real); }

  // For DetourGroup: the type's state, and a request to attach it.
  static detour_detail::State& State() noexcept {
    Thunk::state.thunk = reinterpret_cast<void*>(&Thunk::Call);
    return Thunk::state;
  }
  static detour_detail::Request Request(const Target& target) noexcept {
    return {&State(), reinterpret_cast<void*>(target.function), target.name};
  }
};

// Detours attached in one transaction, all or none, and detached together.
template <class... Detours>
struct DetourGroup {
  static DetourResult Attach(const typename Detours::Target&... targets) {
    const std::array<detour_detail::Request, sizeof...(Detours)> requests{Detours::Request(targets)...};
    return detour_detail::Attach(requests);
  }
  static DetourResult Detach() {
    const std::array<detour_detail::State*, sizeof...(Detours)> states{&Detours::State()...};
    return detour_detail::Detach(states);
  }
};

}  // namespace tarnivelle
