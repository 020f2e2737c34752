#include "modulesendervrd8.h"

#include "generationplan.h"
#include "libraryerror.h"
#include "shortwait.h"
#include "signalpattern.h"
#include "workerpool.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr int sendTimeoutMs = 1000;
constexpr int conversionFlags = 1; // the values passed are volts
constexpr int initialIntervalMs = 1000;
// A streaming transfer block lasts this long whatever the pattern's length: long enough that a
// send costs little per word, short enough that a stop waits little for a send in progress.
constexpr double transferBlockSeconds = 0.05;
// Queued ahead before the DAC starts: half the module's 2097152-word buffer, or two seconds of
// output at slow rates; enough to ride out the sender thread being held up on a busy machine.
constexpr qint64 marginWords = 1048576;
constexpr double marginSeconds = 2.0;
// Frames are interleaved into volts this many words at a time and converted to words at once,
// so that the volts stay in the cache instead of making a round trip through memory.
constexpr int chunkWords = 4096;
// A block of at least this many words is converted in slices of at least this many on the worker
// pool (a cyclic restart's 500 000 words on every core: a slice is then worth a thread's
// wake-up); a streaming block (at most 50 ms of 500 000 words a second) is shorter and stays on
// the sender's thread.
constexpr int sliceWords = 1 << 15;
// A pattern computed ahead holds its samples as volts until the configuration is known (8 bytes
// a word): at most this many words, which is twice a cyclic restart of eight channels.
constexpr qint64 aheadWordLimit = 1 << 20;
// A pattern is computed ahead on a machine of this many processors or more, leaving some to the
// restart's exchanges with the service meanwhile, and to the window and the display server; on at
// most aheadThreads of them, which finish it before the configuration does (more only take
// processors from the exchanges).
constexpr int aheadProcessors = 8;
constexpr int aheadLeaves = 4;
constexpr int aheadThreads = 6;
// The threads of a pattern computed ahead wait this long, at most, for its words to be asked for;
// awake for the first part of it, which the rest of a restart's set-up takes as a rule.
constexpr std::chrono::milliseconds aheadWaitLimit{1000};
constexpr std::chrono::microseconds aheadSpin{1000};

// Frames [from, from + frames) of the channels' samples, interleaved: with a fixed channel count
// the inner loop unrolls.
template <int channels>
void interleaveFixed(const double* const* in, int from, int frames, double* out)
{
    for (int x = from; x < from + frames; ++x)
        for (int i = 0; i < channels; ++i)
            *out++ = in[i][x];
}

void interleave(const double* const* in, int channels, int from, int frames, double* out)
{
    switch (channels) {
    case 2:
        return interleaveFixed<2>(in, from, frames, out);
    case 4:
        return interleaveFixed<4>(in, from, frames, out);
    case 8:
        return interleaveFixed<8>(in, from, frames, out);
    default:
        for (int x = from; x < from + frames; ++x)
            for (int i = 0; i < channels; ++i)
                *out++ = in[i][x];
    }
}

// Frames [at, at + run) of the channels' samples (samplesOf(i, out, at, run) gives channel i's),
// interleaved into volts; one channel's need no interleaving and stay in samples. run is at most
// chunkWords / channels and samples has room for chunkWords values. The frames as the words hold
// them.
template <typename Samples>
const double* framesOf(const Samples& samplesOf, int channels, qint64 at, int run, double* samples,
                       double* volts)
{
    const double* in[VRD8_MAX_CHANNELS];
    for (int i = 0; i < channels; ++i) {
        in[i] = samples + i * run;
        samplesOf(i, samples + i * run, at, run);
    }
    if (channels == 1)
        return samples;
    interleave(in, channels, 0, run, volts);
    return volts;
}

// Two lists of records that lay out the same pattern.
bool sameRecords(const QList<CustomSignal>& a, const QList<CustomSignal>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const CustomSignal& x = a.at(i);
        const CustomSignal& y = b.at(i);
        if (x.channel != y.channel || x.shape != y.shape || x.amplitude != y.amplitude ||
            x.frequency != y.frequency || x.offset != y.offset || x.phase != y.phase ||
            x.waveform.values != y.waveform.values || x.waveform.rate != y.waveform.rate ||
            x.waveform.peak != y.waveform.peak)
            return false;
    }
    return true;
}

void warning(const QString& text)
{
    qWarning("%s", qUtf8Printable(text));
}

