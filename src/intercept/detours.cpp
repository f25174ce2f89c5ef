// One transaction at a time, owned by the thread that began it. Attach and
// detach only prepare and queue; the commit takes every step that can fail
// (page protection, thread suspension, thread contexts) before it writes a
// byte, so it applies all queued changes or none.
#include "intercept/detours.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "intercept/attach_failure.h"
#include "intercept/code_memory.h"
#include "intercept/code_writes.h"
#include "intercept/fault_injection.h"
#include "intercept/relocator.h"

namespace {

using namespace tarnivelle::intercept;

constexpr std::uint8_t kJmpRel32 = 0xE9;
constexpr std::uint8_t kJmpRel8 = 0xEB;
constexpr std::uint8_t kInt3 = 0xCC;
constexpr int kMaxStubHops = 8;
static_assert(kTrampolineCapacity <= TrampolinePool::kSlotSize);

struct Interception {
  std::uint8_t* code = nullptr;  // the patched function start
  void* original = nullptr;      // what the caller's pointer held before
  void* detour = nullptr;
  std::uint8_t* trampoline = nullptr;
  Relocation relocation;
  std::array<std::uint8_t, kMaxMoved> saved{};  // the bytes the patch replaces
};

struct Change {
  bool attach = false;
  PVOID* target = nullptr;
  std::unique_ptr<Interception> created;  // attach: not yet live
  Interception* existing = nullptr;       // detach: live, owned by g_live

