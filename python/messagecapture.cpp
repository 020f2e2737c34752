#include "messagecapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QtGlobal>

#include <cstdio>

namespace {

QMutex capturedMutex; // guards captured: the sender thread reports too
QStringList captured;

void keep(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return; // the program's debug messages are dropped
    if (type == QtWarningMsg) {
        // Warnings only reach the log in the window; here they reach the script's error stream.
        std::fprintf(stderr, "tervane: %s\n", qUtf8Printable(text));
        return;
    }
    QMutexLocker lock(&capturedMutex);
    if (captured.size() < 100) // a run of failed sends stays bounded
        captured << text;
}

} // namespace

void MessageCapture::install()
{
    qInstallMessageHandler(keep);
}

QStringList MessageCapture::take()
{
    QMutexLocker lock(&capturedMutex);
    QStringList messages;
    messages.swap(captured);
    return messages;
}

std::pair<int, QString> MessageCapture::libraryResult(const QStringList& messages)
{
    static const QRegularExpression result(QStringLiteral("Ошибка (-?\\d+) \\((.*)\\)$"));
    for (int i = messages.size() - 1; i >= 0; --i) {
        const QRegularExpressionMatch match = result.match(messages.at(i));
        if (match.hasMatch())
            return {match.captured(1).toInt(), match.captured(2)};
    }
    return {0, QString()};
}
