// Benchmarks of the data sender.
//   pattern/<list>/threads:N  prepareData's computation (SignalPattern::build: lengths, counts,
//                             common length, chunks, fitted frequencies, every sample) on N threads
//   plain/<list>              the same results by a plain, literal single-thread evaluation
//   tick/channels:N           one streaming tick (copy half a block, convert it, send the other
//                             half to the simulated service), as a multiple of the DAC's highest
//                             real-time rate, 500000 words/s
// Counters: samples (per channel, L), chunks, peak_MB (peak resident memory above the start of
// the run), x_realtime. bench/compare_sender.sh sets these side by side with numpy. Tables of a
// megabyte or more are always fresh memory (see main), so first-touch costs count on both sides.
#include "modules/modulesendervrd8.h"
#include "modules/signalpattern.h"
#include "support/crateservice.h"
#include "support/plainpattern.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

CustomSignal record(int shape, double amplitude, double frequency, double offset = 0.0)
{
    CustomSignal s;
    s.shape = shape;
    s.amplitude = amplitude;
    s.frequency = frequency;
    s.offset = offset;
    return s;
}

struct PatternList
{
    const char* name;
    QList<CustomSignal> records;
    double dac;
    bool cyclic;
};

// The fixed lists; bench/sender_numpy.py holds the same ones.
const QList<PatternList>& lists()
{
    static const QList<PatternList> all{
        // Eight mixed channels at 62.5 kHz, no whole length below the limit: L * 8 = 2096888
        // words, just below the cyclic limit.
        {"mixed8_cyclic",
         {record(Sine, 7.0, 1234.567), record(Triangle, 2.0, 777.77, 0.5),
          record(Saw, 3.0, 4321.5, -1.0), record(Pulse, 1.0, 999.999),
          record(Sine, 0.5, 31.4159, 0.1), record(Line, 0, 0, 0.3), record(Sine, 9.9, 15625.3),
          record(Triangle, 1.0, 3.3)},
         62500,
         true},
        // One 7 Hz sine at 500 kHz, cyclic: 29 periods in 2071429 samples.
        {"sine7_cyclic", {record(Sine, 1.0, 7.0)}, 500000, true},
        // One sine streamed at 500 kHz whose pattern comes within 225 samples of 2^27.
        {"sine_stream", {record(Sine, 7.07, 1234.567)}, 500000, false},
        // Eight channels streamed at 62.5 kHz whose lengths (997, 991, 983, 977, 2) have no
        // common multiple below the limit: the search for one runs to 2^24.
        {"find8_stream",
         {record(Sine, 1.0, 62500 / 997.0), record(Saw, 1.0, 62500 / 991.0),
          record(Pulse, 1.0, 62500 / 983.0), record(Triangle, 1.0, 62500 / 977.0),
          record(Line, 0, 0, 1.0), record(Line, 0, 0, 2.0), record(Line, 0, 0, 3.0),
          record(Line, 0, 0, 4.0)},
         62500,
         false},
    };
    return all;
}

// Resident memory figures of this process in kB.
long statusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Starts a new peak for VmHWM (Linux 4.0 and later).
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The pattern rules read word for word, on one thread.
void report(benchmark::State& state, int length, int channels, long baselineKb)
{
    state.counters["samples"] = length;
    state.counters["peak_MB"] = double(statusKb("VmHWM:") - baselineKb) / 1024.0;
    state.SetItemsProcessed(state.iterations() * qint64(length) * channels);
}

void patternBenchmark(benchmark::State& state, const PatternList& list, int threads)
{
    const long baseline = statusKb("VmRSS:");
    resetPeak();
    int length = 0;
    for (auto _ : state) {
        QList<CustomSignal> records = list.records;
        SignalPattern pattern(threads);
        if (!pattern.build(records, list.dac, list.cyclic)) {
            state.SkipWithError("rejected");
            return;
        }
        length = pattern.length();
        benchmark::DoNotOptimize(records[0].samples.constData());
        state.PauseTiming();
        records.clear();
        state.ResumeTiming();
    }
    report(state, length, list.records.size(), baseline);
}

