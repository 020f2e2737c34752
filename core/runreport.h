#ifndef TERVANE_CORE_RUNREPORT_H
#define TERVANE_CORE_RUNREPORT_H

#include <QFile>
#include <QJsonObject>
#include <QString>

class GenerationPlan;
struct CustomSignal;
struct Setup;
struct TVRD8;

// What was put out when, for a test log: one JSON object per line (JSON Lines), appended and
// flushed line by line, so that a run that is killed keeps every line written before (a start
// without its stop). Lines: start, restart, stop, failure.
class RunReport
{
public:
    // Where the output ran and what the set-up and the module made of it.
    struct Output
    {
        QString crate;
        int slot = 0;
        QString setupName;
        bool cyclic = true;
        const Setup* setup = nullptr;                // the kinds of the channels; may be null
        const GenerationPlan* requested = nullptr;   // records with the requested frequencies
        const QList<CustomSignal>* played = nullptr; // the same records, fitted
        const TVRD8* module = nullptr;
    };

    // Opens path for appending; false with the reason in error.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return file.isOpen(); }
    // One line: event (start, restart, stop, failure), the wall time in ISO 8601 with ms (UTC),
    // the program version and, from output, everything else; a failure also carries message.
    bool write(const QString& event, const Output& output, const QString& message = QString());

    // The line write would append, without its end of line.
    static QJsonObject line(const QString& event, const Output& output, const QString& message);
    // Millionths by which played lies from requested; 0 for a requested 0.
    static double ppm(double requested, double played);

private:
    QFile file;
    bool failureSaid = false; // a line that could not be written has been reported
};

#endif // TERVANE_CORE_RUNREPORT_H
