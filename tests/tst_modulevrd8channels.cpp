// The channel model of the VRD8 module: range codes and labels, the type of a channel, the
// frequency limit by the number of enabled channels and the summary panel's common values and
// mixed markers. The helpers run on the real forms of a module built as the program builds it;
// the test sets the channel controls quietly (signals blocked) so that each helper is seen alone,
// then checks the controls, the limits and that every skip token released was consumed by the
// change it announced.
#include "support/modulehost.h"
#include "support/modulevrd8inspector.h"
#include "support/workingdirectory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <memory>

namespace {

// The unit in these labels is the Cyrillic letter В, not the Latin B it looks like. Range labels
// are matched as text, so retyping one with a Latin letter turns a known range into an unknown
// one.
const QString low = QStringLiteral("0.7 В");
const QString high = QStringLiteral("7 В");

// Changes a control as the program's state before the helper runs, without any slot seeing it.
template <typename W, typename F>
void quietly(W* widget, F&& change)
{
    // A failed check returns from this function only: the test is marked as failed, but its next
    // statements still run. The check has to come before the blocker and the change, since both
    // use the widget.
    QVERIFY2(widget != nullptr, "control not found");
    // The block ends with the scope, so changes made later by a helper emit signals as usual. A
    // slot reached by a queued connection does not see the quiet change later either, because
    // nothing was emitted to queue.
    const QSignalBlocker blocker(widget);
    change(widget);
}

// Searches by the visible text, so renaming the box in the form makes this return null. Callers
// that use the result more than once check it first.
QCheckBox* allChannelsBox(const ModuleHost& host)
{
    for (QCheckBox* box : host.settingsHost()->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Все каналы"))
            return box;
    return nullptr;
}

// The tokens that hold units, with their counts.
QString tokensLeft(const ModuleVrd8Inspector& inspector)
{
    // A negative count is listed as well as a positive one: the first means a change was consumed
    // that nobody announced, the second an announced change that did not come. The map iterates in
    // key order, which keeps the message stable between runs.
    QStringList left;
    const QMap<QString, int> tokens = inspector.tokens();
    for (auto it = tokens.cbegin(); it != tokens.cend(); ++it)
        if (it.value() != 0)
            left.append(QStringLiteral("%1=%2").arg(it.key()).arg(it.value()));
    return left.join(QStringLiteral(", "));
}

// After the queued change signals have reached the module's slots, no token may be left over:
// each unit announced exactly one change that really happened.
void verifyTokensBalanced(ModuleHost& host)
{
    // Settling comes first, because signals still in the queue hold tokens that are about to be
    // consumed. As this is a plain function, a failed check here marks the test as failed without
    // stopping the caller.
    QVERIFY(host.settle());
    ModuleVrd8Inspector inspector(host.module());
    // The balance is polled for up to 10000 ms instead of being read once, so a slot that finishes
    // late in another thread does not fail the test.
    QTRY_VERIFY2_WITH_TIMEOUT(inspector.tokensBalanced(), qPrintable(tokensLeft(inspector)), 10000);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// the one of the same name. Each test function builds its own ModuleHost, once per row, so control
// states and tokens do not carry over; only the working directory is shared.
class TestModuleVrd8Channels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rangeCodeByLabel_data();
    void rangeCodeByLabel();
    void relabelRangeKeepsTheCurrentItem();
    void voltageTypeByItemText_data();
    void voltageTypeByItemText();
    void readChannelTakesItsControls();

    void enabledChannelsSetTheFrequencyLimit_data();
    void enabledChannelsSetTheFrequencyLimit();
    void secondChannelClampsAFastFrequency();

    void summaryVoltage_data();
    void summaryVoltage();
    void summaryFrequency_data();
    void summaryFrequency();
    void summaryTypeOfDifferingChannels();
    void summaryTypeTakesTheCommonType_data();
    void summaryTypeTakesTheCommonType();
    void summaryRange_data();
    void summaryRange();

    void helpersRunFromTheModuleThread();
    void customAmplitudeRoundTrip();

private:
    // Created in initTestCase, where a failure can be reported, and kept until the test object is
    // destroyed, so it outlives every module host built by the tests.
    std::unique_ptr<WorkingDirectory> workDir;
};

// Runs once before the other tests. If the check fails, Qt Test skips them all, so no module is
// built without a valid working directory.
void TestModuleVrd8Channels::initTestCase()
{
    workDir = std::make_unique<WorkingDirectory>();
    QVERIFY(workDir->isValid());
}

// The code follows the label and not its position: a low label gives 2, a high label 1 and
// anything else 0.
void TestModuleVrd8Channels::rangeCodeByLabel_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("code");

    const QStringList ac{low, high};
    const QStringList dc{QStringLiteral("1 В"), QStringLiteral("10 В")};
    QTest::newRow("AC low") << ac << 0 << 2;
    QTest::newRow("AC high") << ac << 1 << 1;
    QTest::newRow("DC low") << dc << 0 << 2;
    QTest::newRow("DC high") << dc << 1 << 1;
    // Index 1 holds the low label here and gives 2, while index 1 in the "AC high" row gives 1. A
    // lookup by index would fail on one of the two.
    QTest::newRow("labels in another order") << QStringList{high, low} << 1 << 2;
    // The low label is in the box but is not the current item, so its presence alone must not
    // produce a code.
    QTest::newRow("unknown label") << QStringList{low, QStringLiteral("5 В")} << 1 << 0;
    QTest::newRow("latin B") << QStringList{QStringLiteral("7 B")} << 0 << 0;
    QTest::newRow("no current item") << ac << -1 << 0;
    // Both absent labels would "match" index -1 if absence were not ruled out.
    QTest::newRow("no current item, low labels absent") << QStringList{high, "10 В"} << -1 << 0;
    QTest::newRow("no current item, high labels absent") << QStringList{low, "1 В"} << -1 << 0;
    QTest::newRow("empty box") << QStringList{} << -1 << 0;
}

// Uses a combo box of its own rather than one from the form, so that the rows can hold labels and
// orders the form does not offer.
void TestModuleVrd8Channels::rangeCodeByLabel()
{
    QFETCH(QStringList, items);
    QFETCH(int, current);
    QFETCH(int, code);

    ModuleHost host;
    ModuleVrd8Inspector inspector(host.module());
    QComboBox box;
    box.addItems(items);
    // Adding items to an empty combo box makes the first one current, so the rows with -1 need
    // this explicit call. The comparison after it confirms the starting point before the helper is
    // judged.
    box.setCurrentIndex(current);
    QCOMPARE(box.currentIndex(), current);
    QCOMPARE(inspector.rangeCode(&box), code);
    // A missing box is answered like an unknown label, with 0.
    QCOMPARE(inspector.rangeCode(nullptr), 0);
}

// Switches the labels between the AC and DC sets at both indexes. The index and the range code
// must survive each switch, and the box must not announce an index change, since the selected
// range stays the same.
void TestModuleVrd8Channels::relabelRangeKeepsTheCurrentItem()
{
    ModuleHost host;
    ModuleVrd8Inspector inspector(host.module());
    auto* box = host.channel<QComboBox>("comboBoxRangeCh", 4);
    QVERIFY(box);
    quietly(box, [](QComboBox* b) { b->setCurrentIndex(1); });
    // Attached after the quiet set-up. The later quiet change to index 0 is blocked as well, so
    // any count at the end could only come from relabelling.
    QSignalSpy changes(box, qOverload<int>(&QComboBox::currentIndexChanged));

    inspector.relabelRange(box, VoltageType::DC);
    QCOMPARE(box->itemText(0), QStringLiteral("1 В"));
    QCOMPARE(box->itemText(1), QStringLiteral("10 В"));
    QCOMPARE(box->currentIndex(), 1);
    QCOMPARE(inspector.rangeCode(box), 1);

    // Neither type has range labels of its own, so the DC labels from the step before must stay.
    inspector.relabelRange(box, VoltageType::Custom);
    inspector.relabelRange(box, VoltageType::None);
    QCOMPARE(box->itemText(0), QStringLiteral("1 В"));

    inspector.relabelRange(box, VoltageType::AC);
    QCOMPARE(box->itemText(0), low);
    QCOMPARE(box->itemText(1), high);
    QCOMPARE(box->currentIndex(), 1);
    // Repeats the check on the low range: 0.7 В and 1 В both give code 2, as 7 В and 10 В both
    // gave 1.
    quietly(box, [](QComboBox* b) { b->setCurrentIndex(0); });
    QCOMPARE(inspector.rangeCode(box), 2);
    inspector.relabelRange(box, VoltageType::DC);
    QCOMPARE(inspector.rangeCode(box), 2);
    QCOMPARE(changes.count(), 0);
    // Relabelling renames the two items in place; it must not append or drop any.
    QCOMPARE(box->count(), 2);
}

// The custom column is the module's EnableCustomSignals setting. It decides whether the text of
// the custom item counts as a type or as a foreign one.
void TestModuleVrd8Channels::voltageTypeByItemText_data()
{
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");

    QTest::newRow("AC") << false << "AC" << int(VoltageType::AC);
    QTest::newRow("DC") << false << "DC" << int(VoltageType::DC);
    QTest::newRow("custom item, custom signals on") << true << "Особый" << int(VoltageType::Custom);
    QTest::newRow("DC, custom signals on") << true << "DC" << int(VoltageType::DC);
    // A foreign item, even one spelt like the custom item while custom signals are off.
    QTest::newRow("custom item, custom signals off") << false << "Особый" << int(VoltageType::None);
    // Matching is case sensitive: "ac" is not "AC", so the result is None.
    QTest::newRow("foreign item") << false << "ac" << int(VoltageType::None);
    QTest::newRow("no current item") << false << "" << int(VoltageType::None);
}

void TestModuleVrd8Channels::voltageTypeByItemText()
{
    QFETCH(bool, custom);
    QFETCH(QString, text);
    QFETCH(int, type);

    ModuleHost host({{QStringLiteral("EnableCustomSignals"), custom}});
    ModuleVrd8Inspector inspector(host.module());
    auto* box = host.channel<QComboBox>("comboBoxVoltageTypeCh", 2);
    QVERIFY(box);
    // The form offers the custom item only while the setting is on. This confirms the precondition
    // of the rows before an item is added by hand.
    QCOMPARE(box->findText(QStringLiteral("Особый")) >= 0, custom);
    quietly(box, [&](QComboBox* b) {
        // A text the box lacks, such as "ac", is appended so that it can be selected. An empty
        // text is not added, so the lookup below gives -1 and the box is left without a current
        // item.
        if (!text.isEmpty() && b->findText(text) < 0)
            b->addItem(text);
        b->setCurrentIndex(b->findText(text));
    });
    QCOMPARE(int(inspector.voltageType(box)), type);
    // Reading the whole channel must arrive at the same type as the helper on its own, including
    // None for a foreign item.
    QCOMPARE(int(inspector.readChannel(2).type), type);
    QCOMPARE(int(inspector.voltageType(nullptr)), int(VoltageType::None));
}

void TestModuleVrd8Channels::readChannelTakesItsControls()
{
    ModuleHost host;
    ModuleVrd8Inspector inspector(host.module());
    // The arguments after the type are the range index, the voltage and the frequency. A negative
    // voltage and a fractional frequency show that neither the sign nor the decimals are lost.
    QVERIFY(host.setChannel(3, true, QStringLiteral("DC"), 1, -2500, 123.456));

    const ChannelSettings three = inspector.readChannel(3);
    QCOMPARE(three.channel, 3u);
    QVERIFY(three.enabled);
    QCOMPARE(int(three.type), int(VoltageType::DC));
    // Range index 1, the high range, reads as OneToOne; index 0 of the untouched channel 2 reads
    // as OneToTen below.
    QCOMPARE(int(three.range), int(OutputRange::OneToOne));
    QCOMPARE(three.voltage, -2500);
    QCOMPARE(three.frequency, 123.456);

    const ChannelSettings two = inspector.readChannel(2); // the form's initial state
    QVERIFY(!two.enabled);
    QCOMPARE(int(two.type), int(VoltageType::AC));
    QCOMPARE(int(two.range), int(OutputRange::OneToTen));
    QCOMPARE(two.voltage, 0);
    QCOMPARE(two.frequency, 1.0);
}

// The limit is 250000 divided by the number of enabled channels rounded up to a power of two, less
// 1. Three channels count as four: 250000 / 4 - 1 = 62499. Five to eight count as eight: 250000 /
// 8 - 1 = 31249. With no channel enabled the limit is that of one.
void TestModuleVrd8Channels::enabledChannelsSetTheFrequencyLimit_data()
{
    QTest::addColumn<QList<int>>("enabled");
    QTest::addColumn<int>("reference"); // 0: none given
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("state");

    QTest::newRow("none") << QList<int>{} << 0 << 249999 << int(Qt::Unchecked);
    QTest::newRow("one") << QList<int>{1} << 0 << 249999 << int(Qt::PartiallyChecked);
    // Only the number of channels matters, not their position: channel 8 alone has the same limit
    // as channel 1 alone.
    QTest::newRow("only channel 8") << QList<int>{8} << 8 << 249999 << int(Qt::PartiallyChecked);
    QTest::newRow("two") << QList<int>{1, 5} << 5 << 124999 << int(Qt::PartiallyChecked);
    QTest::newRow("three") << QList<int>{2, 3, 4} << 0 << 62499 << int(Qt::PartiallyChecked);
    QTest::newRow("four") << QList<int>{1, 2, 3, 4} << 0 << 62499 << int(Qt::PartiallyChecked);
    QTest::newRow("five") << QList<int>{1, 2, 3, 4, 5} << 0 << 31249 << int(Qt::PartiallyChecked);
    // Seven channels already have the limit of eight, yet the box stays partially checked until
    // the last one is enabled.
    QTest::newRow("seven") << QList<int>{1, 2, 3, 4, 5, 6, 7} << 7 << 31249
                           << int(Qt::PartiallyChecked);
    QTest::newRow("eight") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << 3 << 31249 << int(Qt::Checked);
}

void TestModuleVrd8Channels::enabledChannelsSetTheFrequencyLimit()
{
    QFETCH(QList<int>, enabled);
    QFETCH(int, reference);
    QFETCH(int, maximum);
    QFETCH(int, state);

    ModuleHost host({{QStringLiteral("EnableCustomSignals"), true}});
    ModuleVrd8Inspector inspector(host.module());
    QCheckBox* all = allChannelsBox(host);
    QVERIFY(all);
    // The form starts partially checked, so the "none" and "eight" rows need a real change of
    // state, while the others must leave the box as it is.
    QCOMPARE(all->checkState(), Qt::PartiallyChecked);
    // Sets all eight channels, the disabled ones too, so that the count does not depend on the
    // form's initial state.
    for (int n = 1; n <= 8; ++n)
        QVERIFY(host.setChannel(n, enabled.contains(n)));

    inspector.syncEnabledChannels(reference ? host.channel<QGroupBox>("groupBoxCh", reference)
                                            : nullptr);

    QCOMPARE(inspector.maxFrequency(), maximum);
    QCOMPARE(all->checkState(), Qt::CheckState(state));
    QCOMPARE(host.find<QDoubleSpinBox>("doubleSpinBoxFrequency")->maximum(), double(maximum));
    QCOMPARE(host.find<QDoubleSpinBox>("doubleSpinBoxCustomFrequency")->maximum(), double(maximum));
    // The limit applies to the boxes of disabled channels as well, so a channel enabled later
    // already has a bounded frequency.
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(host.channel<QDoubleSpinBox>("doubleSpinBoxFrequencyCh", n)->maximum(),
                 double(maximum));
    verifyTokensBalanced(host);
    // The program's own change of the box did not act as a click: the channels stay.
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(host.channel<QGroupBox>("groupBoxCh", n)->isChecked(), enabled.contains(n));
}

void TestModuleVrd8Channels::secondChannelClampsAFastFrequency()
{
    ModuleHost host;
    ModuleVrd8Inspector inspector(host.module());
    // 200000 is allowed for a single channel, whose limit is 249999, but lies above the 124999
    // that two channels may use.
    QVERIFY(host.setChannel(1, true, QStringLiteral("AC"), 0, 100, 200000.0));
    inspector.syncEnabledChannels(nullptr);
    QCOMPARE(inspector.maxFrequency(), 249999);
    QCOMPARE(host.channel<QDoubleSpinBox>("doubleSpinBoxFrequencyCh", 1)->value(), 200000.0);

    QVERIFY(host.setChannel(2, true, QStringLiteral("AC"), 0, 100, 1000.0));
    // Lowering the maximum below the current value makes the spin box clamp it, here from 200000
    // to 124999. That is a change of value with its own signal, so the token check after it covers
    // the clamp too.
    inspector.syncEnabledChannels(host.channel<QGroupBox>("groupBoxCh", 2));
    QCOMPARE(inspector.maxFrequency(), 124999);
    QCOMPARE(host.channel<QDoubleSpinBox>("doubleSpinBoxFrequencyCh", 1)->value(), 124999.0);
    verifyTokensBalanced(host);

    // Disabling both gives the single-channel limit back.
    QVERIFY(host.setChannel(1, false));
    QVERIFY(host.setChannel(2, false));
    inspector.syncEnabledChannels(nullptr);
    QCOMPARE(inspector.maxFrequency(), 249999);
    QCOMPARE(allChannelsBox(host)->checkState(), Qt::Unchecked);
    verifyTokensBalanced(host);
}

// A reference of 0 stands for passing no control. The marker is the minimum of the summary box: -1
// for AC, and -10001 for DC, where negative values are real voltages.
void TestModuleVrd8Channels::summaryVoltage_data()
{
    QTest::addColumn<QString>("type"); // of the channels and the summary
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("secondEnabled");
    QTest::addColumn<int>("reference");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("marker");

    QTest::newRow("AC differ") << "AC" << 300 << 500 << true << 2 << -1 << true;
    QTest::newRow("AC same") << "AC" << 300 << 300 << true << 2 << 300 << false;
    QTest::newRow("AC, default reference") << "AC" << 450 << 450 << true << 0 << 450 << false;
    QTest::newRow("DC differ") << "DC" << -2000 << 3000 << true << 1 << -10001 << true;
    QTest::newRow("DC same") << "DC" << -2000 << -2000 << true << 1 << -2000 << false;
    // Only channel 1 counts here, as the reference is its own box and channel 2 is disabled: 300
    // is shown and 500 ignored.
    QTest::newRow("disabled channel differs") << "AC" << 300 << 500 << false << 1 << 300 << false;
    // The reference counts even when its own channel is disabled.
    QTest::newRow("disabled reference") << "AC" << 300 << 500 << false << 2 << -1 << true;
    // Without a common type the greyed summary shows the marker, never a stale value.
    QTest::newRow("differ, no summary type") << "" << 300 << 500 << true << 1 << -1 << true;
    QTest::newRow("same, no summary type") << "" << 300 << 300 << true << 1 << -1 << true;
}

void TestModuleVrd8Channels::summaryVoltage()
{
    QFETCH(QString, type);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, secondEnabled);
    QFETCH(int, reference);
    QFETCH(int, shown);
    QFETCH(bool, marker);

