// The data sender against the simulated crate service: what the module receives in cyclic and
// streaming mode, sent exactly as computed and continuous across transfer blocks and repetitions;
// failures of the library calls; and the start and stop rules, with the sender in its own
// thread as the module object runs it.
#include "core/libraryerror.h"
#include "core/modulesendervrd8.h"
#include "core/signalpattern.h"
#include "core/workerpool.h"
#include "support/plainpattern.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/senderrig.h"
#include "support/signalrecord.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <thread>

Q_DECLARE_METATYPE(QList<CustomSignal>)

namespace {

std::atomic<int> lastStopTimeout{-1};
// While above 0: each VRD8_Send hands the library at most a third of its words, so that the
// module really takes part of them and the call returns the short count; counts down per call.
std::atomic<int> shortSends{0};
// While above 0: the library is handed at most this many words a call, every call (a module that
// takes only part of each block for a while).
std::atomic<int> sendCap{0};
// While not -1: the calls it counts go through whole, then one is handed no words at all, so that
// it takes none (a module that took nothing for the whole time-out); then -1 again.
std::atomic<int> emptySendAfter{-1};

} // namespace

// Hands the call to the client library, shortened while shortSends is set.
extern "C" int VRD8_Send(TVRD8* d, const uint32_t* words, int count, int timeoutMs)
{
    using Call = int (*)(TVRD8*, const uint32_t*, int, int);
    static const Call library = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "VRD8_Send"));
    if (!library)
        return VRD8_E_NOT_INITIALISED;
    if (emptySendAfter.load() >= 0 && count > 0 && emptySendAfter.fetch_sub(1) == 0) {
        emptySendAfter = -1;
        return library(d, words, 0, timeoutMs);
    }
    if (shortSends.load() > 0 && count > 3) {
        --shortSends;
        return library(d, words, count / 3, timeoutMs);
    }
    if (const int cap = sendCap.load(); cap > 0 && count > cap)
        return library(d, words, cap, timeoutMs);
    return library(d, words, count, timeoutMs);
}

// Sees the stop time-out the sender computes, then hands the call to the client library.
extern "C" int VRD8_DACStopResponseWait(TVRD8* d, int timeoutMs)
{
    using Call = int (*)(TVRD8*, int);
    static const Call library =
        reinterpret_cast<Call>(dlsym(RTLD_NEXT, "VRD8_DACStopResponseWait"));
    lastStopTimeout.store(timeoutMs);
    return library ? library(d, timeoutMs) : VRD8_E_NOT_INITIALISED;
}

namespace {

// Every message, by level; the sender thread reports too.
class Messages
{
public:
    Messages()
    {
        QMutexLocker lock(&guard());
        list().clear();
        previous = qInstallMessageHandler(&Messages::handle);
    }
    ~Messages() { qInstallMessageHandler(previous); }
    static QStringList of(QtMsgType type)
    {
        QMutexLocker lock(&guard());
        QStringList texts;
        for (const auto& entry : list())
            if (entry.first == type)
                texts.append(entry.second);
        return texts;
    }
    static int count(QtMsgType type, const QString& text) { return of(type).count(text); }

private:
    static QMutex& guard()
    {
        static QMutex mutex;
        return mutex;
    }
    static QList<QPair<QtMsgType, QString>>& list()
    {
        static QList<QPair<QtMsgType, QString>> entries;
        return entries;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        QMutexLocker lock(&guard());
        list().append({type, text});
    }
    QtMessageHandler previous;
};

using Rig = SenderRig;

const QString notStarted = QStringLiteral("Модуль не был запущен");
const QString alreadyRunning = QStringLiteral("Модуль уже запущен");
const QString stopping = QStringLiteral("Модуль в процессе остановки");
const QString sendFailed = QStringLiteral("Ошибка при отправке данных модулю!");
const QString shortSend =
    QStringLiteral("Ошибка! Количество отправленных сэмплов не равно заданному!");

} // namespace

class TestModuleSender : public QObject
{
    Q_OBJECT

private slots:
    void cyclicPattern();
    void cyclicSendsShortestRepeat();
    void cyclicPatternComputedAhead_data();
    void cyclicPatternComputedAhead();
    void firstBlockFigures();
    void streamingAcrossRepetitions();
    void streamingLongPattern();
    void sendFailureWhileStreaming();
    void shortSendsWhileStreaming();
    void sendThatTakesNothing_data();
    void sendThatTakesNothing();
    void shortFirstBlock();
    void conversionFailure();
    void startFailure();
    void stopWaitFailure();
    void startDuringStop();
    void stopWithoutSenderThread();
};

