// The data sender against the simulated crate service: what the module receives in cyclic and
// streaming mode, sent exactly as computed and continuous across halves, chunks and repetitions;
// failures of the library calls; and the start and stop rules, with the sender in its own
// thread as the module object runs it.
#include "modules/libraryerror.h"
#include "modules/modulesendervrd8.h"
#include "modules/signalpattern.h"
#include "support/crateservice.h"
#include "support/recording.h"
#include "support/signalrecord.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <thread>

namespace {

std::atomic<int> lastStopTimeout{-1};

} // namespace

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

// The output voltage the module makes of a value on a direct output.
double outputVolts(double volts)
{
    const double code = std::lround(std::clamp(volts * 32767.0 / 10.0, -32767.0, 32767.0));
    return code * 10.0 / 32767.0;
}

// Index of the first recorded sample of the track that is not sample (i mod L) of the pattern,
// -1 if all are.
int firstMismatch(const QVector<float>& recorded, const QVector<double>& pattern)
{
    for (int i = 0; i < recorded.size(); ++i)
        if (std::fabs(recorded[i] - outputVolts(pattern[i % pattern.size()])) > 2e-6)
            return i;
    return -1;
}

// A VRD8 opened on the simulated service and configured for a list, with a sender in a thread
// of its own, as the module object holds them.
class Rig
{
public:
    explicit Rig(const QString& configuration = QString())
    {
        QVERIFY(records.isValid());
        started = service.start(configuration.isEmpty() ? defaultConfiguration : configuration,
                                records.path());
        VRD8_Init(&descriptor);
        sender = new ModuleSenderVrd8(&descriptor, &list, &mutex);
        sender->moveToThread(&thread);
        thread.setObjectName(QStringLiteral("sender"));
        thread.start();
    }
    ~Rig()
    {
        if (sender->isSending())
            sender->stopSending();
        thread.quit();
        thread.wait();
        delete sender;
        if (VRD8_IsOpened(&descriptor) == 0)
            VRD8_Close(&descriptor);
    }

    bool open()
    {
        return started && VRD8_Open(&descriptor, 0x7F000001, 11111, "VRT-0001", 2) == VRD8_OK;
    }

    // Reset, channel table from the records' channels (direct outputs), divider 60.
    bool configure(const QList<CustomSignal>& signalList, bool cyclic)
    {
        list = signalList;
        if (VRD8_Reset(&descriptor) != VRD8_OK)
            return false;
        for (int i = 0; i < list.size(); ++i)
            descriptor.channelTable[i] = VRD8_CreateLChannel(list[i].channel, false);
        descriptor.channelCount = uint8_t(list.size());
        descriptor.frequencyDivider = 60;
        descriptor.configFlag1 = 1;
        descriptor.configFlag2 = 0;
        descriptor.configFlag3 = 0;
        descriptor.ringMode = cyclic ? 1 : 0;
        return VRD8_Config(&descriptor) == VRD8_OK;
    }

    QTimer* timer() const { return sender->findChild<QTimer*>(); }

    // The generations recorded so far, once the count is reached.
    QList<Recording> recordings(int count)
    {
        QList<Recording> found;
        for (int i = 0; i < 300 && found.size() < count; ++i) {
            found = readRecordings(records.path());
            if (found.size() < count)
                QTest::qWait(100);
        }
        return found;
    }

    static inline const QString defaultConfiguration =
        QStringLiteral("[service]\nrecord-seconds = 0.05\nrecord-stream-seconds = 30\n"
                       "[crate VRT-0001]\n[slot 2]\noutputs = 8\n");

    QTemporaryDir records;
    CrateService service;
    bool started = false;
    TVRD8 descriptor;
    QList<CustomSignal> list;
    QMutex mutex;
    QThread thread;
    ModuleSenderVrd8* sender = nullptr;
};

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
    void firstBlockFigures();
    void streamingOneChunk();
    void streamingTwoChunks();
    void sendFailureWhileStreaming();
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
    QCOMPARE(rig.list[0].samples.size(), 2500);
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
        QCOMPARE(firstMismatch(volts, rig.list[t].samples), -1);
    }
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

    // Streaming the same: the timer runs in the sender thread with a 0 ms interval.
    QVERIFY(rig.configure({signalRecord(Sine, 1.0, 1000, 0, 1)}, false));
    QCOMPARE(rig.sender->prepareData(false), 1);
    QVERIFY(rig.sender->startSending());
    QCOMPARE(rig.timer()->thread(), &rig.thread);
    QCOMPARE(rig.timer()->interval(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= 100000, 30000);
    QVERIFY(rig.sender->stopSending());
    QTRY_VERIFY(!rig.timer()->isActive());
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());
}