    ModuleHost host;
    ModuleVrd8Inspector inspector(host.module());
    // The rows without a summary type still give the channels a valid type, AC, and leave only the
    // summary box without a current item.
    const QString channelType = type.isEmpty() ? QStringLiteral("AC") : type;
    QVERIFY(host.setChannel(1, true, channelType, 1, first));
    QVERIFY(host.setChannel(2, secondEnabled, channelType, 1, second));
    auto* summaryType = host.find<QComboBox>("comboBoxVoltageType");
    auto* summary = host.find<QSpinBox>("spinBoxVoltage");
    quietly(summaryType, [&](QComboBox* b) { b->setCurrentIndex(b->findText(type)); });
    // The minimum must be the marker of the row's type before the helper runs, or the marker could
    // not be set. No row expects 77, so a helper that does nothing fails in each of them.
    quietly(summary, [&](QSpinBox* b) {
        b->setRange(type == "DC" ? -10001 : -1, 10000);
        b->setValue(77);
    });

    inspector.syncSummaryVoltage(reference ? host.channel<QSpinBox>("spinBoxVoltageCh", reference)
                                           : nullptr);
    QCOMPARE(summary->value(), shown);
    // At its minimum the box displays "-" instead of the number, so the text is checked along with
    // the value.
    if (marker)
        QCOMPARE(summary->text(), QStringLiteral("-"));
    verifyTokensBalanced(host);
    // The summary is derived from the channels and must not write back to them, even when they
    // differ.
    QCOMPARE(host.channel<QSpinBox>("spinBoxVoltageCh", 1)->value(), first);
    QCOMPARE(host.channel<QSpinBox>("spinBoxVoltageCh", 2)->value(), second);

