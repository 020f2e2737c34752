// The channel model: the per-channel controls of the controls form are the store of the channel
// settings; the summary panel of the settings form shows what the enabled channels share. The
// helpers here read and change those controls in the GUI thread (GuiThread::call), whichever
// thread calls them: the module thread (the control slots), or the GUI thread itself (set-up when
// a module is selected), where they act directly.
#include "modulevrd8.h"

#include "controllookup.h"
#include "core/channellimits.h"
#include "customcheckbox.h"
#include "guithread.h"
#include "vrd8texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <optional>

using namespace Vrd8Text;

// The text is looked up first and its index compared with the current one. The index must be
// checked for -1 as well: a text that is not in the list and a box with nothing selected both give
// -1, and would otherwise count as a match. A null box gives false, so callers may pass the result
// of a lookup directly. The call waits for its result, so the lambda may hold the text by
// reference.
bool ModuleVrd8::currentItemIs(QComboBox* box, const QString& text)
{
    if (box == nullptr)
        return false;
    return GuiThread::call([box, &text] {
        const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        return index >= 0 && box->currentIndex() == index;
    });
}

// The range is told by the label of the current item, not by its position, so the result stays the
// same when relabelRange swaps the AC and DC labels. A null box or a box with no selection gives
// 0; an item with none of the four labels gives OutputRange::None.
int ModuleVrd8::rangeCode(QComboBox* box)
{
    if (box == nullptr)
        return 0;
    return GuiThread::call([box] {
        const int current = box->currentIndex();
        // This must come before the label tests: shows() compares with findText, which returns -1
        // for a label missing from the list. With no selection, the first missing label would
        // match and a range would be reported.
        if (current < 0)
            return 0;
        auto shows = [box, current](const QString& label) {
            return current == box->findText(label, Qt::MatchExactly | Qt::MatchCaseSensitive);
        };
        if (shows(lowAcLabel) || shows(lowDcLabel))
            return static_cast<int>(OutputRange::OneToTen);
        if (shows(highAcLabel) || shows(highDcLabel))
            return static_cast<int>(OutputRange::OneToOne);
        return static_cast<int>(OutputRange::None);
    });
}

// Swaps each low or high label for its counterpart of the given type, so the same range reads
// correctly after a change of type. If the item at index 1 is the high DC label and the type
// becomes AC, index 1 then holds the high AC label and is still the high range. A second call with
// the same type finds nothing to change. Types other than AC and DC leave the box as it is.
void ModuleVrd8::relabelRange(QComboBox* box, VoltageType type)
{
    if (box == nullptr || (type != VoltageType::AC && type != VoltageType::DC))
        return;
    GuiThread::call([box, type] {
        // Only the texts change: the current item stays, so no currentIndexChanged follows.
        for (int i = 0; i < box->count(); ++i) {
            const QString text = box->itemText(i);
            if (type == VoltageType::AC) {
                if (text == lowDcLabel)
                    box->setItemText(i, lowAcLabel);
                else if (text == highDcLabel)
                    box->setItemText(i, highAcLabel);
            } else {
                if (text == lowAcLabel)
                    box->setItemText(i, lowDcLabel);
                else if (text == highAcLabel)
                    box->setItemText(i, highDcLabel);
            }
        }
    });
}