void reportFrequency(double dacFrequency, double frequency)
{
    reportCritical(GenerationPlan::tooFastText(dacFrequency, frequency));
}

void reportShortSend(int sent)
{
    reportCritical(
        sent < 0 ? QStringLiteral("Ошибка при отправке данных модулю!")
                 : QStringLiteral("Ошибка! Количество отправленных сэмплов не равно заданному!"));
}

// A duration in ms as int: NaN and negative values (no rate yet, a failed count) give 0.
int boundedMs(double ms)
{
    if (!(ms > 0.0))
        return 0;
    return ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                         : int(ms);
}

} // namespace

ModuleSenderVrd8::ModuleSenderVrd8(TVRD8* descriptor, QList<CustomSignal>* channels, QMutex* mutex)
    : descriptor(descriptor), channels(channels), mutex(mutex), timer(this)
{
    timer.setInterval(initialIntervalMs);
    connect(&timer, &QTimer::timeout, this, &ModuleSenderVrd8::dataSender);
}

ModuleSenderVrd8::~ModuleSenderVrd8()
{
    dropAhead(); // its threads would wait for words nobody asks for
}

int ModuleSenderVrd8::prepareData(bool cyclic, bool exactFrequency)
{
    blockMs = 0;
    exactStream = exactFrequency && !cyclic;
    streamed.store(0);
    const int n = channels->size();
    // The set-up always configures one channel-table slot per record; a list that does not match
    // the descriptor cannot be laid out into its frames.
    if (n == 0 || n > VRD8_MAX_CHANNELS || n != descriptor->channelCount)
        return 0;
    const double dacFrequency = descriptor->dacFrequency;

    std::unique_lock<std::mutex> aheadInUse(aheadUse);
    fromAhead = cyclic && aheadMatches(dacFrequency);
    if (!fromAhead)
        aheadInUse.unlock();
    if (!fromAhead && !layOut(cyclic, dacFrequency))
        return 0;
    // Cyclic: the block is the shortest part of the pattern that repeats it whole (the module
    // repeating it plays exactly the L frames laid out, in fewer words to send). Streaming: a
    // fixed duration of frames, within the word limit of one transfer.
    const int frames = cyclic ? (fromAhead ? ahead.pattern : pattern).repeatLength()
                              : int(std::clamp(std::ceil(transferBlockSeconds * dacFrequency), 1.0,
                                               std::floor(SignalPattern::chunkWordLimit / n)));
    blockWords = n * frames;
    blockMs = boundedMs(std::ceil(double(frames) * 1000 / dacFrequency));
    if (!codes.resize(size_t(blockWords))) {
        reportCritical(QStringLiteral("Ошибка генерации данных. Недостаточно памяти"));
        blockWords = 0; // nothing prepared: a tick sends nothing
        if (fromAhead)
            letAheadGo();
        return 0;
    }
    position = 0;
    accepted = 0;
    shortReported = false;
    if (!cyclic)
        return sendMargin() ? blockMs : 0;

    const int rc = fromAhead ? takeAhead() : prepareBlock();
    if (aheadInUse.owns_lock())
        aheadInUse.unlock();
    if (rc != 0) {
        reportCritical(QStringLiteral("Ошибка генерации данных. ") + libraryError(rc));
        return 0;
    }
    lastSent = VRD8_Send(descriptor, codes.data(), blockWords, sendTimeoutMs);
    if (lastSent != blockWords) {
        reportShortSend(lastSent);
        return 0;
    }
    return blockMs;
}

bool ModuleSenderVrd8::layOut(bool cyclic, double dacFrequency)
{
    QMutexLocker lock(mutex);
    if (exactStream) {
        if (!exact.layOut(*channels, dacFrequency)) {
            reportFrequency(dacFrequency, channels->at(exact.failedSignal()).frequency);
            return false;
        }
        patternLength = 0; // a stream that never repeats
        return true;
    }
    if (!pattern.layOut(*channels, dacFrequency, cyclic)) {
        reportFrequency(dacFrequency, channels->at(pattern.failedSignal()).frequency);
        return false;
    }
    patternLength = pattern.length();
    return true;
}