    if (marker && secondEnabled) {
        // The second channel takes the first one's value: the summary shows it again, when
        // the channels share a type.
        quietly(host.channel<QSpinBox>("spinBoxVoltageCh", 2),
                [&](QSpinBox* b) { b->setValue(first); });
        // In the "AC differ" row channel 2 goes from 500 to 300, so the summary leaves -1 and
        // shows 300. Without a summary type it stays at -1 although the channels now agree.
        inspector.syncSummaryVoltage(host.channel<QSpinBox>("spinBoxVoltageCh", 2));
        QCOMPARE(summary->value(), type.isEmpty() ? shown : first);
        verifyTokensBalanced(host);
    }
}

// The marker for the frequency is 0.0. The "differ" row uses values only 0.25 apart, so a
// comparison that rounds to whole numbers would take them for equal.
void TestModuleVrd8Channels::summaryFrequency_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");
    QTest::addColumn<bool>("secondEnabled");
    QTest::addColumn<double>("shown");

    QTest::newRow("same") << 1000.5 << 1000.5 << true << 1000.5;
    QTest::newRow("differ") << 1000.5 << 1000.25 << true << 0.0;
    QTest::newRow("disabled channel differs") << 20.0 << 30.0 << false << 20.0;
}

void TestModuleVrd8Channels::summaryFrequency()
{
    QFETCH(double, first);
    QFETCH(double, second);
    QFETCH(bool, secondEnabled);
    QFETCH(double, shown);

    ModuleHost host;
    ModuleVrd8Inspector inspector(host.module());
    QVERIFY(host.setChannel(1, true, QStringLiteral("AC"), 0, 0, first));
    QVERIFY(host.setChannel(2, secondEnabled, QStringLiteral("AC"), 0, 0, second));
    auto* summary = host.find<QDoubleSpinBox>("doubleSpinBoxFrequency");
    // No row expects 5.0, so the value seen after the call must come from the helper.
    quietly(summary, [](QDoubleSpinBox* b) { b->setValue(5.0); });

    // Unlike the summary type and range, the frequency is derived without a reference too.
    inspector.syncSummaryFrequency(nullptr);
    QCOMPARE(summary->value(), shown);
    if (shown == 0.0)
        QCOMPARE(summary->text(), QStringLiteral("-"));
    verifyTokensBalanced(host);
    QCOMPARE(host.channel<QDoubleSpinBox>("doubleSpinBoxFrequencyCh", 1)->value(), first);

    // Nothing changes when the summary already shows the result: no token either.
    inspector.syncSummaryFrequency(nullptr);
    QCOMPARE(summary->value(), shown);
    verifyTokensBalanced(host);
}

