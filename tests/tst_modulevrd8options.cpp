// The VRD8 module's own settings group and its accuracy options, with the module in its own
// thread and its forms built, as the main window and the options dialog use them.
#include "modules/modulevrd8.h"
#include "support/capturedmessages.h"
#include "support/modulehost.h"
#include "support/modulevrd8inspector.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every frequency box of the forms: summary, custom generator and the eight channels.
QList<QDoubleSpinBox*> frequencyBoxes(const ModuleHost& harness)
{
    // The pattern is anchored at both ends, so the search through the controls form takes the
    // channel boxes 1 to 8 by their full names and leaves out a box whose name only contains that
    // text.
    QList<QDoubleSpinBox*> boxes = harness.controlsHost()->findChildren<QDoubleSpinBox*>(
        QRegularExpression(QStringLiteral("^doubleSpinBoxFrequencyCh[1-8]$")));
    // These two boxes are looked up in the settings form, not in the controls form. With the eight
    // channel boxes they make the ten that acceptedFrequencyAccuracyShowsAtOnce counts.
    boxes << harness.find<QDoubleSpinBox>(harness.settingsHost(), "doubleSpinBoxFrequency")
          << harness.find<QDoubleSpinBox>(harness.settingsHost(), "doubleSpinBoxCustomFrequency");
    return boxes;
}

QSpinBox* optionBox(const ModuleHost& harness, const char* name)
{
    return harness.find<QSpinBox>(harness.optionsHost(), name);
}

// The group "VRD8" as it stands in the file on disk.
QMap<QString, QString> fileGroup(const QString& path)
{
    // A separate QSettings object does the reading, so the group position and state of the
    // caller's own object are left alone.
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("VRD8"));
    QMap<QString, QString> values;
    // A file without the group has no keys here and gives an empty map. readSettings relies on
    // that for its row with only a [Global] group.
    for (const QString& key : file.childKeys())
        values.insert(key, file.value(key).toString());
    return values;
}

} // namespace

// Two setups are used. The readSettings tests call a bare module with an INI file in a temporary
// directory. The dialog tests use ModuleHost and follow a value from the option box to the edited
// copy (set by a slot in the module thread), then to the accepted copy and the file through
// saveOptions.
class TestModuleVrd8Options : public QObject
{
    Q_OBJECT

private slots:
    void firstStartWritesDefaults();
    // Qt Test calls this first and then runs readSettings once for each row. It is not run as a
    // test of its own.
    void readSettings_data();
    void readSettings();
    void readSettingsLeavesPosition();
    void acceptedFrequencyAccuracyShowsAtOnce();
    void cancelledEditsAreDiscarded();
    void acAndDcOnlyStored();
    void editStillQueuedIsSaved();
};

void TestModuleVrd8Options::firstStartWritesDefaults()
{
    // Declared before the settings so that it is destroyed after them: QSettings writes pending
    // changes in its destructor, and the directory must still exist then.
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("tervane.ini"));
    QSettings settings(path, QSettings::IniFormat);
    ModuleVrd8 module;
    ModuleVrd8Inspector inspector(&module);
    module.readSettings(settings);
    // Pending changes reach the disk here. The plain QFile read further down would not see them
    // otherwise.
    settings.sync();
    // The maps are compared whole, so an extra key written by the module fails the test just as a
    // missing one does.
    const QMap<QString, QString> expected = {{"EnableCustomSignals", "false"},
                                             {"EnableFrequencyDividerAdjustment", "false"},
                                             {"AccuracyAC", "3"},
                                             {"AccuracyDC", "3"},
                                             {"AccuracyFreq", "3"}};
    QCOMPARE(fileGroup(path), expected);
    QVERIFY(!inspector.enableCustomSignals());
    QVERIFY(!inspector.enableFrequencyDividerAdjustment());
    QCOMPARE(inspector.accuracyAC(), 3);
    QCOMPARE(inspector.accuracyDC(), 3);
    QCOMPARE(inspector.accuracyFreq(), 3);
    // Written in the file's own words.
    QFile text(path);
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray content = text.readAll();
    QVERIFY(content.contains("[VRD8]"));
    QVERIFY(content.contains("EnableCustomSignals=false"));
    QVERIFY(content.contains("AccuracyFreq=3"));
}

