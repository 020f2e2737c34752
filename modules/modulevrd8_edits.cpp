// Edits not yet applied. A value box takes what is typed as its value at once (or at Enter), but
// the output takes it only with the next start: Enter while generating, or any change that
// restarts. Until then the box marks its text as pending (ValueEntry); here the module tells the
// boxes when their values have been applied, and puts the applied values back on Escape.
#include "modulevrd8.h"

#include "controllookup.h"
#include "decimalspinbox.h"
#include "guithread.h"
#include "integerspinbox.h"

#include <QDoubleSpinBox>
#include <QSpinBox>

#include <type_traits>

namespace {

// Every value box of the settings and channel forms (not the options form: the dialog applies
// those).
QList<ValueEntry*> valueEntries(QWidget* settingsHost, QWidget* controlsHost)
{
    QList<ValueEntry*> entries;
    for (QWidget* host : {settingsHost, controlsHost}) {
        if (host == nullptr)
            continue;
        for (QAbstractSpinBox* box : host->findChildren<QAbstractSpinBox*>())
            if (auto* entry = dynamic_cast<ValueEntry*>(box))
                entries.append(entry);
    }
    return entries;
}

// The box's applied value back, its token released when that changes the box.
template <typename Box>
void putBack(Box* box, QSemaphore* token)
{
    if (box == nullptr)
        return;
    if (box->isPending()) {
        if constexpr (std::is_same_v<Box, IntegerSpinBox>)
            GuiThread::setValue(box, static_cast<int>(box->appliedValue()), token);
        else
            GuiThread::setValue(box, box->appliedValue(), token);
    }
    box->showValueText();
}

} // namespace

void ModuleVrd8::markEditsApplied()
{
    beginMarkingEditsApplied().wait();
}

GuiThread::Pass ModuleVrd8::beginMarkingEditsApplied()
{
    return GuiThread::begin([this] {
        for (ValueEntry* entry : valueEntries(settingsHost, controlsHost))
            entry->markApplied();
    });
}

void ModuleVrd8::putBackEdits(const QString& boxName)
{
    GuiThread::call([this, &boxName] {
        // A channel's box, then the summary derived again; a summary box with every enabled
        // channel box of its kind, which its edit was copied to, channels first. The custom
        // boxes have no token: their slots store the values back into the focused record.
        if (auto* voltage = ControlLookup::named<IntegerSpinBox>(controlsHost, boxName)) {
            putBack(voltage, &channelVoltageToken);
            syncSummaryVoltage(voltage);
        } else if (auto* frequency = ControlLookup::named<DecimalSpinBox>(controlsHost, boxName)) {
            putBack(frequency, &channelFrequencyToken);
            syncSummaryFrequency(frequency);
        } else if (boxName == QStringLiteral("spinBoxVoltage")) {
            for (QSpinBox* box :
                 ControlLookup::channels<QSpinBox>(controlsHost, ControlLookup::voltagePrefix))
                if (box->isEnabled())
                    putBack(qobject_cast<IntegerSpinBox*>(box), &channelVoltageToken);
            putBack(ControlLookup::named<IntegerSpinBox>(settingsHost, boxName),
                    &summaryVoltageToken);
        } else if (boxName == QStringLiteral("doubleSpinBoxFrequency")) {
            for (QDoubleSpinBox* box : ControlLookup::channels<QDoubleSpinBox>(
                     controlsHost, ControlLookup::frequencyPrefix))
                if (box->isEnabled())
                    putBack(qobject_cast<DecimalSpinBox*>(box), &channelFrequencyToken);
            putBack(ControlLookup::named<DecimalSpinBox>(settingsHost, boxName),
                    &summaryFrequencyToken);
        } else if (auto* custom = ControlLookup::named<IntegerSpinBox>(settingsHost, boxName)) {
            putBack(custom, nullptr);
        } else if (auto* custom = ControlLookup::named<DecimalSpinBox>(settingsHost, boxName)) {
            putBack(custom, nullptr);
        }
    });
}