void TestModuleVrd8Channels::summaryTypeOfDifferingChannels()
{
    ModuleHost host;
    ModuleVrd8Inspector inspector(host.module());
    QVERIFY(host.setChannel(1, true, QStringLiteral("AC"), 0, 100));
    // Channel 1 is AC and channel 2 is DC, so there is no common type, although the range index
    // and voltage agree.
    QVERIFY(host.setChannel(2, true, QStringLiteral("DC"), 0, 100));
    auto* type = host.find<QComboBox>("comboBoxVoltageType");
    auto* range = host.find<QComboBox>("comboBoxRange");
    auto* voltage = host.find<QSpinBox>("spinBoxVoltage");
    auto* frequency = host.find<QDoubleSpinBox>("doubleSpinBoxFrequency");

    inspector.syncSummaryType(nullptr); // no reference: nothing
    QCOMPARE(type->currentIndex(), 0);

    // Without a common type the type and range boxes lose their current item, and the range,
    // voltage and frequency controls are disabled.
    inspector.syncSummaryType(host.channel<QComboBox>("comboBoxVoltageTypeCh", 2));
    QCOMPARE(type->currentIndex(), -1);
    QCOMPARE(range->currentIndex(), -1);
    QVERIFY(!range->isEnabled());
    QVERIFY(!voltage->isEnabled());
    QVERIFY(!frequency->isEnabled());
    verifyTokensBalanced(host);

    // A second derivation finds nothing left to change.
    inspector.syncSummaryType(host.channel<QComboBox>("comboBoxVoltageTypeCh", 1));
    QCOMPARE(type->currentIndex(), -1);
    verifyTokensBalanced(host);

    // With the DC channel disabled the channels agree again.
    QVERIFY(host.setChannel(2, false, QStringLiteral("DC")));
    // Channel 2 still holds DC, but a disabled channel that is not the reference does not count.
    // Channel 1 alone decides, and the three controls are enabled again.
    inspector.syncSummaryType(host.channel<QComboBox>("comboBoxVoltageTypeCh", 1));
    QCOMPARE(type->currentText(), QStringLiteral("AC"));
    QVERIFY(range->isEnabled());
    QVERIFY(voltage->isEnabled());
    QVERIFY(frequency->isEnabled());
    verifyTokensBalanced(host);
}

