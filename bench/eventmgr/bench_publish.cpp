// Publishing to one subscriber, against calling the same function object
// directly; prints the ratios of the fast samples of each, all measured in
// this run in short interleaved samples (RatioReporter::Sample). A hooked
// script call publishes through the channel its hook found at registration;
// a publish by key also looks the key up, as the few typed events do.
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

// Calls of a few nanoseconds each, so a sampled call makes this many, and
// the call through the sampler's function object weighs on no side.
constexpr int kBatch = 1000;

std::function<void(const Record&)> MakeCallback(long long& sum) {
  return [&sum](const Record& record) { sum += record.value; };
}

}  // namespace

int main(int argc, char** argv) {
  // Only for its flags (--benchmark_filter): every figure here is sampled.
  benchmark::Initialize(&argc, argv);

  long long sum = 0;
  const auto callback = MakeCallback(sum);
  // The bus with one subscriber of kKey, initialised on the thread that
  // publishes, as the game thread does.
  auto& bus = tarnivelle::eventmgr::instance();
  bus.initialize();
  bus.subscribe<Record>(kKey, MakeCallback(sum));
  tarnivelle::eventmgr::Channel& channel = bus.channel(kKey);
  const Record record;

  RatioReporter reporter;
  reporter.Sample(("Event bus, times of " + std::to_string(kBatch) + " calls").c_str(),
                  {{"DirectCall",
                    [&] {
                      for (int i = 0; i < kBatch; ++i) {
                        callback(record);
                        benchmark::DoNotOptimize(sum);
                      }
                    }},
                   {"ChannelPublish",
                    [&] {
                      for (int i = 0; i < kBatch; ++i) {
                        bus.publish(channel, &record);
                        benchmark::DoNotOptimize(sum);
                      }
                    }},
                   {"KeyedPublish",
                    [&] {
                      for (int i = 0; i < kBatch; ++i) {
                        bus.publish(kKey, &record);
                        benchmark::DoNotOptimize(sum);
                      }
                    }}},
                  2000, RatioReporter::Estimate::kFast);
  bus.release();

  reporter.PrintRatio("publish / direct call", "ChannelPublish", "DirectCall", "%.1fx");
  reporter.PrintRatio("keyed publish / direct call", "KeyedPublish", "DirectCall", "%.1fx");
  return reporter.ExitStatus();
}