void TestModuleSender::cyclicPattern()
{
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure(
        {signalRecord(Sine, 5.0, 1000, 0, 1), signalRecord(Triangle, 2.0, 300, 1.0, 3)}, true));
    QCOMPARE(rig.descriptor.dacFrequency, 250000.0f);
    QCOMPARE(rig.sender->prepareData(true), 10);
    QCOMPARE(rig.reference.length(), 2500);
    // The blocks are computed from the pattern as they go: no table of L samples is held.
    QVERIFY(rig.list[0].samples.isEmpty() && rig.list[1].samples.isEmpty());
    QCOMPARE(rig.list[0].frequency, 1000.0);
    QCOMPARE(rig.list[1].frequency, 300.0);
    QVERIFY(!rig.sender->isSending());

    QVERIFY(rig.sender->startSending());
    QVERIFY(rig.sender->isSending());
    QVERIFY(!rig.timer()->isActive()); // the module repeats its buffer by itself
    QVERIFY(!rig.sender->startSending());
    QCOMPARE(Messages::count(QtWarningMsg, alreadyRunning), 1);
    QVERIFY(rig.sender->isSending());

    QVERIFY(rig.sender->stopSending());
    QCOMPARE(lastStopTimeout.load(), 20); // 5000 words at 250 kHz
    QVERIFY(!rig.sender->isSending());
    QVERIFY(!rig.sender->stopSending());
    QCOMPARE(Messages::count(QtWarningMsg, notStarted), 1);
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());

    const QList<Recording> recordings = rig.recordings(1);
    QCOMPARE(recordings.size(), 1);
    const Recording& ring = recordings[0];
    QCOMPARE(ring.mode, QStringLiteral("ring"));
    QCOMPARE(ring.wordsReceived, qint64(5000));
    QCOMPARE(ring.tracks.size(), 2);
    QCOMPARE(ring.tracks[0].output, 1);
    QCOMPARE(ring.tracks[1].output, 3);
    for (int t = 0; t < 2; ++t) {
        const QVector<float>& volts = ring.tracks[t].volts;
        QVERIFY(volts.size() >= 2 * 2500 && volts.size() % 2500 == 0);
        QCOMPARE(firstMismatch(volts, rig.reference, t), -1);
    }
}

namespace {

// Eight sines; by default the restart benchmark's, which at 62.5 kHz lay out 187 500 frames.
QList<CustomSignal> eightSines(const std::array<int, 8>& hertz = {1234, 777, 4321, 999, 31, 15625,
                                                                  3, 10007})
{
    QList<CustomSignal> typed;
    for (int n = 1; n <= 8; ++n)
        typed.append(signalRecord(Sine, 0.7 * n, hertz[size_t(n - 1)], 0, n));
    return typed;
}

const QString eightOutputs =
    QStringLiteral("[service]\nrecord-seconds = 3\n[crate VRT-0001]\n[slot 2]\noutputs = 8\n");

// Why the one ring recorded did not play the formula's words of typed bit for bit at the plain
// pattern's fitted frequencies, or empty when it did.
QString formulaMismatch(SenderRig& rig, const QList<CustomSignal>& typed)
{
    const PlainPattern plain = PlainPattern::compute(typed, rig.descriptor.dacFrequency, true);
    for (int i = 0; i < typed.size(); ++i)
        if (rig.list[i].frequency != plain.frequencies[i])
            return QString("channel %1 fitted to %2 Hz").arg(i + 1).arg(rig.list[i].frequency);
    const QList<Recording> recordings = rig.recordings(1);
    if (recordings.size() != 1)
        return QString("%1 recordings").arg(recordings.size());
    for (int t = 0; t < typed.size(); ++t) {
        const QVector<float>& volts = recordings[0].tracks[t].volts;
        if (volts.size() < plain.length)
            return QString("track %1 is short").arg(t);
        // The formula's words of one L, turned back into volts as the service records them.
        QVector<uint32_t> words(plain.length);
        if (VRD8_ProcessData(&rig.descriptor, plain.samples[t].constData(), words.data(),
                             plain.length, 1) != VRD8_OK)
            return QStringLiteral("no conversion");
        for (int p = 0; p < plain.length; ++p) {
            const float expected = float(int16_t(words[p] & 0xFFFFu) * (10.0 / 32767.0));
            if (std::memcmp(&expected, &volts[p], sizeof expected) != 0)
                return QString("track %1 differs at frame %2").arg(t).arg(p);
        }
    }
    return QString();
}

} // namespace

