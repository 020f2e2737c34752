#ifndef TERVANE_CORE_WAVEFORMTEXT_H
#define TERVANE_CORE_WAVEFORMTEXT_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// One period from CSV or plain text: one column of volts, or time,value pairs (seconds, volts)
// resampled by linear interpolation to as many equal steps as there are pairs. Fields are
// separated by ";", tabs or spaces, and then a "," inside a number is a decimal comma; in a file
// without those a "," separates the fields when the file has a "." anywhere in its numbers, and
// is a decimal comma otherwise. Lines may end in CRLF; empty lines and everything after "#" are
// skipped; a first line without digits is a header. A column of values may name its rate in a
// comment "# rate=500000" (values per second). Qt Core only.
class WaveformText
{
public:
    struct Parsed
    {
        QVector<double> values; // V, one period
        double rate = 0.0;      // values per second; 0 when the text gives none
        QString error;          // why the text is refused ("строка 7: …"); empty when read
    };

    static Parsed parse(const QByteArray& bytes);

private:
    struct Line
    {
        int number = 0; // 1-based
        QString text;   // without its comment and surrounding spaces
    };
    enum class Separator
    {
        None,
        Semicolon,
        Tab,
        Space,
        Comma
    };

    // The data lines, the rate comment's value taken on the way; false with parsed.error set.
    static bool dataLines(const QString& text, QVector<Line>& lines, Parsed& parsed);
    static Separator separatorOf(const QVector<Line>& lines);
    static QStringList fieldsOf(const QString& text, Separator separator);
    // A field's number; false with why set (not a number, NaN).
    static bool numberOf(QString field, bool decimalComma, double& value, QString& why);
    // The rate named by a comment "rate=N", 0 when the comment names none, -1 when it is bad.
    static double rateOf(const QString& comment);
    // Pairs at their times to as many equal steps from the first time to the last.
    static QVector<double> resampled(const QVector<double>& times, const QVector<double>& values);
};

#endif // TERVANE_CORE_WAVEFORMTEXT_H
