// The channel control slots: what the module does when the user changes one of its controls.
//
// Every slot runs in the module thread; the widgets live in the GUI thread. After its skip token, a
// slot reads and changes the panels in one GuiThread::call, so that it acts on one consistent state
// and no user input lands between its steps. There the setters act directly, releasing the
// group's skip token before each real change, so that the control's change signal, arriving back
// here, is recognised as the program's own and swallowed. The restart request and the focus
// notice are emitted afterwards from the module thread, as queued or direct as their connections
// say.
// The ChX slots serve all eight channels and learn theirs from QObject::sender() (spelt out:
// `sender` alone is the module's data sender).
#include "modulevrd8.h"

#include "controllookup.h"
#include "core/channellimits.h"
#include "guithread.h"
#include "valueentry.h"
#include "vrd8texts.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

#include <optional>

using namespace Vrd8Text;

namespace {

QString itemText(QComboBox* box, int index)
{
    if (box == nullptr)
        return {};
    return GuiThread::call([box, index] { return box->itemText(index); });
}

bool isEnabled(QWidget* widget)
{
    return widget != nullptr && GuiThread::call([widget] { return widget->isEnabled(); });
}

// Only the enabled controls of a walk over all channels take a summary change.
template <typename T>
QList<T*> enabledOnly(const QList<T*>& controls)
{
    return GuiThread::call([&controls] {
        QList<T*> enabled;
        for (T* control : controls)
            if (control->isEnabled())
                enabled.append(control);
        return enabled;
    });
}

// The type an item text names; "Особый" counts only while custom signals are switched on.
VoltageType typeOfText(const QString& text, bool customEnabled)
{
    if (text == acText)
        return VoltageType::AC;
    if (text == dcText)
        return VoltageType::DC;
    if (customEnabled && text == customText)
        return VoltageType::Custom;
    return VoltageType::None;
}

// The highest voltage (mV) of a box of that type on the range with that code; none when the code
// names no range, which leaves the maximum as it is.
std::optional<int> voltageMaximum(VoltageType type, int rangeCode)
{
    const int maximum = ChannelLimits::voltageMaximum(type, OutputRange(rangeCode));
    if (maximum == 0)
        return std::nullopt;
    return maximum;
}

// A voltage whose type or range changes starts again from 0 mV, then takes the new limits. The
// value goes first, so that the new limits never clamp it (a clamp would signal without a token).
void resetVoltage(QSpinBox* box, QSemaphore* token, std::optional<int> minimum,
                  std::optional<int> maximum)
{
    if (box == nullptr)
        return;
    GuiThread::setValue(box, 0, token);
    GuiThread::call([box, minimum, maximum] {
        if (minimum)
            box->setMinimum(*minimum);
        if (maximum)
            box->setMaximum(*maximum);
    });
}

// A channel's voltage and frequency boxes made fit for its new type: an AC voltage is an RMS
// value from 0 mV, a DC level may be negative and has no frequency, a custom signal uses neither.
void fitChannelToType(VoltageType type, int rangeCode, QSpinBox* voltage, QDoubleSpinBox* frequency,
                      QSemaphore* voltageToken)
{
    if (type == VoltageType::AC || type == VoltageType::DC) {
        GuiThread::setEnabled(voltage, true);
        resetVoltage(voltage, voltageToken, ChannelLimits::voltageMinimum(type),
                     voltageMaximum(type, rangeCode));
        GuiThread::setEnabled(frequency, type == VoltageType::AC);
    } else {
        GuiThread::setEnabled(voltage, false);
        GuiThread::setEnabled(frequency, false);
    }
}

// Custom signal shapes by the item texts of comboBoxCustomShape.
std::optional<SignalShape> shapeOfText(const QString& text)
{
    for (const auto& [shapeText, shape] : shapeTexts)
        if (shapeText == text)
            return shape;
    return std::nullopt;
}

} // namespace

