/*
 * Turns what a person types into a spin box value and keeps the italic, red and clamp marks of its
 * line edit in step with it. Validation, conversion, fixup and marking all classify text through
 * read(), so they cannot disagree about the same input. On Enter, the box interprets the text
 * first, and afterInterpret then reads the originally typed text again to record a refusal or
 * clamp. Those records are texts compared with the line edit, and refreshMarks drops them once
 * they differ.
 */
#include "valueentry.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>

namespace {

const QColor refusedColour(190, 0, 0);

} // namespace

ValueEntry::ValueEntry(QAbstractSpinBox* box, QLineEdit* edit) : box(box), edit(edit)
{
    // No refreshMarks here: it calls pure virtual functions that the derived class does not
    // provide yet during construction.
    textWatch = QObject::connect(edit, &QLineEdit::textChanged, box, [this] { refreshMarks(); });
}

ValueEntry::~ValueEntry()
{
    // The lambda holds this, while the connection's own lifetime follows box and edit, which may
    // outlive this part of the object.
    QObject::disconnect(textWatch);
}

ValueEntry::Reading ValueEntry::read(const QString& text) const
{
    Reading reading;
    const QString typed = text.trimmed();
    if (typed.isEmpty())
        return reading;
    const QString special = box->specialValueText();
    if (!special.isEmpty() && typed == special) {
        reading.kind = Reading::Special;
        reading.value = minimumValue();
        reading.plain = true;
        return reading;
    }
    const TypedNumber number(typed, typedUnit, shownDecimals());
    if (!number.isNumber()) {
        reading.kind = Reading::Refused;
        return reading;
    }
    reading.kind = Reading::Taken;
    reading.value = number.value();
    reading.plain = number.isPlain();
    // Limits are checked after rounding: with a maximum of 5000 mV and no decimals, "5000,4" is
    // Taken as 5000, not Clamped. A number too long for a double arrives as infinity and is
    // clamped too.
    const double highest = maximumValue();
    const double lowest = lowestValue();
    if (reading.value > highest) {
        reading.kind = Reading::Clamped;
        reading.value = highest;
        reading.limit = QStringLiteral("Наибольшее значение: %1").arg(textOf(highest));
    } else if (reading.value < lowest) {
        reading.kind = Reading::Clamped;
        reading.value = lowest;
        reading.limit = QStringLiteral("Наименьшее значение: %1").arg(textOf(lowest));
    }
    return reading;
}

double ValueEntry::lowestValue() const
{
    // With a special text and a minimum of -1, a typed "-1" is clamped to 0; only the special text
    // itself gives -1.
    return box->specialValueText().isEmpty() ? minimumValue() : minimumValue() + 1.0;
}

