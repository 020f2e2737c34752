// The machine's limits for the program's work, and the library's figures set against them.
// Every figure is the median of 9 measurements (one benchmark iteration each).
//   limits/write_fresh/MB:N      memset into fresh pages (mapped, first touch, unmapped)
//   limits/write_reused/MB:N     memset into resident pages
//   limits/copy_reused/MB:N      memcpy between resident buffers (N MB read and N MB written)
//   limits/tcp_loopback/MB:N     N MB over loopback TCP in one stream, until the reader has them
//   limits/sine_vector/threads:N glibc's vector sine into resident arrays, on N threads at once
//   limits/sine_std/threads:1    std::sin one at a time
//   ours/sine/threads:1          SineKernel::fill, the pattern's sine
//   library/process_data/words:N VRD8_ProcessData of N interleaved volts (8 channels)
//   library/send_ring/words:N    one ring-mode VRD8_Send of N words to the simulated service
//   floor/round_trip             a 32-byte request and a 16-byte reply over loopback TCP, the
//                                answering thread asleep in poll() (each of the module library's
//                                small exchanges with the service costs at least this)
//   floor/thread_wake            a thread asleep in poll() on an eventfd woken by another
//   floor/log_line_seen          a line written to a log file until a thread asleep on inotify
//                                has the event (the end of the bench's restart timing)
// Counters: GB_s (bytes moved per second: written, or read and written), M_per_s (sines),
// of_limit (the limit's time over the figure's, measured beside it: 1 is the limit). The floors
// are medians of 31 exchanges, after 5 ms of idle each (idle_ms) and back to back
// (back_to_back_ms), the smaller the floor (limit_ms).
#include "core/signalpattern.h"
#include "core/sinekernel.h"
#include "floorrow.h"
#include "physicallimits.h"
#include "support/crateservice.h"

#include "vrd8api.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr int runs = 9;
constexpr std::size_t megabyte = 1 << 20;
constexpr int floorIdleMs = 50; // the restart benchmark's idle before its Enter

// The median of runs measurements as the iteration's time.
double medianOf(const std::function<double()>& measure)
{
    // The callable returns its own seconds and is not clocked here, so preparation inside it stays
    // out of the figure as long as it happens before the callable's own clock starts.
    double values[runs];
    for (double& value : values)
        value = measure();
    return PhysicalLimits::median(values, runs);
}

// Runs one limit and reports it. bytesMoved counts traffic rather than buffer size: a copy passes
// twice its length, and 0 leaves GB_s out.
void timed(benchmark::State& state, const std::function<double()>& measure, double bytesMoved)
{
    for (auto _ : state) {
        const double seconds = medianOf(measure);
        // Catches infinity and NaN before they reach the iteration time. The return is needed
        // because SkipWithError does not leave a range-for loop by itself.
        if (!std::isfinite(seconds)) {
            state.SkipWithError("the measurement failed");
            return;
        }
        state.SetIterationTime(seconds);
        if (bytesMoved > 0)
            state.counters["GB_s"] = bytesMoved / seconds * 1e-9;
    }
}

// Takes the median of rates (sines per second), not of times, and converts it afterwards. 5e8
// sines per second gives 0.002 s per million, shown as 2000 us, and M_per_s 500.
void sines(benchmark::State& state, int threads)
{
    for (auto _ : state) {
        double values[runs];
        for (double& value : values)
            value = PhysicalLimits::sineRate(threads);
        const double rate = PhysicalLimits::median(values, runs);
        state.SetIterationTime(1.0 / rate * 1e6); // per million sines
        state.counters["M_per_s"] = rate * 1e-6;
    }
}

