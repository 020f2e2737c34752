/*
 * Turns the list of channel signals into interleaved DAC words and keeps the module supplied with
 * them. prepareData builds the pattern, converts its first chunk and sends it whole; startSending
 * then starts the DAC and, outside ring mode, a timer whose ticks run dataSender. There the two
 * halves of one block buffer alternate: one is sent, then the other is refilled. Two semaphores
 * serve as running and stopping flags across threads. A successful prepareData must come before
 * startSending, which resets tick but not chunkIndex or the block sizes.
 */
#include "modulesendervrd8.h"

#include "libraryerror.h"
#include "signalpattern.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QtGlobal>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int sendTimeoutMs = 1000;
constexpr int conversionFlags = 1; // the values passed are volts
constexpr int initialIntervalMs = 1000;

QString fixed3(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return QString::fromLatin1(text);
}

void critical(const QString& text)
{
    qCritical("%s", qUtf8Printable(text));
}

void warning(const QString& text)
{
    qWarning("%s", qUtf8Printable(text));
}

void reportFrequency(double dacFrequency, double frequency)
{
    critical(QStringLiteral("Недостаточная частота ЦАП %1 кГц на канал для сигнала %2 кГц")
                 .arg(fixed3(dacFrequency / 1000), fixed3(frequency / 1000)));
}

void reportShortSend(int sent)
{
    critical(sent < 0
                 ? QStringLiteral("Ошибка при отправке данных модулю!")
                 : QStringLiteral("Ошибка! Количество отправленных сэмплов не равно заданному!"));
}

// A duration in ms as int: NaN and negative values (no rate yet, a failed count) give 0.
int boundedMs(double ms)
{
    // Written as a negation because NaN fails every comparison and so lands here; the upper clamp
    // below avoids an out-of-range conversion to int.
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

ModuleSenderVrd8::~ModuleSenderVrd8() = default;

int ModuleSenderVrd8::prepareData(bool cyclic)
{
    blockMs = 0;
    const int n = channels->size();
    // The set-up always configures one channel-table slot per record; a list that does not match
    // the descriptor cannot be laid out into its frames.
    if (n == 0 || n > VRD8_MAX_CHANNELS || n != descriptor->channelCount)
        return 0;
    const double dacFrequency = descriptor->dacFrequency;

    SignalPattern pattern;
    {
        QMutexLocker lock(mutex);
        if (!pattern.build(*channels, dacFrequency, cyclic)) {
            reportFrequency(dacFrequency, channels->at(pattern.failedSignal()).frequency);
            return 0;
        }
    }
    chunkCount = pattern.chunkCount();
    const int spc = pattern.chunkLength();

    blockWords = descriptor->channelCount * spc;
    // Rounded up to whole milliseconds: 1001 frames at 2000 Hz last 500.5 ms and give 501.
    blockMs = boundedMs(std::ceil(double(spc) * 1000 / dacFrequency));

    // The buffers of the previous pattern go before the new ones are made.
    volts = QVector<double>();
    codes = QVector<uint32_t>();
    volts = QVector<double>(blockWords);
    chunkIndex = 0;
    copyFrames(0, spc, 0);
    codes = QVector<uint32_t>(blockWords);
    const int rc =
        VRD8_ProcessData(descriptor, volts.constData(), codes.data(), blockWords, conversionFlags);
    if (rc != 0) {
        critical(QStringLiteral("Ошибка генерации данных. ") + libraryError(rc));
        return 0;
    }
    lastSent = VRD8_Send(descriptor, codes.constData(), blockWords, sendTimeoutMs);
    // Stricter than the streaming ticks: a short first block fails the preparation, not only a
    // negative result.
    if (lastSent != blockWords) {
        reportShortSend(lastSent);
        return 0;
    }
    return blockMs;
}

// Interleaves the channels frame by frame: samples a0 a1 and b0 b1 of two channels become a0 b0 a1
// b1. The caller must keep the range inside one chunk, since nothing here wraps to the next.
void ModuleSenderVrd8::copyFrames(int first, int end, int chunk)
{
    const int n = descriptor->channelCount;
    // Widened before multiplying, as a long pattern could overflow int. With 10000 block words and
    // 2 channels, chunk 2 starts at sample 10000 of each channel.
    const qint64 start = qint64(chunk) * (blockWords / n);
    double* out = volts.data() + qint64(first) * n;
    const int frames = end - first;
    if (frames <= 0)
        return;
    if (n == 1) {
        std::memcpy(out, channels->at(0).samples.constData() + start + first,
                    size_t(frames) * sizeof(double));
        return;
    }
    const double* in[VRD8_MAX_CHANNELS];
    for (int i = 0; i < n; ++i)
        in[i] = channels->at(i).samples.constData() + start + first;
    for (int x = 0; x < frames; ++x)
        for (int i = 0; i < n; ++i)
            *out++ = in[i][x];
}

void ModuleSenderVrd8::dataSender()
{
    const int n = descriptor->channelCount;
    if (n <= 0 || blockWords <= 0)
        return; // nothing prepared
    const int spc = blockWords / n;
    // For an odd chunk length the second half takes the extra frame: 5 frames split into 2 and 3.
    // Both halves hold whole frames, so the channel order survives the split.
    const int halfFrames = spc / 2;
    const int firstHalfWords = n * halfFrames;
    // Even ticks send the second half and refill the first from the next chunk; odd ticks send the
    // first and refill the second from that same chunk. Sending comes before refilling, so each
    // tick sends what an earlier one prepared.
    const bool sendFirstHalf = tick % 2 != 0;

    if (skipNextSend) {
        skipNextSend = false; // the block prepareData sent covers this tick
    } else {
        const uint32_t* words = codes.constData() + (sendFirstHalf ? 0 : firstHalfWords);
        const int count = sendFirstHalf ? firstHalfWords : blockWords - firstHalfWords;
        lastSent = VRD8_Send(descriptor, words, count, sendTimeoutMs);
        if (lastSent > 0)
            streamed.fetch_add(lastSent);
        if (lastSent < 0) {
            // The connection or the module is gone: one report, no further sends.
            reportShortSend(lastSent);
            timer.stop();
            // Cleared so that a later stopSending does not ask for a timer stop again; the running
            // semaphore stays as it is.
            timerActive.store(false);
            emit sendingLost();
            return;
        }
        if (lastSent != count)
            reportShortSend(lastSent); // lost: streaming goes on with the next half
    }

    // A failed conversion leaves the half as it was; it is sent all the same.
    if (sendFirstHalf) {
        copyFrames(halfFrames, spc, chunkIndex);
        VRD8_ProcessData(descriptor, volts.constData() + firstHalfWords,
                         codes.data() + firstHalfWords, blockWords - firstHalfWords,
                         conversionFlags);
    } else {
        // The chunk advances only here, when its first half is laid out, and wraps to 0 after the
        // last one.
        const int next = chunkIndex == chunkCount - 1 ? 0 : chunkIndex + 1;
        copyFrames(0, halfFrames, next);
        VRD8_ProcessData(descriptor, volts.constData(), codes.data(), firstHalfWords,
                         conversionFlags);
        chunkIndex = next;
    }
    // Wraps after two ticks per chunk: with 3 chunks it runs 0 to 5. The period is even, so the
    // alternation of halves continues unbroken across the wrap.
    tick = tick < 2 * chunkCount - 1 ? tick + 1 : 0;
}

// A QTimer may be started and stopped only in its own thread, so a call from elsewhere is queued
// there. The queued call cannot run in the middle of dataSender, so once a stop returns through
// the wait, no tick is still sending.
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
    QMetaObject::invokeMethod(&timer, apply, Qt::QueuedConnection);
    while (timerActive.load() != on && owner->isRunning())
        QThread::yieldCurrentThread();
}

