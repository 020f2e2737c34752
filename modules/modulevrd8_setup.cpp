// Generation set-up: the enabled channel panels become the generation list and the module's
// logical channel table, the module is configured and the sender prepares and sends the first
// block; zeroing puts 0 V on every output before the module is closed. Both run in the thread of
// the operation that needs them (module thread on a restart, GUI thread on selection, engine
// thread on refresh and stop) and only while the sender is stopped: they rebuild the generation
// list without its mutex.
#include "modulevrd8.h"

#include "controllookup.h"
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

constexpr double sqrt2 = 1.4142135623730951; // AC voltages are RMS values; the sine needs its peak
constexpr uint8_t fixedDivider = 60;         // the divider when adjustment is off

void reportCritical(const QString& text)
{
    qCritical("%s", qUtf8Printable(text));
}

// What set-up needs of one channel panel, read at once in the GUI thread.
struct Panel
{
    bool checked = false;
    int channel = 0;
    QComboBox* typeBox = nullptr;
    QComboBox* rangeBox = nullptr;
    int typeIndex = -1;
    int rangeIndex = -1;
    int voltage = 0;        // mV
    double frequency = 0.0; // Hz
};

CustomSignal constantZero(int channel)
{
    CustomSignal record;
    record.channel = channel;
    record.shape = Line;
    return record;
}

void configureFlags(TVRD8& descriptor, bool ring)
{
    descriptor.configFlag1 = 1;
    descriptor.configFlag2 = 0;
    descriptor.configFlag3 = 0;
    descriptor.ringMode = ring ? 1 : 0;
}

} // namespace

bool ModuleVrd8::setupGeneration(bool cyclic)
{
    int rc = VRD8_Reset(&descriptor);
    if (rc != 0) {
        reportCritical(QStringLiteral("Не удалось сбросить модуль: %1").arg(libraryError(rc)));
        return false;
    }

    const QList<QGroupBox*> groups = ControlLookup::channels<QGroupBox>(controlsHost, "groupBoxCh");
    generationList.clear();
    int count = 0;
    for (QGroupBox* group : groups) {
        if (count == VRD8_MAX_CHANNELS)
            break; // the channel table is full (a form with repeated names)
        const Panel panel = GuiThread::call([this, group] {
            Panel p;
            p.checked = group->isChecked();
            if (!p.checked)
                return p;
            p.channel = ControlLookup::channelNumber(group, "groupBoxCh");
            p.typeBox =
                ControlLookup::channel<QComboBox>(controlsHost, "comboBoxVoltageTypeCh", p.channel);
            p.rangeBox =
                ControlLookup::channel<QComboBox>(controlsHost, "comboBoxRangeCh", p.channel);
            p.typeIndex = p.typeBox ? p.typeBox->currentIndex() : -1;
            p.rangeIndex = p.rangeBox ? p.rangeBox->currentIndex() : -1;
            if (auto* box =
                    ControlLookup::channel<QSpinBox>(controlsHost, "spinBoxVoltageCh", p.channel))
                p.voltage = box->value();
            if (auto* box = ControlLookup::channel<QDoubleSpinBox>(
                    controlsHost, "doubleSpinBoxFrequencyCh", p.channel))
                p.frequency = requestedFrequency(p.channel, box->value(), box->decimals());
            return p;
        });
        if (!panel.checked)
            continue;

        CustomSignal record;
        record.channel = panel.channel;
        switch (voltageType(panel.typeBox)) {
        case VoltageType::AC:
            record.shape = Sine;
            record.amplitude = (panel.voltage * sqrt2) / 1000;
            record.frequency = panel.frequency;
            record.offset = 0;
            break;
        case VoltageType::DC:
            record.shape = Line;
            record.amplitude = 0;
            record.frequency = 0;
            record.offset = panel.voltage / 1000.0;
            break;
        case VoltageType::Custom:
            if (panel.channel >= 1 && panel.channel <= 8) {
                const QMutexLocker lock(&customSignalsMutex);
                const CustomSignal& custom = customSignals[panel.channel - 1];
                record.shape = custom.shape;
                record.amplitude = custom.amplitude;
                record.frequency = custom.frequency;
                record.offset = custom.offset;
            }
            break;
        default:
            reportCritical(
                QString::asprintf("Недопустимый индекс режима воспроизведения сигнала %u",
                                  static_cast<unsigned>(panel.typeIndex)));
            continue;
        }

        bool divider = false;
        switch (static_cast<OutputRange>(rangeCode(panel.rangeBox))) {
        case OutputRange::OneToTen:
            divider = true;
            break;
        case OutputRange::OneToOne:
            divider = false;
            break;
        default:
            reportCritical(QString::asprintf("Недопустимый индекс диапазона %u",
                                             static_cast<unsigned>(panel.rangeIndex)));
            continue;
        }

        descriptor.channelTable[count] = VRD8_CreateLChannel(panel.channel, divider);
        generationList.append(record);
        ++count;
    }
    if (count == 0)
        return false;

    // The module takes 1, 2, 4 or 8 logical channels: the lowest unused outputs fill up the table
    // with 0 V.
    while (count != 1 && count != 2 && count != 4 && count != 8) {
        int unused = 1;
        while (std::any_of(generationList.cbegin(), generationList.cend(),
                           [unused](const CustomSignal& s) { return s.channel == unused; }))
            ++unused;
        generationList.append(constantZero(unused));
        descriptor.channelTable[count] = VRD8_CreateLChannel(unused, false);
        ++count;
    }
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
    if (sender->prepareData(cyclicModeSelected()) == 0)
        return false;

    // Show the frequencies the sender fitted to whole periods. The boxes' own change signals must
    // not count as user edits: one channelFrequencyToken unit per real change.
    const double scale = std::pow(10.0, accuracyFreq.load());
    for (int i = 0; i < generationList.size(); ++i) {
        const CustomSignal& record = generationList.at(i);
        auto* box = ControlLookup::channel<QDoubleSpinBox>(controlsHost, "doubleSpinBoxFrequencyCh",
                                                           record.channel);
        if (box == nullptr || record.channel < 1 || record.channel > 8)
            continue;
        double v = std::round(record.frequency * scale) / scale;
        v = std::min(std::max(v, 1.0), static_cast<double>(maxFrequency));
        const auto [enabled, changes] = GuiThread::call([box, v] {
            return std::make_pair(box->isEnabled(), box->value() != GuiThread::valueTaken(box, v));
        });
        if (!enabled)
            continue;
        if (changes) {
            GuiThread::setValue(box, v, &channelFrequencyToken);
            syncSummaryFrequency(box);
        }
        const auto [shown, decimals] =
            GuiThread::call([box] { return std::make_pair(box->value(), box->decimals()); });
        fittedFrequencies[record.channel - 1] = {shown, v, decimals, requests.at(i)};
    }
    fewestDecimalsSinceFit = accuracyFreq.load();
    return true;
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
        generationList.append(constantZero(i));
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
