#include "core/eventmgr/eventmgr.h"

#include <exception>
#include <mutex>

#if defined(_WIN32)
// The system's one call this file needs, without its headers.
extern "C" __declspec(dllimport) void __stdcall FlushProcessWriteBuffers();
#elif defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "core/logmgr/log.h"
#include "core/logmgr/paced_lines.h"
#include "core/utils/text.h"

namespace tarnivelle {

namespace {

// Makes every thread of the process pass a full memory barrier before it
// returns: stores another thread made before are then seen here, and a load
// another thread made after is sure to see what this thread stored before.
// False where the system offers no such barrier.
bool ProcessWideBarrier() {
#if defined(_WIN32)
  FlushProcessWriteBuffers();
  return true;
#elif defined(__linux__)
  static const bool registered = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered && syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
  return false;
#endif
}

// The lines of subscribers that threw: a subscriber may throw on every event
// that outside input causes (a pipe message, a hooked engine call). Made on
// first use: a throw or a release.
PacedLines& ThrowLines() {
  static PacedLines lines;
  return lines;
}

}  // namespace

// A key's subscribers at one moment; never changed once published.
struct eventmgr::Snapshot {
  std::vector<Subscription> subscribers;
  // Publishes from threads other than the bus's own that walk this list now.
  mutable std::atomic<std::uint32_t> guests{0};
};

eventmgr::Channel::~Channel() { delete current_.load(std::memory_order_relaxed); }

eventmgr::~eventmgr() { Free(retired_); }

eventmgr& eventmgr::instance() {
  static eventmgr bus;
  return bus;
}

void eventmgr::initialize() {
  if (initialized_) {
    LOG_WARN("Already initialized! Resetting.");
    release();
  }
  LOG_INFO("Initializing.");
  initialized_ = true;
  ownerDepth_.store(0, std::memory_order_relaxed);
  owner_.store(ThisThread(), std::memory_order_relaxed);
}

void eventmgr::release() {
  // Everything is taken out first and freed last: freeing runs subscribers'
  // destructors, which may still call the bus.
  std::vector<const Snapshot*> lists = std::move(retired_);
  retired_.clear();
  for (auto& [key, channel] : byKey_) {
    if (const Snapshot* list = channel.current_.exchange(nullptr, std::memory_order_relaxed)) lists.push_back(list);
    channel.subscribedOnce_.store(false, std::memory_order_relaxed);
  }
  const auto subscriptions = std::move(byId_);
  byId_.clear();
  retiredWaiting_.store(false, std::memory_order_relaxed);
  owner_.store(nullptr, std::memory_order_relaxed);
  ownerDepth_.store(0, std::memory_order_relaxed);
  // The next life: numbers start again at 1, and no id of this life recurs
  // (until the bits for lives wrap around).
  lastId_ = (lastId_ & ~kNumberMask) + (kNumberMask + 1);
  initialized_ = false;
  Free(lists);
  WriteHeldBack(ThrowLines(), "The event bus");
  LOG_INFO("Shut down.");
}

eventmgr::Channel& eventmgr::ChannelLocked(const std::string& key) { return byKey_.try_emplace(key, key).first->second; }

eventmgr::Channel& eventmgr::channel(const std::string& key) {
  std::unique_lock guard(lock_);
  return ChannelLocked(key);
}

template <class Edit>
void eventmgr::Replace(Channel& channel, Edit edit) {
  const Snapshot* old = channel.current_.load(std::memory_order_relaxed);
  auto next = std::make_unique<Snapshot>();
  if (old != nullptr) next->subscribers = old->subscribers;
  edit(next->subscribers);
  if (old != nullptr) retired_.reserve(retired_.size() + 1);  // nothing below may throw
  channel.current_.store(next->subscribers.empty() ? nullptr : next.release(), std::memory_order_release);
  if (old != nullptr) {
    retired_.push_back(old);
    retiredWaiting_.store(true, std::memory_order_relaxed);
  }
}

std::uint32_t eventmgr::add(Subscription subscription) {
  std::vector<const Snapshot*> freed;
  std::uint32_t id = 0;
  {
    std::unique_lock guard(lock_);
    if (++lastId_ == 0) ++lastId_;
    id = lastId_;
    subscription->id = id;
    Channel& channel = ChannelLocked(subscription->key);
    Replace(channel, [&subscription](std::vector<Subscription>& list) { list.push_back(subscription); });
    channel.subscribedOnce_.store(true, std::memory_order_relaxed);
    byId_.emplace(id, std::move(subscription));
    CollectRetiredLocked(freed);
  }
  Free(freed);
  return id;
}

bool eventmgr::unsubscribe(std::uint32_t id) {
  std::vector<const Snapshot*> freed;
  Subscription removed;  // outlives the lock, as its destructor may call the bus
  {
    std::unique_lock guard(lock_);
    const auto found = byId_.find(id);
    if (found != byId_.end()) {
      // The channel stays, possibly empty: publishing its key still reports
      // that it was subscribed once.
      Replace(ChannelLocked(found->second->key), [id](std::vector<Subscription>& list) {
        std::erase_if(list, [id](const Subscription& subscription) { return subscription->id == id; });
      });
      removed = std::move(found->second);
      byId_.erase(found);
      CollectRetiredLocked(freed);
    }
  }
  Free(freed);
  if (removed) return true;
  LOG_WARN("Unsubscribe: no id '{}'", id);
  return false;
}

bool eventmgr::OwnThreadWalksNoRetiredLocked() {
  const void* owner = owner_.load(std::memory_order_relaxed);
  // No own thread: every walker is counted on its list.
  if (owner == nullptr) return true;
  if (owner == ThisThread()) return ownerDepth_.load(std::memory_order_relaxed) == 0;
  // The own thread walks uncounted, and asking it costs a barrier: only
  // once a few lists wait, and only while it seems outside its publishes
  // (inside one, it frees them itself as it leaves). Every retired list was
  // replaced before the barrier, so once the barrier has passed the own
  // thread either shows that it is inside a publish or reads only current
  // lists from now on.
  if (retired_.size() < kRetiredListsKept) return false;
  if (ownerDepth_.load(std::memory_order_relaxed) != 0) return false;
  if (!ProcessWideBarrier()) return false;
  return ownerDepth_.load(std::memory_order_acquire) == 0;
}

void eventmgr::CollectRetiredLocked(std::vector<const Snapshot*>& freed) {
  // A guest counts itself only under the lock and only on a current list,
  // so a retired list with no guest gets none later.
  if (retired_.empty() || !OwnThreadWalksNoRetiredLocked()) return;
  freed.reserve(retired_.size());
  auto kept = retired_.begin();
  for (const Snapshot* list : retired_) {
    if (list->guests.load(std::memory_order_acquire) == 0) {
      freed.push_back(list);
    } else {
      *kept++ = list;
    }
  }
  retired_.erase(kept, retired_.end());
  retiredWaiting_.store(!retired_.empty(), std::memory_order_relaxed);
}

void eventmgr::FreeRetired() {
  std::vector<const Snapshot*> freed;
  {
    std::unique_lock guard(lock_);
    CollectRetiredLocked(freed);
  }
  Free(freed);
}

void eventmgr::Free(std::vector<const Snapshot*>& snapshots) {
  for (const Snapshot* snapshot : snapshots) delete snapshot;
  snapshots.clear();
}

bool eventmgr::publish(const std::string& key, const void* data) {
  Channel* channel = nullptr;
  {
    std::shared_lock guard(lock_);
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) return false;
    channel = &found->second;
  }
  return publish(*channel, data);
}

