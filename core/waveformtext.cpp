/*
 * Parses text of one or two columns into one period of volts and a rate. dataLines first drops
 * comments, blank lines and headings and picks up a rate from a comment; separatorOf then decides
 * for the whole text how fields are split, and with that whether a comma is a decimal sign. With
 * two columns the times set the rate, and resampled puts the values on even steps.
 * Waveform::refusalOf has the last word. An error ends the parse and comes back without values or
 * rate.
 */
#include "core/waveformtext.h"

#include "core/waveform.h"

#include <QRegularExpression>
#include <QTextCodec>

#include <cmath>

namespace {

QString lineError(int number, const QString& why)
{
    return QStringLiteral("строка %1: %2").arg(number).arg(why);
}

} // namespace

WaveformText::Parsed WaveformText::parse(const QByteArray& bytes)
{
    Parsed parsed;
    // A zero byte is valid UTF-8, so the decoding check below would not catch it.
    if (bytes.contains('\0')) {
        parsed.error = QStringLiteral("двоичные данные (байт 0): это не текст и не WAV");
        return parsed;
    }
    QTextCodec::ConverterState state;
    QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) {
        parsed.error = QStringLiteral("текст не в кодировке UTF-8");
        return parsed;
    }
    // A byte order mark left in place would cling to the first field, and numberOf would refuse a
    // number written there.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QVector<Line> lines;
    if (!dataLines(text, lines, parsed))
        return {QVector<double>(), 0.0, parsed.error};
    const Separator separator = separatorOf(lines);
    const bool decimalComma = separator != Separator::Comma;
    int columns = 0;
    QVector<double> times;
    for (const Line& line : qAsConst(lines)) {
        const QStringList fields = fieldsOf(line.text, separator);
        // The first data line fixes the column count for the whole text. More than two columns are
        // refused at that line, so past the check below columns is 1 or 2.
        if (columns == 0)
            columns = fields.size();
        if (columns > 2 || fields.size() != columns) {
            parsed.error =
                lineError(line.number, QStringLiteral("%1 полей, а нужно %2 (значение или время и "
                                                      "значение)")
                                           .arg(fields.size())
                                           .arg(columns > 2 ? QStringLiteral("1 или 2")
                                                            : QString::number(columns)));
            return {QVector<double>(), 0.0, parsed.error};
        }
        if (parsed.values.size() == Waveform::longest) {
            parsed.error =
                lineError(line.number, QStringLiteral("больше %1 значений: слишком длинный период")
                                           .arg(Waveform::longest));
            return {QVector<double>(), 0.0, parsed.error};
        }
        QString why;
        double value = 0.0;
        if (columns == 2) {
            double time = 0.0;
            // numberOf lets infinities through, so a finite check is added; why is still empty in
            // that case, and the message supplies its own text.
            if (!numberOf(fields.at(0), decimalComma, time, why) || !std::isfinite(time)) {
                parsed.error = lineError(
                    line.number, QStringLiteral("время: %1")
                                     .arg(why.isEmpty() ? QStringLiteral("не конечно") : why));
                return {QVector<double>(), 0.0, parsed.error};
            }
            // Strictly rising times are what the rate and resampled rely on: both divide by
            // differences of times, and a repeated time could make one zero.
            if (!times.isEmpty() && !(time > times.last())) {
                parsed.error =
                    lineError(line.number, QStringLiteral("время %1 не больше предыдущего %2")
                                               .arg(time)
                                               .arg(times.last()));
                return {QVector<double>(), 0.0, parsed.error};
            }
            times.append(time);
        }
        // The order matters: numberOf sets why when it fails, and only after a good conversion is
        // why overwritten with the verdict on the range.
        if (!numberOf(fields.last(), decimalComma, value, why) ||
            !(why = Waveform::refusalOfValue(value)).isEmpty()) {
            parsed.error = lineError(line.number, why);
            return {QVector<double>(), 0.0, parsed.error};
        }
        parsed.values.append(value);
    }
    if (parsed.values.size() < Waveform::shortest) {
        const int last = text.count(QLatin1Char('\n')) + (text.endsWith(QLatin1Char('\n')) ? 0 : 1);
        parsed.error = lineError(std::max(1, last),
                                 QStringLiteral("файл кончился, значений %1, а нужно не меньше %2")
                                     .arg(parsed.values.size())
                                     .arg(Waveform::shortest));
        return {QVector<double>(), 0.0, parsed.error};
    }
    if (columns == 2) {
        // Times are written with a few digits: their steps' rate to 12 digits, so that times of
        // 2 µs steps make 500000 values per second and not 499999.99999999994.
        const double rate = double(times.size() - 1) / (times.last() - times.first());
        parsed.rate = QString::number(rate, 'g', 12).toDouble();
        parsed.values = resampled(times, parsed.values);
    }
    // Each value was checked against the range above, so what this adds is the check of the rate
    // and of the frequency it leads to; such a message has no line number.
    const QString why =
        Waveform::refusalOf(parsed.values.constData(), parsed.values.size(), parsed.rate);
    if (!why.isEmpty())
        return {QVector<double>(), 0.0, why};
    return parsed;
}

