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
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double direct = reporter.Nanoseconds("DirectCall");
  const double publish = reporter.Nanoseconds("KeyedPublish");
  if (direct <= 0.0 || publish <= 0.0) {
    std::printf("ratio unavailable: a benchmark did not run\n");
    return 1;
  }
  std::printf("keyed publish / direct call: %.1fx\n", publish / direct);
  return 0;
}
