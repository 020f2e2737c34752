// Benchmarks of the data sender.
//   pattern/<list>/threads:N  prepareData's computation as the sender does it: the pattern laid
//                             out (lengths, counts, common length, fitted frequencies) and every
//                             sample of every channel computed once, 512 frames at a time into a
//                             small buffer, on N threads (all the processors this process may
//                             use, 2 and 1); no table of L samples is made
//   plain/<list>              the same results by a plain, literal single-thread evaluation: the
//                             correctness reference, timed for the record only
//   prepare/<list>            the whole job of a cyclic start: prepareData(true) on a configured
//                             ring-mode module of the simulated service (the pattern, interleaving,
//                             VRD8_ProcessData, one VRD8_Send of the whole pattern); one module
//                             for all runs, after one untimed run, as sender_numpy.py does
//   tick/channels:N           one streaming tick: the 50 ms transfer block prepared one tick
//                             earlier sent to the simulated service (25000 words at 500 kHz) and
//                             the next one prepared, as a multiple of the DAC's highest real-time
//                             rate
//   tick/channels:N/exact     the same tick of an exact stream (ExactStreaming): every channel
//                             computed from its own phase
// Each run is one iteration; bench/compare_sender.sh takes the median of its repetitions, as
// bench/sender_numpy.py does of its runs.
// Counters: samples (per channel, L), peak_MB (peak resident memory above the start of
// the run), x_realtime.
// Options (before Google Benchmark's own):
//   --memory=fresh   (default) every block of a megabyte or more is fresh memory, as at the
//                    program's first start: a new sender per run, and freed memory goes back to
//                    the system at once, so first-touch page faults count
//   --memory=reused  as at a restart: one sender for all runs (its block buffers kept), and the
//                    allocator keeps freed memory for the next run
//   --words-dir=DIR  writes the words prepareData sends for each prepare/ list to DIR/<list>.u32
//                    (little-endian uint32) before the benchmarks, for sender_numpy.py to compare
#include "core/modulesendervrd8.h"
#include "core/signalpattern.h"
#include "patternwork.h"
#include "physicallimits.h"
#include "support/crateservice.h"
#include "support/plainpattern.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMutex>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

// The words prepareData sends, when a list is being written out; null otherwise.
static QVector<uint32_t>* sentWords = nullptr;

// prepareData keeps its words to itself: this stands in front of the library's VRD8_Send (found
// with RTLD_NEXT) to see the very words the module is sent, at the cost of one test when not
// writing them out.
extern "C" int VRD8_Send(TVRD8* d, const uint32_t* words, int count, int timeoutMs)
{
    using Send = int (*)(TVRD8*, const uint32_t*, int, int);
    static const Send library = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "VRD8_Send"));
    if (sentWords != nullptr && count > 0)
        sentWords->append(QVector<uint32_t>(words, words + count));
    return library(d, words, count, timeoutMs);
}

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
    // Slots whose output goes through the 1:10 divider (prepare/ only).
    unsigned dividerSlots = 0;
};

// The eight AC channels of bench_program's restart: effective millivolts and hertz.
QList<CustomSignal> restartRecords()
{
    const int values[8][2] = {{1000, 1234}, {2000, 777},   {3000, 4321}, {1500, 999},
                              {500, 31},    {6000, 15625}, {2500, 3},    {700, 10007}};
    QList<CustomSignal> records;
    for (const auto& value : values)
        records.append(record(Sine, value[0] * 1.4142135623730951 / 1000.0, value[1]));
    return records;
}

