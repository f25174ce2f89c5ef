// A keyed publish with one subscriber, against calling the same function
// object directly; prints the ratio of the two, both measured in this run.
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

void KeyedPublish(benchmark::State& state) {
  auto& bus = tarnivelle::eventmgr::instance();
  bus.initialize();
  long long sum = 0;
  bus.subscribe<Record>(kKey, MakeCallback(sum));
  Record record;
  for (auto _ : state) {
    bus.publish(kKey, &record);
    benchmark::DoNotOptimize(sum);
  }
  bus.release();
}
BENCHMARK(KeyedPublish);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  return reporter.PrintRatio("keyed publish / direct call", "KeyedPublish", "DirectCall", "%.1fx") ? 0 : 1;
}
