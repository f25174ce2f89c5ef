#include "core/scriptmgr/script_memory.h"

#include <cstdlib>

#include "core/scriptmgr/sol_config.h"

namespace tarnivelle {
namespace {

// In front of every Lua block: the account it is counted in. Eight bytes
// keep the block as aligned as the system's allocator made it.
struct alignas(8) BlockHeader {
  ScriptMemory::Account* owner;
};
static_assert(sizeof(BlockHeader) == 8);

}  // namespace

bool ScriptMemory::Fits(std::size_t used, std::size_t limit, std::size_t wanted) {
  return wanted <= limit && used <= limit - wanted;
}

bool ScriptMemory::Admits(Account& account, std::size_t held, std::size_t wanted) {
  // The host's own account has no limit and counts in no total.
  if (account.limit == 0) return true;
  if (!Fits(account.used - held, account.limit, wanted)) {
    account.overTotal = false;
    return false;
  }
  if (!Fits(mods_ - held, totalLimit_, wanted)) {
    account.overTotal = true;
    return false;
  }
  return true;
}

void ScriptMemory::Charge(Account* account, std::size_t bytes) {
  account->used += bytes;
  total_ += bytes;
  if (account != &host_) mods_ += bytes;
}

void ScriptMemory::Credit(Account* account, std::size_t bytes) {
  account->used -= bytes;
  total_ -= bytes;
  if (account != &host_) mods_ -= bytes;
}

void* ScriptMemory::Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize) {
  auto& memory = *static_cast<ScriptMemory*>(self);
  BlockHeader* header = block != nullptr ? static_cast<BlockHeader*>(block) - 1 : nullptr;
  Account* owner = header != nullptr ? header->owner : nullptr;
  const std::size_t held = header != nullptr ? oldSize + sizeof(BlockHeader) : 0;
  if (newSize == 0) {
    if (header != nullptr) {
      memory.Credit(owner, held);
      std::free(header);
    }
    return nullptr;
  }
  const std::size_t wanted = newSize + sizeof(BlockHeader);
  if (wanted < newSize) return nullptr;
  // A block that shrinks stays its owner's, and Lua relies on that never
  // failing. One that is made or grows is paid for by the running account,
  // within its limit; Lua then raises its memory error in that call.
  const bool shrinks = header != nullptr && newSize <= oldSize;
  Account* payer = shrinks ? owner : memory.current_;
  if (!shrinks && !memory.Admits(*payer, payer == owner ? held : 0, wanted)) return nullptr;
  void* moved = std::realloc(header, wanted);
  if (moved == nullptr) return shrinks ? block : nullptr;
  if (header != nullptr) memory.Credit(owner, held);
  memory.Charge(payer, wanted);
  auto* fresh = static_cast<BlockHeader*>(moved);
  fresh->owner = payer;
  return fresh + 1;
}

ScriptMemory::Account* ScriptMemory::Open() {
  Prune();
  // Room for every account to be closed, so that Close need not allocate.
  if (closed_.capacity() <= accounts_.size()) closed_.reserve(2 * accounts_.size() + 8);
  auto account = std::make_unique<Account>();
  account->limit = modLimit_;
  account->slot = accounts_.size();
  accounts_.push_back(std::move(account));
  return accounts_.back().get();
}

void ScriptMemory::Close(Account* account) {
  if (account == nullptr || account->closed) return;
  account->closed = true;
  account->user = nullptr;
  closed_.push_back(account);
}

void ScriptMemory::Prune() {
  std::erase_if(closed_, [this](Account* account) {
    if (account->used != 0 || account == current_) return false;
    const std::size_t slot = account->slot;
    accounts_[slot].swap(accounts_.back());
    accounts_[slot]->slot = slot;
    accounts_.pop_back();
    return true;
  });
}

ScriptMemory::Account* ScriptMemory::Enter(Account* account) {
  Account* previous = current_;
  current_ = account != nullptr ? account : &host_;
  return previous;
}

bool ScriptMemory::CollectIfNearLimit(lua_State* state) {
  Account& account = *current_;
  if (account.limit == 0) return false;
  const auto near = [](std::size_t used, std::size_t& collectedAt, std::size_t limit) {
    if (used < collectedAt) collectedAt = used;
    return used > limit / 2 && used - collectedAt >= limit / 8;
  };
  if (!near(account.used, account.collectedAt, account.limit) && !near(mods_, modsCollectedAt_, totalLimit_)) {
    return false;
  }
  lua_gc(state, LUA_GCCOLLECT);
  account.collectedAt = account.used;
  modsCollectedAt_ = mods_;
  return true;
}

ScriptMemory::Account* ScriptMemory::ChargeEngine(lua_State* state, std::size_t bytes) {
  Account* payer = current_;
  if (!Admits(*payer, 0, bytes)) {
    lua_gc(state, LUA_GCCOLLECT);
    if (!Admits(*payer, 0, bytes)) {
      payer->refused = true;
      return nullptr;
    }
  }
  Charge(payer, bytes);
  lua_gc(state, LUA_GCSTEP, static_cast<int>(bytes >> 10));
  return payer;
}

}  // namespace tarnivelle
