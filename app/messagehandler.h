#ifndef TERVANE_APP_MESSAGEHANDLER_H
#define TERVANE_APP_MESSAGEHANDLER_H

#include <QString>
#include <QtGlobal>

#include <atomic>

class MainWindow;

// The main window while it is shown, for error pop-ups; null before the window is shown and
// again before it is destroyed. Written only by the entry (through publishMainWindow), read by
// the message handler in whichever thread reports.
extern std::atomic<MainWindow*> mainWindowInstance;

// Sets mainWindowInstance (null withdraws it). It waits for a message being handled at that
// moment, so once the window has been withdrawn no handler call still holds it and the window
// can be destroyed safely.
void publishMainWindow(MainWindow* window);

// Why the log file is not written now (a link, a FIFO, a folder, an unwritable folder), for the
// status bar; empty while it is. Each such reason is also said once on the standard error.
QString logFileProblem();

// The process's one Qt message handler: writes each message as a time-stamped line to
// "tervane.log" in the working directory and to the standard error stream, moves a full log into
// a numbered zip archive, asks the shown main window to pop up critical messages, and aborts on
// a fatal one. Thread-safe: one lock serialises every call.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

#endif // TERVANE_APP_MESSAGEHANDLER_H