void plainBenchmark(benchmark::State& state, const PatternList& list)
{
    const long baseline = statusKb("VmRSS:");
    resetPeak();
    int length = 0;
    for (auto _ : state) {
        PlainPattern plain = PlainPattern::compute(list.records, list.dac, list.cyclic);
        length = plain.length;
        benchmark::DoNotOptimize(plain.samples[0].constData());
        state.PauseTiming();
        plain = PlainPattern();
        state.ResumeTiming();
    }
    report(state, length, list.records.size(), baseline);
}

// One tick of the streaming sender on a prepared pattern: a transfer block of 50 ms (25000
// words at 500 kHz) sent and the next one prepared. The module's output is not started, so
// nothing paces the sends; the module's buffer is emptied (VRD8_Config) outside the timing
// whenever the next block would not fit.
void tickBenchmark(benchmark::State& state, int channels)
{
    CrateService service;
    if (!service.start()) {
        state.SkipWithError("the simulated crate service did not start");
        return;
    }
    TVRD8 descriptor;
    VRD8_Init(&descriptor);
    if (VRD8_Open(&descriptor, 0x7F000001, 11111, "VRT-0001", 2) != VRD8_OK) {
        state.SkipWithError("open failed");
        return;
    }
    // A pattern of 2^22 words: one channel of 4194304 samples, or eight of 524288.
    QList<CustomSignal> list;
    for (int i = 0; i < channels; ++i) {
        const double dac = 500000.0 / channels;
        CustomSignal s = record(i % 2 ? Saw : Sine, 1.0 + i, dac / (4194304 / channels) * (1 << i));
        s.channel = i + 1;
        list.append(s);
        descriptor.channelTable[i] = VRD8_CreateLChannel(i + 1, false);
    }
    descriptor.channelCount = uint8_t(channels);
    descriptor.frequencyDivider = 60;
    descriptor.configFlag1 = 1;
    descriptor.ringMode = 0;
    QMutex mutex;
    ModuleSenderVrd8 sender(&descriptor, &list, &mutex);
    if (VRD8_Config(&descriptor) != VRD8_OK || sender.prepareData(false) == 0) {
        state.SkipWithError("set-up failed");
        VRD8_Close(&descriptor);
        return;
    }
    const int block = 25000;
    const qint64 margin = sender.streamedWords();
    qint64 inBuffer = margin;
    qint64 words = 0;
    for (auto _ : state) {
        if (inBuffer + block > VRD8_BUFFER_WORDS) {
            state.PauseTiming();
            VRD8_Config(&descriptor);
            inBuffer = 0;
            state.ResumeTiming();
        }
        QMetaObject::invokeMethod(&sender, "dataSender", Qt::DirectConnection);
        inBuffer += block;
        words += block;
    }
    if (sender.streamedWords() != margin + words)
        state.SkipWithError("a send was short");
    state.counters["x_realtime"] =
        benchmark::Counter(double(words) / 500000.0, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(words);
    VRD8_Close(&descriptor);
}

} // namespace

int main(int argc, char** argv)
{
    // Every table of a megabyte or more is fresh memory, for the plain evaluation as for ours, as
    // at the program's first start (the allocator would otherwise keep some freed tables
    // resident between runs, for one side and not the other).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    QList<int> threadCounts{cores};
    if (cores > 2)
        threadCounts.append(2);
    threadCounts.append(1);
    for (const PatternList& list : lists()) {
        for (int threads : threadCounts)
            benchmark::RegisterBenchmark(
                qPrintable(QStringLiteral("pattern/%1/threads:%2").arg(list.name).arg(threads)),
                [&list, threads](benchmark::State& state) {
                    patternBenchmark(state, list, threads);
                })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(
            qPrintable(QStringLiteral("plain/%1").arg(list.name)),
            [&list](benchmark::State& state) { plainBenchmark(state, list); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int channels : {1, 8})
        benchmark::RegisterBenchmark(
            qPrintable(QStringLiteral("tick/channels:%1").arg(channels)),
            [channels](benchmark::State& state) { tickBenchmark(state, channels); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
