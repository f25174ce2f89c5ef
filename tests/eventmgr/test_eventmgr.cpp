#include "core/eventmgr/eventmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/eventmgr/events.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"

namespace {

using namespace tarnivelle;
using tarnivelle::testing::LogCapture;

// The pacing of this program's lines reads the test clock from the start.
const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);

struct Record {
  int value = 0;
};

class EventBus : public ::testing::Test {
 protected:
  void SetUp() override { bus.initialize(); }
  void TearDown() override { bus.release(); }
  eventmgr& bus = eventmgr::instance();
};

TEST_F(EventBus, IdsStartAtOneAndRestartAfterRelease) {
  const auto first = bus.subscribe<events::hook_gobjects_loaded>({});
  EXPECT_EQ(eventmgr::number_of(first), 1u);
  const auto second = bus.subscribe<Record>("PreEventFunction A.B.C", {});
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(bus.unsubscribe(second));
  EXPECT_EQ(bus.subscribe<events::hook_gobjects_loaded>({}), first + 2);  // never reused

  bus.release();
  bus.initialize();
  EXPECT_EQ(eventmgr::number_of(bus.subscribe<events::hook_gobjects_loaded>({})), 1u);
}

// The count restarts, yet an id kept from before a release or a reset names
// nobody now: it removes no newer subscriber.
TEST_F(EventBus, AnIdFromBeforeAReleaseRemovesNobody) {
  for (const bool byReset : {false, true}) {
    SCOPED_TRACE(byReset ? "initialize again" : "release");
    bus.release();
    bus.initialize();
    const auto old = bus.subscribe<Record>("k", {});
    if (byReset) {
      bus.initialize();
    } else {
      bus.release();
      bus.initialize();
    }
    int calls = 0;
    const auto fresh = bus.subscribe<Record>("k", [&](const Record&) { ++calls; });
    EXPECT_EQ(eventmgr::number_of(fresh), eventmgr::number_of(old));
    LogCapture capture;
    EXPECT_FALSE(bus.unsubscribe(old));
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"Unsubscribe: no id '" + std::to_string(old) + "'"});
    Record record;
    EXPECT_TRUE(bus.publish("k", &record));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(bus.unsubscribe(fresh));
  }
}

TEST_F(EventBus, InitializeKeepsEarlierSubscriptionsOnlyTheFirstTime) {
  bus.release();
  int calls = 0;
  bus.subscribe<events::hook_cfgmgr_initialized>([&](const auto&) { ++calls; });

  LogCapture capture;
  bus.initialize();  // not initialised before: nothing dropped
  EXPECT_TRUE(bus.publish(events::hook_cfgmgr_initialized{}));
  EXPECT_EQ(calls, 1);

  bus.initialize();  // a reset drops everything
  EXPECT_FALSE(bus.publish(events::hook_cfgmgr_initialized{}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Initializing.", "Already initialized! Resetting.",
                                                       "Shut down.", "Initializing."}));
}

TEST_F(EventBus, TypedEventsCarryTheirMembers) {
  std::wstring url;
  std::string pilot, token;
  bus.subscribe<events::ipc_url_received>([&](const events::ipc_url_received& e) { url = e.url; });
  bus.subscribe<events::pyxtar_login_success>([&](const events::pyxtar_login_success& e) {
    pilot = e.pilotId;
    token = e.token;
  });
  EXPECT_TRUE(bus.publish(events::ipc_url_received{L"tarnivelle://server/x"}));
  EXPECT_TRUE(bus.publish(events::pyxtar_login_success{"pilot", "secret"}));
  EXPECT_EQ(url, L"tarnivelle://server/x");
  EXPECT_EQ(pilot, "pilot");
  EXPECT_EQ(token, "secret");
  // Different types never share a key.
  EXPECT_NE(eventmgr::key_of<events::hook_cfgmgr_reset>(), eventmgr::key_of<events::hook_cfgmgr_initialized>());
}

TEST_F(EventBus, KeysNeverSubscribedAndKeysWithNobodyLeft) {
  Record record{7};
  EXPECT_FALSE(bus.publish("PreEventFunction Never.Subscribed.Key", &record));

  int calls = 0;
  const auto id = bus.subscribe<Record>("PostEventFunction A.B.C", [&](const Record& r) { calls += r.value; });
  EXPECT_TRUE(bus.publish("PostEventFunction A.B.C", &record));
  EXPECT_EQ(calls, 7);
  EXPECT_TRUE(bus.unsubscribe(id));
  EXPECT_TRUE(bus.publish("PostEventFunction A.B.C", &record));
  EXPECT_EQ(calls, 7);
  // The key is exact: another kind word is another key.
  EXPECT_FALSE(bus.publish("PreEventFunction A.B.C", &record));
}

