// The VRD8 module as the engine runs it (module thread of its own, forms in plain hosts):
// construction and identity, createGui with and without custom signals, the GUI handler's
// event filter and wait box, and the all-channels box.
#include "modules/customcheckbox.h"
#include "modules/inputgate.h"
#include "modules/modulevrd8.h"
#include "modules/modulevrd8guihandler.h"
#include "support/modulehost.h"
#include "support/modulevrd8inspector.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <atomic>

namespace {

// The tests compare these strings with styleSheet() character for character, trailing space
// included, so they must match what the GUI handler sets exactly.
const QString boldStyle = QStringLiteral("QGroupBox { font-weight: bold; } ");
const QString normalStyle = QStringLiteral("QGroupBox { font-weight: normal; } ");
// Third entry of the voltage type boxes when custom signals are on. The focus and Tab tests look
// it up with findText(), so a changed caption has to be changed here too.
const QString customText = QStringLiteral("Особый");

QMap<QString, QVariant> customOn()
{
    return {{QStringLiteral("EnableCustomSignals"), true}};
}

// Collects the captions in index order, so one comparison with an expected list catches a missing,
// extra, renamed or reordered entry.
QStringList itemsOf(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Finds one kind of control for all channels at once: "groupBoxCh" becomes ^groupBoxCh[1-8]$ and
// matches groupBoxCh1 to groupBoxCh8. The anchors keep out names that merely contain the prefix.
// Callers tell the channel by objectName(), not by the position in the list. The host must not be
// null.
template <typename T>
QList<T*> channelControls(const QWidget* host, const char* prefix)
{
    return host->findChildren<T*>(
        QRegularExpression(QStringLiteral("^%1[1-8]$").arg(QLatin1String(prefix))));
}

// The check box "Все каналы" the module puts into the settings form.
QCheckBox* allChannelsBox(const ModuleHost& harness)
{
    // The box is reached through its placeholder widget, because the module creates it in code.
    // The result is null when the placeholder is missing or holds no check box.
    auto* place = harness.find<QWidget>(harness.settingsHost(), "widgetCustomCheckBox");
    return place ? place->findChild<QCheckBox*>() : nullptr;
}

} // namespace

// Qt Test runs the private slots in declaration order and feeds each test from the slot of the
// same name with _data appended, so such a pair must be renamed together. The class has no fields:
// each test builds its own module or host, and none depends on what another left behind.
class TestModuleVrd8Gui : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void destructionEndsSenderThread();
    void identity();
    void setParameter_data();
    void setParameter();
    void createGui_data();
    void createGui();
    void connections_data();
    void connections();
    void nullHosts_data();
    void nullHosts();
    void waitBox();
    void tabKeepsToPair_data();
    void tabKeepsToPair();
    void enterRequestsRestart_data();
    void enterRequestsRestart();
    void otherKeysReachTheBox();
    void focusMarking();
    void focusMarkingNeedsCustomSignals();
    void allChannelsBoxChoosesAllOrNone();
};

// Checks a bare module that has no host, no forms and no started module thread, so what is seen
// here is the work of the constructor alone.
void TestModuleVrd8Gui::construction()
{
    ModuleVrd8 module;
    ModuleVrd8Inspector inspector(&module);
    // The same limit returns in createGui() as the upper bound of the frequency boxes.
    QCOMPARE(inspector.maxFrequency(), 249999);
    QCOMPARE(inspector.focusedChannel(), 1);
    QVERIFY(!inspector.enableCustomSignals());
    QVERIFY(!inspector.enableFrequencyDividerAdjustment());
    QVERIFY(inspector.tokensBalanced());
    QVERIFY(inspector.generationList().isEmpty());
    QVERIFY(inspector.guiHandler() == nullptr);
    QCOMPARE(inspector.parameterCount(), 6);
    // The records are indexed from 0 and the channels numbered from 1: record 0 belongs to channel
    // 1, record 7 to channel 8.
    for (int n = 1; n <= 8; ++n) {
        const CustomSignal& record = inspector.customSignals()[n - 1];
        QCOMPARE(record.channel, n);
        QCOMPARE(record.shape, int(Sine));
        QCOMPARE(record.amplitude, 0.0);
        QCOMPARE(record.frequency, 1.0);
        QCOMPARE(record.offset, 0.0);
        QVERIFY(record.samples.isEmpty());
    }
    // The sender lives in its own running thread.
    QVERIFY(inspector.senderThread().isRunning());
    // Thread affinity decides where queued slots run. Without the move to senderThread() the
    // thread would be running while the sender's work landed in the creating thread.
    QCOMPARE(inspector.sender()->thread(), &inspector.senderThread());
    // Two threads must not be confused here: the constructor starts the sender thread, but the
    // module's own thread stays idle until someone starts it.
    QVERIFY(!module.isRunning());
    QVERIFY(!module.isOpened());

    // Behind the Module interface, with signals and slots in the order callers rely on.
    QCOMPARE(module.metaObject()->className(), "ModuleVrd8");
    // Both casts succeed only if Module is a base class with a meta-object of its own and
    // ModuleVrd8 names it as its parent there.
    QVERIFY(module.qt_metacast("Module") != nullptr);
    QVERIFY(qobject_cast<Module*>(&module) != nullptr);
    // indexOfMethod() returns -1 for an unknown signature, so starting at -1 lets the one
    // comparison below catch both a missing method and a wrong order. If one method has index 7,
    // the next must have at least 8; gaps are allowed, so further methods may stand in between.
    int previous = -1;
    for (const char* method : {"restart()",
                               "channelFocused(int)",
                               "lockControls(bool)",
                               "channelFocusedSlot(int)",
                               "restartManual()",
                               "on_comboBoxMode_currentIndexChanged(int)",
                               "on_pushButtonStartStop_toggled(bool)",
                               "on_checkBoxChannels_stateChanged(int)",
                               "on_comboBoxVoltageType_currentIndexChanged(int)",
                               "on_comboBoxRange_currentIndexChanged(int)",
                               "on_spinBoxVoltage_valueChanged(int)",
                               "on_doubleSpinBoxFrequency_valueChanged(double)",
                               "on_comboBoxCustomShape_currentIndexChanged(int)",
                               "on_spinBoxCustomAmplitude_valueChanged(int)",
                               "on_doubleSpinBoxCustomFrequency_valueChanged(double)",
                               "on_spinBoxCustomOffset_valueChanged(int)",
                               "on_doubleSpinBoxCustomPhase_valueChanged(double)",
                               "on_groupBoxChX_toggled(bool)",
                               "on_comboBoxVoltageTypeChX_currentIndexChanged(int)",
                               "on_comboBoxRangeChX_currentIndexChanged(int)",
                               "on_spinBoxVoltageChX_valueChanged(int)",
                               "on_doubleSpinBoxFrequencyChX_valueChanged(double)",
                               "on_spinBoxAccuracyAC_valueChanged(int)",
                               "on_spinBoxAccuracyDC_valueChanged(int)",
                               "on_spinBoxAccuracyFreq_valueChanged(int)"}) {
        // The lookup compares normalized signatures, so the strings above must carry the exact
        // parameter types and no extra spaces.
        const int index = module.metaObject()->indexOfMethod(method);
        QVERIFY2(index > previous, method);
        previous = index;
    }
}

