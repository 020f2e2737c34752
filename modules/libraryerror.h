#ifndef TERVANE_MODULES_LIBRARYERROR_H
#define TERVANE_MODULES_LIBRARYERROR_H

#include <QString>

// "Ошибка %1 (%2)": a client library's result code and its text, decoded from Windows-1251.
// Every report of a library failure ends with it.
QString libraryError(int code);

#endif // TERVANE_MODULES_LIBRARYERROR_H