// Compares the voltage of a reference channel with the other enabled channels and shows either the
// common value or the mixed marker. A null reference means channel 1. The reference takes part
// whether it is enabled or not, while other disabled boxes are passed over: with the reference at
// 100, an enabled box at 100 and a disabled one at 50, the summary shows 100; if the box at 50 is
// enabled, it shows the marker.
void ModuleVrd8::syncSummaryVoltage(QSpinBox* reference)
{
    GuiThread::call([this, reference] {
        QSpinBox* ref =
            reference
                ? reference
                : ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, 1);
        auto* summary = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxVoltage");
        if (ref == nullptr || summary == nullptr)
            return;
        // Without a common type the greyed summary keeps the mixed marker, even where the
        // channels' numbers agree: they are volts of different kinds.
        auto* type = ControlLookup::named<QComboBox>(settingsHost, "comboBoxVoltageType");
        // The special text is drawn by a spin box when its value equals its minimum, so the marker
        // is shown by moving the value there. A value already at the minimum needs no write.
        if (type != nullptr && type->currentIndex() < 0) {
            summary->setSpecialValueText(mixedMarkerText);
            if (summary->value() != summary->minimum())
                GuiThread::setValue(summary, summary->minimum(), &summaryVoltageToken);
            return;
        }
        const int v = ref->value();
        bool common = true;
        for (QSpinBox* box :
             ControlLookup::channels<QSpinBox>(controlsHost, ControlLookup::voltagePrefix))
            if (box != ref && box->isEnabled() && box->value() != v)
                common = false;
        if (common) {
            GuiThread::setValue(summary, v, &summaryVoltageToken);
            return;
        }
        // The channels differ: the mixed marker, one below the channels' minimum.
        int marker = 0;
        // The marker differs between AC and DC, so the type has to be known before it is chosen.
        // With any other type the summary keeps its present value. The marker reads as text
        // because syncSummaryType and syncSummaryRange set the same number as the minimum of the
        // box.
        if (currentItemIs(type, acText))
            marker = ChannelLimits::acMixedMarker;
        else if (currentItemIs(type, dcText))
            marker = ChannelLimits::dcMixedMarker;
        else
            return;
        if (summary->value() != marker) {
            GuiThread::setValue(summary, marker, &summaryVoltageToken);
            summary->setSpecialValueText(mixedMarkerText);
        }
    });
}

void ModuleVrd8::syncSummaryFrequency(QDoubleSpinBox* reference)
{
    GuiThread::call([this, reference] {
        QDoubleSpinBox* ref = reference ? reference
                                        : ControlLookup::channel<QDoubleSpinBox>(
                                              controlsHost, ControlLookup::frequencyPrefix, 1);
        auto* summary =
            ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxFrequency");
        if (ref == nullptr || summary == nullptr)
            return;
        auto* type = ControlLookup::named<QComboBox>(settingsHost, "comboBoxVoltageType");
        if (type != nullptr && type->currentIndex() < 0) { // no common type: the marker stays
            summary->setSpecialValueText(mixedMarkerText);
            if (summary->value() != summary->minimum())
                GuiThread::setValue(summary, summary->minimum(), &summaryFrequencyToken);
            return;
        }
        const double f = ref->value();
        bool common = true;
        for (QDoubleSpinBox* box :
             ControlLookup::channels<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix))
            if (box != ref && box->isEnabled() && box->value() != f)
                common = false;
        if (common) {
            GuiThread::setValue(summary, f, &summaryFrequencyToken);
            return;
        }
        // 0.0 is the summary's mixed marker.
        if (summary->value() != 0.0) {
            GuiThread::setValue(summary, 0.0, &summaryFrequencyToken);
            summary->setSpecialValueText(mixedMarkerText);
        }
    });
}

