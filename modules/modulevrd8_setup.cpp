// Generation set-up: the enabled channel panels become the generation list and the module's
// logical channel table, the module is configured and the sender prepares and sends the first
// block; zeroing puts 0 V on every output before the module is closed. Both run in the thread of
// the operation that needs them (module thread on a restart, GUI thread on selection, engine
// thread on refresh and stop) and only while the sender is stopped: they rebuild the generation
// list without its mutex.
#include "modulevrd8.h"

#include "boxmarks.h"
#include "controllookup.h"
#include "core/generationplan.h"
#include "core/libraryerror.h"
#include "core/modulesendervrd8.h"
#include "core/outputcheck.h"
#include "core/vrd8sequence.h"
#include "guithread.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <utility>

bool ModuleVrd8::setupGeneration(bool cyclic, const ChannelPanel* taken, Played* played)
{
    if (!Vrd8Sequence::reset(descriptor))
        return false;

    // The panels are read after the reset (unless the caller read them before, in the same
    // pass as the button and the mode), as one look, and mapped to the generation list and the
    // channel table without the device.
    ChannelPanel panel = taken != nullptr ? *taken : readPanel();
    const GenerationPlan plan = planFor(panel);
    for (const QString& problem : plan.problems)
        reportCritical(problem);
    keepForReport(plan, panel);
    if (!Vrd8Sequence::configure(descriptor, *sender, generationList, plan,
                                 enableFrequencyDividerAdjustment, cyclic, exactStreaming))
        return false;

    if (played != nullptr)
        *played = Played{plan, panel};
    else
        showWhatPlays(plan, panel);
    return true;
}

GenerationPlan ModuleVrd8::planFor(ChannelPanel& panel)
{
    // An AC channel plays the frequency the user last asked of it, whatever its box shows since
    // (the previous start's fit, other decimals).
    std::array<CustomSignal, 8> custom;
    {
        const QMutexLocker lock(&customSignalsMutex);
        custom = customSignals;
        for (ChannelPanel::Channel& entry : panel.channels)
            if (entry.settings.channel >= 1 && entry.settings.channel <= frequencyRequests.size())
                entry.settings.frequency = frequencyRequests[entry.settings.channel - 1];
    }
    return GenerationPlan::make(panel, custom);
}

void ModuleVrd8::computePatternAhead(const ChannelPanel& look)
{
    ChannelPanel panel = look;
    const GenerationPlan plan = planFor(panel);
    const int divider = GenerationPlan::dividerFor(plan.records, enableFrequencyDividerAdjustment);
    if (divider >= 0 && !plan.table.isEmpty())
        sender->computeAhead(plan.records,
                             GenerationPlan::dacFrequency(divider, plan.table.size()));
}

namespace {

bool isCustomChannel(const ChannelPanel& panel, int channel)
{
    for (const ChannelPanel::Channel& entry : panel.channels)
        if (int(entry.settings.channel) == channel)
            return entry.settings.enabled && entry.settings.type == VoltageType::Custom;
    return false;
}

} // namespace

void ModuleVrd8::showWhatPlays(const GenerationPlan& plan, const ChannelPanel& panel)
{
    // All in one pass of the GUI thread (the setters then act directly). The boxes' own change
    // signals must not count as user edits: one channelFrequencyToken unit per real change.
    const double scale = std::pow(10.0, accuracyFreq.load());
    QStringList notes;
    GuiThread::call([&] {
        std::array<bool, 8> fitMarked{};
        std::array<bool, 8> clipMarked{};
        for (int i = 0; i < generationList.size() && i < plan.records.size(); ++i) {
            const CustomSignal& played = generationList.at(i);
            const int n = played.channel;
            if (n < 1 || n > 8)
                continue;
            auto* frequencyBox = ControlLookup::channel<QDoubleSpinBox>(
                controlsHost, ControlLookup::frequencyPrefix, n);
            const bool custom = isCustomChannel(panel, n);
            if (frequencyBox != nullptr && played.shape != Line &&
                (frequencyBox->isEnabled() || custom)) {
                double v = std::round(played.frequency * scale) / scale;
                v = std::min(std::max(v, 1.0), static_cast<double>(maxFrequency));
                if (frequencyBox->value() != GuiThread::valueTaken(frequencyBox, v)) {
                    GuiThread::setValue(frequencyBox, v, &channelFrequencyToken);
                    // A custom channel's box is disabled: the summary ignores it.
                    if (!custom)
                        syncSummaryFrequency(frequencyBox);
                }
                const double requested = plan.records.at(i).frequency;
                if (OutputCheck::frequencyMoved(requested, played.frequency,
                                                frequencyBox->decimals(), frequencyBox->minimum(),
                                                frequencyBox->maximum())) {
                    const QString tip = OutputCheck::fitToolTip(requested, played.frequency,
                                                                frequencyBox->decimals());
                    BoxMarks::setMark(frequencyBox, BoxMarks::fit, tip);
                    fitMarked[n - 1] = true;
                    notes << OutputCheck::channelNote(n, tip);
                }
            }
            const bool divider = i < plan.table.size() && plan.table.at(i).divider;
            const OutputCheck::Clip clip = OutputCheck::clipOf(played, divider);
            auto* voltageBox =
                ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n);
            if (clip != OutputCheck::Within && voltageBox != nullptr) {
                const QString tip = OutputCheck::clipToolTip(clip, divider);
                BoxMarks::setMark(voltageBox, BoxMarks::clip, tip);
                clipMarked[n - 1] = true;
                notes << OutputCheck::channelNote(n, tip);
            }
        }
        for (int n = 1; n <= 8; ++n) {
            if (!fitMarked[n - 1])
                BoxMarks::clearMark(ControlLookup::channel<QDoubleSpinBox>(
                                        controlsHost, ControlLookup::frequencyPrefix, n),
                                    BoxMarks::fit);
            if (!clipMarked[n - 1])
                BoxMarks::clearMark(
                    ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n),
                    BoxMarks::clip);
        }
    });
    // One line per start; a start with nothing to say clears the previous start's line.
    const QString line = OutputCheck::startLine(notes);
    if (line.isEmpty()) {
        withdrawLine();
        return;
    }
    {
        const QMutexLocker lock(&postedLineMutex);
        postedLine = line;
    }
    emit postMessage(line);
}

void ModuleVrd8::withdrawLine()
{
    QString line;
    {
        const QMutexLocker lock(&postedLineMutex);
        line.swap(postedLine);
    }
    if (!line.isEmpty())
        emit withdrawMessage(line);
}

void ModuleVrd8::clearPlayMarks()
{
    // The line said what the marks say: both go together.
    withdrawLine();
    GuiThread::call([this] {
        for (int n = 1; n <= 8; ++n) {
            BoxMarks::clearMark(ControlLookup::channel<QDoubleSpinBox>(
                                    controlsHost, ControlLookup::frequencyPrefix, n),
                                BoxMarks::fit);
            BoxMarks::clearMark(
                ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n),
                BoxMarks::clip);
        }
    });
}

void ModuleVrd8::keepFrequencyRequest(int channel, double hertz)
{
    if (channel < 1 || channel > static_cast<int>(frequencyRequests.size()))
        return;
    const QMutexLocker lock(&customSignalsMutex);
    frequencyRequests[channel - 1] = hertz;
}

bool ModuleVrd8::zeroOutputs()
{
    return Vrd8Sequence::zeroOutputs(descriptor, *sender, generationList);
}