// The fixed lists; bench/sender_numpy.py holds the same ones.
const QList<PatternList>& lists()
{
    static const QList<PatternList> all{
        // The eight AC channels of a restart in bench_program (sines at 62.5 kHz, cyclic:
        // L = 187500, 1.5 M words).
        {"restart8_cyclic", restartRecords(), 62500, true},
        // Eight mixed channels at 62.5 kHz, no whole length below the limit: L * 8 = 2096888
        // words, just below the cyclic limit.
        {"mixed8_cyclic",
         {record(Sine, 7.0, 1234.567), record(Triangle, 2.0, 777.77, 0.5),
          record(Saw, 3.0, 4321.5, -1.0), record(Pulse, 1.0, 999.999),
          record(Sine, 0.5, 31.4159, 0.1), record(Line, 0, 0, 0.3), record(Sine, 9.9, 15625.3),
          record(Triangle, 1.0, 3.3)},
         62500,
         true,
         (1u << 3) | (1u << 5)},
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
    WorkerPool pool(threads - 1);
    int length = 0;
    for (auto _ : state) {
        QList<CustomSignal> records = list.records;
        SignalPattern pattern(threads);
        if (!pattern.layOut(records, list.dac, list.cyclic)) {
            state.SkipWithError("rejected");
            return;
        }
        length = pattern.length();
        computeEverySample(pattern, records.size(), pool, threads);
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

enum class Memory
{
    Fresh,
    Reused
};
Memory memory = Memory::Fresh;

// A module of the simulated service configured for a list: one slot per record, divider 60 (the
// list's rate), ring mode for a cyclic list.
struct ListModule
{
    CrateService service;
    TVRD8 descriptor{};
    bool ok = false;

    explicit ListModule(const PatternList& list)
    {
        if (!service.start())
            return;
        VRD8_Init(&descriptor);
        if (VRD8_Open(&descriptor, 0x7F000001, service.port(), "VRT-0001", 2) != VRD8_OK)
            return;
        const int n = list.records.size();
        for (int i = 0; i < n; ++i)
            descriptor.channelTable[i] = VRD8_CreateLChannel(i + 1, list.dividerSlots >> i & 1);
        descriptor.channelCount = uint8_t(n);
        descriptor.frequencyDivider = 60;
        descriptor.configFlag1 = 1;
        descriptor.ringMode = list.cyclic ? 1 : 0;
        ok = VRD8_Config(&descriptor) == VRD8_OK && descriptor.dacFrequency == float(list.dac);
    }
    ~ListModule() { VRD8_Close(&descriptor); }
};

QList<CustomSignal> numbered(const QList<CustomSignal>& records)
{
    QList<CustomSignal> out = records;
    for (int i = 0; i < out.size(); ++i)
        out[i].channel = i + 1;
    return out;
}

// The whole job of one list, kept for the process as sender_numpy.py keeps its module for all
// its runs: one module of one service, whose buffer (a real module's is its own hardware) the
// first send made resident. That first send, a warm-up outside the timing on both sides, pays the
// service's first touch of the pattern's pages (about 1.5 ms for 6 MB), which no later start
// pays.
struct PrepareRig
{
    const PatternList& list;
    ListModule module;
    QMutex mutex;
    QList<CustomSignal> records;
    std::unique_ptr<ModuleSenderVrd8> sender;
    long baselineKb = 0;
    bool ok = false;
    QByteArray firstWords; // the fingerprint of what the first start sent

    explicit PrepareRig(const PatternList& list) : list(list), module(list)
    {
        ok = module.ok && capture(firstWords);
        if (memory == Memory::Fresh)
            sender.reset();              // every timed run makes its own
        baselineKb = statusKb("VmRSS:"); // the peaks count from the timed runs' start
    }
    // An untimed start; digest: a fingerprint of the words it sent (so that no copy of them
    // stays resident in the peak figures).
    bool capture(QByteArray& digest)
    {
        QVector<uint32_t> words;
        sentWords = &words;
        const bool started = run();
        sentWords = nullptr;
        digest = QCryptographicHash::hash(
            QByteArray::fromRawData(reinterpret_cast<const char*>(words.constData()),
                                    words.size() * int(sizeof(uint32_t))),
            QCryptographicHash::Sha256);
        return started;
    }
    // A fresh sender: its buffers are new.
    void renew()
    {
        sender.reset();
        records = numbered(list.records);
        sender = std::make_unique<ModuleSenderVrd8>(&module.descriptor, &records, &mutex);
    }
    // One start: the module's buffer emptied (VRD8_Config), then prepareData; only prepareData
    // is timed.
    bool run(benchmark::State* state = nullptr)
    {
        if (state)
            state->PauseTiming();
        VRD8_Config(&module.descriptor);
        if (memory == Memory::Fresh || !sender)
            renew();
        if (state)
            state->ResumeTiming();
        return sender->prepareData(true) > 0;
    }
};

using PrepareRigs = std::map<std::string, std::unique_ptr<PrepareRig>>;

void prepareBenchmark(benchmark::State& state, const PatternList& list, PrepareRigs& rigs)
{
    std::unique_ptr<PrepareRig>& made = rigs[list.name];
    if (!made)
        made = std::make_unique<PrepareRig>(list);
    PrepareRig& rig = *made;
    if (!rig.ok) {
        state.SkipWithError("the module did not open, configure or take the pattern");
        return;
    }
    resetPeak();
    for (auto _ : state) {
        if (!rig.run(&state)) {
            state.SkipWithError("prepareData failed");
            return;
        }
    }
    // The sender keeps no tables: the length is the pattern's, laid out on a copy of the list.
    QList<CustomSignal> copy = numbered(rig.list.records);
    SignalPattern layout;
    layout.layOut(copy, rig.module.descriptor.dacFrequency, true);
    report(state, layout.length(), rig.list.records.size(), rig.baselineKb);
    // A start after the timed ones (with reused memory: on the kept sender and its buffers) sends
    // what the first one sent.
    QByteArray later;
    if (!rig.capture(later) || later != rig.firstWords)
        state.SkipWithError("a later start sent other words than the first");
}

// The words prepareData sends for each cyclic list, into dir/<list>.u32.
bool writeWords(const QString& dir)
{
    for (const PatternList& list : lists()) {
        if (!list.cyclic)
            continue;
        ListModule module(list);
        QMutex mutex;
        QList<CustomSignal> records = numbered(list.records);
        ModuleSenderVrd8 sender(&module.descriptor, &records, &mutex);
        QVector<uint32_t> words;
        sentWords = &words;
        const bool sent = module.ok && sender.prepareData(true) > 0;
        sentWords = nullptr;
        QFile file(dir + QLatin1Char('/') + QLatin1String(list.name) + QStringLiteral(".u32"));
        if (!sent || !file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(words.constData()),
                       qint64(words.size()) * 4) != qint64(words.size()) * 4) {
            std::fprintf(stderr, "bench_sender: the words of %s were not written\n", list.name);
            return false;
        }
    }
    return true;
}

// One tick of the streaming sender on a prepared pattern: a transfer block of 50 ms (25000
// words at 500 kHz) sent and the next one prepared. The module's output is not started, so
// nothing paces the sends; the module's buffer is emptied (VRD8_Config) outside the timing
// whenever the next block would not fit.
void tickBenchmark(benchmark::State& state, int channels, bool exact)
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
    if (VRD8_Config(&descriptor) != VRD8_OK || sender.prepareData(false, exact) == 0) {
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
    QString wordsDir;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--memory=reused")
            memory = Memory::Reused;
        else if (argument == "--memory=fresh")
            memory = Memory::Fresh;
        else if (argument.startsWith("--words-dir="))
            wordsDir = QString::fromLocal8Bit(argument.mid(12));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (memory == Memory::Fresh) {
        // Every block of a megabyte or more is fresh memory, for every side, as at the program's
        // first start (the allocator would otherwise keep some freed blocks resident between
        // runs).
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    } else {
        // Freed blocks stay with the allocator for the next run, as in a program that restarts:
        // blocks up to its largest heap block (32 MB) come from the heap, and it is not trimmed.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!wordsDir.isEmpty() && !writeWords(wordsDir))
        return 1;
    // Made at a list's first repetition, closed before the application.
    PrepareRigs rigs;
    const int cores = PhysicalLimits::usableCores();
    QList<int> threadCounts{cores};
    if (cores > 2)
        threadCounts.append(2);
    if (cores > 1)
        threadCounts.append(1);
    for (const PatternList& list : lists()) {
        for (int threads : threadCounts)
            benchmark::RegisterBenchmark(
                qPrintable(QStringLiteral("pattern/%1/threads:%2").arg(list.name).arg(threads)),
                [&list, threads](benchmark::State& state) {
                    patternBenchmark(state, list, threads);
                })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        benchmark::RegisterBenchmark(
            qPrintable(QStringLiteral("plain/%1").arg(list.name)),
            [&list](benchmark::State& state) { plainBenchmark(state, list); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        if (list.cyclic)
            benchmark::RegisterBenchmark(
                qPrintable(QStringLiteral("prepare/%1").arg(list.name)),
                [&list, &rigs](benchmark::State& state) { prepareBenchmark(state, list, rigs); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
    }
    for (bool exact : {false, true})
        for (int channels : {1, 8})
            benchmark::RegisterBenchmark(
                qPrintable(QStringLiteral("tick/channels:%1%2")
                               .arg(channels)
                               .arg(exact ? QStringLiteral("/exact") : QString())),
                [channels, exact](benchmark::State& state) {
                    tickBenchmark(state, channels, exact);
                })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rigs.clear();
    return 0;
}