// Brings the type, range, voltage and frequency of the summary in line after a channel's type has
// changed. Types are compared by index and that index is then set in the summary, so the type
// boxes of the channels and of the summary must list the same items in the same order. A null
// reference changes nothing; there is no fallback to channel 1 here.
void ModuleVrd8::syncSummaryType(QComboBox* reference)
{
    if (reference == nullptr)
        return;
    GuiThread::call([this, reference] {
        auto* type = ControlLookup::named<QComboBox>(settingsHost, "comboBoxVoltageType");
        auto* range = ControlLookup::named<QComboBox>(settingsHost, "comboBoxRange");
        auto* voltage = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxVoltage");
        auto* frequency =
            ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxFrequency");
        const int t = reference->currentIndex();
        bool common = true;
        for (QComboBox* box :
             ControlLookup::channels<QComboBox>(controlsHost, ControlLookup::typePrefix))
            if (box != reference && box->isEnabled() && box->currentIndex() != t)
                common = false;
        // Setting the type to -1 also prepares the way back: when the channels agree again, the
        // index differs from theirs, so the code below runs in full and enables the values and
        // sets their limits anew.
        if (!common) {
            // No common type: no common range either, and no value to show: the greyed values
            // show the mixed marker, not a value that some channel held before.
            GuiThread::setCurrentIndex(type, -1, &summaryTypeToken);
            GuiThread::setCurrentIndex(range, -1, &summaryRangeToken);
            GuiThread::setEnabled(range, false);
            GuiThread::setEnabled(voltage, false);
            GuiThread::setEnabled(frequency, false);
            if (voltage) {
                voltage->setSpecialValueText(mixedMarkerText);
                GuiThread::setValue(voltage, voltage->minimum(), &summaryVoltageToken);
            }
            if (frequency) {
                frequency->setSpecialValueText(mixedMarkerText);
                GuiThread::setValue(frequency, frequency->minimum(), &summaryFrequencyToken);
            }
            return;
        }
        const int n = ControlLookup::channelNumber(reference, ControlLookup::typePrefix);
        GuiThread::setEnabled(range, true);
        // If the summary already shows this type, its values and limits are left alone, so another
        // channel joining the common type does not reset them to 0. The range is enabled before
        // this test and so is available in either case.
        if (type == nullptr || type->currentIndex() == t)
            return;
        // The type is set before the values, since syncSummaryVoltage, syncSummaryFrequency and
        // fitSummaryVoltageLimits read it from this box. With the index still at -1 they would
        // show the mixed marker or do nothing.
        GuiThread::setCurrentIndex(type, t, &summaryTypeToken);
        const QString text = type->itemText(t);
        auto* channelVoltage =
            ControlLookup::channel<QSpinBox>(controlsHost, ControlLookup::voltagePrefix, n);
        auto* channelFrequency =
            ControlLookup::channel<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix, n);
        if (text == acText || text == dcText) {
            const bool ac = text == acText;
            GuiThread::setEnabled(voltage, true);
            // The value first, then the limits, so that no limit clamps a stale value.
            GuiThread::setValue(voltage, 0, &summaryVoltageToken);
            if (voltage) {
                // The minimum is the marker itself, which leaves room for the mixed state below
                // the channels' own values. The maximum starts at that of the high range and stays
                // there if fitSummaryVoltageLimits finds no enabled channel with a limit.
                voltage->setMinimum(ac ? ChannelLimits::acMixedMarker
                                       : ChannelLimits::dcMixedMarker);
                voltage->setMaximum(ac ? ChannelLimits::highAcMaximum
                                       : ChannelLimits::highDcMaximum);
            }
            // Narrowed at once to what the channels take (the low range), so that the summary
            // never takes a value that the channels would clamp.
            fitSummaryVoltageLimits();
            if (channelVoltage)
                syncSummaryVoltage(channelVoltage);
            // The frequency belongs to AC: it starts from 1.0 and is then replaced by the
            // channels' common value or the marker. For DC the box is greyed and its number is
            // left as it was.
            if (ac) {
                GuiThread::setEnabled(frequency, true);
                GuiThread::setValue(frequency, 1.0, &summaryFrequencyToken);
                if (channelFrequency)
                    syncSummaryFrequency(channelFrequency);
            } else {
                GuiThread::setEnabled(frequency, false);
            }
        } else if (enableCustomSignals && text == customText) {
            GuiThread::setEnabled(voltage, false);
            GuiThread::setEnabled(frequency, false);
        }
    });
}