void TestModuleVrd8Options::readSettings_data()
{
    // The first column is the text of the INI file, the others are the values the module must hold
    // after reading it. QFETCH finds them by these names and needs the same types.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("custom");
    QTest::addColumn<bool>("divider");
    QTest::addColumn<int>("ac");
    QTest::addColumn<int>("dc");
    QTest::addColumn<int>("freq");
    // The accuracy keys are absent from this text, so the three 3s expected are the defaults.
    QTest::newRow("switches on") << "[VRD8]\nEnableCustomSignals=true\n"
                                    "EnableFrequencyDividerAdjustment=true\n"
                                 << true << true << 3 << 3 << 3;
    // Switches as people write them by hand: "off" must never switch a feature on.
    QTest::newRow("switches off in words") << "[VRD8]\nEnableCustomSignals=no\n"
                                              "EnableFrequencyDividerAdjustment=off\n"
                                           << false << false << 3 << 3 << 3;
    QTest::newRow("switches on in words, any case") << "[VRD8]\nEnableCustomSignals=YES\n"
                                                       "EnableFrequencyDividerAdjustment=On\n"
                                                    << true << true << 3 << 3 << 3;
    QTest::newRow("switches in digits") << "[VRD8]\nEnableCustomSignals=1\n"
                                           "EnableFrequencyDividerAdjustment=0\n"
                                        << true << false << 3 << 3 << 3;
    // Of the digits only 0 and 1 count as switch words, so 2 is as unclear as "maybe". This is the
    // one row where warnings are expected, one for each switch.
    QTest::newRow("switch not understood keeps off") << "[VRD8]\nEnableCustomSignals=maybe\n"
                                                        "EnableFrequencyDividerAdjustment=2\n"
                                                     << false << false << 3 << 3 << 3;
    // Three different values, none of them the default 3, so that two keys mixed up in the reading
    // would show.
    QTest::newRow("accuracies") << "[VRD8]\nAccuracyAC=1\nAccuracyDC=6\nAccuracyFreq=5\n"
                                << false << false << 1 << 6 << 5;
    // A key that is present but unreadable gives 0 and not the default 3, which is for missing
    // keys. The empty text and the number with a trailing letter count as unreadable too.
    QTest::newRow("not a number reads as 0")
        << "[VRD8]\nAccuracyAC=abc\nAccuracyDC=\nAccuracyFreq=2.5x\n"
        << false << false << 0 << 0 << 0;
    // Beyond what the options dialog offers (0 .. 6): the nearest value it offers.
    QTest::newRow("below the range") << "[VRD8]\nAccuracyAC=-1\nAccuracyDC=-7\nAccuracyFreq=-2\n"
                                     << false << false << 0 << 0 << 0;
    // Both 7, one step past the limit, and 99, far past it, come back as 6. The file still keeps
    // the 7 and the 99, as the comparison at the end of readSettings demands.
    QTest::newRow("above the range") << "[VRD8]\nAccuracyAC=7\nAccuracyDC=99\nAccuracyFreq=12\n"
                                     << false << false << 6 << 6 << 6;
    // The same key names stand in another group. They must not be taken for the module's own, so
    // all five values are defaults.
    QTest::newRow("other groups untouched")
        << "[Global]\nAccuracyFreq=6\nEnableCustomSignals=true\n"
        << false << false << 3 << 3 << 3;
}

