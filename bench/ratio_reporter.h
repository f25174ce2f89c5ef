#pragma once
// Console output as usual, plus each benchmark's time per iteration kept in
// nanoseconds, so a benchmark's main can print ratios to a baseline measured
// in the same run. Other work on the machine only ever adds time, so every
// benchmark runs at least five times, the repetitions of all of them
// interleaved in random order, and the fastest repetition is kept under the
// benchmark's plain name: a loaded machine then still gives ratios close to
// a quiet one's, and a change of load during the run weighs on both sides of
// a ratio alike. Work of a few microseconds, or bound by memory bandwidth
// that others share, is timed in short samples instead (Sample).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <utility>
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

  // A piece of work that Sample times, by the name its time is kept under.
  struct Work {
    std::string name;
    std::function<void()> run;
  };

  // How Sample makes a ratio of its samples.
  enum class Estimate {
    // Of each side, the sample at the kFastPercentile-th percentile. For work
    // on data that the core's own cache holds: what others do on the machine
    // only adds time to it (they take the core away or interrupt it), so the
    // fast samples are the undisturbed ones. The very fastest sometimes is a
    // lucky one, and hangs on that single sample; the 2nd percentile is as
    // undisturbed and steadier (in 18 runs on a loaded machine, its ratios
    // spread 0.04 to 0.06, those of the fastest 0.07 to 0.12).
    kFast,
    // The median, over the rounds, of each round's ratio to the first work.
    // For work bound by what the core shares with others, memory bandwidth
    // above all: a loaded machine has no undisturbed moment, only more and
    // less bandwidth at different moments, and the fast samples of each side
    // come from each side's luckiest moments, not the same ones. Within a
    // round both sides see about the same load; the median leaves out the
    // rounds in which it changed. (On data in the cache the median instead
    // counts the disturbed samples, and strayed by up to 0.45.)
    kMedianOfRounds,
  };
  static constexpr double kFastPercentile = 2.0;

  // Times pieces of work outside the library, for ratios that its
  // repetitions leave unsteady: a repetition of the library is one average
  // over its whole minimum time, and on a busy machine every such stretch
  // holds interruptions and changes of memory bandwidth, in different
  // measure for the two sides of a ratio. Here each work is timed in
  // `rounds` samples of about kSampleNanoseconds (as many calls as that
  // takes, at least one), every round one sample of each work in a random
  // order, so that both sides of a ratio are sampled through the same
  // stretches of the run. Each work's fast sample (kFastPercentile) per call
  // is kept under its name, as for the library's benchmarks; PrintRatio of
  // two of these works gives the ratio `estimate` makes. Prints a table of
  // the fast, the fastest and the median sample per call. Works that the
  // --benchmark_filter excludes are left out. Call after RunAll, or after
  // benchmark::Initialize where the library runs nothing.
  static constexpr double kSampleNanoseconds = 20e3;
  void Sample(const char* title, const std::vector<Work>& works, int rounds, Estimate estimate) {
    std::vector<Timed> timed;
    for (const Work& work : works) {
      if (Selected(work.name)) timed.push_back({&work, 1, {}});
    }
    if (timed.empty()) return;
    for (Timed& t : timed) {
      double fastest = TimeCalls(*t.work, 1);
      for (int i = 0; i < 2; ++i) fastest = std::min(fastest, TimeCalls(*t.work, 1));
      t.calls = std::max(1, static_cast<int>(std::ceil(kSampleNanoseconds / std::max(fastest, 1.0))));
    }
    std::mt19937 random(rounds);
    std::vector<Timed*> order;
    for (Timed& t : timed) order.push_back(&t);
    for (int round = 0; round < rounds; ++round) {
      std::shuffle(order.begin(), order.end(), random);
      for (Timed* t : order) t->per_call.push_back(TimeCalls(*t->work, t->calls) / t->calls);
    }
    if (estimate == Estimate::kMedianOfRounds && timed[0].work == &works[0]) {
      for (const Timed& t : timed) {
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) ratios.push_back(t.per_call[round] / timed[0].per_call[round]);
        ratios_[{t.work->name, works[0].name}] = Median(ratios);
      }
    }
    std::printf("\n%s: %d samples of each, interleaved\n%-44s %13s %13s %13s %6s\n", title, rounds, "Sampled",
                "Fast", "Fastest", "Median", "Calls");
    for (Timed& t : timed) {
      std::sort(t.per_call.begin(), t.per_call.end());
      const auto at = [&t](double percentile) {
        return t.per_call[static_cast<std::size_t>(percentile / 100.0 * (t.per_call.size() - 1))];
      };
      times_[t.work->name] = at(kFastPercentile);
      std::printf("%-44s %10.2f us %10.2f us %10.2f us %6d\n", t.work->name.c_str(), at(kFastPercentile) / 1e3,
                  at(0) / 1e3, at(50) / 1e3, t.calls);
    }
  }

  // Prints "<label>: <ratio>" of `name` to `baseline`, each by its plain name
  // (as registered, without the run settings the library adds to it); false,
  // with a line saying so, when either did not run. The ratio is that of
  // the fastest repetitions, or the one Sample made.
  bool PrintRatio(const char* label, const std::string& name, const std::string& baseline,
                  const char* format = "%.2f") {
    const double value = Nanoseconds(name);
    const double base = Nanoseconds(baseline);
    if (value <= 0.0 || base <= 0.0) {
      std::printf("%s: unavailable, a benchmark did not run\n", label);
      ++unavailable_;
      return false;
    }
    const auto sampled = ratios_.find({name, baseline});
    std::printf("%s: ", label);
    std::printf(format, sampled == ratios_.end() ? value / base : sampled->second);
    std::printf("\n");
    return true;
  }

  // What a benchmark's main returns once it has printed its ratios: 1 when
  // any of them was unavailable, so that scripts/bench.sh fails.
  int ExitStatus() const { return unavailable_ == 0 ? 0 : 1; }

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

  struct Timed {
    const Work* work;
    int calls;
    std::vector<double> per_call;
  };

  static double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  }

  // Nanoseconds that `calls` calls of `work` take together.
  static double TimeCalls(const Work& work, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) work.run();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }

  // Whether --benchmark_filter (a regular expression, or one after '-' that
  // names what to leave out) selects `name`, as it would a benchmark's.
  static bool Selected(const std::string& name) {
    std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "all") return true;
    const bool negative = filter[0] == '-';
    if (negative) filter.erase(0, 1);
    return std::regex_search(name, std::regex(filter)) != negative;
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
  // Ratios PrintRatio could not print.
  int unavailable_ = 0;
  // Sample's ratios of kMedianOfRounds, by work and baseline.
  std::map<std::pair<std::string, std::string>, double> ratios_;
};
