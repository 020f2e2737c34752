#ifndef TERVANE_CORE_SWITCHSETTING_H
#define TERVANE_CORE_SWITCHSETTING_H

#include <QString>

class QSettings;
class QVariant;

// An on/off key of the settings file, read the way a person writes it by hand: true/false,
// yes/no, on/off and 1/0 in any case. Any other text keeps the default and says so in the log:
// a bench program must never take "off" for on. What the program writes stays true/false.
class SwitchSetting
{
public:
    // The key's value in the settings' current group; byDefault when it is missing or not
    // understood (the latter with a warning naming the key and its text).
    static bool read(const QSettings& settings, const QString& key, bool byDefault);
    // The value a key holds; understood false (and the result meaningless) for other text.
    static bool parse(const QVariant& value, bool& understood);
};

#endif // TERVANE_CORE_SWITCHSETTING_H