void ModuleSenderVrd8::computeAhead(const QList<CustomSignal>& records, double dacFrequency)
{
    const std::lock_guard<std::mutex> lock(aheadUse);
    {
        // The key's look began it already: the restart asks for it again.
        const std::lock_guard<std::mutex> state(ahead.mutex);
        if (ahead.layout != Ahead::Layout::None && ahead.words == Ahead::Words::Undecided &&
            ahead.rate == dacFrequency && sameRecords(ahead.asked, records))
            return;
    }
    letAheadGo(); // the one before is of no use any more
    // On fewer processors the computation would hold up the exchanges it is meant to overlap.
    if (WorkerPool::shared().size() < aheadProcessors)
        return;
    ahead.asked = records;
    ahead.rate = dacFrequency;
    ahead.layout = Ahead::Layout::Pending;
    ahead.words = Ahead::Words::Undecided;
    ahead.failure.store(VRD8_OK);
    ahead.converted.store(0);
    aheadTask.start([this] { computeAheadNow(); });
}

void ModuleSenderVrd8::computeAheadNow()
{
    ahead.fitted = ahead.asked;
    const int n = ahead.fitted.size();
    // A set-up that cannot be laid out is reported when prepareData lays it out itself.
    const bool laidOut = n > 0 && n <= VRD8_MAX_CHANNELS &&
                         ahead.pattern.layOut(ahead.fitted, ahead.rate, true) &&
                         qint64(ahead.pattern.repeatLength()) * n <= aheadWordLimit;
    {
        std::lock_guard<std::mutex> lock(ahead.mutex);
        ahead.layout = laidOut ? Ahead::Layout::Ready : Ahead::Layout::None;
    }
    ahead.changed.notify_all();
    if (!laidOut)
        return;
    const qint64 words = qint64(ahead.pattern.repeatLength()) * n;
    if (ahead.volts.size() < size_t(words))
        ahead.volts.resize(size_t(words));
    const int slices = int(std::clamp<qint64>(
        words / sliceWords, 1, std::min(aheadThreads, WorkerPool::shared().size() - aheadLeaves)));
    ahead.slices = slices;
    WorkerPool::shared().run(slices, [&](int slice) { computeAheadSlice(slice, slices); });
}

void ModuleSenderVrd8::computeAheadSlice(int slice, int slices)
{
    const int n = ahead.fitted.size();
    const int frames = ahead.pattern.repeatLength();
    const int begin = int(qint64(frames) * slice / slices);
    const int end = int(qint64(frames) * (slice + 1) / slices);
    const auto samplesOf = [this](int i, double* out, qint64 at, int run) {
        ahead.pattern.samples(i, out, at, at + run);
    };
    double samples[chunkWords];
    for (int at = begin; at < end;) {
        const int run = std::min(end - at, chunkWords / n);
        double* volts = ahead.volts.data() + qint64(at) * n;
        // One channel's samples are its frames: they go straight into place.
        framesOf(samplesOf, n, at, run, n == 1 ? volts : samples, volts);
        at += run;
    }
    // The slice's samples are still in this processor's cache when the words are asked for, as
    // a rule just after the configuration; a set-up that never asks is let go in time.
    const bool asked =
        ShortWait::untilFlag(ahead.mutex, ahead.changed, aheadSpin, aheadWaitLimit,
                             [this] { return ahead.words != Ahead::Words::Undecided; });
    if (!asked || ahead.words != Ahead::Words::Convert)
        return;
    const qint64 first = qint64(begin) * n;
    if (const int rc = VRD8_ProcessData(descriptor, ahead.volts.data() + first, ahead.codes + first,
                                        int(qint64(end - begin) * n), conversionFlags))
        ahead.failure.store(rc);
    ahead.converted.fetch_add(1);
}

bool ModuleSenderVrd8::aheadMatches(double dacFrequency)
{
    {
        std::unique_lock<std::mutex> lock(ahead.mutex);
        ShortWait::until(lock, ahead.changed,
                         [this] { return ahead.layout != Ahead::Layout::Pending; });
        if (ahead.layout == Ahead::Layout::Ready && ahead.words == Ahead::Words::Undecided &&
            ahead.rate == dacFrequency && sameRecords(ahead.asked, *channels))
            return true;
    }
    letAheadGo();
    return false;
}

int ModuleSenderVrd8::takeAhead()
{
    {
        std::lock_guard<std::mutex> lock(ahead.mutex);
        ahead.codes = codes.data();
        ahead.words = Ahead::Words::Convert;
    }
    ahead.changed.notify_all();
    aheadTask.wait();
    ahead.layout = Ahead::Layout::None; // taken once
    const int frames = blockWords / descriptor->channelCount;
    QMutexLocker lock(mutex);
    *channels = ahead.fitted;
    std::swap(pattern, ahead.pattern);
    patternLength = pattern.length();
    position = frames % patternLength;
    // Slices that gave up waiting (a set-up held up for long) left their words undone.
    if (ahead.converted.load() != ahead.slices)
        return prepareBlock();
    return ahead.failure.load();
}

