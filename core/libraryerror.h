#ifndef TERVANE_CORE_LIBRARYERROR_H
#define TERVANE_CORE_LIBRARYERROR_H

#include <QString>

#include <cstring>

// "Ошибка %1 (%2)": a client library's result code and its text, decoded from Windows-1251.
// Every report of a library failure ends with it.
QString libraryError(int code);

// A failure the user must see: critical level, so that it also pops up.
void reportCritical(const QString& text);

// A text field of a library record, up to its first 0 byte and never past the field's end.
template <size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

#endif // TERVANE_CORE_LIBRARYERROR_H