void TestModuleVrd8Options::readSettings()
{
    QFETCH(QString, file);
    QFETCH(bool, custom);
    QFETCH(bool, divider);
    QFETCH(int, ac);
    QFETCH(int, dc);
    QFETCH(int, freq);
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("tervane.ini"));
    {
        // The block ends the life of the QFile, which flushes and closes it before QSettings reads
        // the same path.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.toUtf8());
    }
    // Taken before the module reads, because readSettings adds the missing keys and the group
    // could no longer be told from its first state.
    const QMap<QString, QString> before = fileGroup(path);
    QSettings settings(path, QSettings::IniFormat);
    ModuleVrd8 module;
    ModuleVrd8Inspector inspector(&module);
    CapturedMessages messages;
    module.readSettings(settings);
    // A switch whose text is not understood is named in the log, with its text; no other is.
    QStringList unclear;
    // The order of the keys matters: the warnings are compared with this list by index, so it must
    // follow the order in which the module reports them.
    for (const QString& key : {QStringLiteral("EnableCustomSignals"),
                               QStringLiteral("EnableFrequencyDividerAdjustment")}) {
        const QString text = before.value(key);
        // An absent key gives an empty text and is not unclear. "YES" is compared as "yes" and
        // passes; "maybe" is not in the list, so a warning with its key and «maybe» is expected.
        if (!text.isEmpty() && !QStringList({"true", "false", "yes", "no", "on", "off", "1", "0"})
                                    .contains(text.toLower()))
            unclear << QStringLiteral("VRD8/%1: значение «%2»").arg(key, text);
    }
    // Only messages with this word are counted, so a warning about something else does not upset
    // the comparison of sizes.
    const QStringList warnings = messages.texts(QtWarningMsg).filter(QStringLiteral("Настройка"));
    QCOMPARE(warnings.size(), unclear.size());
    for (int i = 0; i < unclear.size(); ++i)
        QVERIFY2(warnings.at(i).contains(unclear.at(i)), qPrintable(warnings.at(i)));
    QCOMPARE(inspector.enableCustomSignals(), custom);
    QCOMPARE(inspector.enableFrequencyDividerAdjustment(), divider);
    QCOMPARE(inspector.accuracyAC(), ac);
    QCOMPARE(inspector.accuracyDC(), dc);
    QCOMPARE(inspector.accuracyFreq(), freq);
    // The edited values wait for restoreOptions.
    QCOMPARE(inspector.editedAccuracyFreq(), 3);
    // Keys present keep their text, even when it is no number; missing ones are added.
    settings.sync();
    const QMap<QString, QString> after = fileGroup(path);
    for (auto it = before.begin(); it != before.end(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    // Two switches and three accuracies. Since every earlier key was found again above, this size
    // shows that only the missing ones were added.
    QCOMPARE(after.size(), 5);
}

void TestModuleVrd8Options::readSettingsLeavesPosition()
{
    QTemporaryDir directory;
    QSettings settings(directory.filePath(QStringLiteral("tervane.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Global/DisplayUpdateMs"), 500);
    ModuleVrd8 module;
    module.readSettings(settings);
    // A group left open by readSettings would put the lookups below under VRD8/, and the Global
    // value would no longer be found.
    QCOMPARE(settings.group(), QString());
    QCOMPARE(settings.value(QStringLiteral("Global/DisplayUpdateMs")).toInt(), 500);
    QVERIFY(!settings.contains(QStringLiteral("AccuracyFreq")));
    QVERIFY(settings.contains(QStringLiteral("VRD8/AccuracyFreq")));
}

void TestModuleVrd8Options::acceptedFrequencyAccuracyShowsAtOnce()
{
    ModuleHost harness({{QStringLiteral("EnableCustomSignals"), true}});
    ModuleVrd8Inspector inspector(harness.module());
    for (QDoubleSpinBox* box : frequencyBoxes(harness))
        QCOMPARE(box->decimals(), 3);

    // The dialog opens with the saved values …
    harness.module()->restoreOptions();
    QCOMPARE(optionBox(harness, "spinBoxAccuracyAC")->value(), 3);
    QCOMPARE(optionBox(harness, "spinBoxAccuracyDC")->value(), 3);
    QCOMPARE(optionBox(harness, "spinBoxAccuracyFreq")->value(), 3);
    // … the user sets "Точность частоты" to 5 (the slot stores it in the module thread) …
    optionBox(harness, "spinBoxAccuracyFreq")->setValue(5);
    QTRY_COMPARE(inspector.editedAccuracyFreq(), 5);
    // The edit and the accepted value are kept apart: 5 waits in the edited copy while the
    // accepted one stays 3 until saveOptions.
    QCOMPARE(inspector.accuracyFreq(), 3);
    // … and accepts.
    harness.module()->saveOptions(harness.settings());
    QCOMPARE(harness.settings().group(), QString());
    QCOMPARE(inspector.accuracyFreq(), 5);
    const QList<QDoubleSpinBox*> boxes = frequencyBoxes(harness);
    // The loop below would also pass over a shorter list, so the number of boxes is checked first.
    QCOMPARE(boxes.size(), 10);
    for (QDoubleSpinBox* box : boxes)
        QVERIFY2(box->decimals() == 5, qPrintable(box->objectName()));
    // A frequency now keeps five decimals.
    boxes.first()->setValue(1234.123456);
    // The spin box rounds to its decimals: 1234.123456 becomes 1234.12346 with five, where three
    // would have left 1234.123.
    QCOMPARE(boxes.first()->value(), 1234.12346);
    harness.settings().sync();
    QCOMPARE(fileGroup(harness.settings().fileName()).value("AccuracyFreq"), QStringLiteral("5"));

    // The next start reads the accepted value.
    ModuleVrd8 next;
    next.readSettings(harness.settings());
    QCOMPARE(ModuleVrd8Inspector(&next).accuracyFreq(), 5);
    QVERIFY(harness.settle());
}

void TestModuleVrd8Options::cancelledEditsAreDiscarded()
{
    ModuleHost harness({{QStringLiteral("EnableCustomSignals"), true}});
    ModuleVrd8Inspector inspector(harness.module());
    harness.module()->restoreOptions();
    optionBox(harness, "spinBoxAccuracyFreq")->setValue(5);
    optionBox(harness, "spinBoxAccuracyAC")->setValue(6);
    // Both edits must have arrived before the restore below. Otherwise there would be nothing to
    // undo, and a late 5 or 6 could still land after it.
    QTRY_COMPARE(inspector.editedAccuracyFreq(), 5);
    QTRY_COMPARE(inspector.editedAccuracyAC(), 6);
    // Cancelled: nothing applied; the next opening shows the saved values again.
    for (QDoubleSpinBox* box : frequencyBoxes(harness))
        QCOMPARE(box->decimals(), 3);
    // No call marks the cancelling itself; the edits are dropped when the dialog is opened again.
    harness.module()->restoreOptions();
    QCOMPARE(optionBox(harness, "spinBoxAccuracyFreq")->value(), 3);
    QCOMPARE(optionBox(harness, "spinBoxAccuracyAC")->value(), 3);
    // Compared without waiting: restoreOptions must have reset the edited copies by the time it
    // returns, not only through the boxes' signals.
    QCOMPARE(inspector.editedAccuracyFreq(), 3);
    QCOMPARE(inspector.editedAccuracyAC(), 3);
    // The boxes' change signals still reach the module thread; they carry the restored values.
    QVERIFY(harness.settle());
    QCOMPARE(inspector.editedAccuracyFreq(), 3);
    QCOMPARE(inspector.editedAccuracyAC(), 3);
    // Accepting now keeps 3.
    harness.module()->saveOptions(harness.settings());
    for (QDoubleSpinBox* box : frequencyBoxes(harness))
        QCOMPARE(box->decimals(), 3);
    QCOMPARE(inspector.accuracyAC(), 3);
}

void TestModuleVrd8Options::acAndDcOnlyStored()
{
    ModuleHost harness({{QStringLiteral("EnableCustomSignals"), true}});
    ModuleVrd8Inspector inspector(harness.module());
    harness.module()->restoreOptions();
    optionBox(harness, "spinBoxAccuracyAC")->setValue(1);
    optionBox(harness, "spinBoxAccuracyDC")->setValue(6);
    QTRY_COMPARE(inspector.editedAccuracyAC(), 1);
    QTRY_COMPARE(inspector.editedAccuracyDC(), 6);
    harness.module()->saveOptions(harness.settings());
    QCOMPARE(inspector.accuracyAC(), 1);
    QCOMPARE(inspector.accuracyDC(), 6);
    QCOMPARE(inspector.accuracyFreq(), 3);
    // Accepting new AC and DC accuracies must leave the frequency boxes as they were, since only
    // the frequency accuracy sets their decimals.
    for (QDoubleSpinBox* box : frequencyBoxes(harness))
        QCOMPARE(box->decimals(), 3);
    harness.settings().sync();
    const QMap<QString, QString> file = fileGroup(harness.settings().fileName());
    QCOMPARE(file.value("AccuracyAC"), QStringLiteral("1"));
    QCOMPARE(file.value("AccuracyDC"), QStringLiteral("6"));
    QCOMPARE(file.value("AccuracyFreq"), QStringLiteral("3"));
    // The option boxes allow 0 .. 6 only.
    optionBox(harness, "spinBoxAccuracyAC")->setValue(9);
    QCOMPARE(optionBox(harness, "spinBoxAccuracyAC")->value(), 6);
    QVERIFY(harness.settle());
}

// The option slots run in the module thread. An edit it has not taken yet when the dialog is
// accepted (the thread busy, restarting generation say) is saved all the same.
void TestModuleVrd8Options::editStillQueuedIsSaved()
{
    ModuleHost harness({{QStringLiteral("EnableCustomSignals"), true}});
    ModuleVrd8Inspector inspector(harness.module());
    harness.module()->restoreOptions();
    // Empties the module thread's queue, so that the edits made below are the only option changes
    // waiting in it.
    QVERIFY(harness.settle());

    // The first semaphore tells the test that the module thread is inside the blocking function,
    // the second keeps it there until the test lets go.
    QSemaphore busy;
    QSemaphore released;
    // The module is the context object, so the function runs in the module's thread. The call has
    // to be queued: one that waited for the result would never return, as the function itself
    // waits for a release made later.
    QMetaObject::invokeMethod(
        harness.module(),
        [&] {
            busy.release();
            released.acquire();
        },
        Qt::QueuedConnection);
    // Once this succeeds the module thread is held, and the slots for the edits below cannot run
    // before the release.
    QVERIFY(busy.tryAcquire(1, 10000));
    optionBox(harness, "spinBoxAccuracyFreq")->setValue(5);
    optionBox(harness, "spinBoxAccuracyAC")->setValue(1);
    // This has to finish while the module thread is still held, so it can neither wait for that
    // thread nor count on the edited copies being up to date.
    harness.module()->saveOptions(harness.settings());
    // Released before the checks, because a failed QCOMPARE returns from the test at once and
    // would leave the module thread waiting.
    released.release();

    QCOMPARE(inspector.accuracyFreq(), 5);
    QCOMPARE(inspector.accuracyAC(), 1);
    QCOMPARE(inspector.accuracyDC(), 3);
    for (QDoubleSpinBox* box : frequencyBoxes(harness))
        QVERIFY2(box->decimals() == 5, qPrintable(box->objectName()));
    harness.settings().sync();
    const QMap<QString, QString> file = fileGroup(harness.settings().fileName());
    QCOMPARE(file.value("AccuracyFreq"), QStringLiteral("5"));
    QCOMPARE(file.value("AccuracyAC"), QStringLiteral("1"));
    // The queued slots arrive afterwards with the same values.
    QVERIFY(harness.settle());
    QCOMPARE(inspector.editedAccuracyFreq(), 5);
    QCOMPARE(inspector.editedAccuracyAC(), 1);
}

QTEST_MAIN(TestModuleVrd8Options)
#include "tst_modulevrd8options.moc"