// The limits follow the low range, index 0: a maximum of 700 for AC and 1000 for DC, each with the
// marker of its type as the minimum. Voltage is disabled for the custom type, frequency for DC and
// custom.
void TestModuleVrd8Channels::summaryTypeTakesTheCommonType_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("voltageEnabled");
    QTest::addColumn<bool>("frequencyEnabled");

    // The channels are on the low range: the summary takes no more than they do.
    QTest::newRow("AC to DC") << "AC"
                              << "DC" << -10001 << 1000 << true << false;
    QTest::newRow("DC to AC") << "DC"
                              << "AC" << -1 << 700 << true << true;
    QTest::newRow("AC to custom") << "AC"
                                  << "Особый" << -1 << 700 << false << false;
}

void TestModuleVrd8Channels::summaryTypeTakesTheCommonType()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(bool, voltageEnabled);
    QFETCH(bool, frequencyEnabled);

    ModuleHost host({{QStringLiteral("EnableCustomSignals"), true}});
    ModuleVrd8Inspector inspector(host.module());
    QVERIFY(host.setChannel(1, true, to, 0, 600, 440.0));
    QVERIFY(host.setChannel(3, true, to, 0, 600, 440.0));
    auto* type = host.find<QComboBox>("comboBoxVoltageType");
    auto* voltage = host.find<QSpinBox>("spinBoxVoltage");
    auto* frequency = host.find<QDoubleSpinBox>("doubleSpinBoxFrequency");
    quietly(type, [&](QComboBox* b) { b->setCurrentIndex(b->findText(from)); });
    // Starts at the DC marker within a range wide enough for either type. The limits and the value
    // seen later therefore have to come from the helper, and the custom row can show that nothing
    // was written.
    quietly(voltage, [](QSpinBox* b) {
        b->setRange(-10001, 10000);
        b->setValue(-10001);
    });
    quietly(frequency, [](QDoubleSpinBox* b) { b->setValue(0.0); });

    // One call carries the type through to the dependent controls: enabled states, voltage limits,
    // the common voltage and, for AC, the common frequency.
    inspector.syncSummaryType(host.channel<QComboBox>("comboBoxVoltageTypeCh", 3));
    QCOMPARE(type->currentText(), to);
    QCOMPARE(voltage->isEnabled(), voltageEnabled);
    QCOMPARE(frequency->isEnabled(), frequencyEnabled);
    if (to != QStringLiteral("Особый")) {
        QCOMPARE(voltage->minimum(), minimum);
        QCOMPARE(voltage->maximum(), maximum);
        QCOMPARE(voltage->value(), 600); // the channels' common value
    } else {
        QCOMPARE(voltage->value(), -10001); // left alone
    }
    if (to == QStringLiteral("AC"))
        QCOMPARE(frequency->value(), 440.0);
    verifyTokensBalanced(host);
    // Changing the summary type must not reach the channels as if a user had chosen it there;
    // their voltage and frequency stay.
    QCOMPARE(host.channel<QSpinBox>("spinBoxVoltageCh", 1)->value(), 600);
    QCOMPARE(host.channel<QDoubleSpinBox>("doubleSpinBoxFrequencyCh", 1)->value(), 440.0);
}

