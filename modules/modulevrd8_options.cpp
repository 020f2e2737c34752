// The module's own settings (group "VRD8" of the settings file) and the accuracy options of the
// options dialog. readSettings, restoreOptions and saveOptions run in the GUI thread; the three
// accuracy slots run in the module thread, reached from the option boxes through its queue (the
// values are atomic for that reason).
#include "modulevrd8.h"

#include "controllookup.h"
#include "core/switchsetting.h"
#include "guithread.h"
#include "ui_vrd8options.h"
#include "ui_vrd8settings.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSemaphore>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {

const QString groupName = QStringLiteral("VRD8");
const QString exactStreamingKey = QStringLiteral("ExactStreaming");

// Takes a key's value, writing the default first when the file does not have the key yet, so
// that the file shows every setting the module knows.
QVariant takeSetting(QSettings& settings, const QString& key, const QVariant& byDefault)
{
    if (!settings.contains(key))
        settings.setValue(key, byDefault);
    return settings.value(key, byDefault);
}

// An on/off option, written as false when missing; text it does not understand keeps it off.
bool takeSwitch(QSettings& settings, const QString& key)
{
    takeSetting(settings, key, false);
    return SwitchSetting::read(settings, key, false);
}

// An accuracy option, within the range of its box in the options dialog.
int takeAccuracy(QSettings& settings, const QString& key)
{
    return qBound(ModuleVrd8::lowestAccuracy, takeSetting(settings, key, 3).toInt(),
                  ModuleVrd8::highestAccuracy);
}

} // namespace

void ModuleVrd8::readSettings(QSettings& settings)
{
    settings.beginGroup(groupName);
    enableCustomSignals = takeSwitch(settings, QStringLiteral("EnableCustomSignals"));
    enableFrequencyDividerAdjustment =
        takeSwitch(settings, QStringLiteral("EnableFrequencyDividerAdjustment"));
    // The file may hold what the dialog never offers: a negative number of decimals would round
    // the shown frequencies to tens or hundreds.
    accuracyAC = takeAccuracy(settings, QStringLiteral("AccuracyAC"));
    accuracyDC = takeAccuracy(settings, QStringLiteral("AccuracyDC"));
    accuracyFreq = takeAccuracy(settings, QStringLiteral("AccuracyFreq"));
    // Not written with a default: a file without it stays as it was, and plays as it did.
    exactStreaming = SwitchSetting::read(settings, exactStreamingKey, false);
    // Read only, never written with a default: without it the file and the program stay as
    // they were, and no report is written.
    openReport(settings.value(QStringLiteral("ReportFile")).toString());
    settings.endGroup();
}

void ModuleVrd8::restoreOptions()
{
    editedAccuracyAC = accuracyAC.load();
    editedAccuracyDC = accuracyDC.load();
    editedAccuracyFreq = accuracyFreq.load();
    editedExactStreaming = exactStreaming.load();
    if (optionsHost == nullptr)
        return;
    GuiThread::call([this] {
        optionsForm->spinBoxAccuracyAC->setValue(editedAccuracyAC);
        optionsForm->spinBoxAccuracyDC->setValue(editedAccuracyDC);
        optionsForm->spinBoxAccuracyFreq->setValue(editedAccuracyFreq);
        optionsForm->checkBoxExactStreaming->setChecked(editedExactStreaming);
    });
}

void ModuleVrd8::saveOptions(QSettings& settings)
{
    const std::array<int, 3> edited = editedOptions();
    editedAccuracyAC = edited[0];
    editedAccuracyDC = edited[1];
    editedAccuracyFreq = edited[2];
    settings.beginGroup(groupName);
    accuracyAC = edited[0];
    settings.setValue(QStringLiteral("AccuracyAC"), edited[0]);
    accuracyDC = edited[1];
    settings.setValue(QStringLiteral("AccuracyDC"), edited[1]);
    accuracyFreq = edited[2];
    settings.setValue(QStringLiteral("AccuracyFreq"), edited[2]);
    bool exact = editedExactStreaming;
    if (optionsHost != nullptr) // the box holds the edit, whatever is still queued (see below)
        GuiThread::call(
            [this, &exact] { exact = optionsForm->checkBoxExactStreaming->isChecked(); });
    editedExactStreaming = exact;
    storeExactStreaming(settings, exact);
    settings.endGroup();
    applyFrequencyDecimals();
}

void ModuleVrd8::storeExactStreaming(QSettings& settings, bool exact)
{
    exactStreaming = exact;
    // A file that never had it on keeps to the keys it had.
    if (exact || settings.contains(exactStreamingKey))
        settings.setValue(exactStreamingKey, exact);
}

// The edited AC, DC and frequency accuracies. The option slots only mirror the boxes, through the
// module thread's queue: an edit made just before the dialog was accepted may still be queued
// there (the module thread busy restarting generation, say), and a late copy of an earlier value
// may yet arrive. The boxes themselves hold the edited values now.
std::array<int, 3> ModuleVrd8::editedOptions()
{
    std::array<int, 3> values{editedAccuracyAC, editedAccuracyDC, editedAccuracyFreq};
    if (optionsHost != nullptr)
        GuiThread::call([this, &values] {
            values = {optionsForm->spinBoxAccuracyAC->value(),
                      optionsForm->spinBoxAccuracyDC->value(),
                      optionsForm->spinBoxAccuracyFreq->value()};
        });
    return values;
}

void ModuleVrd8::applyFrequencyDecimals()
{
    const int decimals = accuracyFreq;
    // Other decimals round what the boxes show; that is the program's change, not a new request:
    // each box that will show another value takes its skip token first, and the custom box, whose
    // record keeps the request, says nothing.
    const auto redecimal = [decimals](QDoubleSpinBox* box, QSemaphore* token) {
        if (box == nullptr)
            return;
        if (token != nullptr &&
            QString::number(box->value(), 'f', decimals).toDouble() != box->value())
            token->release();
        box->setDecimals(decimals);
    };
    GuiThread::call([&] {
        if (settingsHost != nullptr) {
            redecimal(settingsForm->doubleSpinBoxFrequency, &summaryFrequencyToken);
            const QSignalBlocker quiet(settingsForm->doubleSpinBoxCustomFrequency);
            redecimal(settingsForm->doubleSpinBoxCustomFrequency, nullptr);
        }
        for (QDoubleSpinBox* box :
             ControlLookup::channels<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix))
            redecimal(box, &channelFrequencyToken);
        // Channels that differed only in the dropped decimals now agree.
        if (settingsHost != nullptr)
            syncSummaryFrequency(nullptr);
    });
}

void ModuleVrd8::on_spinBoxAccuracyAC_valueChanged(int arg1)
{
    editedAccuracyAC = arg1;
}

void ModuleVrd8::on_spinBoxAccuracyDC_valueChanged(int arg1)
{
    editedAccuracyDC = arg1;
}

void ModuleVrd8::on_spinBoxAccuracyFreq_valueChanged(int arg1)
{
    editedAccuracyFreq = arg1;
}

void ModuleVrd8::on_checkBoxExactStreaming_toggled(bool checked)
{
    editedExactStreaming = checked;
}