void ModuleSenderVrd8::dropAhead()
{
    const std::lock_guard<std::mutex> lock(aheadUse);
    letAheadGo();
}

void ModuleSenderVrd8::letAheadGo()
{
    {
        std::lock_guard<std::mutex> lock(ahead.mutex);
        if (ahead.words == Ahead::Words::Undecided)
            ahead.words = Ahead::Words::Drop;
    }
    ahead.changed.notify_all();
    aheadTask.wait();
    ahead.layout = Ahead::Layout::None;
}

bool ModuleSenderVrd8::sendMargin()
{
    const double wordRate = descriptor->dacFrequency * descriptor->channelCount;
    const qint64 wanted = std::min<qint64>(marginWords, qint64(marginSeconds * wordRate));
    const qint64 blocks = std::max<qint64>(1, wanted / blockWords);
    for (qint64 b = 0; b < blocks; ++b) {
        if (const int rc = prepareBlock()) {
            reportCritical(QStringLiteral("Ошибка генерации данных. ") + libraryError(rc));
            return false;
        }
        lastSent = VRD8_Send(descriptor, codes.data(), blockWords, sendTimeoutMs);
        if (lastSent > 0)
            streamed.fetch_add(lastSent);
        if (lastSent == blockWords)
            continue;
        reportShortSend(lastSent);
        // The first block is the start's; a later one the module did not take whole (it took
        // nothing for a while) only makes the margin shorter: the stream goes on, the rest of
        // that block first, and the report stands for the run of short sends.
        if (b == 0 || lastSent < 0)
            return false;
        accepted = lastSent;
        shortReported = true;
        return true;
    }
    prepareBlock(); // the first tick's
    return true;
}

int ModuleSenderVrd8::convertFrames(qint64 first, int begin, int end)
{
    // Each channel's samples of a run of frames, then the run interleaved: both stay in the
    // cache on their way to the words.
    const int n = descriptor->channelCount;
    double samples[chunkWords];
    double volts[chunkWords];
    const int chunkFrames = chunkWords / n;
    const auto samplesOf = [this](int i, double* out, qint64 at, int run) {
        if (exactStream)
            exact.samples(i, out, at, run);
        else
            pattern.samples(i, out, at, at + run);
    };
    // The pattern's frames wrap round at its end; the exact stream's run on.
    qint64 at = exactStream ? first + begin : (first + begin) % patternLength;
    uint32_t* out = codes.data() + qint64(begin) * n;
    for (int done = begin; done < end;) {
        const int run =
            exactStream
                ? std::min(end - done, chunkFrames)
                : int(std::min<qint64>({end - done, patternLength - at, qint64(chunkFrames)}));
        const double* values = framesOf(samplesOf, n, at, run, samples, volts);
        if (const int rc = VRD8_ProcessData(descriptor, values, out, run * n, conversionFlags))
            return rc;
        out += run * n;
        done += run;
        at = !exactStream && at + run == patternLength ? 0 : at + run;
    }
    return int(VRD8_OK);
}

int ModuleSenderVrd8::prepareBlock()
{
    const int frames = blockWords / descriptor->channelCount;
    const qint64 first = position;
    position = exactStream ? first + frames : (first + frames) % patternLength;
    const int slices = int(std::min<qint64>(WorkerPool::shared().size(), blockWords / sliceWords));
    if (slices <= 1)
        return convertFrames(first, 0, frames);
    std::atomic<int> failure{VRD8_OK};
    WorkerPool::shared().run(slices, [&](int slice) {
        if (const int rc = convertFrames(first, int(qint64(frames) * slice / slices),
                                         int(qint64(frames) * (slice + 1) / slices)))
            failure.store(rc);
    });
    return failure.load();
}

