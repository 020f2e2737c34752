#ifndef TERVANE_MODULES_TYPEDNUMBER_H
#define TERVANE_MODULES_TYPEDNUMBER_H

#include <QString>

// A number as a person types it into a value box: either "," or "." as the decimal separator,
// and, by the box's unit, a multiplier or a unit after it ("1,5к" Hz, "1,5 В" = 1500 mV). The
// number is rounded half away from zero to the box's decimals in decimal digits, so that no
// binary fraction decides a tie.
class TypedNumber
{
public:
    // What may follow the number.
    enum class Unit
    {
        None,      // nothing: a plain count
        Millivolt, // "мВ"/"mV" (as is) or "В"/"V" (times 1000)
        Hertz      // "к"/"k" (times 1000) or "М"/"M" (times 1000000), then "Гц"/"Hz" if wanted
    };

    // Reads text for a box of that unit showing that many decimals.
    TypedNumber(const QString& text, Unit unit, int decimals);

    bool isNumber() const { return number; }
    // The number as the box would show it and nothing more: no unit, no multiplier, no more
    // decimals than shown.
    bool isPlain() const { return plain; }
    // The number rounded to the decimals, in the box's own unit.
    double value() const { return rounded; }

private:
    bool number = false;
    bool plain = false;
    double rounded = 0.0;
};

#endif // TERVANE_MODULES_TYPEDNUMBER_H
