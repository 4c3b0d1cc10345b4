// What the benchmarks that click through the real application share: one BenchApplication per
// program, measures timed as single runs, and a main that removes the application's folders.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/BenchApplication.h"

namespace gwbench {

namespace detail {
inline BenchApplication*& madeApplication() {
    static BenchApplication* made = nullptr;
    return made;
}
}  // namespace detail

// The program's one application, made on first use and, when `started`, running (see start());
// removed by runBenchmarks.
inline BenchApplication& installation(bool started) {
    BenchApplication*& made = detail::madeApplication();
    if (made == nullptr) {
        made = new BenchApplication();
        if (started && !made->start()) std::abort();
    }
    return *made;
}

// Each iteration takes the seconds `measure` answers; a negative answer ends the benchmark with
// `failure`.
template <typename Measure>
void timeEachRun(benchmark::State& state, Measure measure, const char* failure) {
    for (auto _ : state) {
        const double seconds = measure();
        if (seconds < 0) {
            state.SkipWithError(failure);
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// For BENCHMARK(...)->Apply(...): one manually timed run per repetition, read as aggregates in
// milliseconds.
template <int repetitions>
void singleRuns(benchmark::internal::Benchmark* bench) {
    bench->UseManualTime()->Iterations(1)->Repetitions(repetitions)->ReportAggregatesOnly(true)->Unit(
        benchmark::kMillisecond);
}

inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete detail::madeApplication();
    detail::madeApplication() = nullptr;
    return 0;
}

}  // namespace gwbench