  Interception& item() const { return attach ? *created : *existing; }
};

struct PendingTransaction {
  std::vector<Change> changes;
  std::vector<HANDLE> threads;  // other threads to hold still, one per thread id
  std::vector<DWORD> thread_ids;
  LONG error = NO_ERROR;  // first failure of a call inside the transaction
};

// Thread id of the transaction's owner, 0 when none is open. Everything below
// is touched only by that thread.
std::atomic<DWORD> g_owner{0};
// Commits still to fail on purpose, and with which error (see fault_injection.h).
std::atomic<int> g_failing_commits{0};
std::atomic<LONG> g_injected_error{NO_ERROR};
// Never destroyed: interceptions are removed at process detach, which may come
// after static destructors have run.
PendingTransaction& g_pending = *new PendingTransaction;
std::vector<std::unique_ptr<Interception>>& g_live = *new std::vector<std::unique_ptr<Interception>>;

// Why this thread's first refused attach since its last begin was refused.
thread_local std::optional<AttachFailure> t_attach_failure;

bool OwnsTransaction() { return g_owner.load(std::memory_order_acquire) == GetCurrentThreadId(); }

LONG Fail(LONG error) {
  if (g_pending.error == NO_ERROR) g_pending.error = error;
  return error;
}

LONG Refuse(const AttachFailure& failure) {
  if (!t_attach_failure) t_attach_failure = failure;
  return OwnsTransaction() ? Fail(failure.error) : failure.error;
}

LONG Refuse(LONG error, AttachRule rule, const void* function = nullptr) {
  return Refuse(AttachFailure::Refused(error, rule, function));
}

void EndTransaction() {
  for (Change& change : g_pending.changes) {
    // Never written: the commit writes trampolines only once it cannot fail.
    if (change.attach) Trampolines().Return(change.created->trampoline);
  }
  g_pending = PendingTransaction{};
  g_owner.store(0, std::memory_order_release);
}

bool IsPatchedOrQueued(const std::uint8_t* code) {
  auto same = [code](const Interception& i) { return i.code == code; };
  return std::any_of(g_live.begin(), g_live.end(), [&](const auto& i) { return same(*i); }) ||
         std::any_of(g_pending.changes.begin(), g_pending.changes.end(),
                     [&](const Change& c) { return same(c.item()); });
}

// Skips the jumps a call passes through before the function proper: import
// thunks (jmp [cell]) and jmp rel32 / rel8 stubs. A start we patched
// ourselves is not followed, so an intercepted function is never mistaken
// for its detour.
std::uint8_t* FollowJumpStubs(std::uint8_t* code) {
  for (int hop = 0; hop < kMaxStubHops && !IsPatchedOrQueued(code); ++hop) {
    const std::size_t readable = ReadableBytes(code, 6, true);
    if (readable >= 6 && code[0] == 0xFF && code[1] == 0x25) {
      std::uint8_t** cell = nullptr;
      std::memcpy(&cell, code + 2, sizeof(cell));
      if (ReadableBytes(cell, sizeof(*cell), false) < sizeof(*cell)) break;
      code = *cell;
    } else if (readable >= 5 && code[0] == kJmpRel32) {
      std::int32_t rel = 0;
      std::memcpy(&rel, code + 1, sizeof(rel));
      code += 5 + rel;
    } else if (readable >= 2 && code[0] == kJmpRel8) {
      code += 2 + static_cast<std::int8_t>(code[1]);
    } else {
      break;
    }
  }
  return code;
}

LONG PrepareAttach(PVOID* target, PVOID detour) {
  auto item = std::make_unique<Interception>();
  item->original = *target;
  item->detour = detour;
  item->code = FollowJumpStubs(static_cast<std::uint8_t*>(*target));
  // Intercepting a function twice, or one of our own trampolines, would leave
  // a chain that no detach order can take apart again.
  const bool is_trampoline = std::any_of(g_live.begin(), g_live.end(), [&](const auto& live) {
    return live->trampoline == item->code;
  });
  if (is_trampoline || IsPatchedOrQueued(item->code)) {
    return Refuse(ERROR_INVALID_OPERATION, AttachRule::AlreadyIntercepted, item->code);
  }
  const std::size_t readable = ReadableBytes(item->code, kMaxMoved + kBackJumpScanLimit, true);
  if (readable == 0) {
    return Refuse(ERROR_INVALID_ADDRESS, AttachRule::NotExecutable, item->code);
  }

  item->trampoline = Trampolines().Allocate();
  if (item->trampoline == nullptr) {
    return Refuse(ERROR_NOT_ENOUGH_MEMORY, AttachRule::NoTrampolineMemory, item->code);
  }
  // Relocated for the slot's address now; the slot is written by the commit.
  item->relocation =
      Relocate(item->code, readable, reinterpret_cast<std::uintptr_t>(item->trampoline));
  if (!item->relocation) {
    Trampolines().Return(item->trampoline);
    return Refuse(AttachFailure::Unrelocatable(item->code, readable, item->relocation));
  }
  std::memcpy(item->saved.data(), item->code, item->relocation.moved);

  Change change;
  change.attach = true;
  change.target = target;
  change.created = std::move(item);
  g_pending.changes.push_back(std::move(change));
  return NO_ERROR;
}

// Other threads named for the transaction, suspended for the commit and
// resumed when this goes out of scope.
class HeldThreads {
 public:
  explicit HeldThreads(const std::vector<HANDLE>& threads) {
    held_.reserve(threads.size());
    contexts_.reserve(threads.size());
    for (HANDLE thread : threads) {
      if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
        error_ = static_cast<LONG>(GetLastError());
        return;
      }
      held_.push_back(thread);
      // Suspension takes effect asynchronously; reading the context waits
      // until the thread has really stopped.
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      if (!GetThreadContext(thread, &context)) {
        error_ = static_cast<LONG>(GetLastError());
        return;
      }
      contexts_.push_back(context);
    }
  }
  ~HeldThreads() {
    for (HANDLE thread : held_) ResumeThread(thread);
  }
  HeldThreads(const HeldThreads&) = delete;
  HeldThreads& operator=(const HeldThreads&) = delete;

  LONG error() const { return error_; }

