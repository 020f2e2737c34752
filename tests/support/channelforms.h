#ifndef TERVANE_TESTS_SUPPORT_CHANNELFORMS_H
#define TERVANE_TESTS_SUPPORT_CHANNELFORMS_H

#include "modules/inputgate.h"
#include "support/crateservice.h"
#include "support/recording.h"
#include "support/workingdirectory.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <initializer_list>

// The module's controls in the hosts its forms were built into, found by object name; what the
// user does with them (clicks, typing, selections); and the simulated crate service behind them,
// recording every generation. After each click or selection settle() runs: a bench that can see
// into the module waits there until the module has dealt with it.
class ChannelForms : public QObject
{
public:
    bool ready() const { return failureText.isEmpty() && settingsHost != nullptr; }
    QString failure() const { return failureText; }
    virtual void settle() {}

    // --- the controls, by their object names ---
    QGroupBox* group(int n) const { return channel<QGroupBox>("groupBoxCh", n); }
    QComboBox* type(int n) const { return channel<QComboBox>("comboBoxVoltageTypeCh", n); }
    QComboBox* range(int n) const { return channel<QComboBox>("comboBoxRangeCh", n); }
    QSpinBox* voltage(int n) const { return channel<QSpinBox>("spinBoxVoltageCh", n); }
    QDoubleSpinBox* frequency(int n) const
    {
        return channel<QDoubleSpinBox>("doubleSpinBoxFrequencyCh", n);
    }
    QComboBox* mode() const { return setting<QComboBox>("comboBoxMode"); }
    QPushButton* startButton() const { return setting<QPushButton>("pushButtonStartStop"); }
    QComboBox* summaryType() const { return setting<QComboBox>("comboBoxVoltageType"); }
    QComboBox* summaryRange() const { return setting<QComboBox>("comboBoxRange"); }
    QSpinBox* summaryVoltage() const { return setting<QSpinBox>("spinBoxVoltage"); }
    QDoubleSpinBox* summaryFrequency() const
    {
        return setting<QDoubleSpinBox>("doubleSpinBoxFrequency");
    }
    QCheckBox* allChannels() const { return settingsHost->findChild<QCheckBox*>(); }
    QGroupBox* customGroup() const { return setting<QGroupBox>("groupBoxCustom"); }
    QComboBox* customShape() const { return setting<QComboBox>("comboBoxCustomShape"); }
    QSpinBox* customAmplitude() const { return setting<QSpinBox>("spinBoxCustomAmplitude"); }
    QDoubleSpinBox* customFrequency() const
    {
        return setting<QDoubleSpinBox>("doubleSpinBoxCustomFrequency");
    }
    QSpinBox* customOffset() const { return setting<QSpinBox>("spinBoxCustomOffset"); }
    QDoubleSpinBox* customPhase() const
    {
        return setting<QDoubleSpinBox>("doubleSpinBoxCustomPhase");
    }

