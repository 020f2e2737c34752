#ifndef TERVANE_BENCH_FLOORROW_H
#define TERVANE_BENCH_FLOORROW_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>

// One row for the floor of a restart's fixed steps: the step measured after an idle (as a
// restart starts from an idle machine) and back to back (caches and processors warm), the
// smaller of the two its floor (limit_ms): a floor must never be more than a program could meet.
// measure(idleMs) returns the step's seconds, a median of its own.
inline void floorRow(benchmark::State& state, int idleMs, const std::function<double(int)>& measure)
{
    for (auto _ : state) {
        const double idle = measure(idleMs);
        const double busy = measure(0);
        if (!std::isfinite(idle) || !std::isfinite(busy)) {
            state.SkipWithError("the measurement failed");
            return;
        }
        const double floor = std::min(idle, busy);
        state.SetIterationTime(floor);
        state.counters["idle_ms"] = idle * 1e3;
        state.counters["back_to_back_ms"] = busy * 1e3;
        state.counters["limit_ms"] = floor * 1e3;
    }
}

#endif // TERVANE_BENCH_FLOORROW_H