TEST_F(EventBus, UnknownIdsWarnWithTheId) {
  const auto id = bus.subscribe<Record>("k", {});
  ASSERT_TRUE(bus.unsubscribe(id));
  LogCapture capture;
  EXPECT_FALSE(bus.unsubscribe(0));
  EXPECT_FALSE(bus.unsubscribe(id));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].text, "Unsubscribe: no id '0'");
  EXPECT_EQ(lines[1].text, "Unsubscribe: no id '" + std::to_string(id) + "'");
}

TEST_F(EventBus, EverySubscriberOfAKeyGetsOnePublish) {
  int first = 0, second = 0, empty = 0;
  bus.subscribe<events::hook_gobjects_loaded>([&](const auto&) { ++first; });
  bus.subscribe<events::hook_gobjects_loaded>([&](const auto&) { ++second; });
  bus.subscribe<events::hook_gobjects_loaded>({});  // skipped
  (void)empty;
  EXPECT_TRUE(bus.publish(events::hook_gobjects_loaded{}));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST_F(EventBus, ACallbackMayUnsubscribeItself) {
  int selfCalls = 0, otherCalls = 0;
  std::uint32_t self = 0;
  self = bus.subscribe<Record>("k", [&](const Record&) {
    ++selfCalls;
    EXPECT_TRUE(bus.unsubscribe(self));
  });
  bus.subscribe<Record>("k", [&](const Record&) { ++otherCalls; });
  Record record;
  EXPECT_TRUE(bus.publish("k", &record));
  EXPECT_TRUE(bus.publish("k", &record));
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(otherCalls, 2);
}

TEST_F(EventBus, ACallbackThatSubscribesAnotherReachesItOnTheNextPublish) {
  int addedCalls = 0;
  bool added = false;
  bus.subscribe<Record>("k", [&](const Record&) {
    if (added) return;
    added = true;
    bus.subscribe<Record>("k", [&](const Record&) { ++addedCalls; });
  });
  Record record;
  bus.publish("k", &record);
  EXPECT_EQ(addedCalls, 0);
  bus.publish("k", &record);
  EXPECT_EQ(addedCalls, 1);
}

TEST_F(EventBus, AnUnsubscribedPeerStillGetsThePublishInProgress) {
  // Which of the two runs first is not promised: whichever runs second
  // was removed by the first, yet was in the copy and is called.
  int calls = 0;
  std::uint32_t a = 0, b = 0;
  a = bus.subscribe<Record>("k", [&](const Record&) {
    ++calls;
    bus.unsubscribe(b);
  });
  b = bus.subscribe<Record>("k", [&](const Record&) {
    ++calls;
    bus.unsubscribe(a);
  });
  Record record;
  bus.publish("k", &record);
  EXPECT_EQ(calls, 2);
  bus.publish("k", &record);
  EXPECT_EQ(calls, 2);
}

TEST_F(EventBus, CallbacksMayPublishAgain) {
  int depth = 0, calls = 0;
  bus.subscribe<Record>("nested", [&](const Record& r) {
    ++calls;
    if (depth++ < 3) {
      Record inner{r.value + 1};
      bus.publish("nested", &inner);
    }
  });
  Record record;
  bus.publish("nested", &record);
  EXPECT_EQ(calls, 4);
}

// Four subscribers are copied on the stack, more go to the heap: counts on
// both sides of that line, with and without one subscriber that throws.
TEST_F(EventBus, EverySubscriberRunsOnceEvenWhenOneThrows) {
  struct Case {
    int subscribers;
    int thrower;  // which of them throws, -1 for none
    bool standard;  // a std::exception, or something else
  };
  const Case cases[] = {
      {1, -1, true}, {4, -1, true}, {5, -1, true}, {8, -1, true},
      {1, 0, true},  {4, 0, false}, {4, 3, true},  {5, 0, true},  {5, 4, false}, {8, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.subscribers << " subscribers, thrower " << c.thrower);
    std::vector<int> calls(c.subscribers, 0);
    std::vector<std::uint32_t> ids;
    std::uint32_t throwerId = 0;
    for (int i = 0; i < c.subscribers; ++i) {
      ids.push_back(bus.subscribe<events::ipc_url_received>([&calls, &c, i](const events::ipc_url_received&) {
        ++calls[i];
        if (i != c.thrower) return;
        // What it throws may quote outside input: the line quotes it escaped.
        if (c.standard) throw std::runtime_error("bad\nsubscriber\xE2\x80\xA8");
        throw 7;
      }));
      if (i == c.thrower) throwerId = ids.back();
    }
    LogCapture capture;
    EXPECT_TRUE(bus.publish(events::ipc_url_received{L"tarnivelle://x"}));
    EXPECT_EQ(calls, std::vector<int>(c.subscribers, 1));
    const auto lines = capture.lines();
    if (c.thrower < 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, spdlog::level::err);
      EXPECT_EQ(lines[0].text, "Subscriber " + std::to_string(throwerId) + " of '" +
                                   eventmgr::key_of<events::ipc_url_received>() +
                                   "' threw: " + (c.standard ? "bad\\nsubscriber\\u2028" : "unknown exception"));
    }
    for (std::uint32_t id : ids) EXPECT_TRUE(bus.unsubscribe(id));
  }
}