bool ModuleSenderVrd8::startSending()
{
    if (stoppingSemaphore.available() > 0) {
        warning(QStringLiteral("Модуль в процессе остановки"));
        // Waits on the running semaphore because stopSending takes that one back last; when it is
        // empty, the stopping flag is clear too.
        while (runningSemaphore.available() > 0)
            QThread::yieldCurrentThread();
    }
    if (runningSemaphore.available() > 0) {
        warning(QStringLiteral("Модуль уже запущен"));
        return false;
    }
    const int rc = VRD8_DACStart(descriptor);
    if (rc != 0) {
        critical(QStringLiteral("Не удалось запустить генерацию данных! ") + libraryError(rc));
        return false;
    }
    // Raised only after the DAC has started, so a failed start leaves the sender stopped and can
    // be tried again.
    runningSemaphore.release(1);
    if (descriptor->ringMode)
        return true; // the module repeats what prepareData sent
    tick = 0;
    skipNextSend = true;
    streamed.store(0);
    // Each tick handles half a block, hence half its duration: a 500 ms block gives a tick every
    // 250 ms.
    switchTimer(true, blockMs / 2);
    return true;
}

bool ModuleSenderVrd8::stopSending()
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
    // The timer goes first, so that no tick sends after the stop request or changes lastSent while
    // the timeout is worked out from it.
    if (timerActive.load())
        switchTimer(false, 0);
    VRD8_DACStopRequest(descriptor);
    // Long enough for the words sent last to play out. A failed send leaves a negative count:
    // it waits for nothing then.
    const int timeoutMs = boundedMs(double(lastSent) * 1000 / descriptor->dacFrequency);
    const int rc = VRD8_DACStopResponseWait(descriptor, timeoutMs);
    if (rc != 0)
        critical(QStringLiteral("Генерация остановлена с ошибкой. ") + libraryError(rc));
    // Both flags are cleared even when the wait failed, so the sender counts as stopped and only
    // the return value tells of the error.
    stoppingSemaphore.acquire(1);
    runningSemaphore.acquire(1);
    return rc == 0;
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
    const int n = channels->size();
    double maxFrequency = 0.0;
    for (const CustomSignal& record : *channels) {
        if (record.shape == Line)
            continue;
        // Requires more than two samples per period at an equal share of the rate: with 8
        // channels, 31250 Hz is already refused.
        if (2.0 * record.frequency * n >= 500000.0) {
            reportFrequency(500000.0 / n, record.frequency);
            return -1;
        }
        if (record.frequency > maxFrequency)
            maxFrequency = record.frequency;
    }
    if (maxFrequency == 0.0)
        return 0; // only constant levels
    // A faster signal gives a higher divider: 2 channels at 10000 Hz make x = 50 and the result
    // 14. The check above keeps x over 4, so the result never exceeds 60.
    const double x = 1000000.0 / (n * maxFrequency);
    if (x > 64)
        return 0;
    return 64 - int(std::floor(x));
}