void TestModuleVrd8Gui::destructionEndsSenderThread()
{
    // Written in the sender thread and read in this one, hence atomic. It is declared outside the
    // block because it has to outlive the harness, whose destruction sets it.
    std::atomic<bool> finished{false};
    {
        ModuleHost harness;
        ModuleVrd8Inspector inspector(harness.module());
        // Emitted in the sender thread as it ends, before the destructor's wait returns.
        QObject::connect(&inspector.senderThread(), &QThread::finished,
                         [&finished] { finished = true; });
        // Without this check a thread that had never started could not be told from one that
        // failed to signal its end.
        QVERIFY(inspector.senderThread().isRunning());
    }
    // Read without waiting: the flag is certain to be set only if destroying the module waits for
    // the sender thread to end.
    QVERIFY(finished);
}

void TestModuleVrd8Gui::identity()
{
    ModuleVrd8 module;
    ModuleVrd8Inspector inspector(&module);
    QCOMPARE(module.name(false), QStringLiteral("VRD8"));
    // Hexadecimal and decimal forms of one number: 2·4096 + 2·256 + 2·16 + 2 = 8738.
    QCOMPARE(module.moduleId(), 0x2222);
    QCOMPARE(module.moduleId(), 8738);
    // Never opened: no serial number, however the descriptor looks.
    QCOMPARE(module.serial(), QStringLiteral("?"));
    // qstrcpy() checks no bounds, so the descriptor field must hold nine bytes here: eight
    // characters and the terminating zero.
    qstrcpy(inspector.descriptor().moduleSerial, "VRD8-123");
    QCOMPARE(module.serial(), QStringLiteral("?"));
    // The long name carries the opened module's outputs.
    inspector.descriptor().moduleChannelCount = 8;
    // Unlike the serial number, the long name reads the descriptor even though the module is not
    // opened. It is put together on each call: changing the count from 8 to 4 changes the next
    // result, while the short name stays the same.
    QCOMPARE(module.name(true), QStringLiteral("VRD8-8"));
    inspector.descriptor().moduleChannelCount = 4;
    QCOMPARE(module.name(true), QStringLiteral("VRD8-4"));
    QCOMPARE(module.name(false), QStringLiteral("VRD8"));

    // Both pictures are loaded from the same resource path. If the resource is absent both are
    // null, and the two comparisons still hold.
    const QPixmap expected(QStringLiteral(":/icons/vrd8.png"));
    const QPixmap picture = module.pixmap();
    QCOMPARE(picture.isNull(), expected.isNull());
    QCOMPARE(picture.toImage(), expected.toImage());
    // An absent picture is reported as information only and does not fail the test.
    if (!QFile::exists(QStringLiteral(":/icons/vrd8.png")))
        qInfo("the module picture is not among the resources yet");
}

void TestModuleVrd8Gui::setParameter_data()
{
    // "name" is what is passed in and "known" the expected return value. "entry" is the parameter
    // entry inspected afterwards and "choice" the option it must then hold, empty for none.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("choice");
    // An option is addressed by its own caption: setParameter("Канал 3") returns true, and the
    // entry "Канал" then holds the choice "Канал 3".
    QTest::newRow("channel option") << "Канал 3" << true << "Канал"
                                    << "Канал 3";
    // An entry that has options is refused under its own name, since that name does not say which
    // option is meant.
    QTest::newRow("entry with options by its own name") << "Канал" << false << "Канал"
                                                        << "";
    // With no options to choose from, the entry is accepted under its own name and its choice
    // stays empty.
    QTest::newRow("entry without options") << "Частота" << true << "Частота"
                                           << "";
    // This name belongs to none of the six entries. "Канал" is named only so that there is an
    // entry to inspect.
    QTest::newRow("display period") << "Период отображения" << false << "Канал"
                                    << "";
    QTest::newRow("mode option") << "Режим AC" << true << "Режим"
                                 << "Режим AC";
    QTest::newRow("output option") << "Выход 1:10" << true << "Выход"
                                   << "Выход 1:10";
    // Differs from the first row only in its small first letter, which is enough for a refusal.
    QTest::newRow("case counts") << "канал 3" << false << "Канал"
                                 << "";
    QTest::newRow("gamma") << "Допустимая γ" << true << "Допустимая γ"
                           << "";
    QTest::newRow("empty name") << "" << false << "Режим"
                                << "";
}

// Runs one name through setParameter(), then looks at the entry the row names and at the remaining
// ones, so a choice stored in the wrong place is noticed as well.
void TestModuleVrd8Gui::setParameter()
{
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(QString, entry);
    QFETCH(QString, choice);
    ModuleVrd8 module;
    ModuleVrd8Inspector inspector(&module);
    // The value is the same in each row; the expectations concern only how the name is resolved.
    QCOMPARE(module.setParameter(name, 42.0), known);
    QCOMPARE(inspector.parameterChoice(entry), choice);
    // No other entry took a choice.
    for (const char* other : {"Режим", "Канал", "Выход", "Частота", "Допустимая γ", "Значение"}) {
        // The row's own entry was compared above and may rightly hold a choice. The names are
        // Cyrillic literals, so they go through fromUtf8(), as Latin-1 decoding would garble them.
        if (QString::fromUtf8(other) != entry)
            QVERIFY2(inspector.parameterChoice(QString::fromUtf8(other)).isEmpty(), other);
    }
    // An unknown name must be refused, not added: the count stays at the six entries found after
    // construction.
    QCOMPARE(inspector.parameterCount(), 6);
}

void TestModuleVrd8Gui::createGui_data()
{
    // "decimals" is handed in as AccuracyFreq and expected back from the frequency boxes. The row
    // with 5 shows that they follow the setting and are not fixed at 3.
    QTest::addColumn<bool>("custom");
    QTest::addColumn<int>("decimals");
    QTest::newRow("without custom signals") << false << 3;
    QTest::newRow("with custom signals") << true << 3;
    QTest::newRow("frequency accuracy 5") << false << 5;
}