// Shows the range shared by the enabled channels and gives the summary voltage the limits of that
// range. Ranges are compared by index, so the range boxes must keep the same order of items. A
// reference with no selection is ignored, which leaves the summary as it was.
void ModuleVrd8::syncSummaryRange(QComboBox* reference)
{
    if (reference == nullptr)
        return;
    GuiThread::call([this, reference] {
        const int r = reference->currentIndex();
        if (r < 0)
            return;
        auto* range = ControlLookup::named<QComboBox>(settingsHost, "comboBoxRange");
        if (range == nullptr)
            return;
        // No common type: no common range either (syncSummaryType), and the voltage keeps its
        // mixed marker rather than a 0 that no channel holds.
        auto* summaryType = ControlLookup::named<QComboBox>(settingsHost, "comboBoxVoltageType");
        if (summaryType != nullptr && summaryType->currentIndex() < 0)
            return;
        bool common = true;
        for (QComboBox* box :
             ControlLookup::channels<QComboBox>(controlsHost, ControlLookup::rangePrefix))
            if (box != reference && box->isEnabled() && box->currentIndex() != r)
                common = false;
        if (!common) {
            // The index -1 makes the next common range differ from the shown one, so that the
            // limits are set again when the channels agree.
            GuiThread::setCurrentIndex(range, -1, &summaryRangeToken);
            // No common range: the summary takes what every channel can take.
            fitSummaryVoltageLimits();
            return;
        }
        if (range->currentIndex() == r)
            return;
        GuiThread::setCurrentIndex(range, r, &summaryRangeToken);
        auto* voltage = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxVoltage");
        // Zero is set before the limits so that a lower maximum has no old value to clamp. It is a
        // passing value: the syncSummaryVoltage call at the end replaces it with the channels'
        // common voltage or with the marker.
        GuiThread::setValue(voltage, 0, &summaryVoltageToken);
        auto* type = ControlLookup::named<QComboBox>(settingsHost, "comboBoxVoltageType");
        if (voltage) {
            // Tells whether the new range index belongs to a given label in the summary box. The
            // labels of AC and DC differ, so each branch below looks for those of its own type; if
            // neither is found, the maximum stays unchanged.
            auto isItem = [range, r](const QString& label) {
                const int index = range->findText(label, Qt::MatchExactly | Qt::MatchCaseSensitive);
                return index >= 0 && index == r;
            };
            if (currentItemIs(type, acText)) {
                voltage->setMinimum(ChannelLimits::acMixedMarker);
                if (isItem(lowAcLabel))
                    voltage->setMaximum(ChannelLimits::lowAcMaximum);
                else if (isItem(highAcLabel))
                    voltage->setMaximum(ChannelLimits::highAcMaximum);
            } else if (currentItemIs(type, dcText)) {
                voltage->setMinimum(ChannelLimits::dcMixedMarker);
                if (isItem(lowDcLabel))
                    voltage->setMaximum(ChannelLimits::lowDcMaximum);
                else if (isItem(highDcLabel))
                    voltage->setMaximum(ChannelLimits::highDcMaximum);
            }
        }
        syncSummaryVoltage(nullptr);
    });
}

// Lowers or raises the maximum of the summary voltage to the smallest limit among the enabled
// channels, so that a value entered there fits each of them. It acts for a common type of AC or DC
// and otherwise leaves the box alone.
void ModuleVrd8::fitSummaryVoltageLimits()
{
    GuiThread::call([this] {
        auto* summary = ControlLookup::named<QSpinBox>(settingsHost, "spinBoxVoltage");
        auto* type = ControlLookup::named<QComboBox>(settingsHost, "comboBoxVoltageType");
        const bool ac = currentItemIs(type, acText);
        if (summary == nullptr || !(ac || currentItemIs(type, dcText)))
            return;
        // The lowest maximum of the enabled channels' ranges; the minimum is the type's already.
        std::optional<int> highest;
        for (QSpinBox* box :
             ControlLookup::channels<QSpinBox>(controlsHost, ControlLookup::voltagePrefix)) {
            // A disabled channel must not narrow the summary, since its range has no part in what
            // the enabled channels share.
            if (!box->isEnabled())
                continue;
            const int n = ControlLookup::channelNumber(box, ControlLookup::voltagePrefix);
            const int code = rangeCode(
                ControlLookup::channel<QComboBox>(controlsHost, ControlLookup::rangePrefix, n));
            std::optional<int> maximum;
            // A limit of 0 leaves the optional empty, so a channel whose range gives no limit is
            // passed over instead of pulling the maximum down to 0. With limits of 0, 300 and 100
            // in turn, highest stays empty, becomes 300 and ends at 100.
            if (const int limit = ChannelLimits::voltageMaximum(
                    ac ? VoltageType::AC : VoltageType::DC, OutputRange(code)))
                maximum = limit;
            if (maximum && (!highest || *maximum < *highest))
                highest = maximum;
        }
        if (!highest || summary->maximum() == *highest)
            return;
        // The value is lowered first, with its token, because setMaximum would clamp it and signal
        // the change without one. With a value of 250 and a new limit of 100, the box is set to
        // 100 and setMaximum then finds nothing to clamp.
        if (summary->value() > *highest)
            GuiThread::setValue(summary, *highest, &summaryVoltageToken);
        summary->setMaximum(*highest);
    });
}

