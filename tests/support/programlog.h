#ifndef TERVANE_TESTS_SUPPORT_PROGRAMLOG_H
#define TERVANE_TESTS_SUPPORT_PROGRAMLOG_H

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

// Records of the program's log (tervane.log, or what the handler wrote to stderr), counted by
// their start: "[yyyy.MM.dd hh:mm:ss:zzz L] ".
inline int logLines(const QByteArray& text)
{
    static const QRegularExpression start(
        QStringLiteral("\\[\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d [WEIF]\\] "));
    int count = 0;
    auto it = start.globalMatch(QString::fromLatin1(text));
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

#endif // TERVANE_TESTS_SUPPORT_PROGRAMLOG_H
