#pragma once
// Console output as usual, plus each benchmark's time per iteration kept in
// nanoseconds, so a benchmark's main can print ratios to a baseline measured
// in the same run. Other work on the machine only ever adds time, so every
// benchmark runs at least five times, the repetitions of all of them
// interleaved in random order, and the fastest repetition is kept under the
// benchmark's plain name: a loaded machine then still gives ratios close to
// a quiet one's, and a change of load during the run weighs on both sides of
// a ratio alike.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // What RunAll asks of the library unless the command line says otherwise;
  // a benchmark may ask for more repetitions of its own.
  static constexpr int kRepetitions = 5;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const double time = run.GetAdjustedRealTime() * Scale(run.time_unit);
      const auto [entry, added] = times_.try_emplace(PlainName(run.run_name), time);
      if (!added && time < entry->second) entry->second = time;
    }
  }

  // Runs the benchmarks named on the command line (all by default), reporting
  // to this reporter: kRepetitions of each, interleaved.
  void RunAll(int* argc, char** argv) {
    static std::string repetitions = "--benchmark_repetitions=" + std::to_string(kRepetitions);
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Before the command line's own flags, which the library reads later and
    // so lets win.
    std::vector<char*> args(argv, argv + *argc);
    args.insert(args.begin() + (*argc > 0 ? 1 : 0), {repetitions.data(), interleave.data()});
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(this);
    benchmark::Shutdown();
  }

  // Prints "<label>: <ratio>" of `name` to `baseline`, each by its plain name
  // (as registered, without the run settings the library adds to it); false,
  // with a line saying so, when either did not run.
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

  // Nanoseconds per iteration of the fastest repetition; 0 when the
  // benchmark did not run.
  double Nanoseconds(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? 0.0 : found->second;
  }

 private:
  // The name as registered, with its arguments and threads, but without the
  // minimum time, iterations, repetitions or kind of time it was run with.
  static std::string PlainName(const benchmark::BenchmarkName& name) {
    std::string plain = name.function_name;
    for (const std::string* part : {&name.args, &name.threads}) {
      if (!part->empty()) plain += "/" + *part;
    }
    return plain;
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
