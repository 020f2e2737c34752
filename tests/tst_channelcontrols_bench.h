#ifndef TERVANE_TESTS_TST_CHANNELCONTROLS_BENCH_H
#define TERVANE_TESTS_TST_CHANNELCONTROLS_BENCH_H

#include "support/crateservice.h"
#include "support/modulevrd8harness.h"
#include "support/modulevrd8inspector.h"
#include "support/recording.h"

#include "modules/modulevrd8.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <initializer_list>
#include <memory>

// A VRD8 built into plain host widgets of one window (ModuleVrd8Harness), living in its own
// module thread as the engine has it, opened on the simulated crate service (crate "VRT-0001", slot
// 2) with every generation recorded. Everything the user touches is a real widget of the module's
// forms.
class ChannelBench : public QObject
{
public:
    explicit ChannelBench(bool customSignals)
    {
        previousDirectory = QDir::currentPath();
        if (!workDirectory.isValid() || !recordDirectory.isValid()) {
            failureText = QStringLiteral("no temporary directory");
            return;
        }
        QDir::setCurrent(workDirectory.path());
        if (!service.start(QString(), recordDirectory.path())) {
            failureText = QStringLiteral("the crate service did not start: ") + service.log();
            return;
        }
        harness = std::make_unique<ModuleVrd8Harness>(
            QMap<QString, QVariant>{{QStringLiteral("EnableCustomSignals"), customSignals}});
        settingsHost = harness->settingsHost;
        controlsHost = harness->controlsHost;
        moduleObject = harness->module;
        QObject::connect(moduleObject, &ModuleVrd8::restart, this, [this] { ++restarts; });
        QObject::connect(moduleObject, &ModuleVrd8::lockControls, this, [this](bool yes) {
            if (yes)
                ++lockCount;
        });
        waitBox = controlsHost->findChild<QMessageBox*>();
        if (waitBox != nullptr)
            waitBox->installEventFilter(this);

        harness->window.resize(1400, 700);
        if (!harness->showActive()) {
            failureText = QStringLiteral("the window did not become active");
            return;
        }
        if (!moduleObject->open(QStringLiteral("VRT-0001"), 2)) {
            failureText = QStringLiteral("the module did not open: ") + service.log();
            return;
        }
        settle();
        if (group(1) == nullptr || summaryVoltage() == nullptr || startButton() == nullptr) {
            failureText = QStringLiteral("the forms were not built");
            return;
        }
        isReady = true;
    }

    ~ChannelBench() override
    {
        if (harness != nullptr) {
            settle();
            if (moduleObject->isRunning())
                moduleObject->stop();
            if (moduleObject->isOpened())
                moduleObject->close();
            harness.reset(); // ends the module thread, then deletes the module and the window
        }
        service.stop();
        QDir::setCurrent(previousDirectory);
    }

    bool ready() const { return isReady; }
    QString failure() const { return failureText; }
    ModuleVrd8* module() const { return moduleObject; }
    ModuleVrd8Inspector inspector() const { return ModuleVrd8Inspector(moduleObject); }
    QWidget& topLevel() { return harness->window; }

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

    // --- what the user does ---
    // The user's actions below wait until the module has dealt with them, as a person waits to
    // see the effect of one before the next; typing is the exception (see typeInto).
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
    // turn, so call settle() before looking at what it did.
    void typeInto(QAbstractSpinBox* box, const QString& text)
    {
        QVERIFY(box != nullptr);
        box->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, text);
    }
    // "Старт": generation switched on and the first generation in the service.
    bool startGenerating()
    {
        const int before = starts();
        click(startButton());
        const bool started = QTest::qWaitFor(
            [&] { return starts() == before + 1 && moduleObject->isRunning(); }, 20000);
        settle();
        return started && startButton()->isChecked() &&
               startButton()->text() == QStringLiteral("Стоп");
    }
    // "Стоп": the service records a generation when it ends; this one is returned.
    Recording stopAndRecord()
    {
        const int before = recordings().size();
        click(startButton());
        if (!QTest::qWaitFor([&] { return recordings().size() == before + 1; }, 20000))
            return Recording();
        settle();
        if (startButton()->isChecked() || moduleObject->isRunning() ||
            startButton()->text() != QStringLiteral("Старт"))
            return Recording();
        return recordings().last();
    }

    // --- what the module did ---
    // Waits until the module thread has worked off everything the last action set going: the
    // slot itself, the change signals of the controls it changed, and theirs in turn.
    void settle()
    {
        for (int round = 0; round < 40; ++round) {
            auto reached = std::make_shared<std::atomic_bool>(false);
            QMetaObject::invokeMethod(
                moduleObject, [reached] { *reached = true; }, Qt::QueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(*reached, 30000);
            QCoreApplication::processEvents();
            if (round >= 3 && inspector().tokensBalanced())
                return;
        }
    }
    // No skip token holds a unit: every program change swallowed exactly one change signal.
    bool balanced()
    {
        settle();
        if (inspector().tokensBalanced())
            return true;
        const QMap<QString, int> tokens = inspector().tokens();
        for (auto it = tokens.begin(); it != tokens.end(); ++it)
            if (it.value() != 0)
                qWarning("%s holds %d", qPrintable(it.key()), it.value());
        return false;
    }
    // Generations the service started on the module ("start ring" or "start stream").
    int starts() const
    {
        const QStringList lines = service.log().split(QLatin1Char('\n'));
        int count = 0;
        for (const QString& line : lines)
            if (line.contains(QStringLiteral("VRT-0001 slot 2: start ring")) ||
                line.contains(QStringLiteral("VRT-0001 slot 2: start stream")))
                ++count;
        return count;
    }
    // Every generation that has ended, in order.
    QList<Recording> recordings() const { return readRecordings(recordDirectory.path()); }
    // restart() requests of the control slots; lockControls(true), that is restarts carried out.
    int restartsRequested() const { return restarts; }
    int locks() const { return lockCount; }
    int waitBoxShown() const { return waitBoxShows; }
    int waitBoxHidden() const { return waitBoxHides; }
    bool waitBoxVisible() const { return waitBox != nullptr && waitBox->isVisible(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == waitBox && event->type() == QEvent::Show)
            ++waitBoxShows;
        if (watched == waitBox && event->type() == QEvent::Hide)
            ++waitBoxHides;
        return false;
    }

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

    QString previousDirectory;
    QTemporaryDir workDirectory;
    QTemporaryDir recordDirectory;
    CrateService service;
    std::unique_ptr<ModuleVrd8Harness> harness;
    QWidget* settingsHost = nullptr;
    QWidget* controlsHost = nullptr;
    ModuleVrd8* moduleObject = nullptr;
    QPointer<QMessageBox> waitBox;
    int restarts = 0;
    int lockCount = 0;
    int waitBoxShows = 0;
    int waitBoxHides = 0;
    bool isReady = false;
    QString failureText;
};

#endif // TERVANE_TESTS_TST_CHANNELCONTROLS_BENCH_H
