/*
 * Sets up a sender in its own thread against a recording service, and checks recorded samples
 * against a computed reference. The constructor starts the service and thread; open must succeed
 * before configure, which resets the descriptor and fills both the list shared with the sender and
 * the reference. A test then collects the files through recordings and passes their samples to
 * firstMismatch.
 */
#include "senderrig.h"

#include <QTest>

#include <algorithm>
#include <cmath>

const QString SenderRig::defaultConfiguration =
    QStringLiteral("[service]\nrecord-seconds = 0.05\nrecord-stream-seconds = 30\n"
                   "[crate VRT-0001]\n[slot 2]\noutputs = 8\n");

SenderRig::SenderRig(const QString& configuration)
{
    started = records.isValid() &&
              service.start(configuration.isEmpty() ? defaultConfiguration : configuration,
                            records.path());
    VRD8_Init(&descriptor);
    sender = new ModuleSenderVrd8(&descriptor, &list, &mutex);
    sender->moveToThread(&thread);
    thread.setObjectName(QStringLiteral("sender"));
    thread.start();
}

SenderRig::~SenderRig()
{
    // Sending ends before the thread quits, and the sender is deleted only once wait has returned,
    // when nothing runs in its thread.
    if (sender->isSending())
        sender->stopSending();
    thread.quit();
    thread.wait();
    delete sender;
    if (VRD8_IsOpened(&descriptor) == 0)
        VRD8_Close(&descriptor);
}

bool SenderRig::open(const char* crate, int slot)
{
    return started && VRD8_Open(&descriptor, 0x7F000001, 11111, crate, slot) == VRD8_OK;
}

bool SenderRig::configure(const QList<CustomSignal>& signalList, bool cyclic)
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
    if (VRD8_Config(&descriptor) != VRD8_OK)
        return false;
    QList<CustomSignal> copy = list;
    reference = SignalPattern();
    return reference.layOut(copy, descriptor.dacFrequency, cyclic);
}

QList<Recording> SenderRig::recordings(int count)
{
    // On timeout the result may hold fewer than count recordings.
    for (int i = 0; i < 300 && countRecordings(records.path()) < count; ++i)
        QTest::qWait(100);
    return readRecordings(records.path());
}

double directOutputVolts(double volts)
{
    // Rounds to a whole converter code: 5 V gives 16383.5, so 16384, which is about 5.00015 V; 12
    // V clamps to 10 V.
    const double code = std::lround(std::clamp(volts * 32767.0 / 10.0, -32767.0, 32767.0));
    return code * 10.0 / 32767.0;
}

int firstMismatch(const QVector<float>& recorded, const SignalPattern& pattern, int record)
{
    const qint64 length = pattern.length();
    if (length == 0)
        return recorded.isEmpty() ? -1 : 0;
    QVector<double> expected(int(std::min<qint64>(length, 1 << 16)));
    for (qint64 from = 0; from < recorded.size(); from += expected.size()) {
        const qint64 count = std::min<qint64>(expected.size(), recorded.size() - from);
        // Samples [from, from + count) of the output, the pattern's (from mod L) on, wrapping.
        for (qint64 done = 0; done < count;) {
            const qint64 at = (from + done) % length;
            // A run stops at the pattern's end: with length 100000, the block from 65536 takes
            // 34464 samples, then continues at 0.
            const qint64 run = std::min(count - done, length - at);
            pattern.samples(record, expected.data() + done, at, at + run);
            done += run;
        }
        // The tolerance covers float rounding, yet is far below one code step of about 0.0003 V.
        for (qint64 i = 0; i < count; ++i)
            if (std::fabs(recorded[int(from + i)] - directOutputVolts(expected[int(i)])) > 2e-6)
                return int(from + i);
    }
    return -1;
}
