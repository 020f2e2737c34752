// The options dialog on its own: its form, the period box, the module options host, the fixed
// size and the two ways out.
#include "app/options.h"
#include "app/qttranslation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

// Drives a real Options dialog built afresh in each test and reads its widgets by object name, so
// renaming one in the form breaks these lookups. Qt Test runs the private slots in declaration
// order and calls a slot once per row of the function with the same name plus _data. State set
// through the dialog's methods is checked on the child widgets. Tests that depend on visibility or
// size show the window first, and the one for the two exits runs the dialog modally.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void displayPeriod_data();
    void displayPeriod();
    void moduleOptionsHost();
    void sizeFixedAfterFirstShow();
    void buttons_data();
    void buttons();
    // Last: the translation stays installed for the rest of the run.
    void standardButtonsInRussian();
};

void TestOptions::form()
{
    Options options;
    QCOMPARE(options.objectName(), QStringLiteral("Options"));
    QCOMPARE(options.windowTitle(), QStringLiteral("Настройки"));

    auto* view = options.findChild<QGroupBox*>(QStringLiteral("groupBoxView"));
    QVERIFY(view);
    QCOMPARE(view->title(), QStringLiteral("Вид"));
    auto* label = options.findChild<QLabel*>(QStringLiteral("labelDisplayPeriod"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Период обновления"));
    // An exact match: Qt::AlignTrailing has the same value as Qt::AlignRight, so no further flag
    // may be set.
    QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    auto* unit = options.findChild<QLabel*>(QStringLiteral("labelDisplayPeriodUnit"));
    QVERIFY(unit);
    QCOMPARE(unit->text(), QStringLiteral("мс"));
    QVERIFY(unit->alignment() & Qt::AlignLeft);

    // The verification and multimeter groups stay in the form but out of view.
    options.show();
    // isVisible() is false for every child until the dialog is shown, so the checks for hidden
    // groups would pass for nothing before this.
    QVERIFY(QTest::qWaitForWindowExposed(&options));
    auto* autotest = options.findChild<QGroupBox*>(QStringLiteral("groupBoxAutotest"));
    auto* multimeter = options.findChild<QGroupBox*>(QStringLiteral("groupBoxMultimeter"));
    QVERIFY(autotest && multimeter);
    QCOMPARE(autotest->title(), QStringLiteral("Поверка"));
    QCOMPARE(multimeter->title(), QStringLiteral("Мультиметр"));
    QVERIFY(!autotest->isVisible());
    QVERIFY(!multimeter->isVisible());
    QVERIFY(!multimeter->isEnabled());
    // The counterpart of the hidden groups: a visible sibling shows that they are hidden
    // themselves, not through their parent.
    QVERIFY(view->isVisible());
    auto* path = options.findChild<QPushButton*>(QStringLiteral("pushButtonReportSavePathChange"));
    QVERIFY(path);
    QCOMPARE(path->text(), QStringLiteral("Выбрать"));

    auto* box = options.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QVERIFY(box->centerButtons());
    QCOMPARE(box->orientation(), Qt::Horizontal);
}

void TestOptions::displayPeriod_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("shown");
    QTest::newRow("inside") << 250 << 250;
    QTest::newRow("lowest") << 100 << 100;
    QTest::newRow("highest") << 2000 << 2000;
    // QString::toInt() gives 0 for text that is no number; 0 is raised to the lower limit, 100.
    QTest::newRow("zero, as a non-numeric setting reads") << 0 << 100;
    QTest::newRow("below") << 99 << 100;
    QTest::newRow("above") << 5000 << 2000;
}

void TestOptions::displayPeriod()
{
    QFETCH(int, set);
    QFETCH(int, shown);
    Options options;
    // The range goes in before the value, because a spin box clamps against the range in force
    // when the value is set: 5000 becomes 2000, 99 becomes 100.
    options.setDisplayPeriodRange(100, 2000);
    auto* box = options.findChild<QSpinBox*>(QStringLiteral("spinBoxDisplayPeriod"));
    QVERIFY(box);
    QCOMPARE(box->minimum(), 100);
    QCOMPARE(box->maximum(), 2000);
    options.setDisplayPeriod(set);
    QCOMPARE(options.displayPeriod(), shown);
    QCOMPARE(box->value(), shown);
}

void TestOptions::moduleOptionsHost()
{
    Options options;
    QWidget* host = options.moduleOptionsWidget();
    QVERIFY(host);
    QCOMPARE(host->objectName(), QStringLiteral("widgetModuleOptions"));
    QVERIFY(options.isAncestorOf(host));
    QVERIFY(!host->isEnabled());
    options.setModuleOptionsEnabled(true);
    // isEnabled() also needs every ancestor enabled, so this covers the host's parents too.
    QVERIFY(host->isEnabled());
    options.setModuleOptionsEnabled(false);
    QVERIFY(!host->isEnabled());
}

void TestOptions::sizeFixedAfterFirstShow()
{
    Options options;
    // A zero minimum is the widget default: nothing is fixed until the first show.
    QCOMPARE(options.minimumSize(), QSize(0, 0));
    options.show();
    QVERIFY(QTest::qWaitForWindowExposed(&options));
    const QSize shown = options.size();
    QCOMPARE(options.minimumSize(), shown);
    QCOMPARE(options.maximumSize(), shown);
    // With minimum and maximum equal, the larger request is clamped back to the shown size.
    options.resize(shown + QSize(200, 150));
    QCOMPARE(options.size(), shown);

    // A later show keeps the size taken at the first one.
    options.hide();
    options.show();
    QVERIFY(QTest::qWaitForWindowExposed(&options));
    QCOMPARE(options.size(), shown);
}

void TestOptions::buttons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    // Both enums travel as int; buttons() casts the first back to look up the button.
    QTest::newRow("OK") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
}

void TestOptions::buttons()
{
    QFETCH(int, button);
    QFETCH(int, result);
    Options options;
    auto* box = options.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(box);
    QAbstractButton* target = box->button(QDialogButtonBox::StandardButton(button));
    QVERIFY(target);
    bool clicked = false;
    // exec() blocks in its own event loop, so the click is queued beforehand and runs once that
    // loop turns. Capturing locals by reference works because exec() returns before they go out of
    // scope.
    QTimer::singleShot(0, &options, [&] {
        // Read before the click, which ends the modal state; the flag therefore records that the
        // dialog was modal, not merely that the timer fired.
        clicked = QApplication::activeModalWidget() == &options;
        target->click();
    });
    QCOMPARE(options.exec(), result);
    QVERIFY(clicked);
}

// With Qt's own Russian texts loaded as the entry loads them, the standard buttons read
// Russian like the rest of the dialog.
void TestOptions::standardButtonsInRussian()
{
    // Installed before the dialog is built, so the buttons are created with the translated texts.
    QVERIFY(installQtTranslation(QCoreApplication::instance()));
    Options options;
    auto* box = options.findChild<QDialogButtonBox*>();
    QVERIFY(box);
    QAbstractButton* cancel = box->button(QDialogButtonBox::Cancel);
    QVERIFY(cancel);
    // The mnemonic marker is dropped from a copy of the text, so "&Отмена" and "Отмена" both pass.
    QCOMPARE(cancel->text().remove(QLatin1Char('&')), QStringLiteral("Отмена"));
}

QTEST_MAIN(TestOptions)
#include "tst_options.moc"
