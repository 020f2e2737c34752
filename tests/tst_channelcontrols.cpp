// The channel controls as the user works them: clicks, typed values, key presses and selections on
// the real widgets of the module's forms, with the module in its own thread and the simulated
// crate service behind it recording every generation.
#include "support/channelbench.h"

#include "support/realtime.h"

#include <QtTest>

namespace {

const QString lowAC = QStringLiteral("0.7 В");
const QString highAC = QStringLiteral("7 В");
const QString lowDC = QStringLiteral("1 В");
const QString highDC = QStringLiteral("10 В");

QStringList itemTexts(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

} // namespace

class TestChannelControls : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterVoltageWhileGenerating();
    void enterVoltageWhileStopped();
    void summaryDcReachesEnabledChannelsOnly();
    void summaryRangeReachesEnabledChannelsOnly_data();
    void summaryRangeReachesEnabledChannelsOnly();
    void summaryMarkersSnapBack_data();
    void summaryMarkersSnapBack();
    void summaryVoltageToThreeChannels();
    void allChannelsBoxCycles();
    void customTypeShowsChannelRecord();
    void channelRangeResetsVoltage();
    void modeChangeRestartsInNewMode();
    void restartsFollowTheButton_data();
    void restartsFollowTheButton();
    void changeJustBeforeStartTakenUpByStart();
    void valueEditsRestartOnlyOnEnter_data();
    void valueEditsRestartOnlyOnEnter();
    void customChannelOffDisablesGenerator_data();
    void customChannelOffDisablesGenerator();
    void customSummaryTypeReachesEnabledChannels();
    void customShapeRestartsOnce_data();
    void customShapeRestartsOnce();
    void customGeneratorEndToEnd();
    void typedSeparators_data();
    void typedSeparators();
    void customFrequencyLimitReachesTheRecords();

private:
    std::unique_ptr<ChannelBench> bench;
};

void TestChannelControls::init()
{
    const bool custom = QByteArray(QTest::currentTestFunction()).startsWith("custom");
    bench = std::make_unique<ChannelBench>(custom);
    QVERIFY2(bench->ready(), qPrintable(bench->failure()));
}

void TestChannelControls::cleanup()
{
    bench.reset();
}

