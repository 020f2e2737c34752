// The VRD8 module's four designer forms built into plain host widgets: widget trees, names,
// classes, grid positions, texts, item lists and initial states. No module and no service: the
// mode item "Потоковый" is only a text here; streaming itself, underruns included, is judged by
// tst_streaming and tst_endtoend against the service's recordings.
#include "ui_vrd8controls.h"
#include "ui_vrd8info.h"
#include "ui_vrd8options.h"
#include "ui_vrd8settings.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// One object of a form as the form creates it.
struct Expected
{
    const char* name;
    const char* className;
    const char* layout; // the grid layout holding it; null for layouts and for the top group
    // Position and span are compared only when layout is set. An entry that stops after the column
    // takes one cell, so {"comboBoxRange", "QComboBox", g, 3, 2} means row 3, column 2, span 1 by
    // 1.
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    // Null skips the text check, while an empty string is compared like any other text:
    // labelActive has "" and so must start out blank.
    const char* text = nullptr;    // label text, group box title or button text
    // Null is checked too: a widget without an entry here must have no tooltip.
    const char* toolTip = nullptr; // value boxes only
    int alignment = 0;             // labels only; 0: not checked
};

// Kept as plain int so that the table can store it in Expected and checkTree can compare it with
// the label's alignment converted to int.
constexpr int right = Qt::AlignRight | Qt::AlignVCenter;
constexpr int left = Qt::AlignLeft | Qt::AlignVCenter;
constexpr int centre = Qt::AlignCenter;
const char* const enterTip = "Нажмите Enter для применения изменений";

// Every named object below host, depth first, which is the order the form created them in.
// Qt's own inner parts (the line edit of a spin box …) are left out.
QStringList namedObjects(const QWidget* host)
{
    QStringList names;
    // findChildren searches recursively and lists a parent before its children and siblings in the
    // order they were added. A group box is therefore followed at once by its grid and its
    // contents, and the tables have to be written in that sequence.
    for (const QObject* object : host->findChildren<QObject*>()) {
        const QString name = object->objectName();
        // Helpers without a name, such as a combo box's item model, drop out through the empty
        // test, and Qt's named inner widgets through the "qt_" prefix. A form object that loses
        // its name also vanishes here and then shows up as a gap in the comparison with the table.
        if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
            names << name;
    }
    return names;
}

// Tries the label, group box and button types in turn; QPushButton and QCheckBox both match as
// QAbstractButton. Other classes give a null string, so a table text for a line edit or spin box
// would be compared with nothing.
QString textOf(const QObject* object)
{
    if (auto* label = qobject_cast<const QLabel*>(object))
        return label->text();
    if (auto* group = qobject_cast<const QGroupBox*>(object))
        return group->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(object))
        return button->text();
    return QString();
}