void TestModuleSender::cyclicSendsShortestRepeat()
{
    // The 1234 Hz channel makes L = 187 500 (in double precision k * spp is first whole at
    // k = 1851), three copies of an exact 62 500 frames. The module is sent one copy; repeating
    // it, it plays the whole pattern, the formula's words bit for bit, at the same fitted
    // frequencies.
    const QList<CustomSignal> typed = eightSines();
    Messages messages;
    Rig rig(eightOutputs);
    QVERIFY(rig.open());
    QVERIFY(rig.configure(typed, true));
    QCOMPARE(PlainPattern::compute(typed, rig.descriptor.dacFrequency, true).length, 187500);
    QVERIFY(rig.sender->prepareData(true) > 0);
    QVERIFY(rig.sender->startSending());
    QVERIFY(rig.sender->stopSending());
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());
    QCOMPARE(rig.recordings(1).value(0).wordsReceived, qint64(8 * 62500));
    QCOMPARE(formulaMismatch(rig, typed), QString());
}

void TestModuleSender::cyclicPatternComputedAhead_data()
{
    QTest::addColumn<QList<CustomSignal>>("typed");
    QTest::addColumn<bool>("sameRecords");
    QTest::addColumn<bool>("sameRate");
    QTest::addColumn<bool>("dropped");
    const QList<CustomSignal> round = eightSines({1000, 500, 250, 2000, 100, 50, 5000, 10000});
    QTest::newRow("the records and the rate configured") << eightSines() << true << true << false;
    QTest::newRow("a channel since changed") << eightSines() << false << true << false;
    QTest::newRow("another rate") << round << true << false << false;
    // A set-up that ended early lets go of it: its threads no longer hold the pool.
    QTest::newRow("let go of before") << eightSines() << true << true << true;
}

// A restart's pattern computed while the module is set up plays only when it was computed from
// the very records and rate that prepareData lays out; any other is computed again.
void TestModuleSender::cyclicPatternComputedAhead()
{
    QFETCH(QList<CustomSignal>, typed);
    QFETCH(bool, sameRecords);
    QFETCH(bool, sameRate);
    QFETCH(bool, dropped);
    Messages messages;
    Rig rig(eightOutputs);
    QVERIFY(rig.open());
    QVERIFY(rig.configure(typed, true));
    QList<CustomSignal> asked = typed;
    if (!sameRecords)
        asked[0].amplitude += 0.001;
    rig.sender->computeAhead(asked, rig.descriptor.dacFrequency * (sameRate ? 1.0 : 2.0));
    if (dropped)
        rig.sender->dropAhead();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.sender->prepareData(true) > 0);
    // Far below the second its threads would otherwise wait for the words.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    // A machine of fewer processors computes no pattern ahead.
    QCOMPARE(rig.sender->patternComputedAhead(),
             sameRecords && sameRate && !dropped && WorkerPool::shared().size() >= 8);
    QVERIFY(rig.sender->startSending());
    QVERIFY(rig.sender->stopSending());
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());
    QCOMPARE(formulaMismatch(rig, typed), QString());
}

void TestModuleSender::firstBlockFigures()
{
    // One 1000 Hz sine at 500 kHz: a block of 500 words lasting 1 ms; the stop waits 1 ms.
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Sine, 1.0, 1000, 0, 1)}, true));
    QCOMPARE(rig.descriptor.dacFrequency, 500000.0f);
    QCOMPARE(rig.sender->prepareData(true), 1);
    QVERIFY(rig.sender->startSending());
    QVERIFY(rig.sender->stopSending());
    QCOMPARE(lastStopTimeout.load(), 1);

    // Streaming the same: transfer blocks of 50 ms whatever the pattern's length, a margin of
    // 2 s (half the module's buffer) queued before the start, and the timer in the sender
    // thread ticking twice per block.
    QVERIFY(rig.configure({signalRecord(Sine, 1.0, 1000, 0, 1)}, false));
    QCOMPARE(rig.sender->prepareData(false), 50);
    QCOMPARE(rig.sender->streamedWords(), qint64(40 * 25000));
    QVERIFY(rig.sender->startSending());
    QCOMPARE(rig.timer()->thread(), &rig.thread);
    QCOMPARE(rig.timer()->interval(), 25);
    QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= 100000, 30000);
    QVERIFY(rig.sender->stopSending());
    QTRY_VERIFY(!rig.timer()->isActive());

    // Eight channels at 62.5 kHz each: 500,000 words a second in all, as one channel at 500 kHz,
    // so the margin is the same 2 s of output counted over every channel's words.
    QList<CustomSignal> eight;
    for (int c = 1; c <= 8; ++c)
        eight.append(signalRecord(Sine, 1.0, 1000, 0, c));
    QVERIFY(rig.configure(eight, false));
    QCOMPARE(rig.descriptor.dacFrequency, 62500.0f);
    QCOMPARE(rig.sender->prepareData(false), 50);
    QCOMPARE(rig.sender->streamedWords(), qint64(40 * 25000));
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());
}