void ModuleVrd8::showCustomSignal(int channel)
{
    if (channel < 1 || channel > static_cast<int>(customSignals.size()))
        return;
    const CustomSignal record = customSignals[channel - 1];
    // Rounded to whole millivolts, so that a value stored from a box shows again as the same
    // number.
    GuiThread::call([&] {
        if (auto* shape = ControlLookup::named<QComboBox>(settingsHost, "comboBoxCustomShape"))
            shape->setCurrentIndex(record.shape);
        if (auto* amplitude =
                ControlLookup::named<QSpinBox>(settingsHost, "spinBoxCustomAmplitude"))
            amplitude->setValue(qRound(record.amplitude * 1000.0));
        if (auto* frequency =
                ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxCustomFrequency"))
            frequency->setValue(record.frequency);
        if (auto* offset = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxCustomOffset"))
            offset->setValue(qRound(record.offset * 1000.0));
        if (auto* phase =
                ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxCustomPhase"))
            phase->setValue(record.phase);
        if (auto* file = ControlLookup::named<QPushButton>(settingsHost, "pushButtonCustomFile"))
            file->setToolTip(record.waveform.path.isEmpty() ? noWaveformTip : record.waveform.path);
        // Another channel's record: what its custom boxes show now is what that record holds.
        for (const char* name : {"spinBoxCustomAmplitude", "doubleSpinBoxCustomFrequency",
                                 "spinBoxCustomOffset", "doubleSpinBoxCustomPhase"})
            if (auto* entry = dynamic_cast<ValueEntry*>(
                    ControlLookup::named<QAbstractSpinBox>(settingsHost, name)))
                entry->markApplied();
    });
}

void ModuleVrd8::focusChannel(int channel)
{
    GuiThread::setStyleSheet(
        ControlLookup::channel<QGroupBox>(controlsHost, ControlLookup::groupPrefix, channel),
        boldTitle);
    if (channel != focusedChannel)
        GuiThread::setStyleSheet(ControlLookup::channel<QGroupBox>(
                                     controlsHost, ControlLookup::groupPrefix, focusedChannel),
                                 normalTitle);
    focusedChannel = channel;
}

void ModuleVrd8::syncSummaryFromFirstChannel()
{
    GuiThread::call([this] {
        QGroupBox* first = nullptr;
        for (QGroupBox* group :
             ControlLookup::channels<QGroupBox>(controlsHost, ControlLookup::groupPrefix))
            if (first == nullptr && group->isChecked())
                first = group;
        const int n = ControlLookup::channelNumber(first, ControlLookup::groupPrefix);
        if (n == 0)
            return;
        if (auto* type =
                ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::typePrefix, n))
            syncSummaryType(type);
        if (auto* range =
                ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::rangePrefix, n))
            syncSummaryRange(range);
        if (auto* voltage =
                ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n))
            syncSummaryVoltage(voltage);
        if (auto* frequency = ControlLookup::channel<QDoubleSpinBox>(
                controlsHost, ControlLookup::frequencyPrefix, n))
            syncSummaryFrequency(frequency);
    });
}

void ModuleVrd8::restartIfGenerating()
{
    // Not the button's state now: the user may have pressed it after this change, and its own
    // slot, still queued behind this one, starts generation with every change applied.
    if (startPressed)
        emit restart();
    else
        markEditsApplied(); // taken as the restart would take it: by the next start
}

void ModuleVrd8::channelFocusedSlot(int channel)
{
    focusedChannel = channel;
    GuiThread::call([this, channel] {
        if (isEnabled(ControlLookup::named<QGroupBox>(settingsHost, "groupBoxCustom")))
            showCustomSignal(channel);
    });
}

void ModuleVrd8::on_comboBoxMode_currentIndexChanged(int)
{
    restartIfGenerating();
}

void ModuleVrd8::on_pushButtonStartStop_toggled(bool checked)
{
    startPressed = checked;
    GuiThread::call([this, checked] {
        if (auto* button = ControlLookup::named<QPushButton>(settingsHost, "pushButtonStartStop"))
            button->setText(checked ? stopText : startText);
    });
    if (checked) {
        emit restart();
    } else {
        if (isRunning())
            stop();
        clearPlayMarks();
    }
}

void ModuleVrd8::on_checkBoxChannels_stateChanged(int state)
{
    if (allChannelsToken.tryAcquire(1))
        return;
    const bool on = state == Qt::Checked;
    GuiThread::call([this, on] {
        if (!on && enableCustomSignals) {
            GuiThread::setStyleSheet(ControlLookup::channel<QGroupBox>(
                                         controlsHost, ControlLookup::groupPrefix, focusedChannel),
                                     normalTitle);
            GuiThread::setEnabled(ControlLookup::named<QGroupBox>(settingsHost, "groupBoxCustom"),
                                  false);
        }
        // "Все каналы" ticks the outputs the module has.
        for (QGroupBox* group :
             ControlLookup::channels<QGroupBox>(controlsHost, ControlLookup::groupPrefix))
            if (channelExists(ControlLookup::channelNumber(group, ControlLookup::groupPrefix)))
                GuiThread::setChecked(group, on, &channelEnableToken);
        syncEnabledChannels(nullptr);
        syncSummaryFromFirstChannel();
    });
    restartIfGenerating();
}