// Returns the display texts in index order, so comparing the result catches a missing, extra or
// moved item as well as a changed text.
QStringList itemsOf(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Compares the form built into host with the expected objects, in creation order.
void checkTree(const QWidget* host, const QVector<Expected>& expected)
{
    // The whole name list is compared first, which makes the table exhaustive: an additional named
    // object fails just as a missing one does. A failed check by default returns from this helper
    // only; the calling test slot carries on with its next statement.
    QStringList names;
    for (const Expected& object : expected)
        names << QString::fromLatin1(object.name);
    QCOMPARE(namedObjects(host), names);

    for (const Expected& e : expected) {
        const QString name = QString::fromLatin1(e.name);
        QObject* object = host->findChild<QObject*>(name);
        QVERIFY2(object != nullptr, e.name);
        // inherits() alone would accept a subclass, for instance an IntegerSpinBox where the table
        // says QSpinBox. The comparison of class names demands the exact class, and it works for
        // the custom spin boxes only while they carry Q_OBJECT, because otherwise the meta object
        // reports the base class.
        QVERIFY2(object->inherits(e.className) &&
                     QString::fromLatin1(object->metaObject()->className()) ==
                         QLatin1String(e.className),
                 qPrintable(name + " is " + object->metaObject()->className()));
        // Only widgets may name a layout in the table. A layout entry that did so would fail the
        // QWidget cast below.
        if (e.layout != nullptr) {
            auto* grid = host->findChild<QGridLayout*>(QString::fromLatin1(e.layout));
            QVERIFY2(grid != nullptr, e.layout);
            auto* widget = qobject_cast<QWidget*>(object);
            QVERIFY2(widget != nullptr, e.name);
            // indexOf looks at the grid's own items and not into nested layouts, so a widget
            // sitting in the wrong grid gives -1 even if its name and parent are right.
            const int index = grid->indexOf(widget);
            QVERIFY2(index >= 0, qPrintable(name + " not in " + e.layout));
            int row, column, rowSpan, columnSpan;
            grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            // All four numbers are compared as one vector, so a failure covers position and span
            // together. comboBoxMode, for example, must give {1, 1, 1, 3}: row 1, columns 1 to 3.
            QCOMPARE(QVector<int>({row, column, rowSpan, columnSpan}),
                     QVector<int>({e.row, e.column, e.rowSpan, e.columnSpan}));
        }
        if (e.text != nullptr)
            QCOMPARE(textOf(object), QString::fromUtf8(e.text));
        // Runs for every widget entry, with or without a tooltip in the table. Layouts are not
        // widgets and are skipped.
        if (auto* widget = qobject_cast<QWidget*>(object))
            QCOMPARE(widget->toolTip(), e.toolTip ? QString::fromUtf8(e.toolTip) : QString());
        // A nonzero alignment is allowed on QLabel entries only, since the result of the cast is
        // used without a test.
        if (e.alignment != 0)
            QCOMPARE(int(qobject_cast<QLabel*>(object)->alignment()), e.alignment);
    }
    // The form's own grid sits flush in its host; the inner ones keep the style's margins.
    auto* top = host->findChild<QGridLayout*>(QStringLiteral("gridLayout"));
    QVERIFY(top != nullptr);
    // A layout installed on a widget has that widget as its parent, so this shows that gridLayout
    // is the host's own layout and not one nested in a group box.
    QCOMPARE(top->parent(), host);
    QCOMPARE(top->contentsMargins(), QMargins(0, 0, 0, 0));
}

QVector<Expected> settingsTree()
{
    // g and c point to string literals, which live for the whole program, so the pointers copied
    // into the returned table stay valid after this function ends.
    const char* g = "gridLayout_2";
    const char* c = "gridLayoutCustom";
    // The rows follow creation order and not the look of the form: labelFrequencyUnit in column 5
    // comes before doubleSpinBoxFrequency in column 4. Sorting them by grid position would break
    // the name comparison in checkTree.
    return {
        {"gridLayout", "QGridLayout", nullptr},
        {"groupBoxSettings", "QGroupBox", "gridLayout", 0, 0, 1, 1, "VRD8"},
        {"gridLayout_2", "QGridLayout", nullptr},
        {"labelMode", "QLabel", g, 1, 0, 1, 1, "Режим работы", nullptr, right},
        {"comboBoxMode", "QComboBox", g, 1, 1, 1, 3},
        {"labelVoltageType", "QLabel", g, 2, 0, 1, 2, "Режим воспроизведений", nullptr, right},
        {"comboBoxVoltageType", "QComboBox", g, 2, 2},
        {"labelVoltage", "QLabel", g, 2, 3, 1, 1, "Напряжение", nullptr, right},
        {"spinBoxVoltage", "IntegerSpinBox", g, 2, 4, 1, 1, nullptr, enterTip},
        {"labelVoltageUnit", "QLabel", g, 2, 5, 1, 1, "мВ", nullptr, left},
        {"labelRange", "QLabel", g, 3, 0, 1, 2, "Диапазон воспроизведений", nullptr, right},
        {"comboBoxRange", "QComboBox", g, 3, 2},
        {"labelFrequency", "QLabel", g, 3, 3, 1, 1, "Частота", nullptr, right},
        {"labelFrequencyUnit", "QLabel", g, 3, 5, 1, 1, "Гц", nullptr, left},
        {"labelActive", "QLabel", g, 0, 4, 1, 2, ""},
        {"widgetCustomCheckBox", "QWidget", g, 0, 2, 1, 2},
        {"doubleSpinBoxFrequency", "DecimalSpinBox", g, 3, 4, 1, 1, nullptr, enterTip},
        {"pushButtonStartStop", "QPushButton", g, 1, 4, 1, 2, "Старт"},
        {"groupBoxCustom", "QGroupBox", "gridLayout", 0, 1, 1, 1, "Генератор сигналов"},
        {"gridLayoutCustom", "QGridLayout", nullptr},
        {"labelCustomShape", "QLabel", c, 0, 0, 1, 1, "Форма сигнала", nullptr, right},
        {"comboBoxCustomShape", "QComboBox", c, 0, 1, 1, 2},
        {"labelCustomAmplitude", "QLabel", c, 1, 0, 1, 1, "Амплитуда", nullptr, right},
        {"spinBoxCustomAmplitude", "IntegerSpinBox", c, 1, 1, 1, 1, nullptr, enterTip},
        {"labelCustomAmplitudeUnit", "QLabel", c, 1, 2, 1, 1, "мВ", nullptr, left},
        {"labelCustomFrequency", "QLabel", c, 2, 0, 1, 1, "Частота", nullptr, right},
        {"labelCustomFrequencyUnit", "QLabel", c, 2, 2, 1, 1, "Гц", nullptr, left},
        {"labelCustomOffset", "QLabel", c, 3, 0, 1, 1, "Смещение", nullptr, right},
        {"spinBoxCustomOffset", "IntegerSpinBox", c, 3, 1, 1, 1, nullptr, enterTip},
        {"labelCustomOffsetUnit", "QLabel", c, 3, 2, 1, 1, "мВ", nullptr, left},
        {"labelCustomPhase", "QLabel", c, 4, 0, 1, 1, "Фаза", nullptr, right},
        {"doubleSpinBoxCustomPhase", "DecimalSpinBox", c, 4, 1, 1, 1, nullptr, enterTip},
        {"labelCustomPhaseUnit", "QLabel", c, 4, 2, 1, 1, "°", nullptr, left},
        {"doubleSpinBoxCustomFrequency", "DecimalSpinBox", c, 2, 1, 1, 1, nullptr, enterTip},
    };
}

// The eight channel panels in the order the form creates them, with their grid column.
const QVector<QPair<int, int>> panelOrder = {{1, 0}, {2, 1}, {4, 3}, {5, 4},
                                             {8, 7}, {6, 5}, {7, 6}, {3, 2}};

QVector<Expected> controlsTree()
{
    // Names and texts must outlive the table: keep them in static storage.
    static QList<QByteArray> names;
    // Both lists grow with each call and are not cleared, because clearing them would leave the
    // pointers in a table returned earlier dangling.
    static QList<QByteArray> titles;
    // Stores the UTF-8 bytes and returns a pointer to them. Later appends may move the QByteArray
    // objects within the list, but not the character buffers they own, so pointers handed out
    // before remain good.
    auto keep = [](QList<QByteArray>& store, const QString& text) {
        store << text.toUtf8();
        return store.last().constData();
    };
    QVector<Expected> tree = {{"gridLayout", "QGridLayout", nullptr}};
    for (const auto& [n, column] : panelOrder) {
        // Builds the numbered object name for the current panel: with n = 8, name("gridLayoutCh")
        // yields "gridLayoutCh8".
        auto name = [&](const char* prefix) {
            return keep(names, QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(n));
        };
        // Fetched ahead of the group box entry because the panel's widgets below name it as their
        // layout. Its own entry still comes after the group box, as the creation order requires.
        const char* grid = name("gridLayoutCh");
        // The column is always n - 1, so the panels stand from 1 to 8 on screen although they are
        // created in another order. Channel 8 is the fifth created and sits in column 7.
        tree << Expected{name("groupBoxCh"),
                         "QGroupBox",
                         "gridLayout",
                         0,
                         column,
                         1,
                         1,
                         keep(titles, QStringLiteral("Канал %1").arg(n))};
        tree << Expected{grid, "QGridLayout", nullptr};
        // Each panel stacks its controls in rows 0 to 7 over two columns. Captions and combo boxes
        // span both; only rows 5 and 7 are split into a value box and its unit.
        tree << Expected{name("labelVoltageTypeCh"), "QLabel", grid,  0, 0, 1, 2,
                         "Режим\nвоспроизведений",   nullptr,  centre};
        tree << Expected{name("comboBoxVoltageTypeCh"), "QComboBox", grid, 1, 0, 1, 2};
        tree << Expected{name("labelRangeCh"),        "QLabel", grid,  2, 0, 1, 2,
                         "Диапазон\nвоспроизведений", nullptr,  centre};
        tree << Expected{name("comboBoxRangeCh"), "QComboBox", grid, 3, 0, 1, 2};
        tree << Expected{name("labelVoltageCh"), "QLabel", grid,  4, 0, 1, 2,
                         "Напряжение",           nullptr,  centre};
        tree << Expected{
            name("spinBoxVoltageCh"), "IntegerSpinBox", grid, 5, 0, 1, 1, nullptr, enterTip};
        tree << Expected{
            name("labelVoltageUnitCh"), "QLabel", grid, 5, 1, 1, 1, "мВ", nullptr, left};
        tree << Expected{
            name("labelFrequencyCh"), "QLabel", grid, 6, 0, 1, 2, "Частота", nullptr, centre};
        // Here the unit label comes before its value box, while in the voltage pair above the box
        // comes first. The sequence is the form's creation order and must stay.
        tree << Expected{
            name("labelFrequencyUnitCh"), "QLabel", grid, 7, 1, 1, 1, "Гц", nullptr, left};
        tree << Expected{name("doubleSpinBoxFrequencyCh"),
                         "DecimalSpinBox",
                         grid,
                         7,
                         0,
                         1,
                         1,
                         nullptr,
                         enterTip};
    }
    return tree;
}

// The labels have no alignment entry, so theirs is not checked. The line edits carry no text
// entry; infoForm looks at their state separately.
QVector<Expected> infoTree()
{
    const char* g = "gridLayoutInfo";
    return {
        {"gridLayout", "QGridLayout", nullptr},
        {"groupBoxInfo", "QGroupBox", "gridLayout", 0, 0, 1, 1, "Сведения о модуле VRD8"},
        {"gridLayoutInfo", "QGridLayout", nullptr},
        {"labelModuleSerial", "QLabel", g, 0, 0, 1, 1, "Серийный номер"},
        {"lineEditModuleSerial", "QLineEdit", g, 0, 1},
        {"labelModuleFirmware", "QLabel", g, 1, 0, 1, 1, "Версия микропрограммы"},
        {"lineEditModuleFirmware", "QLineEdit", g, 1, 1},
    };
}

// The label and box columns are 1 and 2 because spacers fill columns 0 and 3. Spacers are not
// QObjects and cannot appear in this table, so optionsForm checks them by grid position. The four
// spin boxes have no tooltip entry and must therefore have none.
QVector<Expected> optionsTree()
{
    const char* g = "gridLayoutAccuracy";
    return {
        {"gridLayout", "QGridLayout", nullptr},
        {"groupBoxAccuracy", "QGroupBox", "gridLayout", 0, 0, 1, 1, "Точность"},
        {"gridLayoutAccuracy", "QGridLayout", nullptr},
        {"labelAccuracyAC", "QLabel", g, 0, 1, 1, 1, "Точность AC", nullptr, right},
        {"spinBoxAccuracyAC", "IntegerSpinBox", g, 0, 2},
        {"labelAccuracyDC", "QLabel", g, 1, 1, 1, 1, "Точность DC", nullptr, right},
        {"spinBoxAccuracyDC", "IntegerSpinBox", g, 1, 2},
        {"labelAccuracyFreq", "QLabel", g, 2, 1, 1, 1, "Точность частоты", nullptr, right},
        {"spinBoxAccuracyFreq", "IntegerSpinBox", g, 2, 2},
        {"labelAccuracyError", "QLabel", g, 3, 1, 1, 1, "Точность погрешности", nullptr, right},
        {"spinBoxAccuracyError", "IntegerSpinBox", g, 3, 2},
        {"checkBoxExactStreaming", "QCheckBox", "gridLayout", 1, 0, 1, 1,
         "Точная частота в потоковом режиме",
         "В потоковом режиме каждый канал играет ровно заданную частоту, без общего шаблона"},
    };
}

// The settings form and every channel panel must offer the same type and range lists, in this
// order.
const QStringList typeItems = {QStringLiteral("AC"), QStringLiteral("DC")};
const QStringList rangeItems = {QStringLiteral("0.7 В"), QStringLiteral("7 В")};
const QStringList shapeItems = {QStringLiteral("Синус"), QStringLiteral("Треугольник"),
                                QStringLiteral("Пила"), QStringLiteral("Импульс"),
                                QStringLiteral("Линия")};

} // namespace

