// Reliability of the real main window under concurrent work: a restart of the module's generation
// overtaken by closing the program or by a hardware search, and a storm of identical critical
// messages from another thread. Each test runs in a fresh working directory with its own
// simulated crate service on a free port.
#include "app/mainwindow.h"
#include "support/crateservice.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"
#include "support/programtestcase.h"
#include "support/servicelog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

// The service's last events, for a failure message (the whole log would be cut off).
QByteArray lastEvents(const CrateService& service)
{
    const QStringList lines = service.log().split(QLatin1Char('\n'));
    if (qEnvironmentVariableIsSet("TERVANE_DEBUG_LOG")) {
        QFile out(qEnvironmentVariable("TERVANE_DEBUG_LOG"));
        if (out.open(QIODevice::WriteOnly))
            out.write(service.log().toUtf8());
    }
    return lines.mid(qMax(0, lines.size() - 16)).join(QLatin1Char('\n')).toUtf8();
}

int logCount(const CrateService& service, const QString& pattern)
{
    return ServiceLog(service.log()).count(pattern);
}

template <typename T>
T* channelControl(const MainWindowRig& rig, const char* prefix, int channel)
{
    return rig.moduleControls()->findChild<T*>(QLatin1String(prefix) + QString::number(channel));
}

// Critical message boxes open right now.
QList<QMessageBox*> openErrorBoxes()
{
    QList<QMessageBox*> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            if (box->isVisible() && box->icon() == QMessageBox::Critical)
                open << box;
    return open;
}

int linesWith(const QByteArray& log, const QByteArray& text)
{
    return log.count(text);
}

} // namespace

class TestReliability : public ProgramTestCase
{
    Q_OBJECT

private slots:
    void restartOvertaken_data();
    void restartOvertaken();
    void identicalErrorsOpenOneBox();
};

void TestReliability::restartOvertaken_data()
{
    QTest::addColumn<bool>("closeWindow");
    // Several rounds each: the restart's set-up and the overtaking close meet at a different
    // moment every time.
    for (int round = 1; round <= 3; ++round) {
        QTest::addRow("close %d", round) << true;
        QTest::addRow("refresh %d", round) << false;
    }
}

// Eight channels at frequencies without a short common period: each generation set-up lays out
// and sends a pattern filling the module's ring buffer, which takes a while. A range change
// while generating restarts in the module thread; closing the window (engine stop) or "Обновить"
// (refresh) closes the module from the engine thread meanwhile. The close waits for the restart,
// nothing crashes, no failure is reported, the outputs end at 0 V; after a refresh the module
// generates again.
void TestReliability::restartOvertaken()
{
    QFETCH(bool, closeWindow);
    CrateService service;
    QVERIFY(service.start());
    ModalBoxes boxes;
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    QTRY_VERIFY(rig.moduleAreasEnabled());

    for (int channel = 1; channel <= 8; ++channel) {
        auto* group = channelControl<QGroupBox>(rig, "groupBoxCh", channel);
        QVERIFY(group);
        group->setChecked(true);
        auto* frequency = channelControl<QDoubleSpinBox>(rig, "doubleSpinBoxFrequencyCh", channel);
        QVERIFY(frequency);
        QTRY_VERIFY(frequency->isEnabled());
        frequency->setValue(7.001 + 0.37 * channel);
    }
    QPushButton* start = rig.moduleStartButton();
    QVERIFY(start);
    // Listing and selecting the module ran one 0 V generation (its close sequence) already.
    const QString started = QStringLiteral("VRT-0001 slot 2: start ring");
    const QString stopped = QStringLiteral("VRT-0001 slot 2: stop \\(");
    const int starts = logCount(service, started);
    start->setChecked(true);
    QVERIFY2(QTest::qWaitFor([&] { return logCount(service, started) > starts; }, 60000),
             lastEvents(service).constData());

    // The restart: the running output stops, then the set-up begins.
    const int stops = logCount(service, stopped);
    auto* range = channelControl<QComboBox>(rig, "comboBoxRangeCh", 1);
    QVERIFY(range && range->count() > 1);
    range->setCurrentIndex(range->currentIndex() == 0 ? 1 : 0);
    QVERIFY2(QTest::qWaitFor([&] { return logCount(service, stopped) > stops; }, 30000),
             lastEvents(service).constData());

    if (closeWindow) {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig.window->close());
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        rig.destroy();
        QTRY_COMPARE(logCount(service, QStringLiteral("VRT-0001 slot 2: released")), 2);
    } else {
        rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->click();
        // Released by the search, listed, opened again and generating with the pressed button.
        // (the search's own open and close runs a 0 V generation, the selection's start the
        // user's).
        const auto generatesAgain = [&] {
            const ServiceLog log(service.log());
            const int lastOpen = log.nth(QStringLiteral("VRT-0001 slot 2: opened"), 4);
            return lastOpen >= 0 && log.find(started, lastOpen) > lastOpen;
        };
        QVERIFY2(QTest::qWaitFor(generatesAgain, 60000), lastEvents(service).constData());
        QTRY_COMPARE(rig.moduleLed(), QStringLiteral("green"));
        rig.close();
    }
    // (the wait box shown behind the restart is no report)
    for (const ModalBoxes::Box& box : qAsConst(boxes.boxes))
        QVERIFY2(box.icon != QMessageBox::Critical, qPrintable(box.text));
    const QByteArray log = directory->read(QStringLiteral("tervane.log"));
    QVERIFY2(!log.contains(" E] "), log.constData());
}