void stdSines(benchmark::State& state)
{
    // The constructor zeroes the elements, so the pages are already touched before the first timed
    // pass.
    std::vector<double> out(1 << 20);
    for (auto _ : state) {
        const double seconds = medianOf([&] {
            const auto start = std::chrono::steady_clock::now();
            // A period of 1000.5 samples: the values repeat only after 2001 samples, which is two
            // periods. ourSines gives the same 1000.5 to its kernel.
            const double step = 6.283185307179586 / 1000.5;
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = std::sin(double(i) * step);
            // Nothing reads the results, so without this the compiler could drop the loop; it has
            // to come before the second clock reading.
            benchmark::DoNotOptimize(out.data());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        // Scaled from 1048576 sines to a million, to compare directly with the limit: a pass of
        // 10.48576 ms is reported as 10 ms, with M_per_s 100.
        state.SetIterationTime(seconds / double(out.size()) * 1e6);
        state.counters["M_per_s"] = double(out.size()) / seconds * 1e-6;
    }
}

void ourSines(benchmark::State& state)
{
    std::vector<double> out(1 << 20);
    // Built once outside the clock, so only fill is timed.
    const SineKernel kernel(1000.5, 1.0, 0.0);
    for (auto _ : state) {
        const double seconds = medianOf([&] {
            const auto start = std::chrono::steady_clock::now();
            kernel.fill(out.data(), 0, qint64(out.size()));
            benchmark::DoNotOptimize(out.data());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        const double rate = double(out.size()) / seconds;
        // The limit is taken right after the figure, in the same iteration, so both see the
        // machine in a similar state. One thread, to match the single fill call.
        double limits[runs];
        for (double& value : limits)
            value = PhysicalLimits::sineRate(1);
        state.SetIterationTime(seconds / double(out.size()) * 1e6);
        state.counters["M_per_s"] = rate * 1e-6;
        // A ratio of rates, figure over limit, which equals limit time over figure time: 400 M/s
        // against 500 M/s gives 0.8.
        state.counters["of_limit"] = rate / PhysicalLimits::median(limits, runs);
    }
}

// A module of the simulated service, opened and configured with eight direct channels at divider
// 60, in ring mode or not.
struct OpenModule
{
    // Declared before the descriptor and destroyed after the destructor's body, so the service
    // still exists while VRD8_Close runs.
    CrateService service;
    // Zeroed by the braces: the destructor passes it to VRD8_Close even when the constructor
    // returned before VRD8_Init.
    TVRD8 descriptor{};
    // Becomes true only through the last step, so any early return leaves it false; callers test
    // it before using the descriptor.
    bool ok = false;

    explicit OpenModule(bool ring)
    {
        if (!service.start())
            return;
        VRD8_Init(&descriptor);
        // The loopback address as a 32-bit number. The port comes from the service, which
        // therefore has to be started first.
        if (VRD8_Open(&descriptor, 0x7F000001, service.port(), "VRT-0001", 2) != VRD8_OK)
            return;
        // Channels are numbered from 1, and the flag is true for the even ones: 2, 4, 6 and 8.
        for (int i = 0; i < 8; ++i)
            descriptor.channelTable[i] = VRD8_CreateLChannel(i + 1, i % 2 == 1);
        descriptor.channelCount = 8;
        descriptor.frequencyDivider = 60;
        descriptor.configFlag1 = 1;
        descriptor.ringMode = ring ? 1 : 0;
        // Comes last because it takes the channel table, divider and mode from the fields filled
        // above.
        ok = VRD8_Config(&descriptor) == VRD8_OK;
    }
    ~OpenModule() { VRD8_Close(&descriptor); }
};

void processData(benchmark::State& state)
{
    const int words = int(state.range(0));
    OpenModule module(true);
    if (!module.ok) {
        state.SkipWithError("the module did not open");
        return;
    }
    std::vector<double> volts(static_cast<std::size_t>(words));
    for (int i = 0; i < words; ++i)
        volts[std::size_t(i)] = 0.9 * std::sin(i * 0.001);
    std::vector<uint32_t> codes(static_cast<std::size_t>(words));
    // 8 bytes read and 4 written per word: 2097152 words move 25165824 bytes, 24 MB.
    const double moved = double(words) * (sizeof(double) + sizeof(uint32_t));
    for (auto _ : state) {
        const double seconds = medianOf([&] {
            const auto start = std::chrono::steady_clock::now();
            VRD8_ProcessData(&module.descriptor, volts.data(), codes.data(), words, 1);
            benchmark::DoNotOptimize(codes.data());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        // A copy of N bytes reads N and writes N, so half of moved gives equal traffic: a 12 MB
        // copy against these 24 MB.
        const double limit =
            medianOf([&] { return PhysicalLimits::copyReusedSeconds(std::size_t(moved / 2)); });
        state.SetIterationTime(seconds);
        state.counters["GB_s"] = moved / seconds * 1e-9;
        state.counters["limit_ms"] = limit * 1e3;
        state.counters["of_limit"] = limit / seconds;
    }
}

void sendRing(benchmark::State& state)
{
    const int words = int(state.range(0));
    OpenModule module(true);
    if (!module.ok) {
        state.SkipWithError("the module did not open");
        return;
    }
    std::vector<double> volts(static_cast<std::size_t>(words));
    for (int i = 0; i < words; ++i)
        volts[std::size_t(i)] = 0.9 * std::sin(i * 0.001);
    std::vector<uint32_t> codes(static_cast<std::size_t>(words));
    // Converted once, outside the loop; every send reuses the same codes.
    VRD8_ProcessData(&module.descriptor, volts.data(), codes.data(), words, 1);
    // The callable can return only a time, so a short send is recorded here. It stays set, and one
    // short send among the nine discards the result.
    bool failed = false;
    for (auto _ : state) {
        const double seconds = medianOf([&] {
            // Needed before each send, not just the first, and kept ahead of the clock so its time
            // is not counted.
            VRD8_Config(&module.descriptor); // empties the module's buffer
            const auto start = std::chrono::steady_clock::now();
            const int sent = VRD8_Send(&module.descriptor, codes.data(), words, 10000);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            failed = failed || sent != words;
            return s;
        });
        // The same payload through plain TCP: 2097152 words of 4 bytes are 8 MB, the size of
        // limits/tcp_loopback/MB:8.
        const double limit = medianOf([&] {
            return PhysicalLimits::loopbackTcpSeconds(std::size_t(words) * sizeof(uint32_t));
        });
        if (failed) {
            state.SkipWithError("a send was short");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["GB_s"] = double(words) * sizeof(uint32_t) / seconds * 1e-9;
        state.counters["limit_ms"] = limit * 1e3;
        state.counters["of_limit"] = limit / seconds;
    }
}

// A log file's line seen, in a file where the service's log is kept (the temporary folder).
void logLineSeen(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::string path = (folder.path() + QStringLiteral("/floor.log")).toStdString();
    floorRow(state, floorIdleMs,
             [&](int idleMs) { return PhysicalLimits::logLineSeenSeconds(path, idleMs); });
}

// Manual time makes the library use SetIterationTime instead of its own clock, and one iteration
// stops it from repeating a body that already measures nine times. Returns b so that callers can
// chain Arg or another Unit.
benchmark::internal::Benchmark* once(benchmark::internal::Benchmark* b)
{
    return b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (int mb : {6, 12, 24}) {
        const std::size_t bytes = std::size_t(mb) * megabyte;
        once(benchmark::RegisterBenchmark(
            ("limits/write_fresh/MB:" + std::to_string(mb)).c_str(), [bytes](benchmark::State& s) {
                timed(
                    s, [bytes] { return PhysicalLimits::writeFreshSeconds(bytes); }, double(bytes));
            }));
        once(benchmark::RegisterBenchmark(
            ("limits/write_reused/MB:" + std::to_string(mb)).c_str(), [bytes](benchmark::State& s) {
                timed(
                    s, [bytes] { return PhysicalLimits::writeReusedSeconds(bytes); },
                    double(bytes));
            }));
    }
    once(benchmark::RegisterBenchmark("limits/copy_reused/MB:12", [](benchmark::State& s) {
        timed(
            s, [] { return PhysicalLimits::copyReusedSeconds(12 * megabyte); },
            2.0 * 12 * megabyte);
    }));
    for (int mb : {6, 8}) {
        const std::size_t bytes = std::size_t(mb) * megabyte;
        once(benchmark::RegisterBenchmark(
            ("limits/tcp_loopback/MB:" + std::to_string(mb)).c_str(), [bytes](benchmark::State& s) {
                timed(
                    s, [bytes] { return PhysicalLimits::loopbackTcpSeconds(bytes); },
                    double(bytes));
            }));
    }
    QList<int> threadCounts{1};
    if (PhysicalLimits::usableCores() > 1)
        threadCounts.append(PhysicalLimits::usableCores());
    for (int threads : threadCounts)
        once(benchmark::RegisterBenchmark(
                 ("limits/sine_vector/threads:" + std::to_string(threads)).c_str(),
                 [threads](benchmark::State& s) { sines(s, threads); }))
            ->Unit(benchmark::kMicrosecond);
    once(benchmark::RegisterBenchmark("limits/sine_std/threads:1", stdSines))
        ->Unit(benchmark::kMicrosecond);
    once(benchmark::RegisterBenchmark("ours/sine/threads:1", ourSines))
        ->Unit(benchmark::kMicrosecond);
    once(benchmark::RegisterBenchmark("library/process_data", processData))->Arg(2097152);
    once(benchmark::RegisterBenchmark("library/send_ring", sendRing))->Arg(2097152);
    once(benchmark::RegisterBenchmark("floor/round_trip", [](benchmark::State& s) {
        floorRow(s, floorIdleMs, PhysicalLimits::loopbackRoundTripSeconds);
    }))->Unit(benchmark::kMicrosecond);
    once(benchmark::RegisterBenchmark("floor/thread_wake", [](benchmark::State& s) {
        floorRow(s, floorIdleMs, PhysicalLimits::threadWakeSeconds);
    }))->Unit(benchmark::kMicrosecond);
    once(benchmark::RegisterBenchmark("floor/log_line_seen", logLineSeen))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