// Each slot builds its own host and form, so the slots share no state and do not depend on their
// order. The form objects only hold pointers; the host owns the widgets and deletes them when it
// goes out of scope. No host is shown, so the checks rely on properties and size hints and not on
// visibility.
class TestModuleVrd8Forms : public QObject
{
    Q_OBJECT

private slots:
    void hostIdentity();
    void settingsForm();
    void settingsInitialState();
    void controlsForm();
    void channelPanelsInitialState();
    void channelSearchOrder();
    void twoLineChannelLabels();
    void infoForm();
    void optionsForm();
    void retranslateKeepsItems();
};

void TestModuleVrd8Forms::hostIdentity()
{
    // A host without a name takes the form's; a named host keeps its own. Title "Form" either way.
    QWidget unnamed;
    Ui::Vrd8Settings form;
    form.setupUi(&unnamed);
    QCOMPARE(unnamed.objectName(), QStringLiteral("Vrd8Settings"));
    QCOMPARE(unnamed.windowTitle(), QStringLiteral("Form"));

    QWidget named;
    // The name has to be set before setupUi. Set afterwards, it would simply replace the form's
    // name and the check below would prove nothing.
    named.setObjectName(QStringLiteral("widgetModuleControls"));
    Ui::Vrd8Controls controls;
    controls.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("widgetModuleControls"));
    QCOMPARE(named.windowTitle(), QStringLiteral("Form"));
}