// The maximum follows the label of the selected range: 700 and 7000 for the AC labels, 1000 and
// 10000 for the DC ones. The minimum follows the type.
void TestModuleVrd8Channels::summaryRange_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("firstRange");
    QTest::addColumn<int>("secondRange");
    QTest::addColumn<bool>("dcLabels"); // the summary range box shows the DC labels
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");

    QTest::newRow("differ") << "AC" << 0 << 1 << false << -1 << -1 << 700;
    QTest::newRow("AC high") << "AC" << 1 << 1 << false << 1 << -1 << 7000;
    QTest::newRow("DC high") << "DC" << 1 << 1 << true << 1 << -10001 << 10000;
    QTest::newRow("DC low") << "DC" << 0 << 0 << true << 0 << -10001 << 1000;
    // A label that is not there sets no maximum.
    QTest::newRow("DC with AC labels") << "DC" << 1 << 1 << false << 1 << -10001 << 555;
}

void TestModuleVrd8Channels::summaryRange()
{
    QFETCH(QString, type);
    QFETCH(int, firstRange);
    QFETCH(int, secondRange);
    QFETCH(bool, dcLabels);
    QFETCH(int, shown);
    QFETCH(int, minimum);
    QFETCH(int, maximum);

    ModuleHost host;
    ModuleVrd8Inspector inspector(host.module());
    QVERIFY(host.setChannel(1, true, type, firstRange, 500));
    QVERIFY(host.setChannel(2, true, type, secondRange, 500));
    auto* summaryType = host.find<QComboBox>("comboBoxVoltageType");
    auto* range = host.find<QComboBox>("comboBoxRange");
    auto* voltage = host.find<QSpinBox>("spinBoxVoltage");
    quietly(summaryType, [&](QComboBox* b) { b->setCurrentIndex(b->findText(type)); });
    // The labels must be in place before the summary is derived, because the voltage maximum is
    // looked up by label.
    if (dcLabels)
        inspector.relabelRange(range, VoltageType::DC);
    // The summary starts on the other range (or none), at a value of its own.
    quietly(range, [&](QComboBox* b) { b->setCurrentIndex(shown == 0 ? 1 : 0); });
    // The maximum of 555 is above the common voltage of 500, so 500 still fits in the row where no
    // label matches and the maximum stays. The value -5 shows whether the voltage was touched.
    quietly(voltage, [](QSpinBox* b) {
        b->setRange(-5, 555);
        b->setValue(-5);
    });

    inspector.syncSummaryRange(nullptr);
    QCOMPARE(range->currentIndex(), shown == 0 ? 1 : 0); // no reference: nothing

    inspector.syncSummaryRange(host.channel<QComboBox>("comboBoxRangeCh", 2));
    QCOMPARE(range->currentIndex(), shown);
    if (shown >= 0) {
        QCOMPARE(voltage->minimum(), minimum);
        QCOMPARE(voltage->maximum(), maximum);
        QCOMPARE(voltage->value(), 500); // the channels' common voltage
    } else {
        // When the ranges differ, the range box is left without a current item and the voltage
        // keeps its value.
        QCOMPARE(voltage->value(), -5);
    }
    verifyTokensBalanced(host);
    QCOMPARE(host.channel<QComboBox>("comboBoxRangeCh", 1)->currentIndex(), firstRange);

    // A reference with no current item changes nothing.
    auto* second = host.channel<QComboBox>("comboBoxRangeCh", 2);
    quietly(second, [](QComboBox* b) { b->setCurrentIndex(-1); });
    const int before = range->currentIndex();
    inspector.syncSummaryRange(second);
    QCOMPARE(range->currentIndex(), before);
}

