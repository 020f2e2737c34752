// The main window without a crate service: its form as the program shows it, the settings file,
// the options dialog and emulator mode. Each test runs in a fresh working directory.
#include "app/options.h"
#include "support/capturedmessages.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>

namespace {

// Parses the file afresh and returns what QSettings made of it: NoError, AccessError or
// FormatError. A missing file also counts as NoError, so a caller that needs the file to be there
// checks for it first, as firstRunWritesDefaults does.
QSettings::Status settingsStatus(const QString& path)
{
    QSettings file(path, QSettings::IniFormat);
    return file.status();
}

// The key carries its group, as in "Global/ModuleMode". An absent key gives an invalid QVariant
// whose toString() is empty, so a comparison with expected text fails instead of passing by
// accident. QSettings objects open on one file in the same process share their changes, so the
// result may be ahead of the bytes on disk.
QVariant settingsValue(const QString& path, const QString& key)
{
    QSettings file(path, QSettings::IniFormat);
    return file.value(key);
}

// Looks the box up by object name and returns null if the dialog has no such child. The callers
// use the result unchecked, so the dialog passed in has to be the options dialog.
QSpinBox* periodBox(QDialog* dialog)
{
    return dialog->findChild<QSpinBox*>(QStringLiteral("spinBoxDisplayPeriod"));
}

// Presses a standard button of the dialog through its button box, so the dialog's own accept and
// reject wiring runs, as it would for a user. Without a box or without that button nothing is
// pressed and the dialog is not closed from here.
void clickDialogButton(QDialog* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (box && box->button(which))
        box->button(which)->click();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data feeds the test of the same name, and init() and cleanup() surround each data row, not just
// each function, so every row starts with its own working directory and builds its own window.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runTimeView();
    void formContents_data();
    void formContents();
    void gridPositions_data();
    void gridPositions();
    void gridSpacingAndMargins();
    void hiddenPartsStayInert();
    void titleAndIcon();
    void startMessageInStatusBar();
    void fitsSmallScreen();

    void firstRunWritesDefaults();
    void existingSettingsKept();
    void optionsDialog_data();
    void optionsDialog();
    void optionsAcceptedValueReadAtNextStart();
    void optionsDialogHasNoContextHelp();

    void emulatorMode();
    void emulatorModeIsCaseSensitive();
    void refreshGreysAtOnceAndAnswersLater();
    void closingInEmulatorMode();

private:
    // Lives from init() to cleanup(). The rigs are locals of the test functions, so a window is
    // gone before the directory it worked in is released.
    std::unique_ptr<WorkingDirectory> directory;
    // Critical messages reported, from any thread; the program's own handler is the business of
    // another suite.
    std::unique_ptr<CapturedMessages> messages;
};

// One capture serves the whole run; init() empties it between tests instead of building a new one.
void TestMainWindow::initTestCase()
{
    messages = std::make_unique<CapturedMessages>();
}

void TestMainWindow::init()
{
    // Without this a message left by an earlier test could satisfy the wait in
    // emulatorModeIsCaseSensitive.
    messages->clear();
    // make_unique builds the new directory before the assignment would destroy an old one. Because
    // cleanup() has already reset the pointer, two directories never exist at the same time.
    directory = std::make_unique<WorkingDirectory>();
    useNoService();
}

void TestMainWindow::cleanup()
{
    // Runs after a failed test as well. A failing QVERIFY or QCOMPARE returns from the test
    // function, so its locals are destroyed before this point.
    directory.reset();
}

// What the user sees at start: the manual page without tabs, grey indicators, empty lists and
// disabled module areas while no report has come.
void TestMainWindow::runTimeView()
{
    MainWindowRig rig;
    rig.open();
    // isVisible() is true only for a widget whose ancestors are all shown, so the visibility
    // checks below mean something only once the window itself is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));

    auto* tabs = rig.find<QTabWidget>(QStringLiteral("tabWidget"));
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->currentWidget(), rig.find<QWidget>(QStringLiteral("tabManual")));
    QCOMPARE(tabs->tabText(0), QStringLiteral("Мультиметр"));
    // The verification page is taken out of the tab widget but not destroyed: indexOf() gives -1,
    // while gridSpacingAndMargins still finds the page and its layout.
    QCOMPARE(tabs->indexOf(rig.find<QWidget>(QStringLiteral("tabAutotest"))), -1);
    QVERIFY(!tabs->tabBar()->isVisible());

    // These widgets have to exist and yet be hidden. Looking for them first keeps a renamed or
    // removed widget from passing as a hidden one, and the name in the failure text tells which
    // turn of the loop failed.
    for (const char* name : {"widgetMultimeterConnection", "widgetGeneratorConnection",
                             "groupBoxMultimeter", "groupBoxGenerator"}) {
        QWidget* part = rig.find<QWidget>(QLatin1String(name));
        QVERIFY2(part, name);
        QVERIFY2(!part->isVisible(), name);
    }
    for (const char* name : {"pushButtonUpdate", "widgetModuleConnection", "comboBoxCrate",
                             "comboBoxSlot", "labelCrateLed", "labelModuleLed", "widgetModuleInfo",
                             "pushButtonOptions", "widgetModuleSettings", "widgetModuleControls"}) {
        QWidget* part = rig.find<QWidget>(QLatin1String(name));
        QVERIFY2(part, name);
        QVERIFY2(part->isVisible(), name);
    }

