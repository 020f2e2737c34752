/*
 * Turns a hand-written settings value into an on/off answer: read looks the key up, parse matches
 * its text against fixed word lists, and the default stands in when there is no match.
 */
#include "switchsetting.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

bool SwitchSetting::read(const QSettings& settings, const QString& key, bool byDefault)
{
    // A missing key is an ordinary case and stays silent; only a value that is present but not
    // understood reaches the warning.
    if (!settings.contains(key))
        return byDefault;
    const QVariant value = settings.value(key);
    bool understood = false;
    const bool on = parse(value, understood);
    if (understood)
        return on;
    const QString group = settings.group();
    const QString name = group.isEmpty() ? key : group + QLatin1Char('/') + key;
    qWarning("Настройка %s: значение «%s» не понято (нужно true/false, yes/no, on/off или 1/0), "
             "принято %s",
             qUtf8Printable(name), qUtf8Printable(value.toString()), byDefault ? "true" : "false");
    return byDefault;
}

bool SwitchSetting::parse(const QVariant& value, bool& understood)
{
    understood = true;
    if (value.type() == QVariant::Bool)
        return value.toBool();
    // Trimmed and lower-cased first, so " Off " becomes off and gives false; an integer 1 matches
    // through its text "1".
    const QString text = value.toString().trimmed().toLower();
    static const QStringList onWords = {QStringLiteral("true"), QStringLiteral("yes"),
                                        QStringLiteral("on"), QStringLiteral("1")};
    static const QStringList offWords = {QStringLiteral("false"), QStringLiteral("no"),
                                         QStringLiteral("off"), QStringLiteral("0")};
    if (onWords.contains(text))
        return true;
    if (offWords.contains(text))
        return false;
    understood = false;
    return false;
}