void TestModuleVrd8Forms::settingsForm()
{
    QWidget host;
    Ui::Vrd8Settings form;
    form.setupUi(&host);
    // checkTree sees named objects and knows nothing of list items, so the combo box contents and
    // any unnamed children of the placeholder get their own checks below.
    checkTree(&host, settingsTree());
    QCOMPARE(itemsOf(form.comboBoxMode), QStringList({QStringLiteral("Циклический автогенератор"),
                                                      QStringLiteral("Потоковый")}));
    QCOMPARE(itemsOf(form.comboBoxVoltageType), typeItems);
    QCOMPARE(itemsOf(form.comboBoxRange), rangeItems);
    QCOMPARE(itemsOf(form.comboBoxCustomShape), shapeItems);
    // The placeholder for "Все каналы" is empty until the module fills it.
    QVERIFY(form.widgetCustomCheckBox->children().isEmpty());
    QVERIFY(form.labelActive->text().isEmpty());
}

void TestModuleVrd8Forms::settingsInitialState()
{
    QWidget host;
    Ui::Vrd8Settings form;
    form.setupUi(&host);
    QVERIFY(form.pushButtonStartStop->isCheckable());
    QVERIFY(!form.pushButtonStartStop->isChecked());
    QCOMPARE(form.pushButtonStartStop->text(), QStringLiteral("Старт"));
    QVERIFY(!form.groupBoxCustom->isEnabled());
    // isEnabled() reports the effective state, so a box inside the disabled group counts as
    // disabled without being disabled itself.
    QVERIFY(!form.spinBoxCustomAmplitude->isEnabled());
    QVERIFY(form.groupBoxSettings->isEnabled());
    QVERIFY(!form.groupBoxSettings->isCheckable());
    // A combo box selects its first item when it is filled from empty, so index 0 is the natural
    // start; -1 would mean that nothing is selected.
    QCOMPARE(form.comboBoxMode->currentIndex(), 0);
    QCOMPARE(form.comboBoxMode->currentText(), QStringLiteral("Циклический автогенератор"));
    QCOMPARE(form.comboBoxVoltageType->currentIndex(), 0);
    QCOMPARE(form.comboBoxRange->currentIndex(), 0);
    QCOMPARE(form.comboBoxCustomShape->currentIndex(), 0);
}