// Typing 1500 into a high-range AC channel and pressing Enter while generating restarts the
// generation with the new value, behind the wait box.
void TestChannelControls::enterVoltageWhileGenerating()
{
    ChannelBench& b = *bench;
    b.select(b.range(1), highAC);
    b.settle();
    QVERIFY(b.startGenerating());
    const int before = b.starts();
    const int lockedBefore = b.controlsLockedCount();

    b.typeInto(b.voltage(1), QStringLiteral("1500"));
    b.settle();
    QCOMPARE(b.voltage(1)->value(), 1500);
    QCOMPARE(b.starts(), before); // typing alone applies nothing
    QTest::keyClick(b.voltage(1), Qt::Key_Enter);

    QTRY_COMPARE_WITH_TIMEOUT(b.starts(), before + 1, 20000);
    // The controls are locked for the restart (the wait box shows only for a restart that
    // lasts); then unlocked, and the box hidden if it showed.
    QTRY_COMPARE_WITH_TIMEOUT(b.controlsLockedCount(), lockedBefore + 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(b.controlsUnlockedCount(), b.controlsLockedCount(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!b.controlsLocked(), 20000);
    QCOMPARE(b.waitBoxHidden(), b.waitBoxShown());
    b.settle();
    QCOMPARE(b.starts(), before + 1);
    QVERIFY(b.module()->isRunning());
    QVERIFY(b.balanced());
    const Recording last = b.stopAndRecord();
    QCOMPARE(last.tracks.size(), 1);
    QCOMPARE(last.tracks[0].output, 1);
    QCOMPARE(last.tracks[0].divider, false);
    QVERIFY2(qAbs(last.tracks[0].rms - 1.5) < 0.01,
             qPrintable(QString::number(last.tracks[0].rms)));
    QVERIFY(b.balanced());
}

// The same typing and Enter with generation off changes the channel and the summary only.
void TestChannelControls::enterVoltageWhileStopped()
{
    ChannelBench& b = *bench;
    b.select(b.range(1), highAC);
    b.settle();
    const int before = b.starts();
    const int restartsBefore = b.restartsRequested();

    b.typeInto(b.voltage(1), QStringLiteral("1500"));
    QTest::keyClick(b.voltage(1), Qt::Key_Enter);
    b.settle();

    QCOMPARE(b.voltage(1)->value(), 1500);
    QCOMPARE(b.summaryVoltage()->value(), 1500);
    QCOMPARE(b.starts(), before);
    QCOMPARE(b.locks(), 0);
    QCOMPARE(b.waitBoxShown(), 0);
    QCOMPARE(b.controlsLockedCount(), 0);
    QCOMPARE(b.restartsRequested(), restartsBefore);
    for (int n = 2; n <= 8; ++n)
        QCOMPARE(b.voltage(n)->value(), 0);
    QVERIFY(!b.startButton()->isChecked());
    QCOMPARE(b.startButton()->text(), QStringLiteral("Старт"));
    QVERIFY(b.balanced());
}

// "DC" in the summary makes every enabled channel a DC channel at 0 mV; disabled ones stay AC.
void TestChannelControls::summaryDcReachesEnabledChannelsOnly()
{
    ChannelBench& b = *bench;
    b.enableChannels({2, 3});
    b.typeInto(b.voltage(2), QStringLiteral("300"));
    b.select(b.range(3), highAC);
    b.settle();

    b.select(b.summaryType(), QStringLiteral("DC"));
    b.settle();

    for (int n : {1, 2, 3}) {
        QCOMPARE(b.type(n)->currentText(), QStringLiteral("DC"));
        QCOMPARE(b.voltage(n)->value(), 0);
        QCOMPARE(b.voltage(n)->minimum(), -10000);
        QVERIFY(b.voltage(n)->isEnabled());
        QVERIFY(!b.frequency(n)->isEnabled());
        QCOMPARE(itemTexts(b.range(n)), QStringList({lowDC, highDC}));
    }
    QCOMPARE(b.range(3)->currentIndex(), 1); // the range stays, only its labels change
    QCOMPARE(b.voltage(3)->maximum(), 10000);
    QCOMPARE(b.voltage(1)->maximum(), 1000);
    for (int n = 4; n <= 8; ++n) {
        QCOMPARE(b.type(n)->currentText(), QStringLiteral("AC"));
        QCOMPARE(itemTexts(b.range(n)), QStringList({lowAC, highAC}));
        QCOMPARE(b.voltage(n)->minimum(), 0);
    }
    QCOMPARE(b.summaryType()->currentText(), QStringLiteral("DC"));
    QCOMPARE(itemTexts(b.summaryRange()), QStringList({lowDC, highDC}));
    QCOMPARE(b.summaryVoltage()->value(), 0);
    QCOMPARE(b.summaryVoltage()->minimum(), -10001);
    QVERIFY(!b.summaryFrequency()->isEnabled());
    QVERIFY(b.balanced());
}

void TestChannelControls::summaryRangeReachesEnabledChannelsOnly_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("rangeIndex");
    QTest::addColumn<int>("maximum");
    QTest::newRow("AC high") << QStringLiteral("AC") << 1 << 7000;
    QTest::newRow("DC high") << QStringLiteral("DC") << 1 << 10000;
    QTest::newRow("AC back to low") << QStringLiteral("AC") << 0 << 700;
}

// A summary range reaches every enabled channel with its voltage back at 0 and the range's
// maximum; a disabled channel keeps its range and voltage.
void TestChannelControls::summaryRangeReachesEnabledChannelsOnly()
{
    QFETCH(QString, type);
    QFETCH(int, rangeIndex);
    QFETCH(int, maximum);
    ChannelBench& b = *bench;
    // Channel 4 is set up, then switched off again: it must keep what it had.
    b.enableChannels({4});
    b.select(b.range(4), highAC);
    b.typeInto(b.voltage(4), QStringLiteral("5000"));
    b.settle();
    b.clickGroup(4);
    b.settle();
    b.enableChannels({2, 5});
    b.select(b.summaryType(), type);
    if (rangeIndex == 0) { // start from the other range so that the choice changes something
        b.summaryRange()->setCurrentIndex(1);
        b.settle();
    }
    for (int n : {1, 2, 5})
        b.typeInto(b.voltage(n), QStringLiteral("%1").arg(100 * n));
    b.settle();

    b.summaryRange()->setCurrentIndex(rangeIndex);
    b.settle();

    for (int n : {1, 2, 5}) {
        QCOMPARE(b.range(n)->currentIndex(), rangeIndex);
        QCOMPARE(b.voltage(n)->value(), 0);
        QCOMPARE(b.voltage(n)->maximum(), maximum);
    }
    QCOMPARE(b.range(4)->currentIndex(), 1);
    QCOMPARE(b.voltage(4)->value(), 5000);
    QCOMPARE(b.range(3)->currentIndex(), 0);
    QCOMPARE(b.summaryVoltage()->value(), 0);
    QCOMPARE(b.summaryVoltage()->maximum(), maximum);
    QVERIFY(b.balanced());
}

void TestChannelControls::summaryMarkersSnapBack_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("frequencyBox");
    QTest::addColumn<QString>("startText");
    QTest::addColumn<double>("snapped");
    QTest::newRow("AC voltage 0 down")
        << QStringLiteral("AC") << false << QStringLiteral("0") << 0.0;
    QTest::newRow("DC voltage -10000 down")
        << QStringLiteral("DC") << false << QStringLiteral("-10000") << -10000.0;
    QTest::newRow("frequency 1 down") << QStringLiteral("AC") << true << QStringLiteral("1") << 1.0;
}