  // Moves every thread whose instruction pointer lies in bytes that are about
  // to change to the matching instruction. On failure the threads already
  // moved are put back.
  LONG MoveOutOfChangedCode(const std::vector<Change>& changes) {
    for (std::size_t i = 0; i < contexts_.size(); ++i) {
      CONTEXT moved = contexts_[i];
      if (!Relocated(changes, moved.Eip)) continue;
      if (!SetThreadContext(held_[i], &moved)) {
        const LONG error = static_cast<LONG>(GetLastError());
        PutBack(i);
        return error;
      }
    }
    return NO_ERROR;
  }

  // Gives the first `count` threads the contexts they were held with.
  void PutBack(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) SetThreadContext(held_[i], &contexts_[i]);
  }
  void PutBack() { PutBack(contexts_.size()); }

 private:
  static bool Relocated(const std::vector<Change>& changes, DWORD& eip) {
    for (const Change& change : changes) {
      const Interception& item = change.item();
      const auto code = reinterpret_cast<DWORD>(item.code);
      const auto trampoline = reinterpret_cast<DWORD>(item.trampoline);
      if (change.attach && eip >= code && eip < code + item.relocation.moved) {
        if (auto offset = item.relocation.TrampolineOffsetOf(eip)) {
          eip = trampoline + static_cast<DWORD>(*offset);
          return true;
        }
      } else if (!change.attach && eip >= trampoline && eip < trampoline + item.relocation.size) {
        if (auto original = item.relocation.OriginalAt(eip - trampoline)) {
          eip = static_cast<DWORD>(*original);
          return true;
        }
      }
    }
    return false;
  }

  std::vector<HANDLE> held_;
  std::vector<CONTEXT> contexts_;
  LONG error_ = NO_ERROR;
};

// NO_ERROR, or the error an injected failure gives this commit.
LONG InjectedCommitFailure() {
  int left = g_failing_commits.load(std::memory_order_acquire);
  while (left > 0) {
    if (g_failing_commits.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
      return g_injected_error.load(std::memory_order_acquire);
    }
  }
  return NO_ERROR;
}

// The order keeps every thread that enters the function on a complete path,
// also one that was not named for the transaction: an attach writes the
// trampoline, then the caller's pointer to it, and the entry's jump last; a
// detach takes the jump out before the pointer goes back to the function.
void Apply(const Change& change) {
  Interception& item = change.item();
  const std::size_t moved = item.relocation.moved;
  if (change.attach) {
    StoreBytes(item.trampoline, item.relocation.code.data(), item.relocation.size);
    FlushInstructionCache(GetCurrentProcess(), item.trampoline, item.relocation.size);
    StorePointer(change.target, item.trampoline);
    // Leftover bytes of the last moved instruction become int3, so a stray
    // jump into them stops at once instead of running half an instruction.
    std::array<std::uint8_t, kMaxMoved> entry;
    std::memset(entry.data(), kInt3, moved);
    const auto rel = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(item.detour) -
                                                reinterpret_cast<std::uintptr_t>(item.code) -
                                                kJumpSize);
    entry[0] = kJmpRel32;
    std::memcpy(entry.data() + 1, &rel, sizeof(rel));
    ReplaceEntry(item.code, entry.data(), moved, true);
  } else {
    ReplaceEntry(item.code, item.saved.data(), moved, false);
    StorePointer(change.target, item.original);
  }
  FlushInstructionCache(GetCurrentProcess(), item.code, moved);
}