// The bus's own thread: no lock, no count; it frees what was replaced once it
// is out of all its publishes.
void eventmgr::PublishOwn(const Snapshot& list, const void* data, int depth) {
  {
    // Released: a thread that sees the lower depth sees this walk done.
    struct Leave {
      std::atomic<int>& depth;
      int outer;
      ~Leave() { depth.store(outer, std::memory_order_release); }
    } leave{ownerDepth_, depth};
    DeliverAll(list, data);
  }
  if (depth == 0 && retiredWaiting_.load(std::memory_order_relaxed)) FreeRetired();
}

bool eventmgr::PublishAsGuest(Channel& channel, const void* data) {
  const Snapshot* list = nullptr;
  {
    std::shared_lock guard(lock_);
    list = channel.current_.load(std::memory_order_relaxed);
    if (list == nullptr) return channel.subscribedOnce_.load(std::memory_order_relaxed);
    list->guests.fetch_add(1, std::memory_order_relaxed);
  }
  struct Leave {
    const Snapshot* list;
    ~Leave() { list->guests.fetch_sub(1, std::memory_order_release); }
  } leave{list};
  DeliverAll(*list, data);
  return true;
}

void eventmgr::DeliverAll(const Snapshot& snapshot, const void* data) {
  for (const Subscription& subscriber : snapshot.subscribers) Deliver(*subscriber, data);
}

// One subscriber's exception must not keep the others from their event:
// hook subscribers come in Pre/Post pairs (a block taken for one call, saved
// state) that are undone only if every Post subscriber runs.
void eventmgr::Deliver(const EventCallbackBase& subscriber, const void* data) {
  try {
    subscriber.Invoke(data);
  } catch (const std::exception& e) {
    // What it threw may quote outside input, and a key may hold a mod's name.
    TARNIVELLE_PACED_LOG(ThrowLines(), spdlog::level::err, "Subscriber {} of '{}' threw: {}", subscriber.id,
                         utils::QuotedText(subscriber.key), utils::QuotedText(e.what()));
  } catch (...) {
    TARNIVELLE_PACED_LOG(ThrowLines(), spdlog::level::err, "Subscriber {} of '{}' threw: unknown exception",
                         subscriber.id, utils::QuotedText(subscriber.key));
  }
}

}  // namespace tarnivelle