// A subscriber may throw on every event that outside input causes: its
// lines are paced, and the bus's release writes the count still held back.
TEST_F(EventBus, AThrowingSubscribersLinesArePaced) {
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "std::exception" : "other");
    bus.subscribe<Record>("k", [standard](const Record&) {
      if (standard) throw std::runtime_error("bad");
      throw 7;
    });
    Record record;
    LogCapture log;
    tarnivelle::testing::HeldPacing pacing;
    for (int i = 0; i < 50; ++i) bus.publish("k", &record);
    EXPECT_EQ(log.count_containing("' threw: "), 10u);
    pacing.Advance(1);
    bus.publish("k", &record);
    EXPECT_EQ(log.count_containing("' threw: "), 11u);
    EXPECT_EQ(log.count_containing("' threw: " + std::string(standard ? "bad" : "unknown exception") +
                                   " (40 more held back since the last such line.)"),
              1u);
    for (int i = 0; i < 3; ++i) bus.publish("k", &record);
    bus.release();
    EXPECT_EQ(log.count("The event bus held back 3 more lines since the last such line."), 1u);
    bus.initialize();
  }
}

TEST_F(EventBus, AChannelPublishesAsItsKeyAndOutlivesRelease) {
  const std::string key = "PreEventFunction A.B.C";
  eventmgr::Channel& channel = bus.channel(key);
  Record record{3};
  EXPECT_FALSE(bus.publish(channel, &record));  // made, never subscribed

  int calls = 0;
  const auto callback = [&](const Record& r) { calls += r.value; };
  const auto id = bus.subscribe<Record>(key, callback);
  EXPECT_TRUE(bus.publish(channel, &record));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(bus.unsubscribe(id));
  EXPECT_TRUE(bus.publish(channel, &record));
  EXPECT_EQ(calls, 3);

  // Released, the key was never subscribed; the channel found before still
  // reaches whoever subscribes it next.
  bus.release();
  bus.initialize();
  EXPECT_FALSE(bus.publish(channel, &record));
  EXPECT_FALSE(bus.publish(key, &record));
  bus.subscribe<Record>(key, callback);
  EXPECT_TRUE(bus.publish(channel, &record));
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(&bus.channel(key), &channel);
}

// A subscriber that keeps a token alive: the token's weak watch expires when
// the bus frees the subscription.
std::function<void(const Record&)> Holding(std::shared_ptr<int> token, std::function<void()> then = {}) {
  return [token = std::move(token), then = std::move(then)](const Record&) {
    if (then) then();
  };
}

