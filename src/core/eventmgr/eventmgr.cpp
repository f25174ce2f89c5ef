#include "core/eventmgr/eventmgr.h"

#include <array>
#include <exception>
#include <mutex>
#include <vector>

#include "core/logmgr/log.h"

namespace tarnivelle {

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
}

void eventmgr::release() {
  byKey_.clear();
  byId_.clear();
  lastId_ = 0;
  initialized_ = false;
  LOG_INFO("Shut down.");
}

std::uint32_t eventmgr::add(Subscription subscription) {
  std::unique_lock guard(lock_);
  const std::uint32_t id = ++lastId_;
  subscription->id = id;
  byKey_[subscription->key].emplace(id, subscription);
  byId_.emplace(id, std::move(subscription));
  return id;
}

bool eventmgr::publish(const std::string& key, const void* data) {
  // The subscribers are copied so that callbacks run outside the lock and
  // may change the subscriptions; each copy keeps its subscription alive.
  // Most keys have one subscriber: a few copies stay on the stack.
  constexpr std::size_t kInline = 4;
  std::array<Subscription, kInline> nearby;
  std::vector<Subscription> many;
  std::size_t count = 0;
  {
    std::shared_lock guard(lock_);
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) return false;
    count = found->second.size();
    if (count <= kInline) {
      std::size_t i = 0;
      for (const auto& entry : found->second) nearby[i++] = entry.second;
    } else {
      many.reserve(count);
      for (const auto& entry : found->second) many.push_back(entry.second);
    }
  }
  const Subscription* subscribers = count <= kInline ? nearby.data() : many.data();
  for (std::size_t i = 0; i < count; ++i) {
    if (subscribers[i]) Deliver(*subscribers[i], data);
  }
  return true;
}

// One subscriber's exception must not keep the others from their event:
// hook subscribers come in Pre/Post pairs (a block taken for one call, saved
// state) that are undone only if every Post subscriber runs.
void eventmgr::Deliver(const EventCallbackBase& subscriber, const void* data) {
  try {
    subscriber.Invoke(data);
  } catch (const std::exception& e) {
    LOG_ERROR("Subscriber {} of '{}' threw: {}", subscriber.id, subscriber.key, e.what());
  } catch (...) {
    LOG_ERROR("Subscriber {} of '{}' threw: unknown exception", subscriber.id, subscriber.key);
  }
}

bool eventmgr::unsubscribe(std::uint32_t id) {
  {
    std::unique_lock guard(lock_);
    const auto found = byId_.find(id);
    if (found != byId_.end()) {
      // The key's entry stays, possibly empty: publishing it still reports
      // that it was subscribed once.
      byKey_[found->second->key].erase(id);
      byId_.erase(found);
      return true;
    }
  }
  LOG_WARN("Unsubscribe: no id '{}'", id);
  return false;
}

}  // namespace tarnivelle