    // --- what the user does ---
    // Clicks and selections wait until the module has dealt with them, as a person waits to see
    // the effect of one before the next; typing is the exception (see typeInto).
    //
    // A selection in a combo box, by item text, as a choice from its list makes it.
    void select(QComboBox* box, const QString& text)
    {
        QVERIFY(box != nullptr);
        const int index = box->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        box->setCurrentIndex(index);
        settle();
    }
    // A click on the check box in a channel's title.
    void clickGroup(int n)
    {
        QGroupBox* box = group(n);
        QVERIFY(box != nullptr);
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.textAlignment = box->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxCheckBox;
        if (!box->title().isEmpty())
            option.subControls |= QStyle::SC_GroupBoxLabel;
        option.state |= box->isChecked() ? QStyle::State_On : QStyle::State_Off;
        const QRect check = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxCheckBox, box);
        QVERIFY(!check.isEmpty());
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, check.center());
        settle();
    }
    // Switches the channels on that are not on yet.
    void enableChannels(std::initializer_list<int> channels)
    {
        for (int n : channels) {
            if (!group(n)->isChecked())
                clickGroup(n);
            QVERIFY(group(n)->isChecked());
        }
    }
    // A click on a button; on a check box, on its indicator.
    void click(QAbstractButton* button)
    {
        QVERIFY(button != nullptr);
        QPoint at = button->rect().center();
        if (auto* check = qobject_cast<QCheckBox*>(button)) {
            QStyleOptionButton option;
            option.initFrom(check);
            at = check->style()
                     ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check)
                     .center();
        }
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }
    // Typing over the whole text of a value box; the module takes every keystroke's value in
    // turn, so settle() before looking at what it did.
    void typeInto(QAbstractSpinBox* box, const QString& text)
    {
        QVERIFY(box != nullptr);
        box->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, text);
    }
    // "Старт": generation switched on and started in the service, and the start over (the
    // controls take input again).
    bool startGenerating()
    {
        const int before = starts();
        click(startButton());
        const bool started = QTest::qWaitFor(
            [&] { return starts() == before + 1 && generating() && !controlsLocked(); }, 20000);
        settle();
        return started && startButton()->isChecked() &&
               startButton()->text() == QStringLiteral("Стоп");
    }
    // "Стоп": the service records a generation when it ends; this one is returned (an empty
    // record when the stop did not happen).
    Recording stopAndRecord()
    {
        // The service writes recordings in the background: a sanitized one takes its time. A
        // restart still on its way discards the click.
        if (!QTest::qWaitFor([&] { return everythingRecorded() && !controlsLocked(); }, 60000))
            return Recording();
        const int before = logCount(QStringLiteral("recorded gen-"));
        click(startButton());
        const bool stopped = QTest::qWaitFor(
            [&] {
                return !startButton()->isChecked() && !generating() &&
                       startButton()->text() == QStringLiteral("Старт") &&
                       logCount(QStringLiteral("recorded gen-")) > before && everythingRecorded();
            },
            60000);
        settle();
        return stopped ? recordings().last() : Recording();
    }
    // The service writes each recording in the background after the generation's stop: true
    // once every ended generation (of any slot) is on disk.
    bool everythingRecorded() const
    {
        return logCount(QStringLiteral("recorded gen-")) == logCount(QStringLiteral(": stop ("));
    }

    // --- what the service saw ---
    // Generations the service started on the module.
    int starts() const
    {
        return logCount(QStringLiteral("VRT-0001 slot 2: start ring")) +
               logCount(QStringLiteral("VRT-0001 slot 2: start stream"));
    }
    // True while the module's latest generation has not ended.
    virtual bool generating() const
    {
        return starts() > logCount(QStringLiteral("VRT-0001 slot 2: stop ("));
    }
    // Every generation that has ended, in order.
    QList<Recording> recordings() const { return readRecordings(recordDirectory.path()); }
    int recordingCount() const { return countRecordings(recordDirectory.path()); }

    // --- the wait box shown while generation restarts ---
    int waitBoxShown() const { return waitBoxShows; }
    int waitBoxHidden() const { return waitBoxHides; }
    bool waitBoxVisible() const { return waitBox != nullptr && waitBox->isVisible(); }
    // The controls locked by a restart (the user's input to the window discarded), from its
    // start, before the wait box shows, until its end; and how often that began and ended.
    bool controlsLocked() const
    {
        return waitBoxVisible() || (gate != nullptr && gate->isClosed());
    }
    int controlsLockedCount() const { return locks; }
    int controlsUnlockedCount() const { return unlocks; }

protected:
    // A temporary working directory and the service, started with recording.
    ChannelForms()
    {
        if (!workDirectory.isValid() || !recordDirectory.isValid()) {
            failureText = QStringLiteral("no temporary directory");
            return;
        }
        if (!service.start(QString(), recordDirectory.path()))
            failureText = QStringLiteral("the crate service did not start: ") + service.log();
    }

    // The hosts the module built its forms into; the wait box is a child of the controls host.
    void setHosts(QWidget* settings, QWidget* controls)
    {
        settingsHost = settings;
        controlsHost = controls;
        waitBox = controlsHost->findChild<QMessageBox*>();
        waitBoxObject = waitBox.data();
        if (waitBox != nullptr)
            waitBox->installEventFilter(this);
        gate = waitBox != nullptr ? waitBox->findChild<InputGate*>() : nullptr;
        if (gate != nullptr)
            QObject::connect(gate, &InputGate::closedChanged, this,
                             [this](bool closed) { ++(closed ? locks : unlocks); });
        if (group(1) == nullptr || summaryVoltage() == nullptr || startButton() == nullptr)
            failureText = QStringLiteral("the forms were not built");
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A plain pointer: the box may already be half destroyed when its last events come.
        if (watched == waitBoxObject && event->type() == QEvent::Show)
            ++waitBoxShows;
        if (watched == waitBoxObject && event->type() == QEvent::Hide)
            ++waitBoxHides;
        return false;
    }

    int logCount(const QString& text) const { return service.log().count(text); }

    QString failureText;
    CrateService service;

private:
    template <typename T>
    T* channel(const char* prefix, int n) const
    {
        return controlsHost->findChild<T*>(
            QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(n));
    }
    template <typename T>
    T* setting(const char* name) const
    {
        return settingsHost->findChild<T*>(QLatin1String(name));
    }

    WorkingDirectory workDirectory;
    QTemporaryDir recordDirectory;
    QWidget* settingsHost = nullptr;
    QWidget* controlsHost = nullptr;
    QPointer<QMessageBox> waitBox;
    const QObject* waitBoxObject = nullptr;
    int waitBoxShows = 0;
    QPointer<InputGate> gate;
    int locks = 0;
    int unlocks = 0;
    int waitBoxHides = 0;
};

#endif // TERVANE_TESTS_SUPPORT_CHANNELFORMS_H
