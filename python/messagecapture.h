#ifndef TERVANE_PYTHON_MESSAGECAPTURE_H
#define TERVANE_PYTHON_MESSAGECAPTURE_H

#include <QString>
#include <QStringList>

// The core's reports (critical and warning messages, from any thread) kept for the script:
// a failed step raises an exception that carries them instead of printing them. One handler for
// the process, installed when the module is imported.
class MessageCapture
{
public:
    static void install();
    // The critical messages since the last take, oldest first; cleared.
    static QStringList take();
    // The library's result code and text in the last "Ошибка %d (%s)" of messages; code 0 and
    // an empty text when none carries one.
    static std::pair<int, QString> libraryResult(const QStringList& messages);
};

#endif // TERVANE_PYTHON_MESSAGECAPTURE_H