    QCOMPARE(rig.crateLed(), QStringLiteral("gray"));
    QCOMPARE(rig.moduleLed(), QStringLiteral("gray"));
    QCOMPARE(rig.crateList()->count(), 0);
    QCOMPARE(rig.slotList()->count(), 0);
    QVERIFY(rig.moduleAreasDisabled());
    // Disabled in the form itself; the row for this button in formContents_data expects the same.
    QVERIFY(!rig.find<QPushButton>(QStringLiteral("pushButtonStartStop"))->isEnabled());
    for (const char* name : {"labelMultimeterLed", "labelGeneratorLed"})
        QCOMPARE(ledColour(rig.find<QLabel>(QLatin1String(name))), QStringLiteral("gray"));

    // Both actions act anywhere in the window.
    auto* get = rig.find<QAction>(QStringLiteral("actionListGet"));
    auto* put = rig.find<QAction>(QStringLiteral("actionListPut"));
    QVERIFY(get && put);
    // The shortcut of an action works only when the action has been added to a widget. Being a
    // child object of the window is not enough, hence the check of the window's own action list.
    QVERIFY(rig.window->actions().contains(get));
    QVERIFY(rig.window->actions().contains(put));
    QCOMPARE(get->text(), QStringLiteral("Копировать"));
    QCOMPARE(get->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    QCOMPARE(put->text(), QStringLiteral("Вставить"));
    QCOMPARE(put->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+V")));
}

void TestMainWindow::formContents_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("enabled");

    const QString enter = QStringLiteral("Нажмите Enter для применения изменений");
    // The widget's name doubles as the row's tag, so a failure names the widget and a single row
    // can be run from the command line. Left-out arguments mean no tool tip and a widget that is
    // enabled in its own right.
    auto row = [](const char* name, const char* className, const QString& text,
                  const QString& toolTip = QString(), bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className) << text
                            << toolTip << enabled;
    };
    row("pushButtonUpdate", "QPushButton", QStringLiteral("Обновить"));
    row("pushButtonOptions", "QPushButton", QStringLiteral("Настройки"));
    row("labelMultimeter", "QLabel", QStringLiteral("Мультиметр Keysight 34465A"));
    row("labelGenerator", "QLabel", QStringLiteral("Генератор АКИП-3407"));
    row("labelCrate", "QLabel", QStringLiteral("Крейт"));
    row("labelModule", "QLabel", QStringLiteral("Модуль"));
    row("labelCrateLed", "QLabel", QString());
    row("labelModuleLed", "QLabel", QString());
    row("labelMultimeterLed", "QLabel", QString());
    row("labelGeneratorLed", "QLabel", QString());
    // Only the group box is marked disabled. The rows for the controls inside it still say
    // enabled, because formContents looks at each widget's own flag and not at what it inherits
    // from its parent.
    row("groupBoxMultimeter", "QGroupBox", QStringLiteral("Мультиметр"), QString(), false);
    row("groupBoxGenerator", "QGroupBox", QStringLiteral("Генератор"), QString(), false);
    row("labelVoltage", "QLabel", QStringLiteral("Напряжение (СКЗ)"));
    // The text column is compared only for buttons, labels and group boxes. For spin boxes, combo
    // boxes, line edits, frames, the progress bar, tree views and plain widgets the empty string
    // is a filler and checks nothing.
    row("doubleSpinBoxVoltage", "QDoubleSpinBox", QString(), enter);
    row("labelUnitVoltage", "QLabel", QStringLiteral("мВ"));
    row("radioButtonOutOn", "QRadioButton", QStringLiteral("Выход"));
    row("labelFreq", "QLabel", QStringLiteral("Частота"));
    row("doubleSpinBoxFreq", "QDoubleSpinBox", QString(), enter);
    row("labelUnitFreq", "QLabel", QStringLiteral("кГц"));
    row("radioButtonOutOff", "QRadioButton", QStringLiteral("Выкл"));
    row("labelOffset", "QLabel", QStringLiteral("Смещение"));
    row("doubleSpinBoxOffset", "QDoubleSpinBox", QString(), enter);
    row("labelUnitOffset", "QLabel", QStringLiteral("мВ"));
    row("radioButtonMeasureAC", "QRadioButton", QStringLiteral("AC"));
    row("radioButtonMeasureDC", "QRadioButton", QStringLiteral("DC"));
    row("radioButtonMeasureFreq", "QRadioButton", QStringLiteral("F"));
    row("radioButtonMeasureOff", "QRadioButton", QStringLiteral("Выкл"));
    row("labelACFilter", "QLabel", QStringLiteral("AC Фильтр"));
    row("comboBoxACFilter", "QComboBox", QString(), QString(), false);
    row("lineEditMeasureResult", "QLineEdit", QString());
    row("labelMeasureUnitResult", "QLabel", QString());
    // The pushButtonList... buttons carry an icon and no caption. Here the empty text is a real
    // expectation, and the tool tip is the only wording the user gets.
    row("pushButtonListOriginal", "QPushButton", QString(),
        QStringLiteral("Восстановить изначальный сценарий"));
    row("pushButtonListOpen", "QPushButton", QString(), QStringLiteral("Открыть сценарий"));
    row("pushButtonListSave", "QPushButton", QString(), QStringLiteral("Сохранить сценарий"));
    row("pushButtonListAddSubStep", "QPushButton", QString(),
        QStringLiteral("Добавить подкатегорию"));
    row("pushButtonListAddStep", "QPushButton", QString(), QStringLiteral("Добавить шаг"));
    row("pushButtonListDeleteStep", "QPushButton", QString(), QStringLiteral("Удалить шаг"));
    row("pushButtonListCopy", "QPushButton", QString(), QStringLiteral("Дублировать"));
    row("pushButtonListClear", "QPushButton", QString(), QStringLiteral("Очистить сценарий"));
    row("lineListTop", "QFrame", QString());
    row("lineListBottom", "QFrame", QString());
    row("pushButtonStartStop", "QPushButton", QStringLiteral("Начать испытания"), QString(), false);
    row("progressBar", "QProgressBar", QString());
    row("checkBoxReportAutoSave", "QCheckBox", QStringLiteral("Автосохранение отчета"));
    row("treeViewMain", "QTreeView", QString());
    row("treeViewInner", "QTreeView", QString());
    row("widgetModuleReport", "QWidget", QString());
    row("widgetModuleInfo", "QWidget", QString());
}