// The service gone while streaming makes every timer tick report the same failure: one box is
// open for it at a time, every report is in the log. A different text opens its own box; after
// the boxes are closed the same text opens one again.
//
// A box's own event loop holds this function while it is open, so what is open is looked at by a
// timer inside that loop, at markers the reporting thread queues to the window right behind its
// messages (one sender, one receiver: they arrive in order).
void TestReliability::identicalErrorsOpenOneBox()
{
    CrateService service; // no failure of its own at start-up
    QVERIFY(service.start());
    MainWindowRig rig;
    rig.open(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.moduleLed(), QStringLiteral("green"), 20000);
    const QString text = QStringLiteral("Передано 0 слов данных из 4096");
    const QString other = QStringLiteral("Нет связи со службой");
    constexpr int storm = 200;

    // The worker outlives the thread it lives in: the thread ends (and stops touching it) first.
    QObject worker;
    struct Reporter : QThread
    {
        ~Reporter() override
        {
            quit();
            wait();
        }
    } reporter;
    worker.moveToThread(&reporter);
    reporter.start();
    MainWindow* window = rig.window.get();
    int marker = 0; // the last marker that arrived
    const auto report = [&](const QString& message, int count, int markerNumber) {
        QMetaObject::invokeMethod(&worker, [&, message, count, markerNumber] {
            for (int i = 0; i < count; ++i)
                qCritical("%s", qUtf8Printable(message));
            QMetaObject::invokeMethod(window, [&marker, markerNumber] { marker = markerNumber; });
        });
    };
    const auto openTexts = [] {
        QStringList texts;
        for (QMessageBox* box : openErrorBoxes())
            texts << box->text();
        texts.sort();
        return texts;
    };

    QStringList afterStorm, afterOther, afterReopen;
    int seen = 0;
    bool done = false;
    QTimer look;
    look.setInterval(5);
    connect(&look, &QTimer::timeout, [&] {
        if (marker == seen)
            return;
        seen = marker;
        if (seen == 1) {
            afterStorm = openTexts();
            report(other, 1, 2);
            return;
        }
        (seen == 2 ? afterOther : afterReopen) = openTexts();
        for (QMessageBox* box : openErrorBoxes())
            box->button(QMessageBox::Ok)->click();
        done = true;
    });
    look.start();

    report(text, storm, 1);
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QCOMPARE(afterStorm, QStringList{text});
    QCOMPARE(afterOther, (QStringList{other, text}));
    QTRY_COMPARE(openErrorBoxes().size(), 0);

    done = false;
    report(text, 1, 3);
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QCOMPARE(afterReopen, QStringList{text});

    const QByteArray log = directory->read(QStringLiteral("tervane.log"));
    QCOMPARE(linesWith(log, "E] " + text.toLocal8Bit()), storm + 1);
    QCOMPARE(linesWith(log, "E] " + other.toLocal8Bit()), 1);
}

QTEST_MAIN(TestReliability)
#include "tst_reliability.moc"
