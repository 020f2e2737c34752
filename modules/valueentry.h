#ifndef TERVANE_MODULES_VALUEENTRY_H
#define TERVANE_MODULES_VALUEENTRY_H

#include "typednumber.h"

#include <QMetaObject>
#include <QString>
#include <QValidator>

class QAbstractSpinBox;
class QAction;
class QLineEdit;

// What the program's value boxes (IntegerSpinBox, DecimalSpinBox) have in common: how a typed
// text becomes a value, and the marks the box puts on its line edit.
//
// Typing: every keystroke is shown as typed, none is dropped. A text the box shows as it is
// (a plain number within the limits, no more decimals than shown) is taken at once, as the
// keyboard tracking of a spin box takes it. Any other text waits for Enter or for leaving the box:
// then a number is rounded half away from zero to the shown decimals, a unit or multiplier
// applied (TypedNumber), a number beyond the limits brought to the nearest limit (the clamp
// mark says which), and a text that is no number refused (the refusal mark), the value kept.
//
// Marks, each in this one home:
//  - pending: italic text while the text on show is not the value last applied (markApplied:
//    what the last start took, or Enter applied);
//  - refused: red text and a tool tip on the line edit, while the refused text is on show;
//  - clamped: an action "markClamp" at the trailing end of the line edit, with a tool tip naming
//    the limit, while the clamped value is on show. Other actions on the line edit are left alone.
class ValueEntry
{
public:
    virtual ~ValueEntry();
    ValueEntry(const ValueEntry&) = delete;
    ValueEntry& operator=(const ValueEntry&) = delete;

    void setUnit(TypedNumber::Unit unit) { typedUnit = unit; }
    // Enter: the text on show taken as the value, or refused; false when refused.
    bool takeTypedText();
    // The value on show is now the one that plays, or that the next start takes: the box is
    // watched for pending edits from now on.
    void markApplied();
    bool isPending() const;
    // The value last applied (markApplied); the box's value before the first.
    double appliedValue() const { return applied; }
    // After the module put the applied value back: the text of the value on show again, or a
    // text refused at Enter still on show, marked.
    void showValueText();
    // Escape: a refused text is given up.
    void dropRefusal();

protected:
    // box: the spin box itself; edit: its line edit.
    ValueEntry(QAbstractSpinBox* box, QLineEdit* edit);

    // The box in its own terms.
    virtual double currentValue() const = 0;
    virtual double minimumValue() const = 0;
    virtual double maximumValue() const = 0;
    virtual int shownDecimals() const = 0;
    // The text the box shows for value (the special value text at the minimum).
    virtual QString textOf(double value) const = 0;

    // For the box's validate, valueFromText and fixup.
    QValidator::State validateTyped(const QString& input) const;
    double valueOfTyped(const QString& text) const;
    void fixupTyped(QString& input) const;
    // After the box interpreted typed (Enter, or leaving the box): a refusal or a clamp marked.
    bool afterInterpret(const QString& typed);
    // The marks brought up to date: on every value change of the box (its own setters write the
    // line edit with its signals blocked) and on every text change.
    void refreshMarks();

private:
    struct Reading
    {
        enum Kind
        {
            Empty,
            Special, // the special value text (the summary's mixed marker)
            Refused,
            Taken,
            Clamped
        } kind = Empty;
        double value = 0.0;
        bool plain = false;
        QString limit; // the clamp's tool tip
    };
    Reading read(const QString& text) const;
    // The lowest value a person can type: one above the minimum when the minimum is the special
    // value (the summary's mixed marker lies one below the channels' lowest value).
    double lowestValue() const;
    QString refusalTip(const QString& typed) const;

    QAbstractSpinBox* box;
    QLineEdit* edit;
    QAction* clampMark = nullptr; // child of the line edit, while the clamp shows
    QMetaObject::Connection textWatch;
    TypedNumber::Unit typedUnit = TypedNumber::Unit::None;
    bool watched = false; // markApplied has been called
    double applied = 0.0;
    QString refusedText; // on show while it is the text of the line edit
    QString heldRefusal; // refused at Enter: shown again once the value is put back
    QString clampedText;
    QString clampTip;
};

#endif // TERVANE_MODULES_VALUEENTRY_H
