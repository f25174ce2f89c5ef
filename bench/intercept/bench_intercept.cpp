// Cost of a call through a detour that tail-calls its trampoline, against a
// direct call of the same function, both measured in this run.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <map>
#include <string>

#include "intercept/detours.h"

extern "C" int bench_target(int x);

namespace {

using TargetFn = int (*)(int);

TargetFn Real_bench_target = &bench_target;

// The shape every replacement in the library has when it only passes through.
int Mine_bench_target(int x) { return Real_bench_target(x); }

// Called through a pointer the optimiser cannot see through, as callers of
// an engine function do.
TargetFn volatile g_call = &bench_target;

bool Transact(bool attach) {
  DetourTransactionBegin();
  DetourUpdateThread(GetCurrentThread());
  auto* target = reinterpret_cast<PVOID*>(&Real_bench_target);
  auto* detour = reinterpret_cast<PVOID>(&Mine_bench_target);
  if ((attach ? DetourAttach(target, detour) : DetourDetach(target, detour)) != NO_ERROR) {
    DetourTransactionAbort();
    return false;
  }
  return DetourTransactionCommit() == NO_ERROR;
}

void Run(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x = g_call(x & 0xFFFF));
  }
}

void BM_DirectCall(benchmark::State& state) { Run(state); }

void BM_DetouredCall(benchmark::State& state) {
  if (!Transact(true)) {
    state.SkipWithError("attach failed");
    return;
  }
  Run(state);
  Transact(false);
}

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_DetouredCall);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  reporter.RunAll(&argc, argv);
  reporter.PrintRatio("detoured call / direct call", "BM_DetouredCall", "BM_DirectCall");
  return reporter.ExitStatus();
}
