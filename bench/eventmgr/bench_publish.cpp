// Publishing to one subscriber, against calling the same function object
// directly; prints the ratios of the fastest of the interleaved repetitions
// of each (ratio_reporter.h), all measured in this run. A hooked script call
// publishes through the channel its hook found at registration; a publish by
// key also looks the key up, as the few typed events do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/eventmgr/eventmgr.h"
#include "ratio_reporter.h"

namespace {

struct Record {
  int value = 1;
};

const std::string kKey = "PreEventFunction Engine.WorldInfo.PreBeginPlay";

std::function<void(const Record&)> MakeCallback(long long& sum) {
  return [&sum](const Record& record) { sum += record.value; };
}

void DirectCall(benchmark::State& state) {
  long long sum = 0;
  const auto callback = MakeCallback(sum);
  Record record;
  for (auto _ : state) {
    callback(record);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(DirectCall);

// The bus with one subscriber of kKey, initialised on the thread that
// publishes, as the game thread does.
template <class Publish>
void WithOneSubscriber(benchmark::State& state, Publish publish) {
  auto& bus = tarnivelle::eventmgr::instance();
  bus.initialize();
  long long sum = 0;
  bus.subscribe<Record>(kKey, MakeCallback(sum));
  Record record;
  for (auto _ : state) {
    publish(bus, record);
    benchmark::DoNotOptimize(sum);
  }
  bus.release();
}

void ChannelPublish(benchmark::State& state) {
  tarnivelle::eventmgr::Channel& channel = tarnivelle::eventmgr::instance().channel(kKey);
  WithOneSubscriber(state, [&channel](tarnivelle::eventmgr& bus, const Record& record) { bus.publish(channel, &record); });
}
BENCHMARK(ChannelPublish);

void KeyedPublish(benchmark::State& state) {
  WithOneSubscriber(state, [](tarnivelle::eventmgr& bus, const Record& record) { bus.publish(kKey, &record); });
}
BENCHMARK(KeyedPublish);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  const bool channel = reporter.PrintRatio("publish / direct call", "ChannelPublish", "DirectCall", "%.1fx");
  const bool keyed = reporter.PrintRatio("keyed publish / direct call", "KeyedPublish", "DirectCall", "%.1fx");
  return channel && keyed ? 0 : 1;
}
