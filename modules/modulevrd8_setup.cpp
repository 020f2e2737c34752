// Generation set-up: the enabled channel panels become the generation list and the module's
// logical channel table, the module is configured and the sender prepares and sends the first
// block; zeroing puts 0 V on every output before the module is closed. Both run in the thread of
// the operation that needs them (module thread on a restart, GUI thread on selection, engine
// thread on refresh and stop) and only while the sender is stopped: they rebuild the generation
// list without its mutex.
#include "modulevrd8.h"

#include "controllookup.h"
#include "generationplan.h"
#include "guithread.h"
#include "libraryerror.h"
#include "modulesendervrd8.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr uint8_t fixedDivider = GenerationPlan::fixedDivider; // when adjustment is off

void configureFlags(TVRD8& descriptor, bool ring)
{
    descriptor.configFlag1 = 1;
    descriptor.configFlag2 = 0;
    descriptor.configFlag3 = 0;
    descriptor.ringMode = ring ? 1 : 0;
}

} // namespace

bool ModuleVrd8::setupGeneration(bool cyclic, const ChannelPanel* taken)
{
    int rc = VRD8_Reset(&descriptor);
    if (rc != 0) {
        reportCritical(QStringLiteral("Не удалось сбросить модуль: %1").arg(libraryError(rc)));
        return false;
    }

    // The panels are read after the reset (unless the caller read them before, in the same
    // pass as the button and the mode), as one look, and mapped to the generation list and the
    // channel table without the device.
    ChannelPanel panel = taken != nullptr ? *taken : readPanel();
    for (ChannelPanel::Channel& entry : panel.channels)
        if (entry.frequencyDecimals >= 0)
            entry.settings.frequency = requestedFrequency(
                int(entry.settings.channel), entry.settings.frequency, entry.frequencyDecimals);
    std::array<CustomSignal, 8> custom;
    {
        const QMutexLocker lock(&customSignalsMutex);
        custom = customSignals;
    }
    const GenerationPlan plan = GenerationPlan::make(panel, custom);
    for (const QString& problem : plan.problems)
        reportCritical(problem);
    generationList = plan.records;
    for (int i = 0; i < plan.table.size(); ++i)
        descriptor.channelTable[i] =
            VRD8_CreateLChannel(plan.table.at(i).channel, plan.table.at(i).divider);
    const int count = plan.table.size();
    if (count == 0)
        return false;
    descriptor.channelCount = static_cast<uint8_t>(count);

    if (enableFrequencyDividerAdjustment) {
        const int divider = sender->computeFrequencyDivider();
        if (divider < 0)
            return false;
        descriptor.frequencyDivider = static_cast<uint8_t>(divider);
    } else {
        descriptor.frequencyDivider = fixedDivider;
    }

    configureFlags(descriptor, cyclic);
    rc = VRD8_Config(&descriptor);
    if (rc != 0) {
        reportCritical(
            QStringLiteral("Не удалось установить настройки ЦАП: %1").arg(libraryError(rc)));
        return false;
    }

    // The sender overwrites the frequencies with the fitted ones; the requests stay known here.
    QVector<double> requests;
    for (const CustomSignal& record : qAsConst(generationList))
        requests.append(record.frequency);
    // The mode again, unless the caller's look read it together with the panels.
    if (sender->prepareData(taken != nullptr ? cyclic : cyclicModeSelected()) == 0)
        return false;

    showFittedFrequencies(requests);
    return true;
}

void ModuleVrd8::showFittedFrequencies(const QVector<double>& requests)
{
    // The frequencies the sender fitted to whole periods, shown in one pass of the GUI thread
    // (the setters then act directly). The boxes' own change signals must not count as user
    // edits: one channelFrequencyToken unit per real change.
    const double scale = std::pow(10.0, accuracyFreq.load());
    GuiThread::call([&] {
        for (int i = 0; i < generationList.size(); ++i) {
            const CustomSignal& record = generationList.at(i);
            auto* box = ControlLookup::channel<QDoubleSpinBox>(
                controlsHost, ControlLookup::frequencyPrefix, record.channel);
            if (box == nullptr || record.channel < 1 || record.channel > 8 || !box->isEnabled())
                continue;
            double v = std::round(record.frequency * scale) / scale;
            v = std::min(std::max(v, 1.0), static_cast<double>(maxFrequency));
            if (box->value() != GuiThread::valueTaken(box, v)) {
                GuiThread::setValue(box, v, &channelFrequencyToken);
                syncSummaryFrequency(box);
            }
            fittedFrequencies[record.channel - 1] = {box->value(), v, box->decimals(),
                                                     requests.at(i)};
        }
    });
    fewestDecimalsSinceFit = accuracyFreq.load();
}

double ModuleVrd8::requestedFrequency(int channel, double shown, int decimals) const
{
    if (channel < 1 || channel > static_cast<int>(fittedFrequencies.size()))
        return shown;
    const FittedFrequency& fitted = fittedFrequencies[channel - 1];
    if (shown == fitted.shown)
        return fitted.requested;
    // Rounded again to other decimals, it is still the value the set-up showed.
    const int fewest = std::min({decimals, fitted.decimals, fewestDecimalsSinceFit.load()});
    const double scale = std::pow(10.0, fewest);
    return std::round(shown * scale) == std::round(fitted.fitted * scale) ? fitted.requested
                                                                          : shown;
}

bool ModuleVrd8::zeroOutputs()
{
    const int outputs = std::min<int>(descriptor.moduleChannelCount, VRD8_MAX_CHANNELS);
    generationList.clear();
    for (int i = 1; i <= outputs; ++i) {
        generationList.append(GenerationPlan::constantZero(i));
        descriptor.channelTable[i - 1] = VRD8_CreateLChannel(i, false);
    }
    descriptor.channelCount = static_cast<uint8_t>(outputs);
    descriptor.frequencyDivider = fixedDivider;
    configureFlags(descriptor, true);
    const int rc = VRD8_Config(&descriptor);
    if (rc != 0) {
        reportCritical(
            QStringLiteral("Не удалось установить настройки ЦАП: %1").arg(libraryError(rc)));
        return false;
    }
    const int ms = sender->prepareData(true);
    if (ms == 0)
        return false;
    if (!sender->startSending())
        return false;
    // One block of 0 V reaches every output, then the module stops again.
    QThread::msleep(static_cast<unsigned long>(ms));
    return sender->stopSending();
}