void ModuleVrd8::on_comboBoxVoltageType_currentIndexChanged(int index)
{
    if (summaryTypeToken.tryAcquire(1) || index < 0)
        return;
    GuiThread::call([this, index] {
        auto* typeBox = ControlLookup::named<QComboBox>(settingsHost, "comboBoxVoltageType");
        auto* rangeBox = ControlLookup::named<QComboBox>(settingsHost, "comboBoxRange");
        auto* voltageBox = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxVoltage");
        auto* frequencyBox =
            ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxFrequency");

        // The summary panel itself; its voltage minimum lies one below the channels' (the "-"
        // marker).
        GuiThread::setEnabled(rangeBox, true);
        const VoltageType type = typeOfText(itemText(typeBox, index), enableCustomSignals);
        if (type == VoltageType::AC || type == VoltageType::DC) {
            if (rangeBox != nullptr)
                relabelRange(rangeBox, type);
            const int code = rangeCode(rangeBox);
            GuiThread::setEnabled(voltageBox, true);
            resetVoltage(voltageBox, &summaryVoltageToken, ChannelLimits::mixedMarker(type),
                         voltageMaximum(type, code));
            GuiThread::setEnabled(frequencyBox, type == VoltageType::AC);
        } else if (type == VoltageType::Custom) {
            GuiThread::setEnabled(voltageBox, false);
            GuiThread::setEnabled(frequencyBox, false);
        }

        // Every enabled channel takes the type; its range keeps its position, only the labels
        // change.
        QComboBox* lastRange = nullptr;
        bool visited = false;
        for (QComboBox* box : enabledOnly(
                 ControlLookup::channels<QComboBox>(controlsHost, ControlLookup::typePrefix))) {
            GuiThread::setCurrentIndex(box, index, &channelTypeToken);
            const int n = ControlLookup::channelNumber(box, ControlLookup::typePrefix);
            auto* range =
                ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::rangePrefix, n);
            if (range != nullptr)
                relabelRange(range, type);
            fitChannelToType(
                type, rangeCode(range),
                ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n),
                ControlLookup::channel<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix,
                                                       n),
                &channelVoltageToken);
            lastRange = range;
            visited = true;
        }
        if (visited && lastRange != nullptr)
            syncSummaryRange(lastRange);
    });
    restartIfGenerating();
}

void ModuleVrd8::on_comboBoxRange_currentIndexChanged(int index)
{
    if (summaryRangeToken.tryAcquire(1) || index < 0)
        return;
    GuiThread::call([this, index] {
        auto* typeBox = ControlLookup::named<QComboBox>(settingsHost, "comboBoxVoltageType");
        auto* rangeBox = ControlLookup::named<QComboBox>(settingsHost, "comboBoxRange");
        auto* voltageBox = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxVoltage");

        const VoltageType summaryType =
            typeBox != nullptr ? voltageType(typeBox) : VoltageType::None;
        if (summaryType == VoltageType::AC || summaryType == VoltageType::DC)
            resetVoltage(voltageBox, &summaryVoltageToken, std::nullopt,
                         voltageMaximum(summaryType, rangeCode(rangeBox)));

        // Every enabled channel takes the range; AC and DC voltages start again from 0 within
        // it.
        for (QComboBox* box : enabledOnly(
                 ControlLookup::channels<QComboBox>(controlsHost, ControlLookup::rangePrefix))) {
            GuiThread::setCurrentIndex(box, index, &channelRangeToken);
            const int n = ControlLookup::channelNumber(box, ControlLookup::rangePrefix);
            auto* type =
                ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::typePrefix, n);
            const VoltageType channelType = type != nullptr ? voltageType(type) : VoltageType::None;
            if (channelType == VoltageType::AC || channelType == VoltageType::DC)
                resetVoltage(
                    ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n),
                    &channelVoltageToken, ChannelLimits::voltageMinimum(channelType),
                    voltageMaximum(channelType, rangeCode(box)));
        }
    });
    // No summary derivation: every enabled channel now shares the summary range.
    restartIfGenerating();
}