void TestModuleSender::streamingAcrossRepetitions()
{
    // 1000 Hz and 300 Hz at 250 kHz: a pattern of 2500 frames, five of them in each 50 ms
    // block. The module must get the pattern over and over, in order, and never run dry.
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure(
        {signalRecord(Sine, 5.0, 1000, 0, 2), signalRecord(Saw, 3.0, 300, -1.0, 5)}, false));
    QCOMPARE(rig.sender->prepareData(false), 50);
    const qint64 margin = rig.sender->streamedWords();
    QVERIFY(rig.sender->startSending());
    QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= margin + 20 * 25000, 30000);
    QVERIFY(rig.sender->stopSending());
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());

    const QList<Recording> recordings = rig.recordings(1);
    QCOMPARE(recordings.size(), 1);
    const Recording& stream = recordings[0];
    QCOMPARE(stream.mode, QStringLiteral("stream"));
    QCOMPARE(stream.wordsReceived, rig.sender->streamedWords());
    VERIFY_NO_UNDERRUNS(stream.underruns);
    QCOMPARE(stream.tracks.size(), 2);
    for (int t = 0; t < 2; ++t) {
        QCOMPARE(qint64(stream.tracks[t].volts.size()), stream.wordsReceived / 2);
        QCOMPARE(firstMismatch(stream.tracks[t].volts, rig.reference, t), -1);
    }
}

void TestModuleSender::streamingLongPattern()
{
    // One period over 2^21 samples, longer than the module's buffer: the stream runs through
    // the whole pattern and on into its start again, seamlessly.
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Sine, 9.0, 500000.0 / 2097152, 0.5, 1)}, false));
    QCOMPARE(rig.sender->prepareData(false), 50);
    QCOMPARE(rig.reference.length(), 2097152);
    QVERIFY(rig.sender->startSending());
    QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= 2097152 + 524288, 60000);
    QVERIFY(rig.sender->stopSending());
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());

    const QList<Recording> recordings = rig.recordings(1);
    QCOMPARE(recordings.size(), 1);
    VERIFY_NO_UNDERRUNS(recordings[0].underruns);
    const QVector<float>& volts = recordings[0].tracks.value(0).volts;
    QVERIFY(volts.size() > 2097152 + 524288 - 1);
    QCOMPARE(firstMismatch(volts, rig.reference, 0), -1);
}

void TestModuleSender::sendFailureWhileStreaming()
{
    // The service drops the connection part way through the stream, after the margin: the
    // failed send is reported once, the sender stops sending and says so, and the stop that
    // follows ends it quietly.
    Messages messages;
    Rig rig(QStringLiteral("[service]\nrecord-seconds = 0.05\n[crate VRT-0001]\n[slot 2]\n"
                           "drop-after-words = 1200000\n"));
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Sine, 1.0, 10, 0, 1)}, false));
    QCOMPARE(rig.sender->prepareData(false), 50);
    QSignalSpy lost(rig.sender, &ModuleSenderVrd8::sendingLost);
    QVERIFY(rig.sender->startSending());
    QVERIFY(lost.wait(30000));
    QTRY_VERIFY(!rig.timer()->isActive());
    QVERIFY(rig.sender->isSending()); // until stopped
    QCOMPARE(Messages::of(QtCriticalMsg), QStringList{sendFailed});

    // The module is gone with its connection: nothing to stop, and no second report of it.
    QVERIFY(!rig.sender->stopSending());
    QVERIFY(!rig.sender->isSending());
    QCOMPARE(lost.count(), 1);
    QCOMPARE(Messages::of(QtCriticalMsg), QStringList{sendFailed});
}

