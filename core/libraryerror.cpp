/*
 * Turns library result codes into readable text and logs critical messages.
 */
#include "libraryerror.h"

#include "vrd8api.h"

#include <QTextCodec>
#include <QtDebug>

QString libraryError(int code)
{
    const char* text = VRD8_GetErrorString(code);
    QTextCodec* codec = QTextCodec::codecForName("Windows-1251");
    const QString decoded = codec && text ? codec->toUnicode(text) : QString::fromLatin1(text);
    return QStringLiteral("Ошибка %1 (%2)").arg(code).arg(decoded);
}

void reportCritical(const QString& text)
{
    // The fixed format keeps percent signs in text from being read as conversions.
    qCritical("%s", qUtf8Printable(text));
}