void TestModuleVrd8Channels::helpersRunFromTheModuleThread()
{
    // From the module thread the helpers post their changes to the GUI thread and wait for them;
    // the outcome is the one seen when they run in the GUI thread.
    ModuleHost host;
    ModuleVrd8Inspector inspector(host.module());
    QVERIFY(host.setChannel(1, true, QStringLiteral("AC"), 1, 300, 250.0));
    QVERIFY(host.setChannel(2, true, QStringLiteral("AC"), 1, 500, 250.0));
    QVERIFY(host.setChannel(6, true, QStringLiteral("DC"), 1, 500, 250.0));
    // The controls are looked up here, in the GUI thread, so that the code run in the module
    // thread only passes pointers on.
    auto* voltageBox = host.channel<QSpinBox>("spinBoxVoltageCh", 2);
    auto* typeBox = host.channel<QComboBox>("comboBoxVoltageTypeCh", 6);
    auto* rangeBox = host.channel<QComboBox>("comboBoxRangeCh", 2);
    // The helper returns 0, 1 or 2 in these tests, so -1 would show that it was never called.
    int code = -1;
    ChannelSettings six;
    QThread* ranIn = nullptr;
    // The lambda writes to local variables by reference and they are read right afterwards, so the
    // call must not return before the lambda has finished.
    QVERIFY(host.inModuleThread([&] {
        ranIn = QThread::currentThread();
        inspector.syncEnabledChannels(nullptr);
        inspector.syncSummaryVoltage(voltageBox);
        inspector.syncSummaryType(typeBox);
        inspector.relabelRange(rangeBox, VoltageType::DC);
        code = inspector.rangeCode(rangeBox);
        six = inspector.readChannel(6);
    }));
    // Confirms that the helpers really ran in the module's thread; otherwise this test would only
    // repeat the others.
    QCOMPARE(ranIn, host.moduleThread());
    // Three channels are enabled, 1, 2 and 6, which count as four: 250000 / 4 - 1 = 62499.
    QCOMPARE(inspector.maxFrequency(), 62499);
    QCOMPARE(allChannelsBox(host)->checkState(), Qt::PartiallyChecked);
    // Channels 1 and 2 differ, 300 against 500, so the AC marker is shown. The type is derived
    // after the voltage and then finds AC next to DC, which gives -1 as its index.
    QCOMPARE(host.find<QSpinBox>("spinBoxVoltage")->value(), -1);
    QCOMPARE(host.find<QComboBox>("comboBoxVoltageType")->currentIndex(), -1);
    QCOMPARE(rangeBox->itemText(1), QStringLiteral("10 В"));
    QCOMPARE(code, 1);
    QCOMPARE(int(six.type), int(VoltageType::DC));
    QCOMPARE(six.voltage, 500);
    verifyTokensBalanced(host);
}