// Stepping a summary box down onto its "-" marker puts the nearest real value back.
void TestChannelControls::summaryMarkersSnapBack()
{
    QFETCH(QString, type);
    QFETCH(bool, frequencyBox);
    QFETCH(QString, startText);
    QFETCH(double, snapped);
    ChannelBench& b = *bench;
    b.enableChannels({2});
    b.summaryRange()->setCurrentIndex(1); // the high range
    b.select(b.summaryType(), type);
    b.settle();
    QAbstractSpinBox* box = frequencyBox ? static_cast<QAbstractSpinBox*>(b.summaryFrequency())
                                         : static_cast<QAbstractSpinBox*>(b.summaryVoltage());
    b.typeInto(box, startText);
    b.settle();
    auto shown = [&] {
        return frequencyBox ? b.summaryFrequency()->value() : double(b.summaryVoltage()->value());
    };
    QCOMPARE(shown(), snapped);
    const int channelBefore = b.voltage(2)->value();

    QTest::keyClick(box, Qt::Key_Down);
    b.settle();

    QCOMPARE(shown(), snapped);
    QVERIFY(box->text() != QStringLiteral("-"));
    if (frequencyBox) {
        QCOMPARE(b.frequency(1)->value(), 1.0);
        QCOMPARE(b.frequency(2)->value(), 1.0);
    } else {
        QCOMPARE(b.voltage(1)->value(), int(snapped));
        QCOMPARE(b.voltage(2)->value(), channelBefore);
    }
    QVERIFY(b.balanced());
}

// 400 mV typed into the summary reaches the three enabled channels and no other.
void TestChannelControls::summaryVoltageToThreeChannels()
{
    ChannelBench& b = *bench;
    b.enableChannels({6});
    b.typeInto(b.voltage(6), QStringLiteral("200"));
    b.settle();
    b.clickGroup(6); // off again, keeping 200 mV
    b.enableChannels({3, 8});
    b.settle();

    b.typeInto(b.summaryVoltage(), QStringLiteral("400"));
    b.settle();

    for (int n : {1, 3, 8})
        QCOMPARE(b.voltage(n)->value(), 400);
    QCOMPARE(b.voltage(6)->value(), 200);
    for (int n : {2, 4, 5, 7})
        QCOMPARE(b.voltage(n)->value(), 0);
    QCOMPARE(b.summaryVoltage()->value(), 400);
    QVERIFY(b.balanced());
}

// The all-channels box goes from partly checked to all on, then all off; never back to partly.
void TestChannelControls::allChannelsBoxCycles()
{
    ChannelBench& b = *bench;
    QCheckBox* all = b.allChannels();
    QCOMPARE(all->checkState(), Qt::PartiallyChecked);

    b.click(all);
    b.settle();
    QCOMPARE(all->checkState(), Qt::Checked);
    for (int n = 1; n <= 8; ++n) {
        QVERIFY(b.group(n)->isChecked());
        QVERIFY(b.voltage(n)->isEnabled());
        QCOMPARE(b.frequency(n)->maximum(), 31249.0);
    }
    QVERIFY(b.balanced());

    b.click(all);
    b.settle();
    QCOMPARE(all->checkState(), Qt::Unchecked);
    for (int n = 1; n <= 8; ++n) {
        QVERIFY(!b.group(n)->isChecked());
        QVERIFY(!b.voltage(n)->isEnabled());
        QCOMPARE(b.frequency(n)->maximum(), 249999.0);
    }
    QVERIFY(b.balanced());

    b.click(all);
    b.settle();
    QCOMPARE(all->checkState(), Qt::Checked);
    QVERIFY(b.balanced());

    // One channel switched off by hand makes the box partly checked again.
    b.clickGroup(5);
    b.settle();
    QCOMPARE(all->checkState(), Qt::PartiallyChecked);
    QVERIFY(b.balanced());
}