// Recomputes what depends on the number of enabled channels: the highest frequency and the state
// of the box for all channels. A null reference means channel 1. The module thread must not hold
// customSignalsMutex when it calls this, since it waits here for the GUI thread, which takes that
// mutex.
void ModuleVrd8::syncEnabledChannels(QGroupBox* reference)
{
    const int maximum = GuiThread::call([this, reference] {
        QGroupBox* ref =
            reference
                ? reference
                : ControlLookup::channel<QGroupBox>(controlsHost, ControlLookup::groupPrefix, 1);
        QList<QGroupBox*> groups =
            ControlLookup::channels<QGroupBox>(controlsHost, ControlLookup::groupPrefix);
        int enabled = 0;
        for (QGroupBox* group : groups)
            if (group->isChecked())
                ++enabled;
        // The number of checked groups decides the limit, and it is applied to the summary, the
        // custom signals and the channels in this one pass, so that they all work under the same
        // maximum.
        const int maximum = maxFrequencyFor(enabled);

        // A value above the new maximum is clamped by the box and signals it as a change of its
        // own; that is a real change of the channel's frequency, so no token is released.
        if (auto* summary =
                ControlLookup::named<QDoubleSpinBox>(settingsHost, "doubleSpinBoxFrequency"))
            summary->setMaximum(maximum);
        // The custom signals keep their frequencies in their records: each record is brought
        // within the maximum itself. The custom box shows one of them, clamped alike; its own
        // clamp signal would reach the module thread after the focus may have moved to another
        // channel, and be stored into that channel's record, so it is not sent.
        {
            // Pending requests are brought within the maximum under the same lock as the records,
            // so a frequency asked for earlier cannot bring back a value above the new limit. The
            // lock ends with this block, before the boxes below are changed.
            const QMutexLocker lock(&customSignalsMutex);
            for (CustomSignal& record : customSignals)
                record.frequency = std::min(record.frequency, static_cast<double>(maximum));
            for (double& request : frequencyRequests)
                request = std::min(request, static_cast<double>(maximum));
        }
        if (auto* custom = ControlLookup::named<QDoubleSpinBox>(settingsHost,
                                                                "doubleSpinBoxCustomFrequency")) {
            const QSignalBlocker quiet(custom);
            custom->setMaximum(maximum);
        }
        for (QDoubleSpinBox* box :
             ControlLookup::channels<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix))
            box->setMaximum(maximum);

        // The reference is taken out because its state is weighed separately from that of the
        // others. This follows the counting above, which needs the full list.
        groups.removeAll(ref);
        // "Все каналы" speaks of the outputs the module has.
        groups.erase(std::remove_if(groups.begin(), groups.end(),
                                    [this](QGroupBox* group) {
                                        return !channelExists(ControlLookup::channelNumber(
                                            group, ControlLookup::groupPrefix));
                                    }),
                     groups.end());
        const bool refChecked = ref != nullptr && ref->isChecked();
        // Both flags start as true, so with no other group left the box simply follows the
        // reference: checked gives Checked, unchecked gives Unchecked. With others present, a
        // checked reference and one unchecked group give PartiallyChecked.
        bool othersAllOn = true;
        bool othersAllOff = true;
        for (QGroupBox* group : groups) {
            if (group->isChecked())
                othersAllOff = false;
            else
                othersAllOn = false;
        }
        Qt::CheckState state = Qt::PartiallyChecked;
        if (refChecked && othersAllOn)
            state = Qt::Checked;
        else if (!refChecked && othersAllOff)
            state = Qt::Unchecked;
        QCheckBox* all = checkBoxChannels;
        // The token marks the change as the program's own and is released before setCheckState,
        // which emits its signal during the call. An unchanged state emits no signal, so releasing
        // a token for it would leave one over for a later change.
        if (all != nullptr && all->checkState() != state) {
            allChannelsToken.release();
            all->setCheckState(state);
        }
        return maximum;
    });
    // Stored by the calling thread after the GUI call has returned, so the member changes once the
    // controls already have the new limit.
    maxFrequency = maximum;
}

