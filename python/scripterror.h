#ifndef TERVANE_PYTHON_SCRIPTERROR_H
#define TERVANE_PYTHON_SCRIPTERROR_H

#include <QString>

#include <stdexcept>

// A failure the script sees as a tervane.Error: which subclass, the library's code and text, and
// the program's whole message. Thrown by ScriptedModule, turned into the Python exception by the
// binding.
struct ScriptError : std::runtime_error
{
    enum Kind
    {
        Failed,         // tervane.Error: the module refused a step
        Busy,           // tervane.BusyError: opened by another client
        NotFound,       // tervane.NotFoundError: no such crate or module
        ConnectionLost, // tervane.ConnectionLostError: the service or the module went away
        Timeout,        // tervane.TimeoutError: the service did not answer in time
        InvalidSetup    // tervane.InvalidSetupError: refused before any call to the module
    };

    ScriptError(Kind kind, int code, const QString& text, const QString& message)
        : std::runtime_error(message.toStdString()), kind(kind), code(code), text(text),
          message(message)
    {
    }

    Kind kind;
    int code;
    QString text;
    QString message;
};

#endif // TERVANE_PYTHON_SCRIPTERROR_H
