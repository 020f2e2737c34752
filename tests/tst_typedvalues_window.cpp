// What a person types into the value boxes of the real main window (offscreen, on the simulated
// service), judged by what the output then plays (the service's recordings) and by what the box
// shows and marks: every key reaches the box, either separator, units and multipliers are read,
// a value beyond the limit is clamped and marked, anything else is refused and marked; the
// summary shows what the channels hold; an edit not yet applied is marked until Enter or Escape.
#include "support/programwindow.h"
#include "support/recording.h"

#include <QAction>
#include <QLineEdit>
#include <QSettings>
#include <QtTest>

namespace {

// The main window with the frequency decimals and the custom signals set in its settings file.
class TypingWindow : public ProgramWindow
{
public:
    TypingWindow(bool customSignals, int frequencyDecimals)
    {
        if (!failureText.isEmpty())
            return;
        {
            QSettings settings(QStringLiteral("tervane.ini"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("VRD8/EnableCustomSignals"), customSignals);
            settings.setValue(QStringLiteral("VRD8/AccuracyFreq"), frequencyDecimals);
        }
        open(true);
    }
};

QLineEdit* editOf(QAbstractSpinBox* box)
{
    return box->findChild<QLineEdit*>();
}

bool italic(QAbstractSpinBox* box)
{
    return editOf(box)->font().italic();
}

// The clamp mark's tool tip, empty without one.
QString clampTip(QAbstractSpinBox* box)
{
    for (QAction* action : editOf(box)->actions())
        if (action->objectName() == QStringLiteral("markClamp"))
            return action->toolTip();
    return QString();
}

bool refusalShown(QAbstractSpinBox* box)
{
    const QLineEdit* edit = editOf(box);
    const QColor text = edit->palette().color(QPalette::Text);
    return text.red() > 150 && text.green() < 80 && !edit->toolTip().isEmpty();
}

// Typing over the whole text of a box, as ChannelForms::typeInto does, with letters beyond ASCII
// ("В", "к") sent as the keys of a Russian layout send them: by their text.
void typeText(QAbstractSpinBox* box, const QString& text)
{
    box->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) {
        if (c.unicode() < 128)
            QTest::keyClick(box, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace

class TestTypedValuesWindow : public QObject
{
    Q_OBJECT

private slots:
    void typedTexts_data();
    void typedTexts();
    void summaryShowsWhatChannelsHold();
    void kindsDifferSummaryShowsMarkers();
    void pendingEditMarkedUntilEnterOrEscape();
};

void TestTypedValuesWindow::typedTexts_data()
{
    QTest::addColumn<QString>("box");   // "voltage", "frequency", "summary frequency", "amplitude"
    QTest::addColumn<QString>("set");   // "low", "high", "dc", "two", "eight", "custom"
    QTest::addColumn<int>("decimals");  // frequency decimals
    QTest::addColumn<QString>("typed"); // then Return
    QTest::addColumn<double>("value");  // the box's value afterwards
    QTest::addColumn<QString>("mark");  // "", "clamp: <tool tip>", "refused"
    QTest::addColumn<QString>("measure"); // "rms", "mean", "hertz", "peak", "" (near the DAC's
                                          // half rate: no measure, the box judges)
    QTest::addColumn<double>("plays");    // volts or hertz

    // The highest voltage of the 0.7 V range, not the 80 mV of a refused last digit.
    QTest::newRow("800 mV on 0.7 V")
        << "voltage"
        << "low" << 3 << "800" << 700.0 << "clamp: Наибольшее значение: 700"
        << "rms" << 0.7;
    QTest::newRow("1,5 В") << "voltage"
                           << "high" << 3 << "1,5 В" << 1500.0 << ""
                           << "rms" << 1.5;
    QTest::newRow("0.25V") << "voltage"
                           << "high" << 3 << "0.25V" << 250.0 << ""
                           << "rms" << 0.25;
    QTest::newRow("1200 мВ") << "voltage"
                             << "high" << 3 << "1200 мВ" << 1200.0 << ""
                             << "rms" << 1.2;
    QTest::newRow("-20000 mV DC") << "voltage"
                                  << "dc" << 3 << "-20000" << -10000.0
                                  << "clamp: Наименьшее значение: -10000"
                                  << "mean" << -10.0;
    QTest::newRow("-2,5 V DC") << "voltage"
                               << "dc" << 3 << "-2,5 V" << -2500.0 << ""
                               << "mean" << -2.5;
    QTest::newRow("voltage refused") << "voltage"
                                     << "high" << 3 << "1,5 Вт" << 500.0 << "refused"
                                     << "rms" << 0.5;
    QTest::newRow("125000 Hz, two channels")
        << "frequency"
        << "two" << 3 << "125000" << 124999.0 << "clamp: Наибольшее значение: 124999.000"
        << "" << 0.0;
    QTest::newRow("40000 Hz, eight channels")
        << "frequency"
        << "eight" << 3 << "40000" << 31249.0 << "clamp: Наибольшее значение: 31249.000"
        << "" << 0.0;
    QTest::newRow("1234.567 Hz, 0 decimals") << "frequency"
                                             << "low" << 0 << "1234.567" << 1235.0 << ""
                                             << "hertz" << 1235.0;
    QTest::newRow("1234,5675 Hz, 3 decimals") << "frequency"
                                              << "low" << 3 << "1234,5675" << 1234.568 << ""
                                              << "hertz" << 1234.568;
    QTest::newRow("1k") << "frequency"
                        << "low" << 3 << "1k" << 1000.0 << ""
                        << "hertz" << 1000.0;
    QTest::newRow("2,5 кГц") << "frequency"
                             << "low" << 3 << "2,5 кГц" << 2500.0 << ""
                             << "hertz" << 2500.0;
    QTest::newRow("0.002M") << "frequency"
                            << "low" << 3 << "0.002M" << 2000.0 << ""
                            << "hertz" << 2000.0;
    QTest::newRow("1e3 refused") << "frequency"
                                 << "low" << 3 << "1e3" << 50.0 << "refused"
                                 << "hertz" << 50.0;
    QTest::newRow("summary 3k") << "summary frequency"
                                << "low" << 3 << "3k" << 3000.0 << ""
                                << "hertz" << 3000.0;
    QTest::newRow("custom amplitude 2 В") << "amplitude"
                                          << "custom" << 3 << "2 В" << 2000.0 << ""
                                          << "peak" << 2.0;
}

// Typed into the box, then Return while generating: an accepted text restarts once with it, a
// refused one restarts nothing and the old value plays on.
void TestTypedValuesWindow::typedTexts()
{
    QFETCH(QString, box);
    QFETCH(QString, set);
    QFETCH(int, decimals);
    QFETCH(QString, typed);
    QFETCH(double, value);
    QFETCH(QString, mark);
    QFETCH(QString, measure);
    QFETCH(double, plays);
    // Near the DAC's half rate the recording measures no frequency, and the start shows the
    // fitted one in the box: those rows are typed with generation off and judged by the box.
    const bool generate = !measure.isEmpty();
    TypingWindow w(set == QStringLiteral("custom"), decimals);
    QVERIFY2(w.ready(), qPrintable(w.failure()));

    // The set-up, and what plays before the typing: 500 mV and 50 Hz (200 mV custom sine).
    if (set == QStringLiteral("high") || set == QStringLiteral("custom"))
        w.select(w.range(1), QStringLiteral("7 В"));
    if (set == QStringLiteral("dc")) {
        w.select(w.type(1), QStringLiteral("DC"));
        QTRY_VERIFY(w.range(1)->findText(QStringLiteral("10 В")) >= 0);
        w.select(w.range(1), QStringLiteral("10 В"));
    }
    if (set == QStringLiteral("two"))
        w.enableChannels({2});
    if (set == QStringLiteral("eight"))
        w.click(w.allChannels());
    // The module has dealt with each selection once the limits show it.
    const bool high = set == QStringLiteral("high") || set == QStringLiteral("custom");
    QTRY_COMPARE(w.voltage(1)->maximum(),
                 set == QStringLiteral("dc") ? 10000 : (high ? 7000 : 700));
    if (set == QStringLiteral("two"))
        QTRY_COMPARE(w.frequency(1)->maximum(), 124999.0);
    if (set == QStringLiteral("eight"))
        QTRY_COMPARE(w.frequency(1)->maximum(), 31249.0);
    if (set == QStringLiteral("custom")) {
        w.select(w.type(1), QStringLiteral("Особый"));
        QTRY_VERIFY(w.customGroup()->isEnabled());
        w.typeInto(w.customAmplitude(), QStringLiteral("200"));
        w.typeInto(w.customFrequency(), QStringLiteral("50"));
    } else {
        w.typeInto(w.voltage(1), QStringLiteral("500"));
        w.typeInto(w.frequency(1), QStringLiteral("50"));
    }
    QTest::keyClick(w.frequency(1), Qt::Key_Tab);
    if (generate) {
        QVERIFY(w.startGenerating());
        QTRY_VERIFY(!w.controlsLocked());
    }

    QAbstractSpinBox* target = w.voltage(1);
    if (box == QStringLiteral("frequency"))
        target = w.frequency(1);
    else if (box == QStringLiteral("summary frequency"))
        target = w.summaryFrequency();
    else if (box == QStringLiteral("amplitude"))
        target = w.customAmplitude();
    const int starts = w.starts();
    typeText(target, typed);
    // Every key on show as typed; a frequency box writes either separator as its own.
    QString onShow = typed;
    if (qobject_cast<QDoubleSpinBox*>(target) != nullptr)
        onShow.replace(QLatin1Char(','), QLatin1Char('.'));
    QCOMPARE(target->text(), onShow);
    QTest::keyClick(target, Qt::Key_Return);
    const bool refused = mark == QStringLiteral("refused");
    const int restarts = generate && !refused ? 1 : 0;
    QTRY_COMPARE_WITH_TIMEOUT(w.starts(), starts + restarts, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);

    auto shown = [&] {
        return box == QStringLiteral("voltage") || box == QStringLiteral("amplitude")
                   ? double(qobject_cast<QSpinBox*>(target)->value())
                   : qobject_cast<QDoubleSpinBox*>(target)->value();
    };
    // A refused text puts back what plays, through the module thread.
    QTRY_VERIFY2(qAbs(shown() - value) < 1e-9, qPrintable(QString::number(shown(), 'f', 6)));
    if (mark.startsWith(QStringLiteral("clamp: ")))
        QCOMPARE(clampTip(target), mark.mid(7));
    else
        QCOMPARE(clampTip(target), QString());
    QCOMPARE(refusalShown(target), refused);
    if (refused)
        QCOMPARE(target->text(), typed); // still on show, marked
    QCOMPARE(w.starts(), starts + restarts);
    if (!generate)
        return;

    const Recording last = w.stopAndRecord();
    const RecordedTrack* track = trackOf(last, 1);
    QVERIFY(track != nullptr);
    const QString figures = QStringLiteral("rms %1 V, mean %2 V, %3 .. %4 V, %5 Hz")
                                .arg(track->rms)
                                .arg(track->mean)
                                .arg(track->min)
                                .arg(track->max)
                                .arg(track->frequency, 0, 'f', 4);
    if (measure == QStringLiteral("rms"))
        QVERIFY2(qAbs(track->rms - plays) < 0.005, qPrintable(figures));
    else if (measure == QStringLiteral("mean"))
        QVERIFY2(qAbs(track->mean - plays) < 0.005, qPrintable(figures));
    else if (measure == QStringLiteral("peak"))
        QVERIFY2(qAbs(track->max - plays) < 0.01 && qAbs(track->min + plays) < 0.01,
                 qPrintable(figures));
    else if (measure == QStringLiteral("hertz"))
        QVERIFY2(qAbs(track->frequency - plays) < 0.01, qPrintable(figures));
}

// Channel 1 DC on the low range: 5000 typed into the summary becomes the 1000 mV that the
// channel holds and plays, shown in the summary too. With a second channel on the high range,
// the summary takes no more than both can hold.
void TestTypedValuesWindow::summaryShowsWhatChannelsHold()
{
    TypingWindow w(false, 3);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    w.select(w.type(1), QStringLiteral("DC"));
    QTRY_COMPARE(w.voltage(1)->minimum(), -10000);
    QVERIFY(w.startGenerating());
    QTRY_VERIFY(!w.controlsLocked());
    int starts = w.starts();

    w.typeInto(w.summaryVoltage(), QStringLiteral("5000"));
    QTest::keyClick(w.summaryVoltage(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w.starts(), starts + 1, 20000);
    QTRY_VERIFY(!w.controlsLocked());
    w.settle();
    QCOMPARE(w.voltage(1)->value(), 1000);
    QCOMPARE(w.summaryVoltage()->value(), 1000);
    QCOMPARE(w.summaryVoltage()->text(), QStringLiteral("1000"));
    QCOMPARE(clampTip(w.summaryVoltage()), QStringLiteral("Наибольшее значение: 1000"));
    Recording last = w.stopAndRecord();
    QVERIFY(trackOf(last, 1) != nullptr);
    QVERIFY2(qAbs(trackOf(last, 1)->mean - 1.0) < 0.005,
             qPrintable(QString::number(trackOf(last, 1)->mean)));

    // Two DC channels, the second on the high range: no common range, and 5000 mV is more than
    // channel 1 holds.
    w.enableChannels({2});
    w.select(w.type(2), QStringLiteral("DC"));
    QTRY_VERIFY(w.range(2)->findText(QStringLiteral("10 В")) >= 0);
    w.select(w.range(2), QStringLiteral("10 В"));
    QTRY_COMPARE(w.summaryRange()->currentIndex(), -1);
    QCOMPARE(w.summaryType()->currentText(), QStringLiteral("DC"));
    QVERIFY(w.startGenerating());
    QTRY_VERIFY(!w.controlsLocked());
    starts = w.starts();
    w.typeInto(w.summaryVoltage(), QStringLiteral("5000"));
    QTest::keyClick(w.summaryVoltage(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w.starts(), starts + 1, 20000);
    QTRY_VERIFY(!w.controlsLocked());
    w.settle();
    QCOMPARE(w.voltage(1)->value(), 1000);
    QCOMPARE(w.voltage(2)->value(), 1000);
    QCOMPARE(w.summaryVoltage()->text(), QStringLiteral("1000"));
    last = w.stopAndRecord();
    QCOMPARE(last.tracks.size(), 2);
    for (const RecordedTrack& track : last.tracks)
        QVERIFY2(qAbs(track.mean - 1.0) < 0.005, qPrintable(QString::number(track.mean)));
    QCOMPARE(w.starts(), starts + 1);
}

// An AC and a DC channel: the greyed summary shows the mixed marker, not a value some channel
// held before.
void TestTypedValuesWindow::kindsDifferSummaryShowsMarkers()
{
    TypingWindow w(false, 3);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    w.typeInto(w.voltage(1), QStringLiteral("700"));
    w.typeInto(w.frequency(1), QStringLiteral("440"));
    w.enableChannels({2});
    w.typeInto(w.voltage(2), QStringLiteral("700"));
    w.typeInto(w.frequency(2), QStringLiteral("440"));
    QTRY_COMPARE(w.summaryVoltage()->text(), QStringLiteral("700"));
    QTRY_COMPARE(w.summaryFrequency()->value(), 440.0);

    w.select(w.type(2), QStringLiteral("DC"));
    QTRY_COMPARE(w.summaryType()->currentIndex(), -1);
    QTRY_VERIFY(!w.summaryVoltage()->isEnabled());
    QCOMPARE(w.summaryVoltage()->text(), QStringLiteral("-"));
    QCOMPARE(w.summaryFrequency()->text(), QStringLiteral("-"));
    QVERIFY(!w.summaryFrequency()->isEnabled());

    // Both AC again: the summary shows their values again.
    w.select(w.type(2), QStringLiteral("AC"));
    QTRY_COMPARE(w.summaryType()->currentText(), QStringLiteral("AC"));
    QTRY_VERIFY(w.summaryVoltage()->isEnabled());
    QCOMPARE(w.summaryVoltage()->text(), QStringLiteral("-")); // channel 2 starts again at 0 mV
    QCOMPARE(w.summaryFrequency()->value(), 440.0);
}

// Generating at 1000 mV, 2000 typed and the box left: box and summary say 2000 in italics while
// 1000 mV plays; Escape puts 1000 back upright, without a restart. Typed again, Enter applies it.
// With generation off, Enter takes the mark away as well.
void TestTypedValuesWindow::pendingEditMarkedUntilEnterOrEscape()
{
    TypingWindow w(false, 3);
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    w.select(w.range(1), QStringLiteral("7 В"));
    QTRY_COMPARE(w.voltage(1)->maximum(), 7000);
    w.typeInto(w.voltage(1), QStringLiteral("1000"));
    QTRY_VERIFY(italic(w.voltage(1)));
    QTest::keyClick(w.voltage(1), Qt::Key_Return); // generation off: taken for the next start
    w.settle();
    QTRY_VERIFY(!italic(w.voltage(1)));
    QTRY_VERIFY(!italic(w.summaryVoltage())); // the summary follows the channel's box
    QVERIFY(w.startGenerating());
    QTRY_VERIFY(!w.controlsLocked());
    const int starts = w.starts();

    w.typeInto(w.voltage(1), QStringLiteral("2000"));
    w.frequency(1)->setFocus(Qt::MouseFocusReason); // clicked elsewhere
    QTRY_COMPARE(w.summaryVoltage()->value(), 2000);
    QCOMPARE(w.voltage(1)->value(), 2000);
    QVERIFY(italic(w.voltage(1)));
    QTRY_VERIFY(italic(w.summaryVoltage()));
    QVERIFY(!italic(w.frequency(1)));

    w.voltage(1)->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(w.voltage(1), Qt::Key_Escape);
    QTRY_COMPARE(w.voltage(1)->value(), 1000);
    QTRY_COMPARE(w.summaryVoltage()->value(), 1000);
    QTRY_VERIFY(!italic(w.voltage(1)));
    QTRY_VERIFY(!italic(w.summaryVoltage()));
    w.settle();
    QCOMPARE(w.starts(), starts);

    w.typeInto(w.voltage(1), QStringLiteral("2000"));
    QTRY_VERIFY(italic(w.voltage(1)));
    QTest::keyClick(w.voltage(1), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w.starts(), starts + 1, 20000);
    QTRY_VERIFY(!w.controlsLocked());
    QTRY_VERIFY(!italic(w.voltage(1)));
    QVERIFY(!italic(w.summaryVoltage()));
    QTRY_VERIFY_WITH_TIMEOUT(w.everythingRecorded(), 60000);
    const QList<Recording> runs = w.recordings();
    QVERIFY(!runs.isEmpty());
    QVERIFY2(qAbs(runs.last().tracks.value(0).rms - 1.0) < 0.005,
             qPrintable(QString::number(runs.last().tracks.value(0).rms)));
    const Recording last = w.stopAndRecord();
    QVERIFY2(qAbs(last.tracks.value(0).rms - 2.0) < 0.005,
             qPrintable(QString::number(last.tracks.value(0).rms)));
    QCOMPARE(w.starts(), starts + 1);
}

QTEST_MAIN(TestTypedValuesWindow)
#include "tst_typedvalues_window.moc"