void TestModuleVrd8Forms::controlsForm()
{
    QWidget host;
    Ui::Vrd8Controls form;
    form.setupUi(&host);
    checkTree(&host, controlsTree());
    for (const auto& [n, column] : panelOrder) {
        Q_UNUSED(column)
        auto* grid = host.findChild<QGridLayout*>(QStringLiteral("gridLayoutCh%1").arg(n));
        QVERIFY(grid != nullptr);
        // The 5 to 1 stretch gives the value boxes in column 0 most of the panel's width and
        // leaves column 1 narrow for the units.
        QCOMPARE(grid->columnStretch(0), 5);
        QCOMPARE(grid->columnStretch(1), 1);
        auto* type = host.findChild<QComboBox*>(QStringLiteral("comboBoxVoltageTypeCh%1").arg(n));
        auto* range = host.findChild<QComboBox*>(QStringLiteral("comboBoxRangeCh%1").arg(n));
        QCOMPARE(itemsOf(type), typeItems);
        QCOMPARE(itemsOf(range), rangeItems);
    }
}

void TestModuleVrd8Forms::channelPanelsInitialState()
{
    QWidget host;
    Ui::Vrd8Controls form;
    form.setupUi(&host);
    for (int n = 1; n <= 8; ++n) {
        auto* group = host.findChild<QGroupBox*>(QStringLiteral("groupBoxCh%1").arg(n));
        QVERIFY(group->isCheckable());
        // Only channel 1 starts switched on. The loop below expects its widgets to be enabled and
        // those of channels 2 to 8 to be disabled, including the unnamed or internal ones that
        // checkTree leaves out.
        QCOMPARE(group->isChecked(), n == 1);
        // An unchecked group disables everything in it.
        for (QWidget* child : group->findChildren<QWidget*>())
            QVERIFY2(child->isEnabled() == (n == 1), qPrintable(child->objectName()));
    }
}

