/*
 * Runs the measuring program on the recording's wavPath and returns the "tracks" array of its JSON
 * output, or an empty array on failure or after 60 seconds.
 */
#include "support/meter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

QJsonArray meterTracks(const Recording& run)
{
#ifdef CRATESIM_MEASURE_EXECUTABLE
    QProcess process;
    process.start(QStringLiteral(CRATESIM_MEASURE_EXECUTABLE), {run.wavPath, "--json"});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object()["tracks"].toArray();
#else
    Q_UNUSED(run)
    return {};
#endif
}