void TestModuleSender::streamingOneChunk()
{
    // 1000 Hz and 300 Hz at 250 kHz: one chunk of 2500 frames, halves of 1250 frames every
    // 5 ms; each tick prepares a half of the same chunk.
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure(
        {signalRecord(Sine, 5.0, 1000, 0, 2), signalRecord(Saw, 3.0, 300, -1.0, 5)}, false));
    QCOMPARE(rig.sender->prepareData(false), 10);
    QVERIFY(rig.sender->startSending());
    QCOMPARE(rig.timer()->interval(), 5);
    QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= 20 * 5000, 30000);
    QVERIFY(rig.sender->stopSending());
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());

    const QList<Recording> recordings = rig.recordings(1);
    QCOMPARE(recordings.size(), 1);
    const Recording& stream = recordings[0];
    QCOMPARE(stream.mode, QStringLiteral("stream"));
    QCOMPARE(stream.wordsReceived, 5000 + rig.sender->streamedWords());
    QCOMPARE(stream.tracks.size(), 2);
    for (int t = 0; t < 2; ++t) {
        QCOMPARE(qint64(stream.tracks[t].volts.size()), stream.wordsReceived / 2);
        QCOMPARE(firstMismatch(stream.tracks[t].volts, rig.list[t].samples), -1);
    }
}

void TestModuleSender::streamingTwoChunks()
{
    // One period over 2^21 samples: two chunks of 1048576 samples. The stream must run chunk 0
    // (the first block), chunk 1, and chunk 0 again, seamlessly.
    Messages messages;
    Rig rig;
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Sine, 9.0, 500000.0 / 2097152, 0.5, 1)}, false));
    QCOMPARE(rig.sender->prepareData(false), 2098);
    QCOMPARE(rig.list[0].samples.size(), 2097152);
    QVERIFY(rig.sender->startSending());
    QCOMPARE(rig.timer()->interval(), 1049);
    // First half of chunk 1, its second half, then the first half of chunk 0.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sender->streamedWords() >= 3 * 524288, 60000);
    QVERIFY(rig.sender->stopSending());
    QVERIFY(Messages::of(QtCriticalMsg).isEmpty());

    const QList<Recording> recordings = rig.recordings(1);
    QCOMPARE(recordings.size(), 1);
    const QVector<float>& volts = recordings[0].tracks.value(0).volts;
    QVERIFY(volts.size() > 2097152 + 524288 - 1);
    QCOMPARE(firstMismatch(volts, rig.list[0].samples), -1);
}

void TestModuleSender::sendFailureWhileStreaming()
{
    // The service drops the connection part way through the stream: the failed send is reported
    // once, the sender says the module is lost and sends nothing more; it stays running until
    // it is stopped.
    Messages messages;
    Rig rig(QStringLiteral("[service]\nrecord-seconds = 0.05\n[crate VRT-0001]\n[slot 2]\n"
                           "drop-after-words = 75100\n"));
    QVERIFY(rig.open());
    QVERIFY(rig.configure({signalRecord(Sine, 1.0, 10, 0, 1)}, false));
    QCOMPARE(rig.sender->prepareData(false), 100);
    QSignalSpy lost(rig.sender, &ModuleSenderVrd8::sendingLost);
    QVERIFY(rig.sender->startSending());
    QVERIFY(lost.wait(30000));
    QTRY_VERIFY(!rig.timer()->isActive());
    QVERIFY(rig.sender->isSending());
    // With the ticks stopped nothing more is sent or reported.
    QCOMPARE(lost.count(), 1);
    QCOMPARE(Messages::count(QtCriticalMsg, sendFailed), 1);

    QVERIFY(!rig.sender->stopSending()); // the module is gone: the stop wait fails
    QVERIFY(!rig.sender->isSending());
    QVERIFY(!rig.timer()->isActive());
    const QStringList criticals = Messages::of(QtCriticalMsg);
    QVERIFY(
        criticals.last().startsWith(QStringLiteral("Генерация остановлена с ошибкой. Ошибка ")));
    for (const QString& text : criticals.mid(0, criticals.size() - 1))
        QVERIFY2(text == sendFailed || text == shortSend, qPrintable(text));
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
    QCOMPARE(firstMismatch(recordings[0].tracks.value(0).volts, rig.list[0].samples), -1);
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
    QCOMPARE(rig.sender->prepareData(false), 20);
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
