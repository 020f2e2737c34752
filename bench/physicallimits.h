#ifndef TERVANE_BENCH_PHYSICALLIMITS_H
#define TERVANE_BENCH_PHYSICALLIMITS_H

#include <cstddef>
#include <functional>
#include <string>

// What this machine can do at best for the pieces of the program's work, so that each benchmark
// figure can be shown as a fraction of its limit. Each call measures once; callers take medians.
// The floors of a restart's small fixed steps are the exception: each is the median of
// exchanges, each exchange after idleMs of sleep in the measuring thread (0: back to back).
class PhysicalLimits
{
public:
    static constexpr int exchanges = 31;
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
    // Seconds for a small request (32 bytes) and its small reply (16 bytes) between two threads
    // over a loopback TCP connection (TCP_NODELAY), the answering thread asleep in poll() until
    // the request comes, as the service's session thread is.
    static double loopbackRoundTripSeconds(int idleMs);
    // Seconds for a thread asleep in poll() on an eventfd (as a Qt event loop with nothing to do
    // sleeps) to run again after another thread writes to it.
    static double threadWakeSeconds(int idleMs);
    // Seconds from the write() of a short line at the end of the file at path (created or
    // emptied) until another thread, asleep in poll() on inotify (IN_MODIFY), has the event read:
    // where the bench's watch of the service's log takes its time (the line is read after, to
    // make sure it came).
    static double logLineSeenSeconds(const std::string& path, int idleMs);
    // Sines per second evaluated into a resident array of double, on the given number of threads
    // at once: glibc's vector sine (libmvec, 4 lanes with AVX2) where the processor has AVX2,
    // std::sin otherwise.
    static double sineRate(int threads);
    // Processors this process may run on (its affinity mask, as taskset sets it).
    static int usableCores();
    // The median of values (not empty).
    static double median(double* values, int count);
    // The median of count measurements; NAN if one of them is not finite (a failure).
    static double medianOf(int count, const std::function<double()>& measure);
};

#endif // TERVANE_BENCH_PHYSICALLIMITS_H