void ModuleVrd8::on_spinBoxVoltage_valueChanged(int value)
{
    if (summaryVoltageToken.tryAcquire(1))
        return;
    GuiThread::call([this, value] {
        auto* typeBox = ControlLookup::named<QComboBox>(settingsHost, "comboBoxVoltageType");
        auto* voltageBox = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxVoltage");
        const VoltageType type = typeBox != nullptr ? voltageType(typeBox) : VoltageType::None;
        // The user stepped onto the "-" marker: it only shows that channels differ, it is no
        // value.
        if (type == VoltageType::AC && value == ChannelLimits::acMixedMarker) {
            GuiThread::setValue(voltageBox, 0, &summaryVoltageToken);
            return;
        }
        if (type == VoltageType::DC && value == ChannelLimits::dcMixedMarker) {
            GuiThread::setValue(voltageBox, ChannelLimits::dcMinimum, &summaryVoltageToken);
            return;
        }
        const QList<QSpinBox*> channels = enabledOnly(
            ControlLookup::channels<QSpinBox>(controlsHost, ControlLookup::voltagePrefix));
        bool clamped = false;
        for (QSpinBox* box : channels) {
            GuiThread::setValue(box, value, &channelVoltageToken);
            clamped = clamped || box->value() != value;
        }
        // Should a channel have clamped it, the summary shows what the channels took. Only then:
        // the summary may already show a later keystroke than this one.
        if (clamped)
            syncSummaryVoltage(channels.first());
    });
}

void ModuleVrd8::on_doubleSpinBoxFrequency_valueChanged(double value)
{
    if (summaryFrequencyToken.tryAcquire(1))
        return;
    GuiThread::call([this, value] {
        if (value == 0.0) { // the "-" marker
            GuiThread::setValue(
                ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxFrequency"), 1.0,
                &summaryFrequencyToken);
            return;
        }
        const QList<QDoubleSpinBox*> channels = enabledOnly(
            ControlLookup::channels<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix));
        bool clamped = false;
        for (QDoubleSpinBox* box : channels) {
            GuiThread::setValue(box, value, &channelFrequencyToken);
            keepFrequencyRequest(ControlLookup::channelNumber(box, ControlLookup::frequencyPrefix),
                                 box->value());
            clamped = clamped || box->value() != GuiThread::valueTaken(box, value);
        }
        if (clamped)
            syncSummaryFrequency(channels.first());
    });
}

void ModuleVrd8::on_comboBoxCustomShape_currentIndexChanged(int index)
{
    if (focusedChannel < 1 || focusedChannel > static_cast<int>(customSignals.size()))
        return;
    const std::optional<SignalShape> shape = GuiThread::call([this, index] {
        return shapeOfText(
            itemText(ControlLookup::named<QComboBox>(settingsHost, "comboBoxCustomShape"), index));
    });
    // Showing a channel's record sets the box to the shape the record already holds; only a
    // shape the record does not have yet is the user's and needs a new set-up.
    if (!shape)
        return;
    {
        const QMutexLocker lock(&customSignalsMutex);
        CustomSignal& record = customSignals[focusedChannel - 1];
        if (record.shape == *shape)
            return;
        record.shape = *shape;
    }
    restartIfGenerating();
}

void ModuleVrd8::on_spinBoxCustomAmplitude_valueChanged(int value)
{
    if (focusedChannel < 1 || focusedChannel > static_cast<int>(customSignals.size()))
        return;
    const QMutexLocker lock(&customSignalsMutex);
    CustomSignal& record = customSignals[focusedChannel - 1];
    record.amplitude = record.shape == Table ? record.waveform.amplitudeFor(value) : value / 1000.0;
}

void ModuleVrd8::on_doubleSpinBoxCustomFrequency_valueChanged(double value)
{
    if (focusedChannel < 1 || focusedChannel > static_cast<int>(customSignals.size()))
        return;
    const QMutexLocker lock(&customSignalsMutex);
    CustomSignal& record = customSignals[focusedChannel - 1];
    record.frequency =
        record.shape == Table ? record.waveform.frequencyFor(value, accuracyFreq) : value;
}

void ModuleVrd8::on_spinBoxCustomOffset_valueChanged(int value)
{
    if (focusedChannel < 1 || focusedChannel > static_cast<int>(customSignals.size()))
        return;
    const QMutexLocker lock(&customSignalsMutex);
    customSignals[focusedChannel - 1].offset = value / 1000.0;
}

void ModuleVrd8::on_doubleSpinBoxCustomPhase_valueChanged(double value)
{
    if (focusedChannel < 1 || focusedChannel > static_cast<int>(customSignals.size()))
        return;
    const QMutexLocker lock(&customSignalsMutex);
    customSignals[focusedChannel - 1].phase = value;
}

