// The channel controls in the real main window: the engine finds the simulated crates, makes the
// first VRD8 current and runs it in its module thread; the user works the module's controls in
// the window's host areas. Each step waits for what the user would see.
#include "support/programwindow.h"

#include <QImage>
#include <QSettings>
#include <QtTest>

namespace {

// Set TERVANE_SCREENSHOT_DIR to keep the picture of the mixed set-up there.
const char* const screenshotDirectory = "TERVANE_SCREENSHOT_DIR";

} // namespace

class TestChannelControlsWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterVoltageRestartsWithControlsLocked();
    void mixedSetUp();
    void customGeneratorTwoChannels();

private:
    std::unique_ptr<ProgramWindow> window;
};

void TestChannelControlsWindow::init()
{
    const bool custom = QByteArray(QTest::currentTestFunction()).startsWith("custom");
    window = std::make_unique<ProgramWindow>(custom);
    QVERIFY2(window->ready(), qPrintable(window->failure()));
}

void TestChannelControlsWindow::cleanup()
{
    window.reset();
}

// 1500 mV typed into a high-range AC channel and Enter while generating: the controls are locked
// and unlocked again, and the service runs a new generation of 1.5 V RMS.
void TestChannelControlsWindow::enterVoltageRestartsWithControlsLocked()
{
    ProgramWindow& w = *window;
    w.select(w.range(1), QStringLiteral("7 В"));
    QTRY_COMPARE(w.voltage(1)->maximum(), 7000);
    QVERIFY(w.startGenerating());
    QTRY_VERIFY(!w.controlsLocked());
    const int starts = w.starts();
    const int locked = w.controlsLockedCount();

    w.typeInto(w.voltage(1), QStringLiteral("1500"));
    QCOMPARE(w.voltage(1)->value(), 1500);
    QTRY_COMPARE(w.summaryVoltage()->value(), 1500);
    QCOMPARE(w.starts(), starts);
    QTest::keyClick(w.voltage(1), Qt::Key_Enter);

    QTRY_COMPARE_WITH_TIMEOUT(w.starts(), starts + 1, 20000);
    // Locked for the restart, the wait box shown only if it lasted; unlocked at its end.
    QTRY_COMPARE_WITH_TIMEOUT(w.controlsLockedCount(), locked + 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    QCOMPARE(w.controlsUnlockedCount(), w.controlsLockedCount());
    QCOMPARE(w.waitBoxHidden(), w.waitBoxShown());
    QVERIFY(w.generating());
    const Recording last = w.stopAndRecord();
    QCOMPARE(last.tracks.size(), 1);
    QVERIFY2(qAbs(last.tracks.value(0).rms - 1.5) < 0.01,
             qPrintable(QString::number(last.tracks.value(0).rms)));
    QCOMPARE(w.starts(), starts + 1);
}

// Two AC channels on different ranges and two DC channels, generating: the summary has no common
// type or range and shows "-" for voltage and frequency. The picture is kept when asked for.
void TestChannelControlsWindow::mixedSetUp()
{
    ProgramWindow& w = *window;
    w.enableChannels({2, 3, 5});
    QTRY_VERIFY(w.voltage(5)->isEnabled());

    w.select(w.range(2), QStringLiteral("7 В"));
    QTRY_COMPARE(w.voltage(2)->maximum(), 7000);
    w.typeInto(w.voltage(1), QStringLiteral("500"));
    w.typeInto(w.frequency(1), QStringLiteral("1000"));
    w.typeInto(w.voltage(2), QStringLiteral("2500"));
    w.typeInto(w.frequency(2), QStringLiteral("50"));
    QTRY_COMPARE(w.summaryVoltage()->text(), QStringLiteral("-"));
    QTRY_COMPARE(w.summaryFrequency()->text(), QStringLiteral("-"));

    w.select(w.type(3), QStringLiteral("DC"));
    QTRY_COMPARE(w.voltage(3)->minimum(), -10000);
    w.select(w.range(3), QStringLiteral("10 В"));
    QTRY_COMPARE(w.voltage(3)->maximum(), 10000);
    w.typeInto(w.voltage(3), QStringLiteral("-2500"));
    w.select(w.type(5), QStringLiteral("DC"));
    QTRY_COMPARE(w.voltage(5)->minimum(), -10000);
    w.typeInto(w.voltage(5), QStringLiteral("800"));
    QTRY_COMPARE(w.voltage(5)->value(), 800);

    QTRY_COMPARE(w.summaryType()->currentIndex(), -1);
    QTRY_COMPARE(w.summaryRange()->currentIndex(), -1);
    QTRY_VERIFY(!w.summaryVoltage()->isEnabled());
    QVERIFY(!w.summaryFrequency()->isEnabled());
    QCOMPARE(w.summaryVoltage()->text(), QStringLiteral("-"));
    QCOMPARE(w.summaryFrequency()->text(), QStringLiteral("-"));
    QVERIFY(!w.frequency(3)->isEnabled());
    QCOMPARE(w.range(3)->currentText(), QStringLiteral("10 В"));
    QCOMPARE(w.range(5)->currentText(), QStringLiteral("1 В"));
    QCOMPARE(w.allChannels()->checkState(), Qt::PartiallyChecked);

    QVERIFY(w.startGenerating());
    QTRY_VERIFY(!w.controlsLocked());
    QCOMPARE(w.voltage(3)->value(), -2500);
    QCOMPARE(w.voltage(5)->value(), 800);
    QCOMPARE(w.summaryVoltage()->text(), QStringLiteral("-"));

    const QImage picture = w.rig.window->grab().toImage();
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), w.rig.window->size() * w.rig.window->devicePixelRatioF());
    if (qEnvironmentVariableIsSet(screenshotDirectory)) {
        const QString path = QDir(qEnvironmentVariable(screenshotDirectory))
                                 .filePath(QStringLiteral("channel-controls.png"));
        QVERIFY2(picture.save(path), qPrintable(path));
    }

    // What the service generates matches: four tracks, the DC levels on their outputs.
    const Recording last = w.stopAndRecord();
    QCOMPARE(last.tracks.size(), 4);
    for (const RecordedTrack& track : last.tracks) {
        if (track.output == 1)
            QVERIFY(qAbs(track.rms - 0.5) < 0.01);
        else if (track.output == 2)
            QVERIFY(qAbs(track.rms - 2.5) < 0.01);
        else if (track.output == 3)
            QVERIFY(qAbs(track.mean + 2.5) < 0.01 && !track.divider);
        else if (track.output == 5)
            QVERIFY(qAbs(track.mean - 0.8) < 0.01 && track.divider);
        else
            QFAIL(qPrintable(QStringLiteral("unexpected output %1").arg(track.output)));
    }
}

