#ifndef TERVANE_BENCH_PHYSICALLIMITS_H
#define TERVANE_BENCH_PHYSICALLIMITS_H

#include <cstddef>

// What this machine can do at best for the pieces of the program's work, so that each benchmark
// figure can be shown as a fraction of its limit. Each call measures once; callers take medians.
class PhysicalLimits
{
public:
    // Seconds to write bytes into fresh pages: mapped, written (memset) and unmapped, first-touch
    // page faults of 4 kB pages included, as the program's first start meets them.
    static double writeFreshSeconds(std::size_t bytes);
    // Seconds to write bytes (memset) into pages already resident and written before.
    static double writeReusedSeconds(std::size_t bytes);
    // Seconds to copy bytes (memcpy) between two buffers already resident: reading and writing
    // them once, the least a conversion from one array into another moves.
    static double copyReusedSeconds(std::size_t bytes);
    // Seconds for bytes to go over loopback TCP in one stream, from the first send until the
    // receiver (another thread, reading into a resident buffer) has them all and says so.
    static double loopbackTcpSeconds(std::size_t bytes);
    // Sines per second evaluated into a resident array of double, on the given number of threads
    // at once: glibc's vector sine (libmvec, 4 lanes with AVX2) where the processor has AVX2,
    // std::sin otherwise.
    static double sineRate(int threads);
    // Processors this process may run on (its affinity mask, as taskset sets it).
    static int usableCores();
    // The median of values (not empty).
    static double median(double* values, int count);
};

#endif // TERVANE_BENCH_PHYSICALLIMITS_H
