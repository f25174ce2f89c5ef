#pragma once
// Console output as usual, plus each benchmark's time per iteration kept in
// nanoseconds, so a benchmark's main can print ratios to a baseline measured
// in the same run. A benchmark run with repetitions keeps its fastest one
// under its plain name: other work on the machine only ever adds time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const double time = run.GetAdjustedRealTime() * Scale(run.time_unit);
      const auto [entry, added] = times_.try_emplace(PlainName(run.benchmark_name()), time);
      if (!added && time < entry->second) entry->second = time;
    }
  }

  // Runs the benchmarks named on the command line (all by default), reporting
  // to this reporter.
  void RunAll(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    benchmark::RunSpecifiedBenchmarks(this);
    benchmark::Shutdown();
  }

  // Prints "<label>: <ratio>" of `name` to `baseline`; false, with a line
  // saying so, when either did not run.
  bool PrintRatio(const char* label, const std::string& name, const std::string& baseline,
                  const char* format = "%.2f") const {
    const double value = Nanoseconds(name);
    const double base = Nanoseconds(baseline);
    if (value <= 0.0 || base <= 0.0) {
      std::printf("%s: unavailable, a benchmark did not run\n", label);
      return false;
    }
    std::printf("%s: ", label);
    std::printf(format, value / base);
    std::printf("\n");
    return true;
  }

  // Nanoseconds per iteration; 0 when the benchmark did not run.
  double Nanoseconds(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? 0.0 : found->second;
  }

 private:
  // The name without the "/repeats:N" that repetitions add.
  static std::string PlainName(const std::string& name) {
    const auto repeats = name.find("/repeats:");
    return repeats == std::string::npos ? name : name.substr(0, repeats);
  }

  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1.0;
    }
  }

  std::map<std::string, double> times_;
};