TEST_F(EventBus, ARemovedSubscriptionIsFreedOnceNoPublishWalksIt) {
  Record record;
  {
    SCOPED_TRACE("removed outside any publish");
    auto token = std::make_shared<int>();
    const std::weak_ptr<int> watch = token;
    const auto id = bus.subscribe<Record>("k", Holding(std::move(token)));
    EXPECT_TRUE(bus.unsubscribe(id));
    EXPECT_TRUE(watch.expired());
  }
  {
    SCOPED_TRACE("removed by itself while it runs");
    auto token = std::make_shared<int>();
    const std::weak_ptr<int> watch = token;
    std::uint32_t self = 0;
    bool aliveInside = false;
    self = bus.subscribe<Record>("k", Holding(std::move(token), [&] {
                                   bus.unsubscribe(self);
                                   aliveInside = !watch.expired();
                                 }));
    bus.publish("k", &record);
    EXPECT_TRUE(aliveInside);
    EXPECT_TRUE(watch.expired());
  }
  {
    SCOPED_TRACE("removed by another thread");
    auto token = std::make_shared<int>();
    const std::weak_ptr<int> watch = token;
    const auto id = bus.subscribe<Record>("k", Holding(std::move(token)));
    std::thread([&] { EXPECT_TRUE(bus.unsubscribe(id)); }).join();
    bus.subscribe<Record>("other", {});
    bus.publish("other", &record);
    EXPECT_TRUE(watch.expired());
  }
}

// Another thread walks a list while the bus's own thread removes the
// subscriber it is calling and publishes: the subscriber stays alive until
// that walk ends, then it is freed.
TEST_F(EventBus, AnotherThreadsPublishKeepsTheListItWalks) {
  auto token = std::make_shared<int>(41);
  const std::weak_ptr<int> watch = token;
  std::promise<void> entered, go;
  std::shared_future<void> goSignal = go.get_future().share();
  int seen = 0;
  const auto id = bus.subscribe<Record>("k", [token = std::move(token), &entered, goSignal, &seen](const Record&) {
    entered.set_value();
    goSignal.wait();
    seen = *token + 1;
  });
  bus.subscribe<Record>("other", {});

  Record record;
  std::thread guest([&] { EXPECT_TRUE(bus.publish("k", &record)); });
  entered.get_future().wait();
  EXPECT_TRUE(bus.unsubscribe(id));
  bus.publish("other", &record);
  bus.publish("k", &record);
  EXPECT_FALSE(watch.expired());
  go.set_value();
  guest.join();
  EXPECT_EQ(seen, 42);
  bus.publish("other", &record);
  EXPECT_TRUE(watch.expired());
}

// A list replaced by another thread is freed within a bound even when the
// bus's own thread never publishes again, and before initialize or after
// release, when the bus has no own thread.
TEST_F(EventBus, ListsReplacedByAnotherThreadAreFreedWithinABound) {
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "released" : "own thread idle");
    if (released) bus.release();
    const auto token = std::make_shared<int>();
    bus.subscribe<Record>("k", {});  // in every list
    std::thread([&] {
      for (int i = 0; i < 1000; ++i) EXPECT_TRUE(bus.unsubscribe(bus.subscribe<Record>("k", Holding(token))));
    }).join();
    // A removed subscription lives on only in the lists still kept.
    EXPECT_LE(static_cast<std::size_t>(token.use_count() - 1), eventmgr::kRetiredListsKept);
  }
}

TEST_F(EventBus, PublishAndSubscribeFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> delivered{0};
  const auto steady = bus.subscribe<Record>("shared", [&](const Record& r) { delivered += r.value; });
  eventmgr::Channel& shared = bus.channel("shared");

  std::vector<std::thread> threads;
  std::atomic<int> extraSubscriptions{0};
  const auto churnToken = std::make_shared<int>();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Record one{1};
      for (int round = 0; round < kRounds; ++round) {
        if (t % 2 == 0) {
          bus.publish("shared", &one);
        } else {
          // Churn: subscribe and unsubscribe a subscriber that adds nothing.
          const auto id = bus.subscribe<Record>("shared", Holding(churnToken));
          ++extraSubscriptions;
          EXPECT_TRUE(bus.unsubscribe(id));
        }
      }
    });
  }
  // The bus's own thread publishes meanwhile, through the channel.
  Record one{1};
  for (int round = 0; round < kRounds; ++round) bus.publish(shared, &one);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(delivered.load(), (kThreads / 2 + 1) * kRounds);
  EXPECT_EQ(extraSubscriptions.load(), (kThreads / 2) * kRounds);
  // Every id was handed out once: the next one follows all of them.
  EXPECT_EQ(bus.subscribe<Record>("shared", {}), steady + 1 + static_cast<std::uint32_t>(extraSubscriptions.load()));
  // Every list the churn left behind is freed with its subscribers.
  bus.publish(shared, &one);
  EXPECT_EQ(churnToken.use_count(), 1);
}

}  // namespace
