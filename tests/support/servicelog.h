#ifndef TERVANE_TESTS_SUPPORT_SERVICELOG_H
#define TERVANE_TESTS_SUPPORT_SERVICELOG_H

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The simulated crate service's event log (CrateService::log()), line by line, for checking
// which events happened and in what order.
class ServiceLog
{
public:
    explicit ServiceLog(const QString& text) : lines(text.split(QLatin1Char('\n'))) {}

    // Lines matching pattern (a regular expression).
    int count(const QString& pattern) const
    {
        const QRegularExpression expression(pattern);
        int found = 0;
        for (const QString& line : lines)
            found += expression.match(line).hasMatch();
        return found;
    }
    // Index of the first line at or after from that matches pattern; -1 when there is none (or
    // from is -1).
    int find(const QString& pattern, int from = 0) const
    {
        if (from < 0)
            return -1;
        const QRegularExpression expression(pattern);
        for (int i = from; i < lines.size(); ++i)
            if (expression.match(lines.at(i)).hasMatch())
                return i;
        return -1;
    }
    // Index of the n-th (from 1) line that matches pattern; -1 when there are fewer.
    int nth(const QString& pattern, int n) const
    {
        int at = -1;
        for (int i = 0; i < n; ++i) {
            at = find(pattern, at + 1);
            if (at < 0)
                return -1;
        }
        return at;
    }

    QStringList lines;
};

#endif // TERVANE_TESTS_SUPPORT_SERVICELOG_H