// Checks the forms just after they are built and before the window is shown, so values, ranges and
// states come from createGui and not from user events.
void TestModuleVrd8Gui::createGui()
{
    QFETCH(bool, custom);
    QFETCH(int, decimals);
    ModuleHost harness({{QStringLiteral("EnableCustomSignals"), custom},
                        {QStringLiteral("AccuracyFreq"), decimals}});
    ModuleVrd8Inspector inspector(harness.module());
    const QWidget* settings = harness.settingsHost();
    const QWidget* controls = harness.controlsHost();
    QStringList types = {QStringLiteral("AC"), QStringLiteral("DC")};
    // The custom type is appended last, so AC and DC keep the indices 0 and 1 whether or not
    // custom signals are on.
    if (custom)
        types << customText;
    const QStringList ranges = {QStringLiteral("0.7 В"), QStringLiteral("7 В")};

    // Channels: only the first enabled; AC on the low range, 0 mV, 1 Hz.
    QCOMPARE(channelControls<QGroupBox>(controls, "groupBoxCh").size(), 8);
    for (QGroupBox* group : channelControls<QGroupBox>(controls, "groupBoxCh")) {
        // The expected state is derived from the object name: true for groupBoxCh1 and false for
        // the other seven.
        QCOMPARE(group->isChecked(), group->objectName() == QLatin1String("groupBoxCh1"));
        // Without custom signals no style is set at all. With them each group starts as normal,
        // and bold appears only once a channel is focused.
        QCOMPARE(group->styleSheet(), custom ? normalStyle : QString());
    }
    for (QComboBox* box : channelControls<QComboBox>(controls, "comboBoxVoltageTypeCh")) {
        QCOMPARE(itemsOf(box), types);
        QCOMPARE(box->currentIndex(), 0);
    }
    for (QComboBox* box : channelControls<QComboBox>(controls, "comboBoxRangeCh")) {
        QCOMPARE(itemsOf(box), ranges);
        QCOMPARE(box->currentIndex(), 0);
    }
    for (QSpinBox* box : channelControls<QSpinBox>(controls, "spinBoxVoltageCh")) {
        QCOMPARE(box->value(), 0);
        QCOMPARE(box->minimum(), 0);
        // The upper limit fits the low range selected at the start: 0.7 V is 700 mV.
        QCOMPARE(box->maximum(), 700);
        // The spin boxes follow their group box: an unchecked checkable QGroupBox disables its
        // children, so only channel 1 can be edited at first.
        QCOMPARE(box->isEnabled(), box->objectName() == QLatin1String("spinBoxVoltageCh1"));
    }
    for (QDoubleSpinBox* box :
         channelControls<QDoubleSpinBox>(controls, "doubleSpinBoxFrequencyCh")) {
        QCOMPARE(box->value(), 1.0);
        QCOMPARE(box->minimum(), 1.0);
        QCOMPARE(box->maximum(), 249999.0);
        QCOMPARE(box->decimals(), decimals);
    }

    // The summary panel.
    auto* type = harness.find<QComboBox>(settings, "comboBoxVoltageType");
    QCOMPARE(itemsOf(type), types);
    QCOMPARE(type->currentIndex(), 0);
    auto* range = harness.find<QComboBox>(settings, "comboBoxRange");
    QCOMPARE(itemsOf(range), ranges);
    QCOMPARE(range->currentIndex(), 0);
    auto* voltage = harness.find<QSpinBox>(settings, "spinBoxVoltage");
    QCOMPARE(voltage->value(), 0);
    // The summary boxes reach one step below the channel boxes, -1 against 0 for the voltage and 0
    // against 1 for the frequency, so the two kinds must not be given common limits.
    QCOMPARE(voltage->minimum(), -1);
    QCOMPARE(voltage->maximum(), 700);
    auto* frequency = harness.find<QDoubleSpinBox>(settings, "doubleSpinBoxFrequency");
    QCOMPARE(frequency->value(), 1.0);
    QCOMPARE(frequency->minimum(), 0.0);
    QCOMPARE(frequency->maximum(), 249999.0);
    QCOMPARE(frequency->decimals(), decimals);
    QCOMPARE(harness.find<QComboBox>(settings, "comboBoxMode")->currentIndex(), 0);
    auto* start = harness.find<QPushButton>(settings, "pushButtonStartStop");
    QVERIFY(!start->isChecked());
    QCOMPARE(start->text(), QStringLiteral("Старт"));

    // "Все каналы", partly checked, flush in its placeholder.
    QCheckBox* all = allChannelsBox(harness);
    QVERIFY(all != nullptr);
    // dynamic_cast is needed because CustomCheckBox has no meta-object of its own, so qobject_cast
    // could not tell it from a plain QCheckBox.
    QVERIFY(dynamic_cast<Ui::CustomCheckBox*>(all) != nullptr);
    QCOMPARE(all->text(), QStringLiteral("Все каналы"));
    // Partly checked matches the channel groups above: one of eight is enabled, which is neither
    // all nor none.
    QCOMPARE(all->checkState(), Qt::PartiallyChecked);
    QVERIFY(all->isTristate());
    QVERIFY(all->parentWidget()->layout() != nullptr);
    QCOMPARE(all->parentWidget()->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    // indexOf() returns -1 for a widget the layout does not manage. A child that is parented but
    // not laid out would pass the earlier checks and fail here.
    QVERIFY(all->parentWidget()->layout()->indexOf(all) >= 0);

    // The custom signal generator: offered only with the setting, disabled until a custom
    // channel is focused.
    auto* group = harness.find<QGroupBox>(settings, "groupBoxCustom");
    // isHidden() reports an explicit hide. isVisible() would be of no use, as it is also false for
    // a widget whose window has not been shown yet.
    QCOMPARE(group->isHidden(), !custom);
    QVERIFY(!group->isEnabled());
    if (custom) {
        auto* amplitude = harness.find<QSpinBox>(settings, "spinBoxCustomAmplitude");
        QCOMPARE(amplitude->value(), 0);
        QCOMPARE(amplitude->minimum(), 0);
        QCOMPARE(amplitude->maximum(), 10000);
        auto* customFrequency =
            harness.find<QDoubleSpinBox>(settings, "doubleSpinBoxCustomFrequency");
        QCOMPARE(customFrequency->value(), 1.0);
        QCOMPARE(customFrequency->minimum(), 1.0);
        QCOMPARE(customFrequency->maximum(), 249999.0);
        QCOMPARE(customFrequency->decimals(), decimals);
        auto* offset = harness.find<QSpinBox>(settings, "spinBoxCustomOffset");
        QCOMPARE(offset->value(), 0);
        // The offset runs both ways from zero, with the amplitude's upper limit as its bound on
        // either side.
        QCOMPARE(offset->minimum(), -10000);
        QCOMPARE(offset->maximum(), 10000);
        auto* phase = harness.find<QDoubleSpinBox>(settings, "doubleSpinBoxCustomPhase");
        QCOMPARE(phase->value(), 0.0);
        QCOMPARE(phase->minimum(), 0.0);
        // 359.9 is the last step of 0.1 below a full turn. It depends on the single decimal
        // checked next: QDoubleSpinBox rounds its limits to its decimals, so with none the maximum
        // would become 360.
        QCOMPARE(phase->maximum(), 359.9);
        QCOMPARE(phase->decimals(), 1);
        QCOMPARE(harness.find<QComboBox>(settings, "comboBoxCustomShape")->currentIndex(), 0);
    }

    // The options form: three accuracies 0 .. 6, the error accuracy hidden.
    for (const char* name : {"spinBoxAccuracyAC", "spinBoxAccuracyDC", "spinBoxAccuracyFreq"}) {
        auto* box = harness.find<QSpinBox>(harness.optionsHost(), name);
        QCOMPARE(box->minimum(), 0);
        QCOMPARE(box->maximum(), 6);
    }
    // The two widgets must still exist in the form, only hidden; a lookup that found nothing would
    // not do.
    QVERIFY(harness.find<QLabel>(harness.optionsHost(), "labelAccuracyError")->isHidden());
    QVERIFY(harness.find<QSpinBox>(harness.optionsHost(), "spinBoxAccuracyError")->isHidden());
    QVERIFY(harness.find<QLineEdit>(harness.infoHost(), "lineEditModuleSerial") != nullptr);

    // The activity animation sits paused on its first frame in labelActive.
    auto* active = harness.find<QLabel>(settings, "labelActive");
    QMovie* movie = inspector.waveMovie();
    QVERIFY(movie != nullptr);
    QCOMPARE(active->movie(), movie);
    // Both sides are cast to int because the label returns a flags type and the constant is a
    // plain enumerator, and QCOMPARE wants equal types.
    QCOMPARE(int(active->alignment()), int(Qt::AlignCenter));
    QVERIFY(movie->state() != QMovie::Running);
    // Pausing on a frame needs a file that can be read. Without the resource the movie has no
    // frame, so only the "not running" check above applies.
    if (QFile::exists(QStringLiteral(":/wave.gif"))) {
        QCOMPARE(movie->state(), QMovie::Paused);
        QCOMPARE(movie->currentFrameNumber(), 0);
        // The animation is scaled to fit into the label in both directions; equality is not
        // required, so it may be smaller.
        QVERIFY(movie->scaledSize().width() <= active->width());
        QVERIFY(movie->scaledSize().height() <= active->height());
    } else {
        qInfo("the wave animation is not among the resources yet");
    }

    // Building the forms released no skip token and left the records at their start values.
    QVERIFY(harness.settle());
    QVERIFY(inspector.tokensBalanced());
    QCOMPARE(inspector.focusedChannel(), 1);
    // Index 4 is channel 5, which starts disabled and which this test does not touch. A form
    // signal that wrote to the wrong record while the boxes were filled would show up here.
    QCOMPARE(inspector.customSignals()[4].channel, 5);
    QCOMPARE(inspector.customSignals()[4].frequency, 1.0);
}

void TestModuleVrd8Gui::connections_data()
{
    QTest::addColumn<bool>("custom");
    QTest::newRow("without custom signals") << false;
    QTest::newRow("with custom signals") << true;
}

// Every connection createGui makes exists exactly as listed: a disconnect succeeds only for a
// connection that was there.
void TestModuleVrd8Gui::connections()
{
    // The checks take the wiring apart as they go, so this harness is of no use for behaviour
    // afterwards, and a connection listed twice would fail the second time.
    QFETCH(bool, custom);
    ModuleHost harness({{QStringLiteral("EnableCustomSignals"), custom}});
    ModuleVrd8* m = harness.module();
    ModuleVrd8GuiHandler* handler = ModuleVrd8Inspector(m).guiHandler();
    QVERIFY(handler != nullptr);
    // The handler belongs to the GUI thread although the module has its own. Qt calls an event
    // filter only if it lives in the same thread as the object it watches.
    QCOMPARE(handler->thread(), qApp->thread());
    const QWidget* s = harness.settingsHost();
    const QWidget* c = harness.controlsHost();
    const QWidget* o = harness.optionsHost();
    // These signals are overloaded, and a disconnect matches one particular overload. Naming
    // another one would return false although the control is connected.
    const auto intIndex = QOverload<int>::of(&QComboBox::currentIndexChanged);
    const auto intValue = QOverload<int>::of(&QSpinBox::valueChanged);
    const auto doubleValue = QOverload<double>::of(&QDoubleSpinBox::valueChanged);

    // A restart can be requested by the module itself or by the handler, when Enter is pressed in
    // a box; both end in restartManual().
    QVERIFY(QObject::disconnect(m, &ModuleVrd8::restart, m, &ModuleVrd8::restartManual));
    QVERIFY(QObject::disconnect(handler, &ModuleVrd8GuiHandler::restart, m,
                                &ModuleVrd8::restartManual));
    // The way back: the module asks for the lock, and the handler carries it out on the widgets.
    QVERIFY(QObject::disconnect(m, &ModuleVrd8::lockControls, handler,
                                &ModuleVrd8GuiHandler::lockControls));
    // Expected to return true with custom signals and false without them. Focus is reported in
    // both directions, from handler to module and from module to handler, and neither link may
    // exist when the feature is off.
    QCOMPARE(QObject::disconnect(handler, &ModuleVrd8GuiHandler::channelFocused, m,
                                 &ModuleVrd8::channelFocusedSlot),
             custom);
    QCOMPARE(QObject::disconnect(m, &ModuleVrd8::channelFocused, handler,
                                 &ModuleVrd8GuiHandler::channelFocusedSlot),
             custom);

    QVERIFY(QObject::disconnect(allChannelsBox(harness), &QCheckBox::stateChanged, m,
                                &ModuleVrd8::on_checkBoxChannels_stateChanged));
    QVERIFY(QObject::disconnect(harness.find<QComboBox>(s, "comboBoxMode"), intIndex, m,
                                &ModuleVrd8::on_comboBoxMode_currentIndexChanged));
    QVERIFY(QObject::disconnect(harness.find<QPushButton>(s, "pushButtonStartStop"),
                                &QPushButton::toggled, m,
                                &ModuleVrd8::on_pushButtonStartStop_toggled));
    QVERIFY(QObject::disconnect(harness.find<QComboBox>(s, "comboBoxVoltageType"), intIndex, m,
                                &ModuleVrd8::on_comboBoxVoltageType_currentIndexChanged));
    QVERIFY(QObject::disconnect(harness.find<QComboBox>(s, "comboBoxRange"), intIndex, m,
                                &ModuleVrd8::on_comboBoxRange_currentIndexChanged));
    QVERIFY(QObject::disconnect(harness.find<QSpinBox>(s, "spinBoxVoltage"), intValue, m,
                                &ModuleVrd8::on_spinBoxVoltage_valueChanged));
    QVERIFY(QObject::disconnect(harness.find<QDoubleSpinBox>(s, "doubleSpinBoxFrequency"),
                                doubleValue, m,
                                &ModuleVrd8::on_doubleSpinBoxFrequency_valueChanged));
    // Without custom signals the generator's group is hidden, and its five controls must also be
    // left unconnected, so each of these disconnects has to return false.
    QCOMPARE(QObject::disconnect(harness.find<QComboBox>(s, "comboBoxCustomShape"), intIndex, m,
                                 &ModuleVrd8::on_comboBoxCustomShape_currentIndexChanged),
             custom);
    QCOMPARE(QObject::disconnect(harness.find<QSpinBox>(s, "spinBoxCustomAmplitude"), intValue, m,
                                 &ModuleVrd8::on_spinBoxCustomAmplitude_valueChanged),
             custom);
    QCOMPARE(QObject::disconnect(harness.find<QDoubleSpinBox>(s, "doubleSpinBoxCustomFrequency"),
                                 doubleValue, m,
                                 &ModuleVrd8::on_doubleSpinBoxCustomFrequency_valueChanged),
             custom);
    QCOMPARE(QObject::disconnect(harness.find<QSpinBox>(s, "spinBoxCustomOffset"), intValue, m,
                                 &ModuleVrd8::on_spinBoxCustomOffset_valueChanged),
             custom);
    QCOMPARE(QObject::disconnect(harness.find<QDoubleSpinBox>(s, "doubleSpinBoxCustomPhase"),
                                 doubleValue, m,
                                 &ModuleVrd8::on_doubleSpinBoxCustomPhase_valueChanged),
             custom);

    // The eight channels share five slots, which makes 40 connections. The slots' argument carries
    // only the new value and not the channel, so the channel has to be found some other way, and
    // wiring a control to the wrong slot would go unnoticed without this loop.
    for (int n = 1; n <= 8; ++n) {
        const QString ch = QString::number(n);
        QVERIFY(QObject::disconnect(harness.find<QGroupBox>(c, "groupBoxCh" + ch),
                                    &QGroupBox::toggled, m, &ModuleVrd8::on_groupBoxChX_toggled));
        QVERIFY(QObject::disconnect(harness.find<QComboBox>(c, "comboBoxVoltageTypeCh" + ch),
                                    intIndex, m,
                                    &ModuleVrd8::on_comboBoxVoltageTypeChX_currentIndexChanged));
        QVERIFY(QObject::disconnect(harness.find<QComboBox>(c, "comboBoxRangeCh" + ch), intIndex, m,
                                    &ModuleVrd8::on_comboBoxRangeChX_currentIndexChanged));
        QVERIFY(QObject::disconnect(harness.find<QSpinBox>(c, "spinBoxVoltageCh" + ch), intValue, m,
                                    &ModuleVrd8::on_spinBoxVoltageChX_valueChanged));
        QVERIFY(QObject::disconnect(
            harness.find<QDoubleSpinBox>(c, "doubleSpinBoxFrequencyCh" + ch), doubleValue, m,
            &ModuleVrd8::on_doubleSpinBoxFrequencyChX_valueChanged));
    }
    QVERIFY(QObject::disconnect(harness.find<QSpinBox>(o, "spinBoxAccuracyAC"), intValue, m,
                                &ModuleVrd8::on_spinBoxAccuracyAC_valueChanged));
    QVERIFY(QObject::disconnect(harness.find<QSpinBox>(o, "spinBoxAccuracyDC"), intValue, m,
                                &ModuleVrd8::on_spinBoxAccuracyDC_valueChanged));
    QVERIFY(QObject::disconnect(harness.find<QSpinBox>(o, "spinBoxAccuracyFreq"), intValue, m,
                                &ModuleVrd8::on_spinBoxAccuracyFreq_valueChanged));
}

void TestModuleVrd8Gui::nullHosts_data()
{
    // A bit mask of the hosts to create: 0 creates none, and All & ~Settings leaves out just the
    // one.
    QTest::addColumn<int>("hosts");
    QTest::newRow("none") << 0;
    QTest::newRow("controls only") << int(ModuleHost::Controls);
    QTest::newRow("settings only") << int(ModuleHost::Settings);
    QTest::newRow("info and options") << (ModuleHost::Info | ModuleHost::Options);
    QTest::newRow("all but settings") << (ModuleHost::All & ~ModuleHost::Settings);
}

// Builds the GUI with some or all hosts missing. Whatever form is built must work alone, and code
// that reaches for a control of an absent form must cope with not finding it.
void TestModuleVrd8Gui::nullHosts()
{
    QFETCH(int, hosts);
    // Custom signals are switched on so that their additional connections meet the missing forms
    // too.
    ModuleHost harness(customOn(), hosts);
    ModuleVrd8Inspector inspector(harness.module());
    // The handler and the animation do not depend on any host; they exist even in the row without
    // one.
    QVERIFY(inspector.guiHandler() != nullptr);
    QVERIFY(inspector.waveMovie() != nullptr);
    // Each given host holds its own form and nothing else.
    const QVector<QPair<QWidget*, const char*>> forms = {
        {harness.settingsHost(), "groupBoxSettings"},
        {harness.controlsHost(), "groupBoxCh1"},
        {harness.infoHost(), "groupBoxInfo"},
        {harness.optionsHost(), "groupBoxAccuracy"}};
    for (const auto& [host, mark] : forms) {
        // A host left out of the mask is returned as null, so there is no form to look into.
        if (host == nullptr)
            continue;
        QVERIFY2(host->findChild<QGroupBox*>(QLatin1String(mark)) != nullptr, mark);
        // Counts the group boxes whose names begin with "groupBox": eight channels in the
        // controls, groupBoxSettings and groupBoxCustom in the settings, one in each of the other
        // two. A second form built into the same host would raise the count.
        QCOMPARE(host->findChildren<QGroupBox*>(QRegularExpression("^groupBox")).size(),
                 QByteArray(mark) == "groupBoxCh1"        ? 8
                 : QByteArray(mark) == "groupBoxSettings" ? 2
                                                          : 1);
    }
    // Options and the frequency accuracy work on whatever was built.
    harness.module()->restoreOptions();
    harness.module()->saveOptions(harness.settings());
    // No AccuracyFreq was passed in, so 3 is the default, and it has to hold even where the
    // options form with its spin box was not built.
    QCOMPARE(inspector.accuracyFreq(), 3);
    QVERIFY(harness.showActive());
    // The Tab handling is tried again here because in two of the rows the controls exist without
    // the settings form.
    if (harness.controlsHost() != nullptr) {
        auto* box = harness.find<QSpinBox>(harness.controlsHost(), "spinBoxVoltageCh1");
        box->setFocus();
        // Focus may arrive only after the event loop has run, hence the wait. The key click below
        // is delivered synchronously, so its effect can be checked at once.
        QTRY_VERIFY(box->hasFocus());
        QTest::keyClick(box, Qt::Key_Tab);
        QVERIFY(harness.find<QDoubleSpinBox>(harness.controlsHost(), "doubleSpinBoxFrequencyCh1")
                    ->hasFocus());
    }
    QVERIFY(harness.settle());
}

void TestModuleVrd8Gui::waitBox()
{
    ModuleHost harness;
    QVERIFY(harness.showActive());
    // The box is a child of the controls host, so being window-modal it blocks the window that
    // holds the controls.
    QMessageBox* box = harness.controlsHost()->findChild<QMessageBox*>();
    QVERIFY(box != nullptr);
    QCOMPARE(box->text(), QStringLiteral("Выполняется настройка\nПожалуйста, подождите"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    // No buttons and, below, no close or help button in the title bar: the user cannot dismiss the
    // box, and only the end of the restart takes it away.
    QCOMPARE(box->standardButtons(), QMessageBox::NoButton);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QVERIFY(!(box->windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(!(box->windowFlags() & Qt::WindowCloseButtonHint));
    // The box is created hidden along with the forms and later only shown and hidden.
    QVERIFY(!box->isVisible());

    // lockControls comes from the module thread (restartManual) and reaches the handler queued.
    // The controls lock at once; the box shows only for a restart that lasts (150 ms). Until
    // then the user's input to the window is discarded, as the window-modal box would block it.
    ModuleVrd8* module = harness.module();
    ModuleVrd8GuiHandler* handler = ModuleVrd8Inspector(module).guiHandler();
    auto* gate = box->findChild<InputGate*>();
    QVERIFY(handler != nullptr && gate != nullptr);
    QSpinBox* voltage = harness.find<QSpinBox>(harness.controlsHost(), "spinBoxVoltageCh1");
    // Channel 1 is used because it is the one enabled at the start; a disabled box would ignore
    // the keys anyway and prove nothing about the gate.
    QVERIFY(voltage != nullptr && voltage->isEnabled());
    const int typedBefore = voltage->value();
    // The call is queued to the module so that the signal is emitted in the module's thread.
    // Emitted from here, an automatic connection would call the handler directly and the queued
    // path would go untested.
    QMetaObject::invokeMethod(
        module, [module] { emit module->lockControls(true); }, Qt::QueuedConnection);
    QTRY_VERIFY(gate->isClosed());
    // From here to the value comparison the test has to stay within the 150 ms. A pause added in
    // between would let the box appear and make this check fail.
    QVERIFY(!box->isVisible());
    QTest::keyClicks(voltage, QStringLiteral("12"));
    QTest::mouseClick(voltage, Qt::LeftButton);
    // The keys were sent straight to the spin box. Had they got through, the value would have
    // changed from 0.
    QCOMPARE(voltage->value(), typedBefore);
    QTRY_VERIFY(box->isVisible());
    // Checked again while the box is visible, because QMessageBox adds an OK button of its own
    // when shown unless its standard buttons were set explicitly.
    QVERIFY(box->buttons().isEmpty());
    QMetaObject::invokeMethod(
        module, [module] { emit module->lockControls(false); }, Qt::QueuedConnection);
    QTRY_VERIFY(!box->isVisible());
    // Read without waiting: by the time the box is seen to be hidden, the gate must be open as
    // well.
    QVERIFY(!gate->isClosed());
    // Selecting the old text makes the typed digits replace it instead of joining it. The same
    // keys that were discarded before now give 12.
    voltage->selectAll();
    QTest::keyClicks(voltage, QStringLiteral("12"));
    QCOMPARE(voltage->value(), 12);

    // A restart that ends within the delay never shows the box.
    handler->lockControls(true);
    handler->lockControls(false);
    // Unlocking has to stop the timer as well. One left running would bring up the box after the
    // restart had already ended, with no further unlock to hide it.
    const QTimer* delay = handler->findChild<QTimer*>();
    QVERIFY(delay != nullptr && !delay->isActive());
    QVERIFY(!box->isVisible() && !gate->isClosed());
}

void TestModuleVrd8Gui::tabKeepsToPair_data()
{
    // "host" selects the form in which the names of "cycle" are looked up. The list may have any
    // length: the channel and summary rows use pairs, the generator row four boxes.
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("cycle"); // Tab from each goes to the next, the last to the first
    QTest::newRow("channel 3") << false << "controls"
                               << QStringList{"spinBoxVoltageCh3", "doubleSpinBoxFrequencyCh3"};
    // The last channel, with custom signals on: the extra generator boxes must not change how the
    // channel pair behaves.
    QTest::newRow("channel 8 with custom signals")
        << true << "controls" << QStringList{"spinBoxVoltageCh8", "doubleSpinBoxFrequencyCh8"};
    QTest::newRow("summary") << false << "settings"
                             << QStringList{"spinBoxVoltage", "doubleSpinBoxFrequency"};
    QTest::newRow("custom generator")
        << true << "settings"
        << QStringList{"spinBoxCustomAmplitude", "doubleSpinBoxCustomFrequency",
                       "spinBoxCustomOffset", "doubleSpinBoxCustomPhase"};
}

void TestModuleVrd8Gui::tabKeepsToPair()
{
    QFETCH(bool, custom);
    QFETCH(QString, host);
    QFETCH(QStringList, cycle);
    ModuleHost harness({{QStringLiteral("EnableCustomSignals"), custom}});
    QWidget* where =
        host == QLatin1String("controls") ? harness.controlsHost() : harness.settingsHost();
    // Channel boxes take the focus only in an enabled channel.
    for (QGroupBox* group : channelControls<QGroupBox>(harness.controlsHost(), "groupBoxCh"))
        group->setChecked(true);
    // The window has to be active, since setFocus() gives a widget the keyboard focus only in an
    // active window.
    QVERIFY(harness.showActive());
    if (custom) {
        // The generator opens when a channel of the custom type is focused.
        auto* type = harness.find<QComboBox>(harness.controlsHost(), "comboBoxVoltageTypeCh1");
        // The type is chosen before the box is focused, so the channel is already custom when the
        // handler looks at it. findText() gives 2 here, after AC and DC.
        type->setCurrentIndex(type->findText(customText));
        type->setFocus();
        // The boxes of a disabled group cannot take the focus, so the generator row must not begin
        // before the group opens.
        QTRY_VERIFY(harness.find<QGroupBox>(harness.settingsHost(), "groupBoxCustom")->isEnabled());
    }

    // Resolved in the order of the row, because the loop below uses the position in this list as
    // the position in the cycle.
    QList<QWidget*> boxes;
    for (const QString& name : cycle) {
        boxes << harness.find<QWidget>(where, name);
        QVERIFY2(boxes.last() != nullptr, qPrintable(name));
    }
    boxes.first()->setFocus();
    QTRY_VERIFY(boxes.first()->hasFocus());
    // Twice round: Tab never leaves the group.
    for (int step = 1; step <= 2 * boxes.size(); ++step) {
        // The key goes to whichever widget really has the focus, so one wrong jump is not hidden
        // by aiming the next key at the expected box.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The remainder closes the circle. With four boxes, steps 1 to 3 expect the boxes 1 to 3,
        // step 4 expects box 0 and step 5 box 1 again, up to step 8.
        QWidget* expected = boxes.at(step % boxes.size());
        QVERIFY2(expected->hasFocus(),
                 qPrintable(QStringLiteral("step %1: focus on %2")
                                .arg(step)
                                .arg(QApplication::focusWidget()
                                         ? QApplication::focusWidget()->objectName()
                                         : QStringLiteral("nothing"))));
    }
    QVERIFY(harness.settle());
}

void TestModuleVrd8Gui::enterRequestsRestart_data()
{
    // The key is stored as an int and cast back to Qt::Key for the click. The rows mix Return on
    // the main keyboard with Enter on the keypad, as Qt reports them as different keys.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("key");
    QTest::newRow("channel voltage, Return") << "controls"
                                             << "spinBoxVoltageCh1" << int(Qt::Key_Return);
    QTest::newRow("channel frequency, Enter") << "controls"
                                              << "doubleSpinBoxFrequencyCh1" << int(Qt::Key_Enter);
    QTest::newRow("summary voltage") << "settings"
                                     << "spinBoxVoltage" << int(Qt::Key_Return);
    QTest::newRow("custom offset") << "settings"
                                   << "spinBoxCustomOffset" << int(Qt::Key_Enter);
    QTest::newRow("custom phase") << "settings"
                                  << "doubleSpinBoxCustomPhase" << int(Qt::Key_Return);
}

// Follows one key press from the box through the handler's event filter to a receiver in another
// thread. The test neither shows the window nor sets the focus: keyClick() delivers the events
// straight to the target.
void TestModuleVrd8Gui::enterRequestsRestart()
{
    QFETCH(QString, host);
    QFETCH(QString, box);
    QFETCH(int, key);
    // Custom signals are on for all rows, as two of them press the key in boxes of the generator.
    ModuleHost harness(customOn());
    QWidget* where =
        host == QLatin1String("controls") ? harness.controlsHost() : harness.settingsHost();
    ModuleVrd8GuiHandler* handler = ModuleVrd8Inspector(harness.module()).guiHandler();
    QSignalSpy restarts(handler, &ModuleVrd8GuiHandler::restart);
    // A receiver in the module thread, as restartManual is: the request arrives there, queued.
    QObject probe;
    // An automatic connection looks at the receiver's thread when the signal is emitted, so after
    // this move the lambda below is queued to the module thread. The probe is declared after the
    // harness and is therefore destroyed before it.
    probe.moveToThread(harness.moduleThread());
    // Written by the lambda in the module thread and read here, hence atomic.
    std::atomic<QThread*> arrivedIn{nullptr};
    std::atomic<int> arrivals{0};
    // The probe as context object decides in which thread the lambda runs; without it the lambda
    // would run directly in the emitting thread. It captures the locals by reference, so no call
    // may still be pending when the function returns.
    QObject::connect(handler, &ModuleVrd8GuiHandler::restart, &probe, [&] {
        arrivedIn = QThread::currentThread();
        ++arrivals;
    });

    QWidget* target = harness.find<QWidget>(where, box);
    QVERIFY(target != nullptr);
    QTest::keyClick(target, Qt::Key(key));
    // A click is a press and a release, yet only one request may come of it. The spy records it
    // during the emission, so there is nothing to wait for; the arrival in the other thread needs
    // the wait below.
    QCOMPARE(restarts.count(), 1);
    QTRY_COMPARE(arrivals.load(), 1);
    QCOMPARE(arrivedIn.load(), harness.moduleThread());
    QVERIFY(harness.settle());
    // The probe lives in the module thread; it must go before that thread ends.
    QObject::disconnect(handler, &ModuleVrd8GuiHandler::restart, &probe, nullptr);
}

// The counterpart to the Enter test: keys the event filter has no use for must still do their
// normal work in the spin box.
void TestModuleVrd8Gui::otherKeysReachTheBox()
{
    ModuleHost harness;
    ModuleVrd8GuiHandler* handler = ModuleVrd8Inspector(harness.module()).guiHandler();
    QSignalSpy restarts(handler, &ModuleVrd8GuiHandler::restart);
    QVERIFY(harness.showActive());
    auto* box = harness.find<QSpinBox>(harness.controlsHost(), "spinBoxVoltageCh1");
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    // Makes the digits replace the initial 0.
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("150"));
    QCOMPARE(box->value(), 150);
    // The arrow key steps the value by one, from 150 to 151, which shows that keys other than
    // characters pass the filter too.
    QTest::keyClick(box, Qt::Key_Up);
    QCOMPARE(box->value(), 151);
    QCOMPARE(restarts.count(), 0);
    QVERIFY(harness.settle());
}

// Walks the mark from channel 1 to 2 to 5 and checks three effects each time: the bold title, the
// reported channel number and whether the generator is open. The steps build on each other, so
// their order matters.
void TestModuleVrd8Gui::focusMarking()
{
    ModuleHost harness(customOn());
    ModuleVrd8GuiHandler* handler = ModuleVrd8Inspector(harness.module()).guiHandler();
    QSignalSpy focused(handler, &ModuleVrd8GuiHandler::channelFocused);
    const QWidget* controls = harness.controlsHost();
    auto* group1 = harness.find<QGroupBox>(controls, "groupBoxCh1");
    auto* group2 = harness.find<QGroupBox>(controls, "groupBoxCh2");
    auto* group5 = harness.find<QGroupBox>(controls, "groupBoxCh5");
    auto* custom = harness.find<QGroupBox>(harness.settingsHost(), "groupBoxCustom");
    QVERIFY(harness.showActive());

    // Focus in a checked channel makes it bold and focused.
    auto* voltage1 = harness.find<QSpinBox>(controls, "spinBoxVoltageCh1");
    voltage1->setFocus();
    QTRY_COMPARE(group1->styleSheet(), boldStyle);
    // Only the last report is compared and not their number, because showing the window can mark
    // the checked channel 1 before the focus does.
    QVERIFY(!focused.isEmpty());
    QCOMPARE(focused.last().at(0).toInt(), 1);
    QVERIFY(!custom->isEnabled()); // channel 1 is AC

    // Checking channel 2 and focusing it moves the mark; channel 2 is custom, so the generator
    // opens.
    group2->setChecked(true);
    auto* type2 = harness.find<QComboBox>(controls, "comboBoxVoltageTypeCh2");
    // The type is set before the focus moves, so the generator's state follows from the type the
    // channel already has.
    type2->setCurrentIndex(type2->findText(customText));
    type2->setFocus();
    QTRY_COMPARE(group2->styleSheet(), boldStyle);
    // At most one channel is bold: marking channel 2 has to take the mark from channel 1.
    QCOMPARE(group1->styleSheet(), normalStyle);
    QCOMPARE(focused.last().at(0).toInt(), 2);
    QVERIFY(custom->isEnabled());

    // Showing a control of a checked channel marks it too; the generator closes for an AC one.
    group5->setChecked(true);
    auto* range5 = harness.find<QComboBox>(controls, "comboBoxRangeCh5");
    // Hiding first is what produces a show event; show() on a widget that is already visible would
    // do nothing.
    range5->hide();
    range5->show();
    QTRY_COMPARE(group5->styleSheet(), boldStyle);
    QCOMPARE(group2->styleSheet(), normalStyle);
    // Channel 1 lost its mark two steps ago and must not get it back when the mark moves on from
    // channel 2.
    QCOMPARE(group1->styleSheet(), normalStyle);
    QCOMPARE(focused.last().at(0).toInt(), 5);
    QVERIFY(!custom->isEnabled());

    // An unchecked channel is not marked: its controls cannot take the focus, and showing them
    // changes nothing.
    const int marks = focused.count();
    // Channel 6 was not checked in this test. The same hide and show as for channel 5 must
    // therefore neither change its style nor add a report to the count taken above.
    auto* range6 = harness.find<QComboBox>(controls, "comboBoxRangeCh6");
    range6->hide();
    range6->show();
    QCOMPARE(harness.find<QGroupBox>(controls, "groupBoxCh6")->styleSheet(), normalStyle);
    QCOMPARE(focused.count(), marks);

    // The module hears of the focused channel in its own thread (channelFocusedSlot).
    QVERIFY(harness.settle());
}

// The same focus change as in focusMarking(), but with the default settings, under which the
// handler must stay passive.
void TestModuleVrd8Gui::focusMarkingNeedsCustomSignals()
{
    ModuleHost harness;
    ModuleVrd8GuiHandler* handler = ModuleVrd8Inspector(harness.module()).guiHandler();
    QSignalSpy focused(handler, &ModuleVrd8GuiHandler::channelFocused);
    QVERIFY(harness.showActive());
    auto* voltage1 = harness.find<QSpinBox>(harness.controlsHost(), "spinBoxVoltageCh1");
    voltage1->setFocus();
    QTRY_VERIFY(voltage1->hasFocus());
    // Lets pending events run first. The checks below expect that nothing happens, and they would
    // pass too early if a late mark were still waiting.
    QTest::qWait(0);
    // Empty, not the normal style: without custom signals the groups are not styled at all.
    QVERIFY(harness.find<QGroupBox>(harness.controlsHost(), "groupBoxCh1")->styleSheet().isEmpty());
    QCOMPARE(focused.count(), 0);
    QVERIFY(harness.settle());
}

void TestModuleVrd8Gui::allChannelsBoxChoosesAllOrNone()
{
    // On its own …
    Ui::CustomCheckBox box;
    box.setText(QStringLiteral("Все каналы"));
    QVERIFY(box.isTristate());
    // The class adds no Q_OBJECT, so its meta-object is the very one of QCheckBox. This is why
    // createGui() identifies the box by dynamic_cast.
    QCOMPARE(box.metaObject(), &QCheckBox::staticMetaObject); // no meta-object of its own
    // Code may still set the partial state, which the module needs for a mixed selection; only the
    // user's clicks skip it.
    box.setCheckState(Qt::PartiallyChecked);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Created after the initial state is set, so that change is not counted among the three
    // expected below.
    QSignalSpy states(&box, &QCheckBox::stateChanged);
    QTest::mouseClick(&box, Qt::LeftButton);
    QCOMPARE(box.checkState(), Qt::Checked);
    QTest::mouseClick(&box, Qt::LeftButton);
    QCOMPARE(box.checkState(), Qt::Unchecked);
    // This click tells the box from a plain one. A tristate QCheckBox goes from unchecked to
    // partly checked to checked, so the two clicks before would pass there as well, while this one
    // would stop at partly checked.
    QTest::mouseClick(&box, Qt::LeftButton);
    QCOMPARE(box.checkState(), Qt::Checked);
    // One signal per click: the box must go straight to its new state. Passing through the partial
    // state would add signals, and the slot connected to them would see a state the user did not
    // choose.
    QCOMPARE(states.count(), 3);
    for (const QList<QVariant>& state : states)
        QVERIFY(state.at(0).toInt() != Qt::PartiallyChecked);
    // … with the keyboard …
    box.setFocus();
    // The space bar starts from Checked, left by the third click, and must follow the same
    // two-state rule as the mouse.
    QTest::keyClick(&box, Qt::Key_Space);
    QCOMPARE(box.checkState(), Qt::Unchecked);

    // … and in the module's settings form.
    ModuleHost harness;
    QVERIFY(harness.showActive());
    QCheckBox* all = allChannelsBox(harness);
    QCOMPARE(all->checkState(), Qt::PartiallyChecked);
    // Here the box is connected to the module, which reacts to each change. The state the click
    // chose must still stand right after it.
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(all->checkState(), Qt::Checked);
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(all->checkState(), Qt::Unchecked);
    QVERIFY(harness.settle());
}

// QTEST_MAIN supplies a main() with the application object the widgets need. The moc include after
// it brings in the meta-object code of the test class, which is declared in a .cpp; without it the
// program would not link.
QTEST_MAIN(TestModuleVrd8Gui)
#include "tst_modulevrd8gui.moc"