void TestModuleVrd8Channels::customAmplitudeRoundTrip()
{
    // 8190 mV is stored as 8.19 V, whose product with 1000 is not exactly 8190: shown again it
    // must still read 8190.
    ModuleHost host({{QStringLiteral("EnableCustomSignals"), true}});
    ModuleVrd8Inspector inspector(host.module());
    auto* type = host.channel<QComboBox>("comboBoxVoltageTypeCh", 1);
    auto* amplitude = host.find<QSpinBox>("spinBoxCustomAmplitude");
    QVERIFY(type && amplitude);
    // The amplitude control is shared by the channels and edits the record of the focused one, so
    // channel 1 must have the focus before anything is entered.
    QVERIFY(host.inModuleThread([&] { host.module()->channelFocusedSlot(1); }));
    // Set with signals on, unlike in the other tests: the module's own slots have to enable the
    // custom group and store the amplitude.
    type->setCurrentIndex(type->findText(QStringLiteral("Особый")));
    QVERIFY(host.settle());
    QTRY_VERIFY(host.find<QGroupBox>("groupBoxCustom")->isEnabled());
    amplitude->setValue(8190);
    QVERIFY(host.settle());
    // The records are indexed from 0, so channel 1 is entry 0. The control holds millivolts and
    // the record volts.
    QCOMPARE(inspector.customSignals()[0].amplitude, 8.19);

    // Another channel's record is shown, then channel 1's again.
    QVERIFY(host.inModuleThread([&] { host.module()->channelFocusedSlot(2); }));
    // Waiting for 0 proves that the control was reloaded; without it, the 8190 checked next could
    // be left over from the first entry.
    QTRY_COMPARE(amplitude->value(), 0);
    QVERIFY(host.settle());
    QVERIFY(host.inModuleThread([&] { host.module()->channelFocusedSlot(1); }));
    // If the product comes out just below 8190, cutting it to an integer would show 8189; it has
    // to be rounded.
    QTRY_COMPARE(amplitude->value(), 8190);
    QVERIFY(host.settle());
    // Showing a record must not store a changed value in it, nor put channel 1's amplitude into
    // channel 2's record.
    QCOMPARE(inspector.customSignals()[0].amplitude, 8.19);
    QCOMPARE(inspector.customSignals()[1].amplitude, 0.0);
}

// The tests create widgets, so they need the application object this macro sets up before running
// them. The moc file is included below because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_MAIN(TestModuleVrd8Channels)
#include "tst_modulevrd8channels.moc"