// Every widget of the form is there with its class, text, tool tip and enabled state, the
// parts the program keeps out of view included.
void TestMainWindow::formContents()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(bool, enabled);

    MainWindowRig rig;
    rig.open();
    QWidget* widget = rig.find<QWidget>(name);
    QVERIFY(widget);
    // inherits() accepts subclasses too, so a widget promoted to a derived class still passes, and
    // a row that says "QWidget" accepts any widget. On failure the actual class name is printed.
    QVERIFY2(widget->inherits(className.toLatin1()), widget->metaObject()->className());
    // QAbstractButton covers push buttons, radio buttons and check boxes alike. A widget that
    // matches none of the three casts goes on without a text comparison.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        QCOMPARE(button->text(), text);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), text);
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        QCOMPARE(group->title(), text);
    QCOMPARE(widget->toolTip(), toolTip);
    // isEnabled() would also be false for a child of a disabled parent. WA_ForceDisabled is set
    // only when the widget itself was disabled: radioButtonOutOn, inside the disabled
    // groupBoxGenerator, does not have it and so counts as enabled, while groupBoxGenerator has
    // it.
    QCOMPARE(!widget->testAttribute(Qt::WA_ForceDisabled), enabled); // its own state

    // Name prefixes pick the extra checks, so a new widget named after the same pattern gets them
    // as soon as it has a row. The casts below are used unchecked because the class was already
    // verified against the row.
    if (name.startsWith(QLatin1String("pushButtonList"))) {
        auto* button = qobject_cast<QPushButton*>(widget);
        QVERIFY(!button->icon().isNull());
        QVERIFY(button->maximumWidth() <= 24 && button->maximumHeight() <= 24);
    }
    if (name.startsWith(QLatin1String("lineList"))) {
        auto* line = qobject_cast<QFrame*>(widget);
        QCOMPARE(line->frameShape(), QFrame::HLine);
        QCOMPARE(line->frameShadow(), QFrame::Sunken);
    }
    // A fixed policy in both directions keeps the layout from stretching an indicator when the
    // window grows.
    if (name.endsWith(QLatin1String("Led"))) {
        QCOMPARE(widget->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(widget->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
}

void TestMainWindow::gridPositions_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    // As in formContents_data the widget's name is the row tag. The two spans default to one cell,
    // so only widgets that cover several rows or columns spell them out.
    auto at = [](const char* layout, const char* name, int row, int column, int rows = 1,
                 int columns = 1) {
        QTest::newRow(name) << QString::fromLatin1(layout) << QString::fromLatin1(name) << row
                            << column << rows << columns;
    };
    // The equipment line at the top is two rows high: the multimeter and generator parts take one
    // row each in column 1, and their neighbours span both. The tab widget then covers columns 0
    // to 5 below them, including column 4, where no widget of this table sits.
    at("gridLayout", "pushButtonUpdate", 0, 0, 2, 1);
    at("gridLayout", "widgetMultimeterConnection", 0, 1);
    at("gridLayout", "widgetModuleConnection", 0, 2, 2, 1);
    at("gridLayout", "widgetModuleInfo", 0, 3, 2, 1);
    at("gridLayout", "pushButtonOptions", 0, 5, 2, 1);
    at("gridLayout", "widgetGeneratorConnection", 1, 1);
    at("gridLayout", "tabWidget", 2, 0, 1, 6);
    at("gridLayoutMultimeterConnection", "labelMultimeterLed", 0, 0);
    at("gridLayoutMultimeterConnection", "labelMultimeter", 0, 1);
    at("gridLayoutGeneratorConnection", "labelGeneratorLed", 0, 0);
    at("gridLayoutGeneratorConnection", "labelGenerator", 0, 1);
    at("gridLayoutModuleConnection", "labelCrateLed", 0, 0);
    at("gridLayoutModuleConnection", "labelCrate", 0, 1);
    at("gridLayoutModuleConnection", "comboBoxCrate", 0, 2);
    at("gridLayoutModuleConnection", "labelModuleLed", 1, 0);
    at("gridLayoutModuleConnection", "labelModule", 1, 1);
    at("gridLayoutModuleConnection", "comboBoxSlot", 1, 2);
    at("gridLayoutManual", "widgetModuleSettings", 0, 0);
    at("gridLayoutManual", "groupBoxMultimeter", 0, 1);
    at("gridLayoutManual", "groupBoxGenerator", 0, 2);
    // Spans four columns although the three widgets above it take only columns 0 to 2.
    at("gridLayoutManual", "widgetModuleControls", 1, 0, 1, 4);
    // Four rows let three lines of fields stand beside two radio buttons. Voltage takes row 0,
    // frequency rows 1 and 2, offset row 3, while the buttons take rows 0-1 and 2-3. Changing one
    // span without the others breaks that alignment.
    at("gridLayoutGenerator", "labelVoltage", 0, 0);
    at("gridLayoutGenerator", "doubleSpinBoxVoltage", 0, 1);
    at("gridLayoutGenerator", "labelUnitVoltage", 0, 2);
    at("gridLayoutGenerator", "radioButtonOutOn", 0, 3, 2, 1);
    at("gridLayoutGenerator", "labelFreq", 1, 0, 2, 1);
    at("gridLayoutGenerator", "doubleSpinBoxFreq", 1, 1, 2, 1);
    at("gridLayoutGenerator", "labelUnitFreq", 1, 2, 2, 1);
    at("gridLayoutGenerator", "radioButtonOutOff", 2, 3, 2, 1);
    at("gridLayoutGenerator", "labelOffset", 3, 0);
    at("gridLayoutGenerator", "doubleSpinBoxOffset", 3, 1);
    at("gridLayoutGenerator", "labelUnitOffset", 3, 2);
    // Six columns serve three different divisions: the buttons take 0, 1-2, 3 and 4-5, the filter
    // line splits into 0-1 and 2-5, and the result line into 0-4 and 5. Each line adds up to six.
    at("gridLayoutMultimeter", "radioButtonMeasureAC", 0, 0);
    at("gridLayoutMultimeter", "radioButtonMeasureDC", 0, 1, 1, 2);
    at("gridLayoutMultimeter", "radioButtonMeasureFreq", 0, 3);
    at("gridLayoutMultimeter", "radioButtonMeasureOff", 0, 4, 1, 2);
    at("gridLayoutMultimeter", "labelACFilter", 1, 0, 1, 2);
    at("gridLayoutMultimeter", "comboBoxACFilter", 1, 2, 1, 4);
    at("gridLayoutMultimeter", "lineEditMeasureResult", 2, 0, 1, 5);
    at("gridLayoutMultimeter", "labelMeasureUnitResult", 2, 5);
    at("gridLayoutAutotest", "pushButtonListOriginal", 0, 0);
    at("gridLayoutAutotest", "pushButtonListOpen", 1, 0);
    at("gridLayoutAutotest", "pushButtonListSave", 2, 0);
    at("gridLayoutAutotest", "lineListTop", 3, 0);
    at("gridLayoutAutotest", "pushButtonListAddSubStep", 4, 0);
    at("gridLayoutAutotest", "pushButtonListAddStep", 5, 0);
    at("gridLayoutAutotest", "pushButtonListDeleteStep", 6, 0);
    at("gridLayoutAutotest", "pushButtonListCopy", 7, 0);
    at("gridLayoutAutotest", "lineListBottom", 8, 0);
    at("gridLayoutAutotest", "pushButtonListClear", 9, 0);
    // Fills rows 0 to 10 of columns 1 to 3, beside the column of list buttons, which ends at row
    // 9. Row 11 then has one widget under each of those three columns: the start button, the
    // progress bar and the check box.
    at("gridLayoutAutotest", "splitter", 0, 1, 11, 3);
    at("gridLayoutAutotest", "pushButtonStartStop", 11, 1);
    at("gridLayoutAutotest", "progressBar", 11, 2);
    at("gridLayoutAutotest", "checkBoxReportAutoSave", 11, 3);
}

void TestMainWindow::gridPositions()
{
    QFETCH(QString, layout);
    QFETCH(QString, name);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rows);
    QFETCH(int, columns);

    MainWindowRig rig;
    rig.open();
    QWidget* widget = rig.find<QWidget>(name);
    QVERIFY(widget);
    // The grid is reached from the widget's parent, so the test also works for widgets that are
    // hidden or on the page outside the tab widget, since neither changes their parent's layout.
    auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
    QVERIFY(grid);
    // Catches a widget that was moved to another container but happens to have the same row and
    // column there.
    QCOMPARE(grid->objectName(), layout);
    const int index = grid->indexOf(widget);
    // indexOf() gives -1 when the widget is not an item of this very grid, for example when it
    // sits in a layout nested inside it.
    QVERIFY(index >= 0);
    // -1 is no valid cell or span here, so a value that was never filled in cannot match a row of
    // the table.
    int r = -1, c = -1, rs = -1, cs = -1;
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, rows);
    QCOMPARE(cs, columns);
}