// Takes a snapshot of the channels and the summary in a single GUI call, so the values belong
// together: no input can change one control between two reads. A control that is not found leaves
// its field at the default. The nested calls made by voltageType and rangeCode run directly, as
// this code is already in the GUI thread.
ChannelPanel ModuleVrd8::readPanel()
{
    return GuiThread::call([this] {
        // Some forty controls are read, found among those kept of each form.
        const auto nameOf = [](const QString& prefix, int n) {
            return prefix + QString::number(n);
        };
        ChannelPanel panel;
        for (QGroupBox* group :
             controlCache.channels<QGroupBox>(controlsHost, ControlLookup::groupPrefix)) {
            ChannelPanel::Channel entry;
            // The number in the name of the group is the link to the channel's other controls: it
            // is appended to each prefix to form their names, so no order among the controls is
            // assumed.
            const int n = ControlLookup::channelNumber(group, ControlLookup::groupPrefix);
            ChannelSettings& settings = entry.settings;
            settings.channel = static_cast<uint32_t>(n);
            settings.enabled = group->isChecked();
            auto* type =
                controlCache.named<QComboBox>(controlsHost, nameOf(ControlLookup::typePrefix, n));
            auto* range =
                controlCache.named<QComboBox>(controlsHost, nameOf(ControlLookup::rangePrefix, n));
            settings.type = voltageType(type);
            settings.range = static_cast<OutputRange>(rangeCode(range));
            // The raw indexes are kept beside the decoded values because those do not tell an
            // unknown item from an empty selection. Here -1 stands for no selection or no box.
            entry.typeIndex = type ? type->currentIndex() : -1;
            entry.rangeIndex = range ? range->currentIndex() : -1;
            if (auto* box = controlCache.named<QSpinBox>(controlsHost,
                                                         nameOf(ControlLookup::voltagePrefix, n)))
                settings.voltage = box->value();
            if (auto* box = controlCache.named<QDoubleSpinBox>(
                    controlsHost, nameOf(ControlLookup::frequencyPrefix, n))) {
                settings.frequency = box->value();
                entry.frequencyDecimals = box->decimals();
            }
            panel.channels.append(entry);
        }
        ChannelPanel::Summary& summary = panel.summary;
        summary.type = voltageType(
            controlCache.named<QComboBox>(settingsHost, QStringLiteral("comboBoxVoltageType")));
        summary.range = static_cast<OutputRange>(rangeCode(
            controlCache.named<QComboBox>(settingsHost, QStringLiteral("comboBoxRange"))));
        // The number is taken as it stands. While the channels differ it is the mixed marker and
        // not a voltage that a channel holds; the same goes for the frequency below, whose marker
        // is 0.0.
        if (auto* box =
                controlCache.named<QSpinBox>(settingsHost, QStringLiteral("spinBoxVoltage")))
            summary.voltage = box->value();
        if (auto* box = controlCache.named<QDoubleSpinBox>(
                settingsHost, QStringLiteral("doubleSpinBoxFrequency")))
            summary.frequency = box->value();
        if (checkBoxChannels != nullptr)
            summary.allChannels = checkBoxChannels->checkState();
        return panel;
    });
}

// Reads the whole panel and picks the entry with the given number, so a caller that needs several
// channels does better with one readPanel, which also keeps their values from the same moment. A
// number with no group gives default settings that carry just that number.
ChannelSettings ModuleVrd8::readChannel(int channel)
{
    const ChannelPanel panel = readPanel();
    for (const ChannelPanel::Channel& entry : panel.channels)
        if (static_cast<int>(entry.settings.channel) == channel)
            return entry.settings;
    ChannelSettings none;
    none.channel = static_cast<uint32_t>(channel);
    return none;
}

// Decides by the item's text, so the order of the items does not matter. A null box, an empty
// selection and an unknown text all end as None, and so does the custom item while
// enableCustomSignals is off.
VoltageType ModuleVrd8::voltageType(QComboBox* box)
{
    if (currentItemIs(box, acText))
        return VoltageType::AC;
    if (currentItemIs(box, dcText))
        return VoltageType::DC;
    if (enableCustomSignals && currentItemIs(box, customText))
        return VoltageType::Custom;
    return VoltageType::None;
}