// "Особый" on channel 2 shows channel 2's own record in the enabled custom group; "AC" disables
// the group again. Each channel's record keeps its own values meanwhile.
void TestChannelControls::customTypeShowsChannelRecord()
{
    ChannelBench& b = *bench;
    b.enableChannels({2});
    b.select(b.type(2), QStringLiteral("Особый"));
    b.settle();
    QVERIFY(!b.voltage(2)->isEnabled());
    QVERIFY(!b.frequency(2)->isEnabled());
    QTRY_VERIFY(b.customGroup()->isEnabled());
    QCOMPARE(b.inspector().focusedChannel(), 2);

    // The user gives channel 2 its signal.
    b.select(b.customShape(), QStringLiteral("Пила"));
    b.typeInto(b.customAmplitude(), QStringLiteral("8190"));
    b.typeInto(b.customFrequency(), QStringLiteral("50"));
    b.typeInto(b.customOffset(), QStringLiteral("-300"));
    b.typeInto(b.customPhase(), QStringLiteral("45,5"));
    b.settle();
    CustomSignal record = b.inspector().customSignals()[1];
    QCOMPARE(record.phase, 45.5);
    QCOMPARE(record.shape, int(Saw));
    QCOMPARE(record.amplitude, 8.19);
    QCOMPARE(record.frequency, 50.0);
    QCOMPARE(record.offset, -0.3);

    // Channel 1 becomes custom too: the group now shows channel 1's untouched record.
    b.select(b.type(1), QStringLiteral("Особый"));
    b.settle();
    QCOMPARE(b.inspector().focusedChannel(), 1);
    QCOMPARE(b.customShape()->currentText(), QStringLiteral("Синус"));
    QCOMPARE(b.customAmplitude()->value(), 0);
    QCOMPARE(b.customFrequency()->value(), 1.0);
    QCOMPARE(b.customOffset()->value(), 0);
    QCOMPARE(b.customPhase()->value(), 0.0);
    QCOMPARE(b.inspector().customSignals()[1].amplitude, 8.19);
    QCOMPARE(b.inspector().customSignals()[0].phase, 0.0);
    QCOMPARE(b.inspector().customSignals()[0].amplitude, 0.0);

    // Back to channel 2: its own values again.
    b.select(b.type(2), QStringLiteral("AC"));
    b.select(b.type(2), QStringLiteral("Особый"));
    b.settle();
    QCOMPARE(b.inspector().focusedChannel(), 2);
    QVERIFY(b.customGroup()->isEnabled());
    QCOMPARE(b.customShape()->currentText(), QStringLiteral("Пила"));
    QCOMPARE(b.customAmplitude()->value(), 8190);
    QCOMPARE(b.customFrequency()->value(), 50.0);
    QCOMPARE(b.customOffset()->value(), -300);
    QCOMPARE(b.customPhase()->value(), 45.5);
    QCOMPARE(b.group(2)->styleSheet(), QStringLiteral("QGroupBox { font-weight: bold; } "));
    QCOMPARE(b.group(1)->styleSheet(), QStringLiteral("QGroupBox { font-weight: normal; } "));

    b.select(b.type(2), QStringLiteral("AC"));
    b.settle();
    QVERIFY(!b.customGroup()->isEnabled());
    QVERIFY(b.voltage(2)->isEnabled());
    QVERIFY(b.frequency(2)->isEnabled());
    QCOMPARE(b.inspector().customSignals()[1].amplitude, 8.19);
    QVERIFY(b.balanced());
}

// A range change brings the channel's voltage back to 0 within the new limits.
void TestChannelControls::channelRangeResetsVoltage()
{
    ChannelBench& b = *bench;
    b.typeInto(b.voltage(1), QStringLiteral("500"));
    b.settle();
    QCOMPARE(b.summaryVoltage()->value(), 500);

    b.select(b.range(1), highAC);
    b.settle();
    QCOMPARE(b.voltage(1)->value(), 0);
    QCOMPARE(b.voltage(1)->maximum(), 7000);
    QCOMPARE(b.summaryRange()->currentText(), highAC);
    QCOMPARE(b.summaryVoltage()->value(), 0);
    b.typeInto(b.voltage(1), QStringLiteral("6500"));
    b.settle();
    QCOMPARE(b.voltage(1)->value(), 6500);

    b.select(b.range(1), lowAC);
    b.settle();
    QCOMPARE(b.voltage(1)->value(), 0);
    QCOMPARE(b.voltage(1)->maximum(), 700);
    QVERIFY(b.balanced());
}

// A mode change while generating starts the generation again in the other mode.
void TestChannelControls::modeChangeRestartsInNewMode()
{
    ChannelBench& b = *bench;
    b.typeInto(b.voltage(1), QStringLiteral("300"));
    b.settle();
    QVERIFY(b.startGenerating());
    const int before = b.starts();

    b.select(b.mode(), QStringLiteral("Потоковый"));
    QTRY_COMPARE_WITH_TIMEOUT(b.starts(), before + 1, 20000);
    b.settle();
    QCOMPARE(b.starts(), before + 1);
    QVERIFY(b.module()->isRunning());
    QVERIFY(b.balanced());
    QTRY_VERIFY_WITH_TIMEOUT(b.everythingRecorded(), 20000);
    QCOMPARE(b.recordings().size(), 1);
    QCOMPARE(b.recordings().last().mode, QStringLiteral("ring")); // ended by the restart
    const Recording streamed = b.stopAndRecord();
    QCOMPARE(streamed.mode, QStringLiteral("stream"));
    VERIFY_NO_UNDERRUNS(streamed.underruns);
    QVERIFY(qAbs(streamed.tracks.value(0).rms - 0.3) < 0.01);
}