void TestModuleSender::shortSendsWhileStreaming()
{
    // Two bursts of sends the module takes only part of: one report per burst, streaming goes
    // on, and what the module did not take goes first next time, so the stream stays in order.
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Triangle, 2.0, 700, 0, 1)}, false));
    QVERIFY(rig.sender->prepareData(false) > 0);
    QVERIFY(rig.sender->startSending());
    for (int burst = 1; burst <= 2; ++burst) {
        const qint64 before = rig.sender->streamedWords();
        shortSends = 3;
        QTRY_COMPARE_WITH_TIMEOUT(shortSends.load(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= before + 4 * 25000, 30000);
        QCOMPARE(Messages::count(QtCriticalMsg, shortSend), burst);
    }
    // A third burst that lasts: every block taken in two sends, its rest in full each time. The
    // burst goes on until a whole block is taken at once: one report for all of it.
    {
        const qint64 before = rig.sender->streamedWords();
        sendCap = 15000;
        QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= before + 10 * 25000, 30000);
        sendCap = 0;
        const qint64 after = rig.sender->streamedWords();
        QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= after + 4 * 25000, 30000);
    }
    QVERIFY(rig.sender->isSending());
    QVERIFY(rig.sender->stopSending());
    QCOMPARE(Messages::of(QtCriticalMsg), (QStringList{shortSend, shortSend, shortSend}));

    const QList<Recording> recordings = rig.recordings(1);
    QCOMPARE(recordings.size(), 1);
    QCOMPARE(recordings[0].wordsReceived, rig.sender->streamedWords());
    VERIFY_NO_UNDERRUNS(recordings[0].underruns);
    QCOMPARE(firstMismatch(recordings[0].tracks.value(0).volts, rig.reference, 0), -1);
}

void TestModuleSender::sendThatTakesNothing_data()
{
    QTest::addColumn<bool>("inMargin"); // else a tick's send, once streaming runs
    QTest::newRow("a block of the margin") << true;
    QTest::newRow("a tick") << false;
}

// A send the module takes nothing of, once, after the first block: reported once as a short
// count, and the stream goes on with that block's words first, in order.
void TestModuleSender::sendThatTakesNothing()
{
    QFETCH(bool, inMargin);
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Sine, 2.0, 700, 0, 1)}, false));
    if (inMargin)
        emptySendAfter = 5;
    QVERIFY(rig.sender->prepareData(false) > 0);
    QVERIFY(rig.sender->startSending());
    if (!inMargin) {
        QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() > 1048576 + 2 * 25000, 30000);
        emptySendAfter = 0;
    }
    QTRY_COMPARE_WITH_TIMEOUT(emptySendAfter.load(), -1, 30000);
    const qint64 after = rig.sender->streamedWords();
    QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= after + 10 * 25000, 30000);
    QVERIFY(rig.sender->isSending());
    QVERIFY(rig.sender->stopSending());
    QCOMPARE(Messages::of(QtCriticalMsg), QStringList{shortSend});

    const QList<Recording> recordings = rig.recordings(1);
    QCOMPARE(recordings.size(), 1);
    QCOMPARE(recordings[0].wordsReceived, rig.sender->streamedWords());
    VERIFY_NO_UNDERRUNS(recordings[0].underruns);
    QCOMPARE(firstMismatch(recordings[0].tracks.value(0).volts, rig.reference, 0), -1);
}

void TestModuleSender::shortFirstBlock()
{
    Messages messages;
    Rig rig(QStringLiteral("[crate VRT-0001]\n[slot 2]\nshort-send = 100\n"));
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Sine, 1.0, 1000, 0, 1)}, true));
    QCOMPARE(rig.sender->prepareData(true), 0);
    QCOMPARE(Messages::of(QtCriticalMsg), QStringList{shortSend});
}

void TestModuleSender::conversionFailure()
{
    // Opened but never configured: the library refuses to convert.
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    rig.list = {signalRecord(Sine, 1.0, 1000, 0, 1)};
    rig.descriptor.channelCount = 1;
    rig.descriptor.dacFrequency = 500000;
    QCOMPARE(rig.sender->prepareData(true), 0);
    QCOMPARE(Messages::of(QtCriticalMsg), QStringList{QStringLiteral("Ошибка генерации данных. ") +
                                                      libraryError(VRD8_E_NOT_CONFIGURED)});
}