void ModuleSenderVrd8::dataSender()
{
    if (descriptor->channelCount <= 0 || blockWords <= 0)
        return; // nothing prepared
    const int count = blockWords - accepted;
    const bool wholeBlock = accepted == 0;
    lastSent = VRD8_Send(descriptor, codes.data() + accepted, count, sendTimeoutMs);
    if (lastSent < 0) {
        // The connection or the module is gone: every further send would fail the same way.
        reportShortSend(lastSent);
        timer.stop();
        timerActive.store(false);
        lost.store(true);
        emit sendingLost();
        return;
    }
    streamed.fetch_add(lastSent);
    if (lastSent < count) {
        // The module took part of the block in the time-out: the rest goes first next tick, so
        // the stream stays in order. One report for a run of such sends.
        accepted += lastSent;
        if (!shortReported)
            reportShortSend(lastSent);
        shortReported = true;
        return;
    }
    // A burst of short sends ends with a whole block taken, not with the rest of a short one.
    if (wholeBlock)
        shortReported = false;
    accepted = 0;
    // A failed conversion leaves the block as it was; it is sent all the same.
    prepareBlock();
}

void ModuleSenderVrd8::switchTimer(bool on, int interval)
{
    QThread* owner = timer.thread();
    const auto apply = [this, on, interval] {
        if (on)
            timer.start(interval);
        else
            timer.stop();
        timerActive.store(timer.isActive());
    };
    if (QThread::currentThread() == owner) {
        apply();
        return;
    }
    if (!owner || !owner->isRunning())
        return;
    // Waits without spinning: the sender may be held in a send to a service that does not
    // answer, for up to the send's time-out.
    const auto applied = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        &timer,
        [apply, applied] {
            apply();
            applied->release();
        },
        Qt::QueuedConnection);
    while (!applied->tryAcquire(1, 100) && owner->isRunning()) {
    }
}

bool ModuleSenderVrd8::startSending()
{
    if (stoppingSemaphore.available() > 0) {
        warning(QStringLiteral("Модуль в процессе остановки"));
        while (runningSemaphore.available() > 0)
            QThread::yieldCurrentThread();
    }
    if (runningSemaphore.available() > 0) {
        warning(QStringLiteral("Модуль уже запущен"));
        return false;
    }
    const int rc = VRD8_DACStart(descriptor);
    if (rc != 0) {
        reportCritical(QStringLiteral("Не удалось запустить генерацию данных! ") +
                       libraryError(rc));
        return false;
    }
    runningSemaphore.release(1);
    lost.store(false);
    if (descriptor->ringMode)
        return true; // the module repeats what prepareData sent
    // Two ticks per block: the sender offers words faster than the DAC plays them, and the send
    // waits for room, so the margin queued by prepareData stays full.
    switchTimer(true, std::max(1, blockMs / 2));
    return true;
}

bool ModuleSenderVrd8::stopSending(const std::function<void()>& meanwhile)
{
    if (runningSemaphore.available() == 0) {
        warning(QStringLiteral("Модуль не был запущен"));
        return false;
    }
    if (stoppingSemaphore.available() > 0) {
        warning(QStringLiteral("Модуль в процессе остановки"));
        return false;
    }
    stoppingSemaphore.release(1);
    if (timerActive.load())
        switchTimer(false, 0);
    bool stopped = false;
    // A connection that is gone took the module's output with it (the service stops what a
    // vanished client held): there is nothing to stop, and the loss is reported where it was
    // found, not again as a failed stop.
    if (VRD8_IsOpened(descriptor) == 0) {
        // A request that failed (a service that did not answer in time) is what is reported:
        // waiting for its answer would only report the connection the failure closed.
        int rc = VRD8_DACStopRequest(descriptor);
        if (meanwhile)
            meanwhile();
        // Long enough for the words sent last to play out. A failed send leaves a negative
        // count: it waits for nothing then.
        const int timeoutMs = boundedMs(double(lastSent) * 1000 / descriptor->dacFrequency);
        if (rc == 0)
            rc = VRD8_DACStopResponseWait(descriptor, timeoutMs);
        if (rc != 0)
            reportCritical(QStringLiteral("Генерация остановлена с ошибкой. ") + libraryError(rc));
        stopped = rc == 0;
    }
    stoppingSemaphore.acquire(1);
    runningSemaphore.acquire(1);
    return stopped;
}

bool ModuleSenderVrd8::isSending()
{
    return runningSemaphore.available() > 0;
}

bool ModuleSenderVrd8::isStopping()
{
    return stoppingSemaphore.available() > 0;
}

int ModuleSenderVrd8::computeFrequencyDivider()
{
    double tooFast = 0.0;
    const int divider = GenerationPlan::frequencyDivider(*channels, &tooFast);
    if (divider < 0)
        reportFrequency(GenerationPlan::dacFrequency(GenerationPlan::fixedDivider, 1) /
                            channels->size(),
                        tooFast);
    return divider;
}