void TestChannelControls::restartsFollowTheButton_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("generating");
    const QStringList actions = {
        QStringLiteral("mode"),         QStringLiteral("all channels"),
        QStringLiteral("summary type"), QStringLiteral("summary range"),
        QStringLiteral("channel on"),   QStringLiteral("channel off"),
        QStringLiteral("channel type"), QStringLiteral("channel range"),
    };
    for (const QString& action : actions) {
        QTest::newRow(qPrintable(action + QStringLiteral(", generating"))) << action << true;
        QTest::newRow(qPrintable(action + QStringLiteral(", stopped"))) << action << false;
    }
}

// Every change that needs a new set-up starts exactly one new generation while the button is
// down and none while it is up; the program's own follow-up changes never echo.
void TestChannelControls::restartsFollowTheButton()
{
    QFETCH(QString, action);
    QFETCH(bool, generating);
    ChannelBench& b = *bench;
    b.enableChannels({3});
    b.typeInto(b.voltage(1), QStringLiteral("200"));
    b.settle();
    if (generating)
        QVERIFY(b.startGenerating());
    const int before = b.starts();
    const int requested = b.restartsRequested();

    if (action == QStringLiteral("mode"))
        b.select(b.mode(), QStringLiteral("Потоковый"));
    else if (action == QStringLiteral("all channels"))
        b.click(b.allChannels());
    else if (action == QStringLiteral("summary type"))
        b.select(b.summaryType(), QStringLiteral("DC"));
    else if (action == QStringLiteral("summary range"))
        b.select(b.summaryRange(), highAC);
    else if (action == QStringLiteral("channel on"))
        b.clickGroup(2);
    else if (action == QStringLiteral("channel off"))
        b.clickGroup(3);
    else if (action == QStringLiteral("channel type"))
        b.select(b.type(3), QStringLiteral("DC"));
    else if (action == QStringLiteral("channel range"))
        b.select(b.range(3), highAC);

    if (generating)
        QTRY_COMPARE_WITH_TIMEOUT(b.starts(), before + 1, 20000);
    b.settle();
    QCOMPARE(b.starts(), before + (generating ? 1 : 0));
    QCOMPARE(b.restartsRequested(), requested + (generating ? 1 : 0));
    QCOMPARE(b.module()->isRunning(), generating);
    QVERIFY(b.balanced());
}

// A change the user makes just before pressing "Старт", while the module is still busy with it,
// goes into the one generation the start begins; it does not restart on its own.
void TestChannelControls::changeJustBeforeStartTakenUpByStart()
{
    ChannelBench& b = *bench;
    b.enableChannels({2});
    const int before = b.starts();

    b.type(2)->setCurrentIndex(b.type(2)->findText(QStringLiteral("DC")));
    QTest::mouseClick(b.startButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.starts(), before + 1, 20000);
    b.settle();
    QCOMPARE(b.starts(), before + 1);
    QCOMPARE(b.restartsRequested(), 1); // the start button's own
    QVERIFY(b.generating());
    QVERIFY(b.balanced());
    const Recording last = b.stopAndRecord();
    QCOMPARE(last.tracks.size(), 2);
}

void TestChannelControls::valueEditsRestartOnlyOnEnter_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::newRow("channel voltage") << QStringLiteral("channel voltage") << QStringLiteral("450");
    QTest::newRow("channel frequency")
        << QStringLiteral("channel frequency") << QStringLiteral("250");
    QTest::newRow("summary voltage") << QStringLiteral("summary voltage") << QStringLiteral("450");
    QTest::newRow("summary frequency")
        << QStringLiteral("summary frequency") << QStringLiteral("250");
}

