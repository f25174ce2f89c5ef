#pragma once
// What each mod holds, counted against its own limit and, with what the other
// mods hold, against the mods' total: the Lua blocks its code allocated and
// the engine memory made on its behalf (the characters of its engine
// strings). Every Lua block carries its owner's account in a small
// header, so a block that the collector frees later, during another mod's
// call or between calls, goes back to the account that paid for it, and the
// mod that holds the memory is the one refused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct lua_State;

namespace tarnivelle {

class ScriptMemory {
 public:
  struct Account {
    std::size_t used = 0;
    std::size_t limit = 0;  // 0: none (the host's own work)
    // Engine memory was refused since the account's outermost call began.
    bool refused = false;
    // Its last refused allocation would have passed the mods' total.
    bool overTotal = false;
    bool closed = false;  // its mod is gone: dropped once it holds nothing
    std::size_t collectedAt = 0;  // what it held after the last collection for it
    // What the account is for, its user's to set: the script host's record
    // of the mod while it is loaded.
    void* user = nullptr;
    std::size_t slot = 0;  // its place among the accounts kept
  };

  explicit ScriptMemory(std::size_t modLimit, std::size_t totalLimit = SIZE_MAX)
      : modLimit_(modLimit), totalLimit_(totalLimit) {}
  ScriptMemory(const ScriptMemory&) = delete;
  ScriptMemory& operator=(const ScriptMemory&) = delete;

  // The state's allocator; `self` is the ScriptMemory.
  static void* Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize);

  // A new mod's account, with the mods' limit and within their total.
  // Closed accounts that hold nothing any more are dropped first, so
  // reloads do not pile them up.
  Account* Open();
  // Its mod is unloaded; what it still holds is returned to it as it is freed.
  void Close(Account* account);
  // Drops the closed accounts that hold nothing any more. Only the closed
  // ones are looked at, so neither this nor Open costs more the more mods
  // are loaded.
  void Prune();

  // The account that pays for what is allocated now: the running mod's, or
  // the host's own outside any mod's code.
  Account* current() const { return current_; }
  // Makes `account` (null: the host's) the paying one; returns the previous.
  Account* Enter(Account* account);

  // Engine memory about to be made for the paying account, which is
  // returned (credit it when the memory is freed). When it would pass the
  // account's limit or the mods' total the collector runs once (strings
  // dropped give theirs back); still too much: null, and the account is
  // marked refused.
  // Otherwise the collector is advanced by as much, since it sees only the
  // small values that hold such memory.
  Account* ChargeEngine(lua_State* state, std::size_t bytes);
  void Credit(Account* account, std::size_t bytes);

  // The collector paces itself by the whole state, so a mod near its own
  // limit may hold mostly garbage; Lua's own allocations retry after an
  // emergency collection, but text built in a buffer (string.rep, format,
  // concatenation) does not. This collects when the paying account is past
  // half its limit and has grown by an eighth of it since the last such
  // collection, and the same for the mods together and their total, where
  // one mod's garbage could refuse another. Only at safe points: a call's
  // start, the instruction hook.
  // True when it collected.
  bool CollectIfNearLimit(lua_State* state);

  std::size_t used() const { return total_; }
  // The mods' accounts kept, open and closed.
  std::size_t accounts() const { return accounts_.size(); }

 private:
  static bool Fits(std::size_t used, std::size_t limit, std::size_t wanted);
  // Whether `account` may have `wanted` bytes for a block of `held` it
  // already pays for: within its limit and the mods' total. A refusal
  // notes its cause.
  bool Admits(Account& account, std::size_t held, std::size_t wanted);
  void Charge(Account* account, std::size_t bytes);

  const std::size_t modLimit_;
  const std::size_t totalLimit_;
  Account host_;
  // Stable addresses: blocks point to them. Each knows its slot here, and
  // leaves by trading places with the last.
  std::vector<std::unique_ptr<Account>> accounts_;
  std::vector<Account*> closed_;
  Account* current_ = &host_;
  std::size_t total_ = 0;
  std::size_t mods_ = 0;  // what the mods' accounts hold together
  std::size_t modsCollectedAt_ = 0;  // what they held after the last collection for their total
};

}  // namespace tarnivelle
