#pragma once
// The library's publish/subscribe bus. Typed events are keyed by their
// type's run-time name; hook events by their kind and a function's full name.
// Subscribers run synchronously on the publisher's thread, outside the lock,
// so they may subscribe, unsubscribe and publish themselves. A subscriber's
// exception is logged and the others still run.
//
// Each key has a channel holding an immutable list of its subscribers; a
// change makes a new list and retires the old one. A publish walks the list
// it found, so a subscriber removed meanwhile still gets that publish and one
// added does not. Hooked script calls publish twice each, so the thread that
// initialised the bus (the game thread) publishes without a lock or an
// atomic read-modify-write: it only marks that it is inside a publish. Other
// threads publish under the shared lock and count themselves on the list
// they walk. Retired lists are freed once nobody walks them: by the bus's own
// thread when it leaves its publishes, and by any other thread once more
// than a few are waiting and the own thread is inside no publish (made sure
// of by a process-wide memory barrier, which spares the own thread a fence).
//
// An id is the subscription's number in the bus's current life in its low
// bits and the life above them: release() restarts the numbers at 1, and an
// id kept from an earlier life names nobody.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnivelle {

class eventmgr {
  struct Snapshot;

 public:
  struct EventCallbackBase {
    virtual ~EventCallbackBase() = default;
    // Hands the published data to the callback; the key ties the data's type
    // to the subscriber's.
    virtual void Invoke(const void* data) const = 0;

    std::uint32_t id = 0;
    std::string key;
  };

  template <class T>
  struct EventCallback final : EventCallbackBase {
    void Invoke(const void* data) const override {
      if (callback) callback(*static_cast<const T*>(data));
    }

    std::function<void(const T&)> callback;
  };

  // One key's subscribers. A publisher that sends one key often resolves its
  // channel once and publishes through it, skipping the lookup by key. A
  // channel lives as long as the bus: release() empties it, never frees it.
  class Channel {
   public:
    explicit Channel(std::string key) : key_(std::move(key)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel();

    const std::string& key() const { return key_; }

   private:
    friend class eventmgr;
    const std::string key_;
    std::atomic<const Snapshot*> current_{nullptr};  // null: nobody subscribed now
    std::atomic<bool> subscribedOnce_{false};
  };

  static eventmgr& instance();
  eventmgr() = default;
  eventmgr(const eventmgr&) = delete;
  eventmgr& operator=(const eventmgr&) = delete;
  ~eventmgr();

  // Also makes the calling thread the bus's own (see above).
  void initialize();
  // Drops every subscription and starts the ids of a new life, numbered from
  // 1 again. Takes no lock: only for shut-down, when no other thread uses
  // the bus.
  void release();
  bool initialized() const { return initialized_; }

  template <class T>
  static const std::string& key_of() {
    static const std::string key = typeid(T).name();
    return key;
  }

  template <class T>
  std::uint32_t subscribe(std::string key, std::function<void(const T&)> callback) {
    auto subscription = std::make_shared<EventCallback<T>>();
    subscription->key = std::move(key);
    subscription->callback = std::move(callback);
    return add(std::move(subscription));
  }

  template <class T>
  std::uint32_t subscribe(std::function<void(const T&)> callback) {
    return subscribe<T>(key_of<T>(), std::move(callback));
  }

  // The key's channel, made on first use; the reference stays valid.
  Channel& channel(const std::string& key);

  // True when the key was ever subscribed since the bus was last released,
  // even if nobody is left. Never throws what a subscriber throws.
  bool publish(Channel& channel, const void* data) {
    if (!OnOwnThread()) return PublishAsGuest(channel, data);
    // Marked inside before the list is read: a thread that retires the list
    // and then sees no mark after its barrier knows this one will not walk it.
    const int depth = ownerDepth_.load(std::memory_order_relaxed);
    ownerDepth_.store(depth + 1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const Snapshot* list = channel.current_.load(std::memory_order_acquire);
    if (list == nullptr) {
      ownerDepth_.store(depth, std::memory_order_release);
      return channel.subscribedOnce_.load(std::memory_order_relaxed);
    }
    PublishOwn(*list, data, depth);
    return true;
  }
  bool publish(const std::string& key, const void* data);

  template <class T>
  bool publish(const T& event) {
    return publish(key_of<T>(), &event);
  }

  bool unsubscribe(std::uint32_t id);

  // The id's number within its life: 1 for the first subscription after
  // construction or release().
  static std::uint32_t number_of(std::uint32_t id) { return id & kNumberMask; }

  // At most this many replaced lists wait for the bus's own thread while it
  // is inside no publish.
  static constexpr std::size_t kRetiredListsKept = 16;

 private:
  using Subscription = std::shared_ptr<EventCallbackBase>;
  static constexpr std::uint32_t kNumberBits = 24;
  static constexpr std::uint32_t kNumberMask = (1u << kNumberBits) - 1;

  std::uint32_t add(Subscription subscription);
  Channel& ChannelLocked(const std::string& key);
  // Puts a copy of the channel's list, changed by `edit`, in its place and
  // retires the old one. Under the exclusive lock.
  template <class Edit>
  void Replace(Channel& channel, Edit edit);
  // Takes out the retired lists nobody walks any more, when that is known.
  // `freed` is filled under the exclusive lock and emptied by the caller
  // after it, as freeing runs subscribers' destructors.
  void CollectRetiredLocked(std::vector<const Snapshot*>& freed);
  // True when the bus's own thread walks no retired list, nor will.
  bool OwnThreadWalksNoRetiredLocked();
  void FreeRetired();
  // A mark of the calling thread: the address of a thread-local, which no two
  // running threads share. A thread begun after the bus's own has ended may
  // get the same mark, and with it the bus: the one that walked lists
  // uncounted is gone.
  static const void* ThisThread() {
    static thread_local const char mark = 0;
    return &mark;
  }
  bool OnOwnThread() const { return owner_.load(std::memory_order_relaxed) == ThisThread(); }
  bool PublishAsGuest(Channel& channel, const void* data);
  // Walks `list` and lowers the depth back to `depth`.
  void PublishOwn(const Snapshot& list, const void* data, int depth);
  static void DeliverAll(const Snapshot& snapshot, const void* data);
  static void Deliver(const EventCallbackBase& subscriber, const void* data);
  static void Free(std::vector<const Snapshot*>& snapshots);

  bool initialized_ = false;
  std::uint32_t lastId_ = 0;  // the life's bits and the last number handed out
  std::shared_mutex lock_;
  std::unordered_map<std::string, Channel> byKey_;  // never erased: channels stay where they are
  std::unordered_map<std::uint32_t, Subscription> byId_;

  // Lists replaced while a publish may still walk them.
  std::vector<const Snapshot*> retired_;
  std::atomic<bool> retiredWaiting_{false};
  // The thread that initialised the bus, and how deep it is in its publishes;
  // the depth is only ever changed by that thread.
  std::atomic<const void*> owner_{nullptr};
  std::atomic<int> ownerDepth_{0};
};

}  // namespace tarnivelle