void ModuleVrd8::on_groupBoxChX_toggled(bool checked)
{
    QObject* origin = QObject::sender(); // the channel's group box
    if (channelEnableToken.tryAcquire(1))
        return;
    auto* group = qobject_cast<QGroupBox*>(origin);
    const int n = ControlLookup::channelNumber(group, ControlLookup::groupPrefix);
    if (n == 0)
        return;
    bool focused = false;
    GuiThread::call([&] {
        if (enableCustomSignals) {
            auto* custom = ControlLookup::named<QGroupBox>(settingsHost, "groupBoxCustom");
            if (!checked) {
                GuiThread::setStyleSheet(group, normalTitle);
                GuiThread::setEnabled(custom, false);
            } else {
                // A channel the user switches on becomes the one the custom controls edit.
                focusChannel(n);
                focused = true;
                auto* type =
                    ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::typePrefix, n);
                const bool customType = type != nullptr && voltageType(type) == VoltageType::Custom;
                GuiThread::setEnabled(custom, customType);
                if (customType)
                    showCustomSignal(n);
            }
        }
        syncEnabledChannels(group);
        syncSummaryFromFirstChannel();
    });
    if (focused)
        emit channelFocused(n);
    restartIfGenerating();
}

void ModuleVrd8::on_comboBoxVoltageTypeChX_currentIndexChanged(int index)
{
    QObject* origin = QObject::sender(); // the channel's type box
    if (channelTypeToken.tryAcquire(1))
        return;
    auto* box = qobject_cast<QComboBox*>(origin);
    const int n = ControlLookup::channelNumber(box, ControlLookup::typePrefix);
    if (n == 0)
        return;
    bool focused = false;
    GuiThread::call([&] {
        auto* range =
            ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::rangePrefix, n);
        auto* voltage =
            ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n);
        auto* frequency =
            ControlLookup::channel<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix, n);
        auto* custom = ControlLookup::named<QGroupBox>(settingsHost, "groupBoxCustom");

        const VoltageType type = typeOfText(itemText(box, index), enableCustomSignals);
        if (type == VoltageType::AC || type == VoltageType::DC) {
            if (range != nullptr)
                relabelRange(range, type);
            fitChannelToType(type, rangeCode(range), voltage, frequency, &channelVoltageToken);
            if (enableCustomSignals)
                GuiThread::setEnabled(custom, false);
        } else if (type == VoltageType::Custom) {
            fitChannelToType(type, 0, voltage, frequency, &channelVoltageToken);
            // The custom controls store whatever they show into the focused channel's record, so
            // the channel whose record they are about to show has to be the focused one.
            if (n != focusedChannel) {
                focusChannel(n);
                focused = true;
            }
            // The record goes on show before the controls open for typing: what is typed into
            // them meanwhile would be overwritten by the record's values, and lost from it.
            showCustomSignal(n);
            GuiThread::setEnabled(custom, true);
        }
        syncSummaryType(box);
        if (range)
            syncSummaryRange(range);
        if (voltage)
            syncSummaryVoltage(voltage);
    });
    if (focused)
        emit channelFocused(n);
    restartIfGenerating();
}

void ModuleVrd8::on_comboBoxRangeChX_currentIndexChanged(int)
{
    QObject* origin = QObject::sender(); // the channel's range box
    if (channelRangeToken.tryAcquire(1))
        return;
    auto* box = qobject_cast<QComboBox*>(origin);
    const int n = ControlLookup::channelNumber(box, ControlLookup::rangePrefix);
    if (n == 0)
        return;
    GuiThread::call([&] {
        auto* type = ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::typePrefix, n);
        auto* voltage =
            ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n);
        const VoltageType channelType = type != nullptr ? voltageType(type) : VoltageType::None;
        if (channelType == VoltageType::AC || channelType == VoltageType::DC)
            resetVoltage(voltage, &channelVoltageToken, std::nullopt,
                         voltageMaximum(channelType, rangeCode(box)));
        syncSummaryRange(box);
        if (voltage)
            syncSummaryVoltage(voltage);
    });
    restartIfGenerating();
}

void ModuleVrd8::on_spinBoxVoltageChX_valueChanged(int)
{
    QObject* origin = QObject::sender(); // the channel's voltage box
    if (channelVoltageToken.tryAcquire(1))
        return;
    if (auto* box = qobject_cast<QSpinBox*>(origin))
        syncSummaryVoltage(box);
}

void ModuleVrd8::on_doubleSpinBoxFrequencyChX_valueChanged(double value)
{
    QObject* origin = QObject::sender(); // the channel's frequency box
    if (channelFrequencyToken.tryAcquire(1))
        return;
    if (auto* box = qobject_cast<QDoubleSpinBox*>(origin)) {
        // The user's value (or the clamp of a lower maximum) is the channel's new request.
        keepFrequencyRequest(ControlLookup::channelNumber(box, ControlLookup::frequencyPrefix),
                             value);
        syncSummaryFrequency(box);
    }
}
