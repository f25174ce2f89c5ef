#pragma once
// The library's publish/subscribe bus. Typed events are keyed by their
// type's run-time name; hook events by their kind and a function's full name.
// Subscribers run synchronously on the publisher's thread, outside the lock,
// so they may subscribe, unsubscribe and publish themselves. A subscriber's
// exception is logged and the others still run.
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace tarnivelle {

class eventmgr {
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

  static eventmgr& instance();

  void initialize();
  // Drops every subscription and restarts ids at 1. Takes no lock: only for
  // shut-down, when no other thread uses the bus.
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

  // True when `key` was ever subscribed, even if nobody is left. Never
  // throws what a subscriber throws.
  bool publish(const std::string& key, const void* data);

  template <class T>
  bool publish(const T& event) {
    return publish(key_of<T>(), &event);
  }

  bool unsubscribe(std::uint32_t id);

 private:
  using Subscription = std::shared_ptr<EventCallbackBase>;

  std::uint32_t add(Subscription subscription);
  static void Deliver(const EventCallbackBase& subscriber, const void* data);

  bool initialized_ = false;
  std::uint32_t lastId_ = 0;
  std::shared_mutex lock_;
  std::unordered_map<std::string, std::unordered_map<std::uint32_t, Subscription>> byKey_;
  std::unordered_map<std::uint32_t, Subscription> byId_;
};

}  // namespace tarnivelle