void TestMainWindow::gridSpacingAndMargins()
{
    MainWindowRig rig;
    rig.open();
    // Layout names repeat in the options form and in the module's forms: each layout is taken
    // from the widget it lays out.
    struct Expected
    {
        const char* owner;
        const char* layout;
        QMargins margins;
    };
    const QMargins all(11, 11, 11, 11);
    // The two connection widgets lie one above the other in gridLayout, so the margins that face
    // each other are zero. With both shown, their contents are then parted by the outer grid's
    // spacing of 6 alone; with margins of 11 on each side it would be 11 + 6 + 11 = 28.
    const Expected layouts[] = {
        {"centralWidget", "gridLayout", all},
        {"widgetMultimeterConnection", "gridLayoutMultimeterConnection", QMargins(11, 11, 11, 0)},
        {"widgetGeneratorConnection", "gridLayoutGeneratorConnection", QMargins(11, 0, 11, 11)},
        {"widgetModuleConnection", "gridLayoutModuleConnection", all},
        {"tabManual", "gridLayoutManual", all},
        {"groupBoxGenerator", "gridLayoutGenerator", all},
        {"groupBoxMultimeter", "gridLayoutMultimeter", all},
        {"tabAutotest", "gridLayoutAutotest", all},
    };
    for (const Expected& expected : layouts) {
        QWidget* owner = rig.find<QWidget>(QLatin1String(expected.owner));
        QVERIFY2(owner, expected.owner);
        auto* grid = qobject_cast<QGridLayout*>(owner->layout());
        QVERIFY2(grid, expected.layout);
        // Together with the lookup by owner this ties the name to the right layout, since a search
        // by name alone could hit a layout of another form.
        QCOMPARE(grid->objectName(), QString::fromLatin1(expected.layout));
        QCOMPARE(grid->horizontalSpacing(), 6);
        QCOMPARE(grid->verticalSpacing(), 6);
        QCOMPARE(grid->contentsMargins(), expected.margins);
    }

    // The tree views and the report host share the splitters of the verification page.
    auto* splitter = rig.find<QSplitter>(QStringLiteral("splitter"));
    auto* trees = rig.find<QSplitter>(QStringLiteral("splitterTree"));
    QVERIFY(splitter && trees);
    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(trees->orientation(), Qt::Vertical);
    // Index 0 is the left or upper part of a splitter, so these comparisons fix the order of the
    // parts as well as their membership: trees left, report right, and the main tree above the
    // inner one.
    QCOMPARE(splitter->widget(0), trees);
    QCOMPARE(splitter->widget(1), rig.find<QWidget>(QStringLiteral("widgetModuleReport")));
    QCOMPARE(trees->widget(0), rig.find<QWidget>(QStringLiteral("treeViewMain")));
    QCOMPARE(trees->widget(1), rig.find<QWidget>(QStringLiteral("treeViewInner")));
}