// The custom generator on two channels, each with its own shape, amplitude, frequency and
// offset, generated side by side.
void TestChannelControlsWindow::customGeneratorTwoChannels()
{
    ProgramWindow& w = *window;
    w.enableChannels({4});
    w.select(w.range(1), QStringLiteral("7 В"));
    w.select(w.range(4), QStringLiteral("7 В"));
    QTRY_COMPARE(w.voltage(4)->maximum(), 7000);

    w.select(w.type(4), QStringLiteral("Особый"));
    QTRY_VERIFY(w.customGroup()->isEnabled());
    QTRY_COMPARE(w.group(4)->styleSheet(), QStringLiteral("QGroupBox { font-weight: bold; } "));
    // The summary is derived last, after channel 4's record is on show: the types now differ.
    QTRY_COMPARE(w.summaryType()->currentIndex(), -1);
    w.select(w.customShape(), QStringLiteral("Пила"));
    w.typeInto(w.customAmplitude(), QStringLiteral("3000"));
    w.typeInto(w.customFrequency(), QStringLiteral("40"));
    w.typeInto(w.customOffset(), QStringLiteral("-1000"));

    w.select(w.type(1), QStringLiteral("Особый"));
    // Both channels custom now; channel 1's own record shows: the defaults.
    QTRY_COMPARE(w.summaryType()->currentText(), QStringLiteral("Особый"));
    QCOMPARE(w.group(1)->styleSheet(), QStringLiteral("QGroupBox { font-weight: bold; } "));
    QCOMPARE(w.group(4)->styleSheet(), QStringLiteral("QGroupBox { font-weight: normal; } "));
    QTRY_COMPARE(w.customAmplitude()->value(), 0);
    QCOMPARE(w.customShape()->currentText(), QStringLiteral("Синус"));
    QCOMPARE(w.customOffset()->value(), 0);
    w.select(w.customShape(), QStringLiteral("Импульс"));
    w.typeInto(w.customAmplitude(), QStringLiteral("2000"));
    w.typeInto(w.customFrequency(), QStringLiteral("80"));
    w.typeInto(w.customOffset(), QStringLiteral("500"));
    QCOMPARE(w.customOffset()->value(), 500);

    const int before = w.starts();
    QVERIFY(w.startGenerating());
    QTRY_VERIFY(!w.controlsLocked());
    QCOMPARE(w.starts(), before + 1); // the changes just made go into this one generation
    const Recording last = w.stopAndRecord();
    QCOMPARE(last.tracks.size(), 2);
    for (const RecordedTrack& track : last.tracks) {
        const QString figures = QStringLiteral("output %1: %2 .. %3 V, %4 Hz")
                                    .arg(track.output)
                                    .arg(track.min)
                                    .arg(track.max)
                                    .arg(track.frequency);
        if (track.output == 1) { // pulse of 2 V above 0.5 V
            QVERIFY2(qAbs(track.min - 0.5) < 0.02 && qAbs(track.max - 2.5) < 0.02,
                     qPrintable(figures));
            QVERIFY2(qAbs(track.frequency - 80.0) < 0.5, qPrintable(figures));
        } else { // saw of 3 V above -1 V
            QCOMPARE(track.output, 4);
            QVERIFY2(qAbs(track.min + 1.0) < 0.02 && qAbs(track.max - 2.0) < 0.02,
                     qPrintable(figures));
            QVERIFY2(qAbs(track.frequency - 40.0) < 0.5, qPrintable(figures));
        }
    }
}

QTEST_MAIN(TestChannelControlsWindow)
#include "tst_channelcontrols_window.moc"
