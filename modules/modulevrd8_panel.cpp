// Set-ups: the whole module set-up read from the controls (readSetup) and written back into them
// (applySetup). Both run in the GUI thread. Applying is one pass over the widgets (applyPanel, the
// inverse of readPanel): the setters act directly, each real change announced by its skip token,
// so that the control slots, queued in the module thread, swallow every one of them; no
// intermediate restart, no value reset by a type or range slot that runs after it. The one restart
// is asked of the module thread afterwards, behind those swallowed signals.
#include "modulevrd8.h"

#include "controllookup.h"
#include "core/channellimits.h"
#include "core/outputcheck.h"
#include "core/waveformfile.h"
#include "guithread.h"
#include "modulevrd8lifecyclelock.h"
#include "ui_vrd8settings.h"
#include "vrd8texts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QMutexLocker>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>

using namespace Vrd8Text;

namespace {

int indexOfText(QComboBox* box, const QString& text)
{
    return box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

// The range box's item for a range, whichever labels (AC or DC) it shows now.
int rangeIndex(QComboBox* box, OutputRange range)
{
    const bool low = range == OutputRange::OneToTen;
    const int index = indexOfText(box, low ? lowAcLabel : highAcLabel);
    return index >= 0 ? index : indexOfText(box, low ? lowDcLabel : highDcLabel);
}

// A channel control enabled or not for its type. Inside an unticked channel group every control is
// disabled; what counts there is whether ticking the group enables it again, which the group
// decides by Qt::WA_ForceDisabled (set by an explicit disable, cleared when the group disabled
// it).
void enableForType(QWidget* control, bool wanted, bool groupChecked)
{
    if (groupChecked) {
        control->setEnabled(wanted);
        return;
    }
    control->setEnabled(false);
    control->setAttribute(Qt::WA_ForceDisabled, !wanted);
}

const QString& typeText(VoltageType type)
{
    if (type == VoltageType::DC)
        return dcText;
    if (type == VoltageType::Custom)
        return customText;
    return acText;
}

} // namespace

bool ModuleVrd8::readSetup(Setup& setup)
{
    if (controlsHost == nullptr)
        return false;
    const ChannelPanel panel = readPanel();
    const bool cyclic = cyclicModeSelected();
    std::array<CustomSignal, 8> custom;
    std::array<double, 8> requests;
    {
        const QMutexLocker lock(&customSignalsMutex);
        custom = customSignals;
        requests = frequencyRequests;
    }
    setup.mode = cyclic ? GenerationMode::Cyclic : GenerationMode::Streaming;
    setup.accuracyFreq = accuracyFreq;
    setup.dividerAdjustment = enableFrequencyDividerAdjustment;
    setup.exactStreaming = exactStreaming;
    setup.channels = Setup::initialChannels();
    for (const ChannelPanel::Channel& entry : panel.channels) {
        const ChannelSettings& settings = entry.settings;
        const int n = int(settings.channel);
        if (n < 1 || n > Setup::channelCount)
            continue;
        SetupChannel& channel = setup.channels[size_t(n - 1)];
        channel.enabled = settings.enabled;
        channel.type = settings.type == VoltageType::None ? VoltageType::AC : settings.type;
        channel.range =
            settings.range == OutputRange::OneToOne ? OutputRange::OneToOne : OutputRange::OneToTen;
        channel.voltage = settings.voltage;
        // The request, never the fit the box shows after a start.
        channel.frequency = requests[size_t(n - 1)];
        const CustomSignal& record = custom[size_t(n - 1)];
        channel.shape = record.shape;
        channel.amplitude = qRound(record.amplitude * 1000.0);
        // A waveform's own frequency is shown rounded; the set-up holds what the box shows.
        channel.customFrequency = record.shape == Table
                                      ? OutputCheck::rounded(record.frequency, setup.accuracyFreq)
                                      : record.frequency;
        channel.offset = qRound(record.offset * 1000.0);
        channel.phase = record.phase;
        channel.waveform = record.waveform; // values too: a preview plays what the window holds
    }
    return true;
}

QString ModuleVrd8::refusalOf(const Setup& setup)
{
    if (setup.usesCustom() && !enableCustomSignals)
        return QStringLiteral("в наборе есть особые сигналы, а в tervane.ini "
                              "EnableCustomSignals=false");
    const int outputs = isOpened() ? int(descriptor.moduleChannelCount) : Setup::channelCount;
    if (setup.highestEnabled() > outputs)
        return QStringLiteral("в наборе включён канал %1, а у модуля %2 выходов")
            .arg(setup.highestEnabled())
            .arg(outputs);
    if (controlsHost == nullptr || settingsHost == nullptr)
        return QStringLiteral("у модуля нет органов управления");
    return {};
}

bool ModuleVrd8::applySetup(const Setup& setup, QSettings& settings, QString* refusal,
                            QStringList* fileNotes)
{
    const QString why = refusalOf(setup);
    if (!why.isEmpty()) {
        if (refusal != nullptr)
            *refusal = why;
        return false;
    }
    {
        const LifecycleLock lock(lifecycleMutex); // the set-up reads the divider switch under it
        enableFrequencyDividerAdjustment = setup.dividerAdjustment;
    }
    // The options the set-up holds are stored as the options dialog stores them.
    accuracyFreq = setup.accuracyFreq;
    editedAccuracyFreq = setup.accuracyFreq;
    settings.beginGroup(QStringLiteral("VRD8"));
    settings.setValue(QStringLiteral("AccuracyFreq"), setup.accuracyFreq);
    settings.setValue(QStringLiteral("EnableFrequencyDividerAdjustment"), setup.dividerAdjustment);
    storeExactStreaming(settings, setup.exactStreaming);
    editedExactStreaming = setup.exactStreaming;
    settings.endGroup();
    // The waveform files' values as they are now, read once and before the records are locked;
    // the set-up menu tells of a changed file.
    std::array<CustomSignal, Setup::channelCount> records;
    for (int n = 1; n <= Setup::channelCount; ++n) {
        records[size_t(n - 1)] = setup.customRecord(n);
        const QString note = WaveformFile::attach(records[size_t(n - 1)], n, setup.accuracyFreq);
        if (!note.isEmpty() && fileNotes != nullptr)
            *fileNotes << note;
    }
    {
        const QMutexLocker lock(&customSignalsMutex);
        for (int n = 1; n <= Setup::channelCount; ++n) {
            customSignals[size_t(n - 1)] = records[size_t(n - 1)];
            // The set-up's frequencies are the new requests, whatever the boxes showed before.
            frequencyRequests[size_t(n - 1)] = setup.channels[size_t(n - 1)].frequency;
        }
    }
    applyPanel(setup);
    // Behind the swallowed change signals, in the order of the user's actions: one restart while
    // generating, nothing while stopped.
    QMetaObject::invokeMethod(
        this, [this] { restartIfGenerating(); }, Qt::QueuedConnection);
    return true;
}

void ModuleVrd8::applyPanel(const Setup& setup)
{
    GuiThread::call([this, &setup] {
        // The decimals first: changing them rounds what the boxes show.
        applyFrequencyDecimals();
        // The mode box has no skip token; its slot would restart on its own.
        if (auto* mode = ControlLookup::named<QComboBox>(settingsHost, "comboBoxMode")) {
            const QSignalBlocker quiet(mode);
            mode->setCurrentIndex(indexOfText(
                mode, setup.mode == GenerationMode::Cyclic ? cyclicModeText : streamingModeText));
        }
        // The enabled channels first: they set every frequency box's maximum.
        for (QGroupBox* group :
             ControlLookup::channels<QGroupBox>(controlsHost, ControlLookup::groupPrefix)) {
            const int n = ControlLookup::channelNumber(group, ControlLookup::groupPrefix);
            if (n >= 1 && n <= Setup::channelCount)
                GuiThread::setChecked(group, setup.channels[size_t(n - 1)].enabled,
                                      &channelEnableToken);
        }
        syncEnabledChannels(nullptr);
        for (int n = 1; n <= Setup::channelCount; ++n)
            applyChannel(n, setup.channels[size_t(n - 1)]);
        applyFocus();
        syncSummaryFromFirstChannel();
    });
}

void ModuleVrd8::applyChannel(int n, const SetupChannel& settings)
{
    auto* type = ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::typePrefix, n);
    auto* range = ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::rangePrefix, n);
    auto* voltage = ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n);
    auto* frequency =
        ControlLookup::channel<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix, n);
    if (type == nullptr || range == nullptr || voltage == nullptr || frequency == nullptr)
        return;
    GuiThread::setCurrentIndex(type, indexOfText(type, typeText(settings.type)), &channelTypeToken);
    relabelRange(range, settings.type);
    GuiThread::setCurrentIndex(range, rangeIndex(range, settings.range), &channelRangeToken);
    // As a type or range change does it: the value to 0, the limits, then the value.
    const bool custom = settings.type == VoltageType::Custom;
    const ChannelLimits::Span limits =
        custom ? ChannelLimits::anyVoltage
               : ChannelLimits::channelVoltage(settings.type, settings.range);
    GuiThread::setValue(voltage, 0, &channelVoltageToken);
    voltage->setRange(limits.minimum, limits.maximum);
    GuiThread::setValue(voltage, settings.voltage, &channelVoltageToken);
    GuiThread::setValue(frequency, settings.frequency, &channelFrequencyToken);
    enableForType(voltage, !custom, settings.enabled);
    enableForType(frequency, settings.type == VoltageType::AC, settings.enabled);
}

void ModuleVrd8::applyFocus()
{
    if (!enableCustomSignals)
        return;
    // The focused channel stays the one the custom controls edit; the custom group opens for it
    // only while it is on and custom, showing its new record.
    const int focused = focusedChannel;
    bool customShown = false;
    for (QGroupBox* group :
         ControlLookup::channels<QGroupBox>(controlsHost, ControlLookup::groupPrefix)) {
        const int n = ControlLookup::channelNumber(group, ControlLookup::groupPrefix);
        const bool isFocused = n == focused && group->isChecked();
        group->setStyleSheet(isFocused ? boldTitle : normalTitle);
        if (isFocused)
            customShown = voltageType(ControlLookup::channel<QComboBox>(
                              controlsHost, ControlLookup::typePrefix, n)) == VoltageType::Custom;
    }
    if (customShown)
        showCustomSignal(focused);
    settingsForm->groupBoxCustom->setEnabled(customShown);
}