// Voltage and frequency edits take effect only when the user presses Enter in the edited box.
void TestChannelControls::valueEditsRestartOnlyOnEnter()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    ChannelBench& b = *bench;
    b.enableChannels({2});
    b.typeInto(b.summaryVoltage(), QStringLiteral("300"));
    b.typeInto(b.summaryFrequency(), QStringLiteral("100"));
    b.settle();
    QCOMPARE(b.voltage(2)->value(), 300);
    QCOMPARE(b.frequency(2)->value(), 100.0);
    QVERIFY(b.startGenerating());
    const int before = b.starts();

    QAbstractSpinBox* edited = nullptr;
    if (box == QStringLiteral("channel voltage"))
        edited = b.voltage(2);
    else if (box == QStringLiteral("channel frequency"))
        edited = b.frequency(2);
    else if (box == QStringLiteral("summary voltage"))
        edited = b.summaryVoltage();
    else
        edited = b.summaryFrequency();
    b.typeInto(edited, text);
    b.settle();
    QCOMPARE(b.starts(), before);
    QCOMPARE(b.locks(), 1); // the start only

    QTest::keyClick(edited, Qt::Key_Enter);
    QTRY_COMPARE_WITH_TIMEOUT(b.starts(), before + 1, 20000);
    b.settle();
    QCOMPARE(b.starts(), before + 1);
    QCOMPARE(b.locks(), 2);
    QVERIFY(b.balanced());
    const Recording last = b.stopAndRecord();
    QCOMPARE(last.tracks.size(), 2);
    const double wanted = text.toDouble();
    const bool bothChannels = box.startsWith(QStringLiteral("summary"));
    for (const RecordedTrack& track : last.tracks) {
        const bool changed = bothChannels || track.output == 2;
        if (box.endsWith(QStringLiteral("voltage"))) {
            const double rms = changed ? wanted / 1000.0 : 0.3;
            QVERIFY2(qAbs(track.rms - rms) < 0.01, qPrintable(QString::number(track.rms)));
        } else {
            const double frequency = changed ? wanted : 100.0;
            QVERIFY2(qAbs(track.frequency - frequency) < 0.5,
                     qPrintable(QString::number(track.frequency)));
        }
    }
    QVERIFY(b.balanced());
}

void TestChannelControls::customChannelOffDisablesGenerator_data()
{
    QTest::addColumn<bool>("allChannels");
    QTest::newRow("its own box") << false;
    QTest::newRow("all channels box") << true;
}

// Switching the focused custom channel off, alone or with all the others, takes the bold face
// from its title and disables the generator.
void TestChannelControls::customChannelOffDisablesGenerator()
{
    QFETCH(bool, allChannels);
    ChannelBench& b = *bench;
    b.enableChannels({2});
    b.select(b.type(2), QStringLiteral("Особый"));
    QTRY_VERIFY(b.customGroup()->isEnabled());
    QCOMPARE(b.group(2)->styleSheet(), QStringLiteral("QGroupBox { font-weight: bold; } "));
    QCOMPARE(b.group(1)->styleSheet(), QStringLiteral("QGroupBox { font-weight: normal; } "));
    if (allChannels) {
        b.click(b.allChannels()); // partly checked: all on
        QCOMPARE(b.allChannels()->checkState(), Qt::Checked);
        QVERIFY(b.customGroup()->isEnabled());
        b.click(b.allChannels()); // all off
    } else {
        b.clickGroup(2);
    }
    QTRY_VERIFY(!b.customGroup()->isEnabled());
    QCOMPARE(b.group(2)->styleSheet(), QStringLiteral("QGroupBox { font-weight: normal; } "));
    QVERIFY(!b.group(2)->isChecked());
    QCOMPARE(b.group(1)->isChecked(), !allChannels);
    QVERIFY(b.balanced());
}

// "Особый" in the summary makes every enabled channel custom; their value boxes and the
// summary's go out of use, and disabled channels keep their type.
void TestChannelControls::customSummaryTypeReachesEnabledChannels()
{
    ChannelBench& b = *bench;
    b.enableChannels({3});
    b.select(b.summaryType(), QStringLiteral("Особый"));
    for (int n : {1, 3}) {
        QCOMPARE(b.type(n)->currentText(), QStringLiteral("Особый"));
        QVERIFY(!b.voltage(n)->isEnabled());
        QVERIFY(!b.frequency(n)->isEnabled());
    }
    QCOMPARE(b.type(2)->currentText(), QStringLiteral("AC"));
    QVERIFY(!b.summaryVoltage()->isEnabled());
    QVERIFY(!b.summaryFrequency()->isEnabled());
    QVERIFY(b.summaryRange()->isEnabled());
    QVERIFY(b.balanced());

    // And back to AC: the value boxes return, at 0 mV.
    b.select(b.summaryType(), QStringLiteral("AC"));
    for (int n : {1, 3}) {
        QCOMPARE(b.type(n)->currentText(), QStringLiteral("AC"));
        QVERIFY(b.voltage(n)->isEnabled());
        QVERIFY(b.frequency(n)->isEnabled());
        QCOMPARE(b.voltage(n)->value(), 0);
    }
    QVERIFY(b.summaryVoltage()->isEnabled());
    QVERIFY(b.summaryFrequency()->isEnabled());
    QVERIFY(b.balanced());
}

void TestChannelControls::customShapeRestartsOnce_data()
{
    QTest::addColumn<bool>("generating");
    QTest::newRow("generating") << true;
    QTest::newRow("stopped") << false;
}