void TestModuleVrd8Forms::channelSearchOrder()
{
    QWidget host;
    Ui::Vrd8Controls form;
    form.setupUi(&host);
    // A regular expression search returns matches in creation order, not sorted by number. Code
    // that indexes such a list must not take position i for channel i + 1. The anchors matter
    // because the pattern would otherwise match inside longer names.
    const QList<QGroupBox*> groups =
        host.findChildren<QGroupBox*>(QRegularExpression(QStringLiteral("^groupBoxCh[1-8]$")));
    QStringList names;
    for (QGroupBox* group : groups)
        names << group->objectName();
    QCOMPARE(names, QStringList({"groupBoxCh1", "groupBoxCh2", "groupBoxCh4", "groupBoxCh5",
                                 "groupBoxCh8", "groupBoxCh6", "groupBoxCh7", "groupBoxCh3"}));
    // The controls inside follow the same order.
    const QList<QSpinBox*> voltages =
        host.findChildren<QSpinBox*>(QRegularExpression(QStringLiteral("^spinBoxVoltageCh[1-8]$")));
    // The search asks for QSpinBox and also finds subclasses, so it yields all eight boxes only
    // while IntegerSpinBox derives from QSpinBox.
    QCOMPARE(voltages.size(), 8);
    // Index 4 is the fifth panel created, which is channel 8, and the last one is channel 3.
    QCOMPARE(voltages.at(4)->objectName(), QStringLiteral("spinBoxVoltageCh8"));
    QCOMPARE(voltages.last()->objectName(), QStringLiteral("spinBoxVoltageCh3"));
}

void TestModuleVrd8Forms::twoLineChannelLabels()
{
    QWidget host;
    Ui::Vrd8Controls form;
    form.setupUi(&host);
    // One and a half line heights separate one line from two. With a spacing of 17 the limit is 3
    // * 17 / 2 = 25: two lines need about 34 and one about 17. Multiplying before dividing keeps
    // the integer rounding small.
    const int lineHeight = form.labelVoltageCh1->fontMetrics().lineSpacing();
    // The samples come from three panels and cover both captions that contain a line break.
    for (QLabel* label : {form.labelVoltageTypeCh1, form.labelRangeCh5, form.labelVoltageTypeCh3}) {
        QCOMPARE(label->text().split('\n').size(), 2);
        QCOMPARE(label->text().split('\n').last(), QStringLiteral("воспроизведений"));
        // Shown as two lines, one above the other.
        QVERIFY(label->sizeHint().height() > 3 * lineHeight / 2);
    }
    QCOMPARE(form.labelVoltageTypeCh1->text().split('\n').first(), QStringLiteral("Режим"));
    QCOMPARE(form.labelRangeCh1->text().split('\n').first(), QStringLiteral("Диапазон"));
    // The counter-check: a one-line caption has to stay below the same limit, otherwise the test
    // above would say nothing about line breaks.
    QVERIFY(form.labelVoltageCh1->sizeHint().height() < 3 * lineHeight / 2);
}