LONG Commit() {
  std::vector<Change>& changes = g_pending.changes;
  g_live.reserve(g_live.size() + changes.size());
  {
    ProtectionSet writable;
    writable.Reserve(2 * changes.size());
    for (const Change& change : changes) {
      const Interception& item = change.item();
      if (LONG error = writable.Lift(item.code, item.relocation.moved); error != NO_ERROR) {
        return error;
      }
      if (!change.attach) continue;
      if (LONG error = writable.Lift(item.trampoline, TrampolinePool::kSlotSize);
          error != NO_ERROR) {
        return error;
      }
    }
    // From here until the threads resume nothing may allocate: a held thread
    // could own the heap lock.
    HeldThreads held(g_pending.threads);
    if (held.error() != NO_ERROR) return held.error();
    if (LONG error = held.MoveOutOfChangedCode(changes); error != NO_ERROR) return error;
    if (LONG error = InjectedCommitFailure(); error != NO_ERROR) {
      held.PutBack();
      return error;
    }
    // The caller's pointers change while the threads are held, so no thread
    // sees a detour whose trampoline pointer still names the patched code.
    for (const Change& change : changes) Apply(change);
  }
  for (Change& change : changes) {
    if (change.attach) {
      g_live.push_back(std::move(change.created));
      continue;
    }
    Trampolines().Release(change.existing->trampoline);
    std::erase_if(g_live, [&](const auto& live) { return live.get() == change.existing; });
  }
  changes.clear();
  return NO_ERROR;
}

}  // namespace

LONG DetourTransactionBegin() {
  t_attach_failure.reset();
  DWORD none = 0;
  if (!g_owner.compare_exchange_strong(none, GetCurrentThreadId(), std::memory_order_acq_rel)) {
    return ERROR_INVALID_OPERATION;
  }
  g_pending = PendingTransaction{};
  return NO_ERROR;
}

LONG DetourUpdateThread(HANDLE thread) {
  if (!OwnsTransaction()) return ERROR_INVALID_OPERATION;
  if (thread == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // Works for the pseudo-handle and real handles alike; the committing
  // thread is never suspended.
  const DWORD id = GetThreadId(thread);
  if (id == 0) return Fail(static_cast<LONG>(GetLastError()));
  if (id == GetCurrentThreadId()) return NO_ERROR;
  auto& ids = g_pending.thread_ids;
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return NO_ERROR;
  ids.push_back(id);
  g_pending.threads.push_back(thread);
  return NO_ERROR;
}

LONG DetourAttach(PVOID* target, PVOID detour) {
  if (!OwnsTransaction()) {
    return Refuse(ERROR_INVALID_OPERATION, AttachRule::NoTransaction);
  }
  if (target == nullptr || detour == nullptr) {
    return Refuse(ERROR_INVALID_PARAMETER, AttachRule::NullArgument);
  }
  if (*target == nullptr) {
    return Refuse(ERROR_INVALID_HANDLE, AttachRule::NullArgument);
  }
  return PrepareAttach(target, detour);
}

LONG DetourDetach(PVOID* target, PVOID detour) {
  if (!OwnsTransaction()) return ERROR_INVALID_OPERATION;
  if (target == nullptr || detour == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (*target == nullptr) return Fail(ERROR_INVALID_HANDLE);
  auto live = std::find_if(g_live.begin(), g_live.end(),
                           [&](const auto& i) { return i->trampoline == *target; });
  if (live == g_live.end() || (*live)->detour != detour) return Fail(ERROR_INVALID_BLOCK);
  Interception* item = live->get();
  const bool queued = std::any_of(g_pending.changes.begin(), g_pending.changes.end(),
                                  [&](const Change& c) { return c.existing == item; });
  if (queued) return Fail(ERROR_INVALID_OPERATION);
  Change change;
  change.target = target;
  change.existing = item;
  g_pending.changes.push_back(std::move(change));
  return NO_ERROR;
}

void tarnivelle::intercept::testing::FailCommits(LONG error, int count) {
  g_injected_error.store(error, std::memory_order_release);
  g_failing_commits.store(count, std::memory_order_release);
}

LONG DetourTransactionCommit() {
  if (!OwnsTransaction()) return ERROR_INVALID_OPERATION;
  LONG error = g_pending.error;
  if (error == NO_ERROR) error = Commit();
  EndTransaction();
  return error;
}

std::optional<AttachFailure> tarnivelle::intercept::LastAttachFailure() { return t_attach_failure; }

LONG DetourTransactionAbort() {
  if (!OwnsTransaction()) return ERROR_INVALID_OPERATION;
  EndTransaction();
  return NO_ERROR;
}