// A shape the user picks restarts once; showing another channel's record, whose shape differs,
// does not restart on its own.
void TestChannelControls::customShapeRestartsOnce()
{
    QFETCH(bool, generating);
    ChannelBench& b = *bench;
    b.select(b.range(1), highAC);
    b.select(b.type(1), QStringLiteral("Особый"));
    b.settle();
    QTRY_VERIFY(b.customGroup()->isEnabled());
    b.typeInto(b.customAmplitude(), QStringLiteral("1000"));
    b.typeInto(b.customFrequency(), QStringLiteral("100"));
    b.settle();
    if (generating)
        QVERIFY(b.startGenerating());
    int before = b.starts();
    int requested = b.restartsRequested();

    b.select(b.customShape(), QStringLiteral("Импульс"));
    if (generating)
        QTRY_COMPARE_WITH_TIMEOUT(b.starts(), before + 1, 20000);
    b.settle();
    QCOMPARE(b.starts(), before + (generating ? 1 : 0));
    QCOMPARE(b.restartsRequested(), requested + (generating ? 1 : 0));
    QCOMPARE(b.inspector().customSignals()[0].shape, int(Pulse));
    QVERIFY(b.balanced());

    // Channel 2 on and custom: two changes, two restarts; its sine replacing the pulse in the
    // custom group is no third.
    before = b.starts();
    requested = b.restartsRequested();
    b.enableChannels({2});
    b.select(b.type(2), QStringLiteral("Особый"));
    if (generating)
        QTRY_COMPARE_WITH_TIMEOUT(b.starts(), before + 2, 20000);
    b.settle();
    QCOMPARE(b.customShape()->currentText(), QStringLiteral("Синус"));
    QCOMPARE(b.starts(), before + (generating ? 2 : 0));
    QCOMPARE(b.restartsRequested(), requested + (generating ? 2 : 0));
    QCOMPARE(b.inspector().customSignals()[0].shape, int(Pulse));
    QCOMPARE(b.inspector().customSignals()[1].shape, int(Sine));
    QVERIFY(b.balanced());
}

// Two channels with their own custom signals are generated each with its own shape, amplitude,
// frequency and offset.
void TestChannelControls::customGeneratorEndToEnd()
{
    ChannelBench& b = *bench;
    b.enableChannels({2});
    b.select(b.range(1), highAC);
    b.select(b.range(2), highAC);
    b.settle();

    b.select(b.type(1), QStringLiteral("Особый"));
    b.settle();
    QTRY_VERIFY(b.customGroup()->isEnabled());
    b.select(b.customShape(), QStringLiteral("Синус"));
    b.typeInto(b.customAmplitude(), QStringLiteral("2000"));
    b.typeInto(b.customFrequency(), QStringLiteral("100"));
    b.typeInto(b.customOffset(), QStringLiteral("500"));
    b.settle();

    b.select(b.type(2), QStringLiteral("Особый"));
    b.settle();
    QCOMPARE(b.inspector().focusedChannel(), 2);
    b.select(b.customShape(), QStringLiteral("Треугольник"));
    b.typeInto(b.customAmplitude(), QStringLiteral("1000"));
    b.typeInto(b.customFrequency(), QStringLiteral("200"));
    b.typeInto(b.customOffset(), QStringLiteral("-500"));
    b.settle();

    QVERIFY(b.startGenerating());
    QVERIFY(b.balanced());
    const Recording last = b.stopAndRecord();
    QCOMPARE(last.tracks.size(), 2);
    const RecordedTrack& sine = last.tracks[0].output == 1 ? last.tracks[0] : last.tracks[1];
    const RecordedTrack& triangle = last.tracks[0].output == 1 ? last.tracks[1] : last.tracks[0];
    QCOMPARE(sine.output, 1);
    QCOMPARE(triangle.output, 2);
    QVERIFY2(qAbs(sine.max - 2.5) < 0.02 && qAbs(sine.min + 1.5) < 0.02,
             qPrintable(QStringLiteral("%1 .. %2").arg(sine.min).arg(sine.max)));
    QVERIFY(qAbs(sine.mean - 0.5) < 0.02);
    QVERIFY(qAbs(sine.frequency - 100.0) < 0.5);
    QVERIFY2(qAbs(triangle.max - 0.5) < 0.02 && qAbs(triangle.min + 0.5) < 0.02,
             qPrintable(QStringLiteral("%1 .. %2").arg(triangle.min).arg(triangle.max)));
    QVERIFY(qAbs(triangle.frequency - 200.0) < 0.5);
    QVERIFY(b.balanced());
}