// The parts kept out of view keep their initial states and groups.
void TestMainWindow::hiddenPartsStayInert()
{
    MainWindowRig rig;
    rig.open();
    // In both groups the "off" choice is the one selected at start, so neither an output nor a
    // measurement is chosen in the hidden instrument parts.
    QVERIFY(rig.find<QRadioButton>(QStringLiteral("radioButtonOutOff"))->isChecked());
    QVERIFY(rig.find<QRadioButton>(QStringLiteral("radioButtonMeasureOff"))->isChecked());
    QVERIFY(rig.find<QCheckBox>(QStringLiteral("checkBoxReportAutoSave"))->isChecked());
    QVERIFY(rig.find<QLineEdit>(QStringLiteral("lineEditMeasureResult"))->isReadOnly());
    // alignment() also holds the vertical part, so the horizontal flag is masked out instead of
    // comparing the whole value. The labels further down are checked the same way.
    QVERIFY(rig.find<QLineEdit>(QStringLiteral("lineEditMeasureResult"))->alignment() &
            Qt::AlignRight);

    auto* filter = rig.find<QComboBox>(QStringLiteral("comboBoxACFilter"));
    // The parentheses around the list are needed: the preprocessor does not treat braces as
    // grouping, so the commas inside would otherwise split it into extra macro arguments.
    QCOMPARE(items(filter), (QStringList{QStringLiteral("> 200 Гц"), QStringLiteral("> 20 Гц"),
                                         QStringLiteral("> 3 Гц")}));

    auto* generator = rig.find<QButtonGroup>(QStringLiteral("buttonGroupGenerator"));
    auto* multimeter = rig.find<QButtonGroup>(QStringLiteral("buttonGroupMultimeter"));
    QVERIFY(generator && multimeter);
    // buttons() lists the members in the order they were added to the group, so this comparison
    // fixes that order too, not just the membership.
    QCOMPARE(
        generator->buttons(),
        (QList<QAbstractButton*>{rig.find<QAbstractButton>(QStringLiteral("radioButtonOutOn")),
                                 rig.find<QAbstractButton>(QStringLiteral("radioButtonOutOff"))}));
    // The group's order is AC, off, F, DC, which differs from the left-to-right order AC, DC, F,
    // off in the grid. Anyone adding a button has to extend both tables separately.
    QCOMPARE(multimeter->buttons(),
             (QList<QAbstractButton*>{
                 rig.find<QAbstractButton>(QStringLiteral("radioButtonMeasureAC")),
                 rig.find<QAbstractButton>(QStringLiteral("radioButtonMeasureOff")),
                 rig.find<QAbstractButton>(QStringLiteral("radioButtonMeasureFreq")),
                 rig.find<QAbstractButton>(QStringLiteral("radioButtonMeasureDC"))}));
    for (const char* name : {"labelVoltage", "labelFreq", "labelOffset", "labelACFilter"})
        QVERIFY2(rig.find<QLabel>(QLatin1String(name))->alignment() & Qt::AlignRight, name);
    // Equality of size policies covers stretch factors and the control type besides the two
    // directions, so this is stricter than the checks of the indicators in formContents.
    QCOMPARE(rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"))->sizePolicy(),
             QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    QCOMPARE(rig.find<QPushButton>(QStringLiteral("pushButtonOptions"))->sizePolicy(),
             QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
}

void TestMainWindow::titleAndIcon()
{
    MainWindowRig rig;
    rig.open();
    QCOMPARE(rig.window->objectName(), QStringLiteral("MainWindow"));
    // Compared as a whole, number included, so a change of the number in the title has to be made
    // here as well.
    QCOMPARE(rig.window->windowTitle(), QStringLiteral("VRD8_lomi - 1.4.27"));
    const QPixmap picture(QStringLiteral(":/icons/vrd8.png"));
    // Checked before the comparison, since two null images would be equal and a picture absent
    // from the resources would go unnoticed.
    QVERIFY(!picture.isNull());
    const QIcon icon = rig.window->windowIcon();
    QVERIFY(!icon.isNull());
    // Asking for the picture's own size avoids scaling, and converting both sides to one pixel
    // format keeps a mere difference in storage from counting as a difference in the image.
    QCOMPARE(icon.pixmap(picture.size()).toImage().convertToFormat(QImage::Format_ARGB32),
             picture.toImage().convertToFormat(QImage::Format_ARGB32));
}

void TestMainWindow::startMessageInStatusBar()
{
    MainWindowRig rig;
    rig.open();
    // Anchored at both ends, so no text may precede or follow the time stamp. Each part needs its
    // full width: an hour written as 9 instead of 09 does not match.
    static const QRegularExpression started(
        QStringLiteral("^Запуск программы \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY2(started.match(rig.statusMessage()).hasMatch(), qPrintable(rig.statusMessage()));
    // A null QString equals an empty one, so this accepts either form of "no text".
    QCOMPARE(rig.statusInfo(), QString());
}

// At the default accuracy the whole window, module forms included, fits a 1366x768 screen
// with a title bar, a frame and a panel around it: no control lies beyond the screen's edge.
// In the font an X desktop without a theme gives (the offscreen platform's own is larger).
void TestMainWindow::fitsSmallScreen()
{
    // Swaps the application font for the length of one test. The member is initialised before the
    // constructor's body runs, so it holds the old font, and the destructor puts that back even
    // when a QVERIFY returns early. Declared ahead of the rig, so the widgets are built with the
    // new font and destroyed before the old one returns.
    struct DesktopFont
    {
        const QFont offscreen = QApplication::font();
        DesktopFont() { QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9)); }
        ~DesktopFont() { QApplication::setFont(offscreen); }
    } desktopFont;
    MainWindowRig rig;
    rig.open();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    // Makes sure the module's controls are really in the window before it is measured. Without
    // them the minimum size would be too small and the test would pass for the wrong reason.
    QVERIFY(rig.find<QWidget>(QStringLiteral("widgetModuleControls"))
                ->findChild<QWidget*>(QStringLiteral("groupBoxCh8")));
    // Takes the larger of hint and explicit minimum in each direction, because an explicit minimum
    // may exceed what the layout asks for.
    const QSize least = rig.window->minimumSizeHint().expandedTo(rig.window->minimumSize());
    // Leaves 1366 - 16 = 1350 by 768 - 52 = 716 pixels for the window's contents.
    const QSize room(1366 - 2 * 8, 768 - 28 - 24);
    QVERIFY2(least.width() <= room.width() && least.height() <= room.height(),
             qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
}

void TestMainWindow::firstRunWritesDefaults()
{
    const QString path = directory->file(QStringLiteral("tervane.ini"));
    // Proves that the file found after opening was made by the program and not left in the
    // directory beforehand.
    QVERIFY(!QFile::exists(path));
    MainWindowRig rig;
    rig.open();
    // Written at start, before anything is closed.
    QVERIFY(QFile::exists(path));
    QCOMPARE(settingsStatus(path), QSettings::NoError);
    QCOMPARE(settingsValue(path, QStringLiteral("Global/DisplayUpdateMs")).toString(),
             QStringLiteral("500"));
    QCOMPARE(settingsValue(path, QStringLiteral("Global/ModuleMode")).toString(),
             QStringLiteral("Normal"));
    QSettings file(path, QSettings::IniFormat);
    // QSettings lists a group only if it holds at least one key, so this shows that something was
    // stored under VRD8 without depending on which keys. The groups found are printed on failure.
    QVERIFY2(file.childGroups().contains(QStringLiteral("VRD8")),
             qPrintable(file.childGroups().join(',')));
}

// Values already in the file are read, not replaced; the shell writes no other keys.
void TestMainWindow::existingSettingsKept()
{
    // Both values are odd on purpose for this check: 50 lies below the dialog's minimum of 100,
    // and the mode is an unknown word. Neither may be corrected in the file just because it was
    // read.
    directory->write(QStringLiteral("tervane.ini"),
                     "[Global]\nDisplayUpdateMs=50\nModuleMode=Whatever\n");
    MainWindowRig rig;
    rig.open();
    // Closed before the file is examined, so that anything written on the way out is covered too.
    rig.close();
    const QString path = directory->file(QStringLiteral("tervane.ini"));
    QCOMPARE(settingsValue(path, QStringLiteral("Global/DisplayUpdateMs")).toString(),
             QStringLiteral("50"));
    QCOMPARE(settingsValue(path, QStringLiteral("Global/ModuleMode")).toString(),
             QStringLiteral("Whatever"));
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Global"));
    // The exact list is compared, so one extra key directly under [Global] fails the test. Other
    // groups of the file are not looked at here.
    QCOMPARE(file.childKeys(),
             (QStringList{QStringLiteral("DisplayUpdateMs"), QStringLiteral("ModuleMode")}));
}

void TestMainWindow::optionsDialog_data()
{
    QTest::addColumn<QByteArray>("stored"); // DisplayUpdateMs in the file before start
    QTest::addColumn<int>("shown");         // what the dialog shows
    QTest::addColumn<int>("entered");       // what the user types, -1 for nothing
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("afterwards"); // DisplayUpdateMs in the file after the dialog

    // An empty stored value means that no settings file is written before the start, so the 500
    // shown is the program's own default.
    QTest::newRow("default shown, accepted") << QByteArray() << 500 << -1 << true << "500";
    QTest::newRow("250 accepted") << QByteArray("500") << 500 << 250 << true << "250";
    QTest::newRow("250 cancelled") << QByteArray("500") << 500 << 250 << false << "500";
    QTest::newRow("no number shows 100, accepting stores 100")
        << QByteArray("abc") << 100 << -1 << true << "100";
    QTest::newRow("no number kept on cancel") << QByteArray("abc") << 100 << -1 << false << "abc";
    QTest::newRow("below range kept until accepted")
        << QByteArray("50") << 100 << -1 << false << "50";
    // Nothing is typed in this row: 9000 is shown as the upper limit 2000, and accepting alone
    // puts the shown number into the file in place of the old one.
    QTest::newRow("above range stored clamped")
        << QByteArray("9000") << 2000 << -1 << true << "2000";
}

// "Настройки": the dialog shows the period, and only an accepted dialog stores anything.
void TestMainWindow::optionsDialog()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, shown);
    QFETCH(int, entered);
    QFETCH(bool, accept);
    QFETCH(QString, afterwards);

    if (!stored.isEmpty())
        directory->write(QStringLiteral("tervane.ini"),
                         "[Global]\nDisplayUpdateMs=" + stored + "\nModuleMode=Normal\n");
    MainWindowRig rig;
    rig.open();
    const QString path = directory->file(QStringLiteral("tervane.ini"));
    // Read after the window has opened, so whatever the start itself writes is already included,
    // and a later difference can only come from what happened after that.
    const QByteArray before = directory->read(QStringLiteral("tervane.ini"));

    ModalBoxes boxes;
    // -1 lies outside the range of 100 to 2000. If the handler never ran, the comparisons after
    // the click would fail instead of passing on leftover values.
    int seen = -1;
    int range[2] = {-1, -1};
    // Set before the click, because the results are compared as soon as click() returns. The
    // handler therefore has to do everything while the dialog is open: look, type and press the
    // closing button.
    boxes.onDialog = [&](QDialog* dialog) {
        QSpinBox* box = periodBox(dialog);
        seen = box->value();
        range[0] = box->minimum();
        range[1] = box->maximum();
        if (entered >= 0) {
            // Selecting first makes the typed digits replace the old number; otherwise 250 would
            // be inserted into the existing 500.
            box->selectAll();
            QTest::keyClicks(box, QString::number(entered));
            // Commits the typed text at once instead of waiting for Enter or a loss of focus, as
            // the button is pressed from code right after.
            box->interpretText();
        }
        clickDialogButton(dialog, accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    };
    rig.find<QPushButton>(QStringLiteral("pushButtonOptions"))->click();
    QCOMPARE(seen, shown);
    QCOMPARE(range[0], 100);
    QCOMPARE(range[1], 2000);
    QCOMPARE(settingsValue(path, QStringLiteral("Global/DisplayUpdateMs")).toString(), afterwards);
    // Compares the bytes of the whole file, so a cancelled dialog that touched some other key
    // would be caught too.
    if (!accept)
        QCOMPARE(directory->read(QStringLiteral("tervane.ini")), before);

    // The next opening shows what was stored, or what was shown before a cancel.
    boxes.onDialog = [&](QDialog* dialog) {
        seen = periodBox(dialog)->value();
        clickDialogButton(dialog, QDialogButtonBox::Cancel);
    };
    rig.find<QPushButton>(QStringLiteral("pushButtonOptions"))->click();
    // After a cancel the file's text cannot serve as the expectation: with "abc" stored it stays
    // "abc", whose toInt() is 0, while the dialog shows 100. In the row "250 cancelled" this
    // demands 500, so the discarded input must not linger in the dialog.
    const int expected = accept ? afterwards.toInt() : shown;
    QCOMPARE(seen, expected);
}

void TestMainWindow::optionsAcceptedValueReadAtNextStart()
{
    {
        // The block destroys the first window before the second is built, so the 250 seen later
        // has to come from the settings file and not from a live object. The directory stays the
        // same, since init() runs once per test and not once per rig.
        MainWindowRig rig;
        rig.open();
        ModalBoxes boxes;
        boxes.onDialog = [](QDialog* dialog) {
            periodBox(dialog)->setValue(250);
            clickDialogButton(dialog, QDialogButtonBox::Ok);
        };
        rig.find<QPushButton>(QStringLiteral("pushButtonOptions"))->click();
    }
    MainWindowRig rig;
    rig.open();
    ModalBoxes boxes;
    int seen = -1;
    boxes.onDialog = [&](QDialog* dialog) {
        seen = periodBox(dialog)->value();
        clickDialogButton(dialog, QDialogButtonBox::Cancel);
    };
    rig.find<QPushButton>(QStringLiteral("pushButtonOptions"))->click();
    QCOMPARE(seen, 250);
}

void TestMainWindow::optionsDialogHasNoContextHelp()
{
    MainWindowRig rig;
    rig.open();
    // Found by type without opening it: the dialog exists as a child of the window from the start
    // and is not created by the click on the button.
    auto* options = rig.window->findChild<Options*>();
    QVERIFY(options);
    QCOMPARE(options->parentWidget(), rig.window.get());
    QVERIFY(!(options->windowFlags() & Qt::WindowContextHelpButtonHint));
}

void TestMainWindow::emulatorMode()
{
    directory->write(QStringLiteral("tervane.ini"), "[Global]\nModuleMode=Emulator\n");
    MainWindowRig rig;
    rig.open();
    // The report arrives through the event loop, so the first check has to wait for it. The checks
    // that follow do not wait, and so also demand that slots, indicators and module areas are up
    // to date by the time the crate is listed.
    QTRY_COMPARE(items(rig.crateList()), QStringList{QStringLiteral("2D355915")});
    QCOMPARE(items(rig.slotList()), QStringList{QStringLiteral("Слот 1 - VRD8")});
    QCOMPARE(rig.crateLed(), QStringLiteral("green"));
    QCOMPARE(rig.moduleLed(), QStringLiteral("green"));
    QVERIFY(rig.moduleAreasEnabled());
    // The lists are wide enough for their texts.
    QVERIFY(rig.crateList()->minimumWidth() >= rig.crateList()->minimumSizeHint().width() + 42);
    QVERIFY(rig.slotList()->minimumWidth() >= rig.slotList()->minimumSizeHint().width() + 42);
}

// Only "Emulator" exactly selects the emulator; the key is not rewritten.
void TestMainWindow::emulatorModeIsCaseSensitive()
{
    directory->write(QStringLiteral("tervane.ini"), "[Global]\nModuleMode=emulator\n");
    MainWindowRig rig;
    rig.open();
    // Normal mode asks the crate service, which is not there: no report, nothing listed.
    QTRY_VERIFY(messages->criticals().contains(QStringLiteral("Нет связи со службой")));
    // Looked at only after the message has come. Right after the start the list is empty in any
    // mode, so an earlier check would prove nothing.
    QCOMPARE(rig.crateList()->count(), 0);
    QCOMPARE(rig.crateLed(), QStringLiteral("gray"));
    rig.close();
    QCOMPARE(settingsValue(directory->file(QStringLiteral("tervane.ini")),
                           QStringLiteral("Global/ModuleMode"))
                 .toString(),
             QStringLiteral("emulator"));
}

// "Обновить": grey and disabled at once, the search about 100 ms later, the lists changed only
// by the report; a second click while the search runs is not queued behind it.
void TestMainWindow::refreshGreysAtOnceAndAnswersLater()
{
    directory->write(QStringLiteral("tervane.ini"), "[Global]\nModuleMode=Emulator\n");
    MainWindowRig rig;
    rig.open();
    // Lets the search made at start finish first. Otherwise the click below would fall into it and
    // be turned away as a second request.
    QTRY_COMPARE(rig.moduleLed(), QStringLiteral("green"));

    // Counting begins after the first report, so that one is not included. The comparison adds 1
    // for an insertion at row 0 and 0 for any other, so a list filled row by row still counts
    // once.
    int reports = 0;
    // Each report refills the crate list from its first row.
    QObject::connect(rig.crateList()->model(), &QAbstractItemModel::rowsInserted,
                     [&reports](const QModelIndex&, int first, int) { reports += first == 0; });
    // Started before the click, so the measured time cannot come out shorter than the search. The
    // limit of 95 rather than 100 ms leaves room for the 5 % tolerance of Qt's coarse timers, and
    // the polling of QTRY_COMPARE can only lengthen the time.
    QElapsedTimer clock;
    clock.start();
    auto* update = rig.find<QPushButton>(QStringLiteral("pushButtonUpdate"));
    update->click();
    // Compared without waiting, so the grey state has to be set by the click itself and not by a
    // later event.
    QCOMPARE(rig.moduleLed(), QStringLiteral("gray"));
    QVERIFY(rig.moduleAreasDisabled());
    // The old entries stay listed during the search; only the indicator and the module areas show
    // that they are not confirmed.
    QCOMPARE(items(rig.crateList()), QStringList{QStringLiteral("2D355915")});
    QCOMPARE(rig.slotList()->count(), 1);

    update->click(); // while the first search is under way
    QCOMPARE(rig.statusMessage(), QStringLiteral("Поиск оборудования уже идёт"));
    QTRY_COMPARE(rig.moduleLed(), QStringLiteral("green"));
    QVERIFY2(clock.elapsed() >= 95, qPrintable(QString::number(clock.elapsed())));
    // Two clicks, one report: the second was answered with the status message alone.
    QCOMPARE(reports, 1);
    QVERIFY(rig.moduleAreasEnabled());

    // A click after the report starts a new search. Had the ignored click queued one, its report
    // would come before this one's.
    update->click();
    QCOMPARE(rig.moduleLed(), QStringLiteral("gray"));
    QTRY_COMPARE(rig.moduleLed(), QStringLiteral("green"));
    QCOMPARE(reports, 2);
}

void TestMainWindow::closingInEmulatorMode()
{
    directory->write(QStringLiteral("tervane.ini"), "[Global]\nModuleMode=Emulator\n");
    MainWindowRig rig;
    rig.open();
    QTRY_COMPARE(rig.moduleLed(), QStringLiteral("green"));
    // close() returns true only when the window accepted the close event. The window object
    // outlives it, which is why its state and status message can still be read below.
    QVERIFY(rig.window->close());
    QVERIFY(!rig.window->isVisible());
    QVERIFY(!rig.window->isEnabled());
    QCOMPARE(rig.statusMessage(), QStringLiteral("Завершение работы"));
    // A second close request finds the engine stopped and does not wait for it again.
    QVERIFY(rig.window->close());
    // Destroys the window inside the test, so that its destructor, too, is exercised after two
    // close requests.
    rig.window.reset();
}

// Supplies main() with the application object and runs the class above. The generated moc file has
// to be included after it because a class with Q_OBJECT is defined in this source file and not in
// a header; without it the program does not link.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