QValidator::State ValueEntry::validateTyped(const QString& input) const
{
    // Never Invalid: a key the box refused would vanish without a word.
    const Reading reading = read(input);
    // In a millivolt box "1500" is acceptable at once; "1,5 В" gives the same value but is not
    // plain, so it waits.
    if ((reading.kind == Reading::Taken || reading.kind == Reading::Special) && reading.plain)
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

double ValueEntry::valueOfTyped(const QString& text) const
{
    const Reading reading = read(text);
    if (reading.kind == Reading::Empty || reading.kind == Reading::Refused)
        return currentValue();
    return reading.value;
}

void ValueEntry::fixupTyped(QString& input) const
{
    // The rewritten text is plain and within the limits, so it validates next time. Refused text
    // stays as it is, and the box falls back to its value.
    const Reading reading = read(input);
    if (reading.kind == Reading::Taken || reading.kind == Reading::Clamped)
        input = textOf(reading.value);
    else if (reading.kind == Reading::Empty)
        input = textOf(currentValue());
}

bool ValueEntry::takeTypedText()
{
    // Copied first, because interpretText may rewrite the line edit.
    const QString typed = edit->text();
    box->interpretText();
    return afterInterpret(typed);
}

bool ValueEntry::afterInterpret(const QString& typed)
{
    const Reading reading = read(typed);
    if (reading.kind == Reading::Refused) {
        // The box went back to its value's text: the refused text goes on show again, marked,
        // so that the person sees what was not taken.
        refusedText = typed;
        // This copy survives later text changes, which clear refusedText, until showValueText uses
        // it.
        heldRefusal = typed;
        edit->setText(typed);
    } else if (reading.kind == Reading::Clamped) {
        // The limit's text as now shown, not the typed one, so the box must have interpreted
        // already.
        clampedText = edit->text();
        clampTip = reading.limit;
    }
    refreshMarks();
    return reading.kind != Reading::Refused;
}

void ValueEntry::markApplied()
{
    watched = true;
    applied = currentValue();
    heldRefusal.clear(); // a start or an apply came since: nothing is waiting to be put back
    refreshMarks();
}

bool ValueEntry::isPending() const
{
    // Compared as shown, so that fewer decimals since (the options) change nothing; and typing
    // not yet taken counts as well.
    const QString shown = textOf(currentValue());
    return watched && (shown != textOf(applied) || edit->text() != shown);
}

void ValueEntry::showValueText()
{
    // A held refusal is shown once; the next call shows the value.
    const QString text = heldRefusal.isEmpty() ? textOf(currentValue()) : heldRefusal;
    refusedText = heldRefusal;
    heldRefusal.clear();
    edit->setText(text);
    refreshMarks();
}

void ValueEntry::dropRefusal()
{
    heldRefusal.clear();
    refusedText.clear();
}

QString ValueEntry::refusalTip(const QString& typed) const
{
    QString expected;
    switch (typedUnit) {
    case TypedNumber::Unit::Millivolt:
        expected = QStringLiteral("число милливольт или вольт с «В» (например 1,5 В)");
        break;
    case TypedNumber::Unit::Hertz:
        expected = QStringLiteral("число герц, можно с множителем «к» или «М» (например 1,5к)");
        break;
    case TypedNumber::Unit::None:
        expected = QStringLiteral("целое число");
        break;
    }
    // One arg call with three strings, so a "%2" inside the typed text is not substituted.
    return QStringLiteral("Не принято: «%1». Ожидается %2; дробная часть через «,» или «.». "
                          "Действует прежнее значение: %3")
        .arg(typed, expected, textOf(currentValue()));
}

void ValueEntry::refreshMarks()
{
    const QString text = edit->text();
    if (text != refusedText)
        refusedText.clear();
    if (text != clampedText)
        clampedText.clear();

    const bool italic = isPending();
    if (edit->font().italic() != italic) {
        QFont font; // only the slant is the box's own; the rest follows the form
        if (italic)
            font.setItalic(true);
        edit->setFont(font);
    }

    const bool refused = !refusedText.isEmpty();
    if (refused) {
        QPalette palette; // only the text colour is the box's own
        palette.setColor(QPalette::Text, refusedColour);
        edit->setPalette(palette);
        // The tool tip doubles as the flag that the red palette is set: when it is empty, nothing
        // is reset.
        edit->setToolTip(refusalTip(refusedText));
    } else if (!edit->toolTip().isEmpty()) {
        edit->setPalette(QPalette());
        edit->setToolTip(QString());
    }

    // Made only while it shows: the form holds no object of it otherwise.
    const bool clamped = !clampedText.isEmpty();
    if (clamped && clampMark == nullptr) {
        clampMark = new QAction(edit);
        clampMark->setObjectName(QStringLiteral("markClamp"));
        clampMark->setIcon(box->style()->standardIcon(QStyle::SP_MessageBoxInformation));
        edit->addAction(clampMark, QLineEdit::TrailingPosition);
    } else if (!clamped && clampMark != nullptr) {
        edit->removeAction(clampMark);
        delete clampMark;
        clampMark = nullptr;
    }
    // Set every time, since an existing mark may now concern the other limit.
    if (clampMark != nullptr)
        clampMark->setToolTip(clampTip);
}