void TestModuleSender::startFailure()
{
    Messages messages;
    Rig rig(QStringLiteral("[service]\nrecord-seconds = 0.05\n[crate VRT-0001]\n[slot "
                           "2]\nfail-start = VRD8_E_HARDWARE 1\n"));
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Pulse, 2.0, 1000, 0, 1)}, true));
    QCOMPARE(rig.sender->prepareData(true), 1);
    QVERIFY(!rig.sender->startSending());
    QCOMPARE(Messages::of(QtCriticalMsg),
             QStringList{QStringLiteral("Не удалось запустить генерацию данных! ") +
                         libraryError(VRD8_E_HARDWARE)});
    QVERIFY(!rig.sender->isSending());
    // Still prepared: the next start plays the pattern sent before.
    QVERIFY(rig.sender->startSending());
    QVERIFY(rig.sender->stopSending());
    const QList<Recording> recordings = rig.recordings(1);
    QCOMPARE(recordings.size(), 1);
    QCOMPARE(firstMismatch(recordings[0].tracks.value(0).volts, rig.reference, 0), -1);
}

void TestModuleSender::stopWaitFailure()
{
    Messages messages;
    Rig rig(QStringLiteral("[crate VRT-0001]\n[slot 2]\nfail-stop-wait = VRD8_E_HARDWARE\n"));
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Saw, 1.0, 500, 0, 1)}, false));
    QVERIFY(rig.sender->prepareData(false) > 0);
    QVERIFY(rig.sender->startSending());
    QVERIFY(!rig.sender->stopSending());
    QCOMPARE(Messages::of(QtCriticalMsg),
             QStringList{QStringLiteral("Генерация остановлена с ошибкой. ") +
                         libraryError(VRD8_E_HARDWARE)});
    QVERIFY(!rig.sender->isSending()); // idle all the same
    QVERIFY(!rig.timer()->isActive());
    QVERIFY(!rig.sender->stopSending());
    QCOMPARE(Messages::count(QtWarningMsg, notStarted), 1);
}

void TestModuleSender::startDuringStop()
{
    // A stop is held up while the sender thread is busy (as in a long send); a second stop is
    // refused, and a start waits for the stop to end, then starts.
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Sine, 1.0, 50, 0, 1)}, false));
    QCOMPARE(rig.sender->prepareData(false), 50);
    QVERIFY(rig.sender->startSending());

    std::atomic<bool> release{false};
    std::atomic<bool> busy{false};
    QMetaObject::invokeMethod(
        rig.sender,
        [&] {
            busy = true;
            for (int i = 0; i < 3000 && !release; ++i)
                QThread::msleep(10);
        },
        Qt::QueuedConnection);
    QTRY_VERIFY(busy.load());

    std::atomic<int> stopResult{-1};
    std::thread stopper([&] { stopResult = rig.sender->stopSending() ? 1 : 0; });
    QTRY_VERIFY(rig.sender->isStopping());
    QVERIFY(!rig.sender->stopSending());
    QCOMPARE(Messages::count(QtWarningMsg, stopping), 1);

    std::atomic<int> startResult{-1};
    std::thread starter([&] { startResult = rig.sender->startSending() ? 1 : 0; });
    QTRY_COMPARE(Messages::count(QtWarningMsg, stopping), 2);
    QCOMPARE(startResult.load(), -1); // waiting for the stop
    release = true;
    stopper.join();
    starter.join();
    QCOMPARE(stopResult.load(), 1);
    QCOMPARE(startResult.load(), 1);
    QVERIFY(rig.sender->isSending());
    QVERIFY(!rig.sender->isStopping());
    QTRY_VERIFY(rig.timer()->isActive());
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());
}

void TestModuleSender::stopWithoutSenderThread()
{
    // Every wait ends: with the sender thread gone, the stop does not wait for its timer.
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Sine, 1.0, 50, 0, 1)}, false));
    QVERIFY(rig.sender->prepareData(false) > 0);
    QVERIFY(rig.sender->startSending());
    rig.thread.quit();
    QVERIFY(rig.thread.wait(10000));
    QVERIFY(rig.sender->stopSending());
    QVERIFY(!rig.sender->isSending());
}

QTEST_GUILESS_MAIN(TestModuleSender)
#include "tst_modulesender.moc"
