#ifndef TERVANE_BENCH_PATTERNWORK_H
#define TERVANE_BENCH_PATTERNWORK_H

#include "core/signalpattern.h"
#include "core/workerpool.h"

#include <benchmark/benchmark.h>

#include <algorithm>

// Every sample of a laid-out pattern that the sender computes (in cyclic mode its shortest part
// that repeats it whole), computed once, as the sender computes its blocks: each channel 512
// frames at a time into a small buffer, the frames split into slices over the pool.
inline void computeEverySample(const SignalPattern& pattern, int records, WorkerPool& pool,
                               int slices)
{
    const qint64 length = pattern.repeatLength();
    pool.run(slices, [&](int slice) {
        const qint64 begin = length * slice / slices;
        const qint64 end = length * (slice + 1) / slices;
        double samples[512];
        for (qint64 at = begin; at < end; at += 512)
            for (int i = 0; i < records; ++i) {
                pattern.samples(i, samples, at, std::min(at + 512, end));
                benchmark::DoNotOptimize(samples);
            }
    });
}

#endif // TERVANE_BENCH_PATTERNWORK_H