void TestModuleVrd8Forms::infoForm()
{
    QWidget host;
    Ui::Vrd8Info form;
    form.setupUi(&host);
    checkTree(&host, infoTree());
    // Read-only is a different state from disabled: the user can still select and copy the text
    // but not change it.
    QVERIFY(form.lineEditModuleSerial->isReadOnly());
    QVERIFY(form.lineEditModuleFirmware->isReadOnly());
    QVERIFY(form.lineEditModuleSerial->text().isEmpty());
}

void TestModuleVrd8Forms::optionsForm()
{
    QWidget host;
    Ui::Vrd8Options form;
    form.setupUi(&host);
    checkTree(&host, optionsTree());
    // Two expanding spacers left and right keep the label and box columns centred.
    for (int column : {0, 3}) {
        // Stays -1 if no item starts at row 0 of this column, which the check after the loop turns
        // into a failure instead of a call to itemAt with a bad index.
        int index = -1;
        // Walks all grid items because a spacer has no object name to search for; its cell is the
        // only handle on it.
        for (int i = 0; i < form.gridLayoutAccuracy->count(); ++i) {
            int row, col, rowSpan, columnSpan;
            form.gridLayoutAccuracy->getItemPosition(i, &row, &col, &rowSpan, &columnSpan);
            if (row == 0 && col == column) {
                // Starting at row 0 and spanning 4 rows, each spacer runs beside all four accuracy
                // rows, 0 to 3.
                QCOMPARE(rowSpan, 4);
                QCOMPARE(columnSpan, 1);
                index = i;
            }
        }
        QVERIFY(index >= 0);
        // spacerItem() returns null for an item that holds a widget or a layout, so the next check
        // also proves that the cell contains a spacer.
        QSpacerItem* spacer = form.gridLayoutAccuracy->itemAt(index)->spacerItem();
        QVERIFY(spacer != nullptr);
        QCOMPARE(spacer->sizeHint(), QSize(40, 20));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    }
    // Four labels, four spin boxes and two spacers make 10. The count also catches an unnamed
    // item, which checkTree would not notice.
    QCOMPARE(form.gridLayoutAccuracy->count(), 10);
}

void TestModuleVrd8Forms::retranslateKeepsItems()
{
    QWidget settingsHost;
    Ui::Vrd8Settings settings;
    settings.setupUi(&settingsHost);
    QWidget controlsHost;
    Ui::Vrd8Controls controls;
    controls.setupUi(&controlsHost);
    // The texts are already in place after setupUi, so this is a repeated translation. It has to
    // overwrite the items: if it appended them, the type list would become AC, DC, AC, DC.
    settings.retranslateUi(&settingsHost);
    controls.retranslateUi(&controlsHost);
    QCOMPARE(itemsOf(settings.comboBoxVoltageType), typeItems);
    QCOMPARE(itemsOf(settings.comboBoxRange), rangeItems);
    QCOMPARE(itemsOf(settings.comboBoxCustomShape), shapeItems);
    QCOMPARE(settings.comboBoxMode->count(), 2);
    // Channels 7 and 2 stand in for the eight panels: one for the item lists, the other for the
    // line break in a caption.
    QCOMPARE(itemsOf(controls.comboBoxVoltageTypeCh7), typeItems);
    QCOMPARE(itemsOf(controls.comboBoxRangeCh7), rangeItems);
    QCOMPARE(controls.labelVoltageTypeCh2->text(), QStringLiteral("Режим\nвоспроизведений"));
}

// Supplies main() with the application object, which must exist before any widget is created. The
// moc file is included at the end because the Q_OBJECT class is defined in this source file and
// its generated code needs the full definition.
QTEST_MAIN(TestModuleVrd8Forms)
#include "tst_modulevrd8forms.moc"