// A second channel halves the highest frequency: the custom records themselves are brought within
// it, each its own; the clamp of the custom box is no value of the channel switched on.
void TestChannelControls::customFrequencyLimitReachesTheRecords()
{
    ChannelBench& b = *bench;
    b.select(b.range(1), highAC);
    b.select(b.type(1), QStringLiteral("Особый"));
    b.settle();
    QTRY_VERIFY(b.customGroup()->isEnabled());
    b.typeInto(b.customAmplitude(), QStringLiteral("1000"));
    b.typeInto(b.customFrequency(), QStringLiteral("200000"));
    b.settle();
    QCOMPARE(b.inspector().customSignals()[0].frequency, 200000.0);

    b.enableChannels({2});
    b.settle();
    QCOMPARE(b.inspector().maxFrequency(), 124999);
    QCOMPARE(b.inspector().customSignals()[0].frequency, 124999.0);
    QCOMPARE(b.inspector().customSignals()[1].frequency, 1.0);
    QCOMPARE(b.customFrequency()->value(), 124999.0);

    // The start succeeds, channel 1 fitted from the clamped frequency (so close to half the DAC
    // rate the recording cannot measure it).
    QVERIFY(b.startGenerating());
    const CustomSignal fitted = b.inspector().generationList().first();
    QCOMPARE(fitted.channel, 1);
    QVERIFY2(qAbs(fitted.frequency - 124999.0) < 0.01 * 124999.0,
             qPrintable(QString::number(fitted.frequency)));
    const Recording run = b.stopAndRecord();
    QCOMPARE(run.tracks.size(), 2);
    QCOMPARE(run.tracks[0].output, 1);
    QVERIFY(b.balanced());
}

void TestChannelControls::typedSeparators_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("localeName");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");

    // Frequency boxes take either separator as the decimal point, whatever the locale.
    QTest::newRow("frequency, comma") << "doubleSpinBoxFrequencyCh1"
                                      << "C"
                                      << "50,5" << 50.5 << "50.5";
    QTest::newRow("frequency, point, Russian") << "doubleSpinBoxFrequencyCh1"
                                               << "ru_RU"
                                               << "50.5" << 50.5 << "50,5";
    QTest::newRow("frequency, comma, Russian") << "doubleSpinBoxFrequencyCh1"
                                               << "ru_RU"
                                               << "1234,25" << 1234.25 << "1234,25";
    QTest::newRow("summary frequency, comma") << "doubleSpinBoxFrequency"
                                              << "C"
                                              << "1234,25" << 1234.25 << "1234.25";
    // Millivolt boxes read either separator as the decimal point too, and round to whole
    // millivolts half away from zero on Enter: shown as typed meanwhile, never 15 nor 25.
    QTest::newRow("voltage, comma") << "spinBoxVoltageCh1"
                                    << "C"
                                    << "1,5" << 2.0 << "1,5";
    QTest::newRow("voltage, point, Russian") << "spinBoxVoltageCh1"
                                             << "ru_RU"
                                             << "1.5" << 2.0 << "1.5";
    QTest::newRow("summary voltage, comma") << "spinBoxVoltage"
                                            << "C"
                                            << "2,5" << 3.0 << "2,5";
}

// What a person types is what the box takes: no separator is read as a group separator and
// dropped.
void TestChannelControls::typedSeparators()
{
    QFETCH(QString, box);
    QFETCH(QString, localeName);
    QFETCH(QString, typed);
    QFETCH(double, value);
    QFETCH(QString, shown);
    ChannelBench& b = *bench;
    b.select(b.range(1), highAC); // room for thousands of millivolts
    b.settle();
    const QMap<QString, QAbstractSpinBox*> boxes = {
        {QStringLiteral("doubleSpinBoxFrequencyCh1"), b.frequency(1)},
        {QStringLiteral("doubleSpinBoxFrequency"), b.summaryFrequency()},
        {QStringLiteral("spinBoxVoltageCh1"), b.voltage(1)},
        {QStringLiteral("spinBoxVoltage"), b.summaryVoltage()}};
    QAbstractSpinBox* target = boxes.value(box);
    QVERIFY(target != nullptr);
    target->setLocale(QLocale(localeName)); // as on a computer set to that locale

    // The text on show while typing is what Enter then applies, or refuses.
    auto* whole = qobject_cast<QSpinBox*>(target);
    const QString textBefore = target->text();
    const double valueBefore = whole != nullptr ? double(whole->value()) : 0.0;
    b.typeInto(target, typed);
    QCOMPARE(target->text(), shown);
    QTest::keyClick(target, Qt::Key_Return);
    b.settle();
    if (whole != nullptr && std::isnan(value)) {
        QCOMPARE(double(whole->value()), valueBefore);
        // Leaving the box shows the value it kept.
        QTest::keyClick(target, Qt::Key_Tab);
        b.settle();
        QTRY_COMPARE(target->text(), textBefore);
    } else if (whole != nullptr) {
        QCOMPARE(double(whole->value()), value);
    } else {
        QCOMPARE(qobject_cast<QDoubleSpinBox*>(target)->value(), value);
    }
    QVERIFY(b.balanced());
}

QTEST_MAIN(TestChannelControls)
#include "tst_channelcontrols.moc"