bool WaveformText::dataLines(const QString& text, QVector<Line>& lines, Parsed& parsed)
{
    const QStringList all = text.split(QLatin1Char('\n'));
    for (int i = 0; i < all.size(); ++i) {
        QString line = all.at(i);
        // A comment may follow a value: 0.5 # rate=1000 sets the rate and leaves 0.5 as data. When
        // several comments give a rate, the last one stays.
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0) {
            const double rate = rateOf(line.mid(hash + 1));
            if (rate < 0.0) {
                parsed.error = lineError(i + 1, QStringLiteral("«%1» — не частота отсчётов")
                                                    .arg(line.mid(hash).trimmed().left(40)));
                return false;
            }
            if (rate > 0.0)
                parsed.rate = rate;
            line.truncate(hash);
        }
        line = line.trimmed(); // also the CR of a CRLF
        if (line.isEmpty())
            continue;
        // A first line without a digit names the columns.
        if (lines.isEmpty() && !line.contains(QRegularExpression(QStringLiteral("[0-9]"))) &&
            !line.contains(QStringLiteral("nan"), Qt::CaseInsensitive))
            continue;
        lines.append({i + 1, line});
    }
    return true;
}

WaveformText::Separator WaveformText::separatorOf(const QVector<Line>& lines)
{
    bool tab = false, space = false, comma = false, dot = false;
    for (const Line& line : lines) {
        if (line.text.contains(QLatin1Char(';')))
            return Separator::Semicolon;
        tab = tab || line.text.contains(QLatin1Char('\t'));
        space = space || line.text.contains(QLatin1Char(' '));
        comma = comma || line.text.contains(QLatin1Char(','));
        dot = dot || line.text.contains(QLatin1Char('.'));
    }
    if (tab)
        return Separator::Tab;
    if (space)
        return Separator::Space;
    // Commas separate fields only if dots occur as well: 0.5,1.2 is two fields, while 0,5 in a
    // text without dots is the single number 0.5.
    return comma && dot ? Separator::Comma : Separator::None;
}

QStringList WaveformText::fieldsOf(const QString& text, Separator separator)
{
    QStringList fields;
    switch (separator) {
    case Separator::Semicolon:
        fields = text.split(QLatin1Char(';'));
        break;
    case Separator::Comma:
        fields = text.split(QLatin1Char(','));
        break;
    case Separator::Tab:
    case Separator::Space:
        return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    case Separator::None:
        return {text};
    }
    for (QString& field : fields)
        field = field.trimmed();
    // A separator at the end of a line, as spreadsheets write them, ends no field.
    if (fields.size() > 1 && fields.last().isEmpty())
        fields.removeLast();
    return fields;
}

bool WaveformText::numberOf(QString field, bool decimalComma, double& value, QString& why)
{
    if (decimalComma)
        field.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    value = field.toDouble(&ok);
    if (!ok) {
        why = QStringLiteral("«%1» — не число").arg(field.left(40));
        return false;
    }
    if (std::isnan(value)) {
        why = QStringLiteral("NaN — не число");
        return false;
    }
    return true;
}

double WaveformText::rateOf(const QString& comment)
{
    static const QRegularExpression named(QStringLiteral("^\\s*rate\\s*[=:]\\s*(\\S*)\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = named.match(comment);
    if (!match.hasMatch())
        return 0.0;
    bool ok = false;
    const double rate = match.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    // A negative result tells dataLines that the comment names a rate but gives no usable one, as
    // in rate = 0 or rate = abc; the 0.0 above means an ordinary comment.
    return ok && std::isfinite(rate) && rate > 0.0 ? rate : -1.0;
}

// Interpolates linearly at n even steps from the first time to the last, keeping the number of
// values. Times 0, 1, 4 with values 0, 3, 6 give steps at 0, 2, 4 and values 0, 4, 6: at 2 the
// result is 3 + 3 * 1 / 3. Needs at least two times, strictly rising.
QVector<double> WaveformText::resampled(const QVector<double>& times, const QVector<double>& values)
{
    const int n = values.size();
    const double first = times.first();
    const double step = (times.last() - first) / double(n - 1);
    QVector<double> out(n);
    int j = 0; // times[j] <= t < times[j + 1]
    for (int i = 0; i < n; ++i) {
        const double t = i == n - 1 ? times.last() : first + i * step;
        // j only moves forward, as t rises with i, so the whole pass takes linear time; the bound
        // keeps j + 1 a valid index even at the last time.
        while (j + 1 < n - 1 && times.at(j + 1) <= t)
            ++j;
        const double t0 = times.at(j), t1 = times.at(j + 1);
        // A time on a step of its own takes its value as it is.
        if (std::fabs(t - t0) <= 1e-9 * step)
            out[i] = values.at(j);
        else if (std::fabs(t - t1) <= 1e-9 * step)
            out[i] = values.at(j + 1);
        else
            out[i] = values.at(j) + (values.at(j + 1) - values.at(j)) * (t - t0) / (t1 - t0);
    }
    return out;
}
