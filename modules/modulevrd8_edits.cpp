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
    GuiThread::call([this] {
        for (ValueEntry* entry : valueEntries(settingsHost, controlsHost))
            entry->markApplied();
    });
}

void ModuleVrd8::putBackEdits()
{
    GuiThread::call([this] {
        // The channels first, then the summary: its applied value was derived from theirs. The
        // custom boxes have no token: their slots store the values back into the focused
        // channel's record.
        for (QSpinBox* box :
             ControlLookup::channels<QSpinBox>(controlsHost, ControlLookup::voltagePrefix))
            putBack(qobject_cast<IntegerSpinBox*>(box), &channelVoltageToken);
        for (QDoubleSpinBox* box :
             ControlLookup::channels<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix))
            putBack(qobject_cast<DecimalSpinBox*>(box), &channelFrequencyToken);
        putBack(ControlLookup::named<IntegerSpinBox>(settingsHost, "spinBoxVoltage"),
                &summaryVoltageToken);
        putBack(ControlLookup::named<DecimalSpinBox>(settingsHost, "doubleSpinBoxFrequency"),
                &summaryFrequencyToken);
        if (!enableCustomSignals)
            return;
        putBack(ControlLookup::named<IntegerSpinBox>(settingsHost, "spinBoxCustomAmplitude"),
                nullptr);
        putBack(ControlLookup::named<DecimalSpinBox>(settingsHost, "doubleSpinBoxCustomFrequency"),
                nullptr);
        putBack(ControlLookup::named<IntegerSpinBox>(settingsHost, "spinBoxCustomOffset"), nullptr);
    });
}
