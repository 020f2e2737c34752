/*
 * Carries out the steps that take a module from opening to closing, working on the caller's
 * descriptor and generation list. configure and zeroOutputs follow one pattern: fill the list and
 * the channel table, set divider and flags, write the configuration, then let the sender prepare
 * its data. The order matters because VRD8_Config is given nothing but the descriptor. planOf
 * stands apart: it touches no module and only turns a set-up into the plan that configure takes.
 */
#include "vrd8sequence.h"

#include "channelpanel.h"
#include "core/setup.h"
#include "core/waveformfile.h"
#include "crateserviceaddress.h"
#include "generationplan.h"
#include "libraryerror.h"
#include "modulesendervrd8.h"

#include <QThread>

#include <algorithm>
#include <array>

namespace {

void configureFlags(TVRD8& descriptor, bool ring)
{
    descriptor.configFlag1 = 1;
    descriptor.configFlag2 = 0;
    descriptor.configFlag3 = 0;
    descriptor.ringMode = ring ? 1 : 0;
}

bool writeConfig(TVRD8& descriptor)
{
    const int rc = VRD8_Config(&descriptor);
    if (rc == 0)
        return true;
    reportCritical(QStringLiteral("Не удалось установить настройки ЦАП: %1").arg(libraryError(rc)));
    return false;
}

} // namespace

int Vrd8Sequence::open(TVRD8& descriptor, const QString& crateSerial, int slot)
{
    const QByteArray serialBytes = crateSerial.toUtf8();
    const int rc = VRD8_Open(&descriptor, CrateServiceAddress::address, CrateServiceAddress::port,
                             serialBytes.constData(), slot);
    if (rc != 0)
        reportCritical(
            QStringLiteral("Не удалось установить связь с модулем. %1").arg(libraryError(rc)));
    return rc;
}

bool Vrd8Sequence::reset(TVRD8& descriptor)
{
    const int rc = VRD8_Reset(&descriptor);
    if (rc == 0)
        return true;
    reportCritical(QStringLiteral("Не удалось сбросить модуль: %1").arg(libraryError(rc)));
    return false;
}

bool Vrd8Sequence::configure(TVRD8& descriptor, ModuleSenderVrd8& sender, QList<CustomSignal>& list,
                             const GenerationPlan& plan, bool adjustDivider, bool cyclic,
                             bool exactStreaming)
{
    // The list is replaced before the plan is checked, so a plan without channels returns false
    // with the list already changed; channelCount then keeps its former value, and nothing is
    // reported here.
    list = plan.records;
    for (int i = 0; i < plan.table.size(); ++i)
        descriptor.channelTable[i] =
            VRD8_CreateLChannel(plan.table.at(i).channel, plan.table.at(i).divider);
    const int count = plan.table.size();
    if (count == 0)
        return false;
    descriptor.channelCount = static_cast<uint8_t>(count);

    if (adjustDivider) {
        // A negative result is a failure and has to be caught before the uint8_t cast, which would
        // turn -1 into 255.
        const int divider = sender.computeFrequencyDivider();
        if (divider < 0)
            return false;
        descriptor.frequencyDivider = static_cast<uint8_t>(divider);
    } else {
        descriptor.frequencyDivider = GenerationPlan::fixedDivider;
    }
    configureFlags(descriptor, cyclic);
    if (!writeConfig(descriptor))
        return false;
    // The sender overwrites the frequencies with the fitted ones (unless it streams exactly);
    // the plan keeps the requests.
    return sender.prepareData(cyclic, exactStreaming) != 0;
}

bool Vrd8Sequence::zeroOutputs(TVRD8& descriptor, ModuleSenderVrd8& sender,
                               QList<CustomSignal>& list)
{
    // Channels count from 1 and table entries from 0: with 8 outputs, channels 1 to 8 go into
    // entries 0 to 7. The cap holds even when the descriptor gives more channels than
    // VRD8_MAX_CHANNELS.
    const int outputs = std::min<int>(descriptor.moduleChannelCount, VRD8_MAX_CHANNELS);
    list.clear();
    for (int i = 1; i <= outputs; ++i) {
        list.append(GenerationPlan::constantZero(i));
        descriptor.channelTable[i - 1] = VRD8_CreateLChannel(i, false);
    }
    descriptor.channelCount = static_cast<uint8_t>(outputs);
    descriptor.frequencyDivider = GenerationPlan::fixedDivider;
    configureFlags(descriptor, true);
    if (!writeConfig(descriptor))
        return false;
    // The result serves twice: 0 is a failure, any other value is how many milliseconds the
    // calling thread sleeps below while the block plays.
    const int ms = sender.prepareData(true);
    if (ms == 0)
        return false;
    if (!sender.startSending())
        return false;
    // One block of 0 V reaches every output, then the module stops again.
    QThread::msleep(static_cast<unsigned long>(ms));
    return sender.stopSending();
}

bool Vrd8Sequence::zeroAndClose(TVRD8& descriptor, ModuleSenderVrd8& sender,
                                QList<CustomSignal>& list, QStringList* failed)
{
    // Collects the names of the failed steps in the order they ran; the caller's list is replaced
    // by it, so it comes back empty when both steps succeed.
    QStringList steps;
    if (!zeroOutputs(descriptor, sender, list)) {
        reportCritical(QStringLiteral("Не удалось выставить нули на всех выходах модуля"));
        steps << QStringLiteral("zero");
    }
    // Closed in any case, so that a faulty module never keeps the descriptor from the next one.
    const int rc = VRD8_Close(&descriptor);
    if (rc != 0) {
        reportCritical(
            QStringLiteral("Не удалось завершить работу с модулем. %1").arg(libraryError(rc)));
        steps << QStringLiteral("close");
    }
    // A library that kept the module after a failed close still holds it for this program:
    // the descriptor is kept too (a fresh one would leak the connection and leave the module
    // held by nobody who knows it), and the next open closes it again or uses it.
    if (failed != nullptr)
        *failed = steps;
    return steps.isEmpty();
}

GenerationPlan Vrd8Sequence::planOf(const Setup& setup)
{
    ChannelPanel panel;
    // Indexed by channel number minus one, while panel.channels below follows formOrder: its third
    // entry is channel 4, whose custom record is custom[3].
    std::array<CustomSignal, 8> custom;
    for (int n = 1; n <= Setup::channelCount; ++n) {
        custom[size_t(n - 1)] = setup.customRecord(n);
        // A notice is only logged: a channel whose file cannot be read still goes into the panel
        // and plays its offset.
        const QString notice = WaveformFile::attach(custom[size_t(n - 1)], n, setup.accuracyFreq);
        if (!notice.isEmpty())
            qWarning("%s", qUtf8Printable(notice));
    }
    for (const int n : formOrder) {
        const SetupChannel& channel = setup.channels[size_t(n - 1)];
        ChannelPanel::Channel entry;
        entry.settings.channel = uint32_t(n);
        // Disabled channels are handed over too; this flag is what tells them apart in
        // GenerationPlan::make.
        entry.settings.enabled = channel.enabled;
        entry.settings.type = channel.type;
        entry.settings.range = channel.range;
        entry.settings.voltage = channel.voltage;
        entry.settings.frequency = channel.frequency;
        panel.channels.append(entry);
    }
    return GenerationPlan::make(panel, custom);
}
