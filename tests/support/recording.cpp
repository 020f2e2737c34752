/*
 * Reads back what the simulated service recorded and compares it. readRecordings turns each
 * summary it can open into a Recording, taking the settings and measured figures from its "key =
 * value" lines and the samples from the WAV file it names. The two sources stay independent: if
 * the WAV cannot be read, the figures are still there and the tracks' volts are empty. sameOutput
 * needs the samples, while allZero goes by the measured figures alone.
 */
#include "recording.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QTextStream>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace {

// The samples of a 32-bit float WAV file, one vector per track; empty on any doubt.
QVector<QVector<float>> readWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const auto u16 = [&bytes](int at) {
        return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData()) + at);
    };
    const auto u32 = [&bytes](int at) {
        return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData()) + at);
    };
    // The length check comes first, as the 12-byte header must be there before the chunk walk
    // starts behind it.
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return {};
    int tracks = 0;
    for (int at = 12; at + 8 <= bytes.size();) {
        const QByteArray tag = bytes.mid(at, 4);
        // Held in 64 bits so that a large unsigned chunk size neither turns negative nor overflows
        // when added to body. The check below then keeps later reads inside the buffer.
        const qint64 size = u32(at + 4);
        const int body = at + 8;
        if (body + size > bytes.size())
            return {};
        // The minimum of 16 bytes covers the fields read here, up to the bit depth at offset 14.
        // Format code 3 is IEEE float; another code or depth rejects the file.
        if (tag == "fmt " && size >= 16) {
            if (u16(body) != 3 || u16(body + 14) != 32)
                return {};
            tracks = u16(body + 2);
        } else if (tag == "data" && tracks > 0) {
            // A frame holds one 4-byte sample per track, so 24 bytes with 2 tracks make 3 frames.
            // Bytes of an incomplete last frame are dropped. A data chunk ahead of the format
            // chunk is passed over, since tracks is still 0.
            const qint64 frames = size / (4 * tracks);
            QVector<QVector<float>> out(tracks, QVector<float>(static_cast<int>(frames)));
            const char* samples = bytes.constData() + body;
            for (qint64 f = 0; f < frames; ++f)
                for (int t = 0; t < tracks; ++t) {
                    // The bits are put into host byte order as an integer and then copied into the
                    // float, which avoids reading a float through a pointer of another type.
                    const quint32 bits = qFromLittleEndian<quint32>(
                        reinterpret_cast<const uchar*>(samples) + 4 * (f * tracks + t));
                    float value;
                    std::memcpy(&value, &bits, sizeof value);
                    out[t][static_cast<int>(f)] = value;
                }
            return out;
        }
        // RIFF chunks are padded to an even length, so a chunk of 5 bytes moves the walk on by 6.
        // Without the pad byte the next tag would be read one byte early.
        at = body + static_cast<int>(size) + static_cast<int>(size % 2);
    }
    return {};
}

} // namespace

int countRecordings(const QString& dir)
{
    // Goes by file names alone and opens nothing, so it also counts a summary that readRecordings
    // would skip because it cannot be opened.
    return QDir(dir).entryList({"gen-*.txt"}, QDir::Files).size();
}

QList<Recording> readRecordings(const QString& dir)
{
    QList<Recording> recordings;
    QDir folder(dir);
    const QStringList summaries =
        folder.entryList({"gen-*.txt"}, QDir::Files, QDir::Name); // names sort in order
    static const QRegularExpression trackLine(
        "^output (\\d+) (divider|direct) min (\\S+) max (\\S+) mean (\\S+) rms (\\S+) "
        "frequency (\\S+)$");
    for (const QString& name : summaries) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QHash<QString, QString> values;
        // Keyed by track number, so the tracks come out in numeric order whatever the order of
        // their lines, with 10 after 2.
        QMap<int, QString> trackValues;
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            // Splits at the first " = "; lines without one are ignored. If a key occurs twice, the
            // later line replaces the earlier.
            const int equals = line.indexOf(" = ");
            if (equals < 0)
                continue;
            const QString key = line.left(equals);
            const QString value = line.mid(equals + 3);
            if (key.startsWith("track "))
                trackValues.insert(key.mid(6).toInt(), value);
            else
                values.insert(key, value);
        }
        // A missing or unreadable number becomes 0 and a missing time an invalid QDateTime;
        // neither drops the recording.
        Recording recording;
        recording.mode = values.value("mode");
        recording.divider = values.value("divider").toInt();
        recording.dacFrequency = values.value("dac-frequency").toDouble();
        recording.wordsReceived = values.value("words-received").toLongLong();
        recording.underruns = values.value("underruns").toLongLong();
        recording.runSeconds = values.value("run-seconds").toDouble();
        recording.started = QDateTime::fromString(values.value("started"), Qt::ISODateWithMs);
        recording.stopped = QDateTime::fromString(values.value("stopped"), Qt::ISODateWithMs);
        recording.wavPath = folder.filePath(values.value("wav"));
        const QVector<QVector<float>> volts = readWav(recording.wavPath);
        for (auto it = trackValues.cbegin(); it != trackValues.cend(); ++it) {
            // A track line of another form is left out, so a position in tracks need not equal the
            // track number less one. Use trackOf to find an output.
            const QRegularExpressionMatch match = trackLine.match(it.value());
            if (!match.hasMatch())
                continue;
            RecordedTrack track;
            track.output = match.captured(1).toInt();
            track.divider = match.captured(2) == "divider";
            track.min = match.captured(3).toDouble();
            track.max = match.captured(4).toDouble();
            track.mean = match.captured(5).toDouble();
            track.rms = match.captured(6).toDouble();
            track.frequency = match.captured(7).toDouble();
            // Track numbers start at 1 and WAV channels at 0: track 1 takes volts[0]. A number
            // outside the WAV leaves volts empty but keeps the measured figures.
            const int index = it.key() - 1;
            if (index >= 0 && index < volts.size())
                track.volts = volts[index];
            recording.tracks.append(track);
        }
        recordings.append(recording);
    }
    return recordings;
}

// Two recordings of the same set-up: equal bit for bit (a ring repeats the same pattern; a stream
// starts at the pattern's start, so the shorter one is the start of the longer).
bool sameOutput(const Recording& a, const Recording& b, QString* why)
{
    // The set-up is compared before the samples, and equal track counts let the loop below index
    // both lists. The text in why is written just before a false return and is left alone on
    // success.
    if (a.mode != b.mode || a.divider != b.divider || a.dacFrequency != b.dacFrequency ||
        a.tracks.size() != b.tracks.size()) {
        *why = QStringLiteral("mode/divider/rate/tracks differ");
        return false;
    }
    for (int t = 0; t < a.tracks.size(); ++t) {
        const RecordedTrack& x = a.tracks.at(t);
        const RecordedTrack& y = b.tracks.at(t);
        if (x.output != y.output || x.divider != y.divider) {
            *why = QStringLiteral("track %1 on another output").arg(t);
            return false;
        }
        // Rings must match in full length. Streams are compared over their common start, so 1000
        // and 800 samples are compared over the first 800.
        const int length =
            a.mode == QLatin1String("ring") ? x.volts.size() : qMin(x.volts.size(), y.volts.size());
        // A length of 0 counts as a difference, so tracks whose samples could not be read do not
        // pass as equal.
        if (length == 0 || (a.mode == QLatin1String("ring") && x.volts.size() != y.volts.size())) {
            *why = QStringLiteral("track %1 of another length").arg(t);
            return false;
        }
        for (int i = 0; i < length; ++i)
            if (x.volts.at(i) != y.volts.at(i)) {
                *why = QStringLiteral("track %1 differs at sample %2").arg(t).arg(i);
                return false;
            }
    }
    return true;
}

bool allZero(const Recording& recording)
{
    if (recording.tracks.isEmpty())
        return false;
    // Tests the minimum and maximum from the summary against exactly 0, with no tolerance; the
    // samples are not looked at.
    for (const RecordedTrack& track : recording.tracks)
        if (track.min != 0.0 || track.max != 0.0)
            return false;
    return true;
}

const RecordedTrack* trackOf(const Recording& recording, int output)
{
    // The pointer leads into the recording's own list, so it holds only while that recording lives
    // and its tracks stay unchanged. The first track on the output wins.
    for (const RecordedTrack& track : recording.tracks)
        if (track.output == output)
            return &track;
    return nullptr;
}

bool sameFrequency(double measured, double fitted)
{
    // The tolerance is relative to the fitted value plus a small fixed part that still leaves room
    // near 0. For a fitted 1000 it is 0.01 + 0.0001 = 0.0101.
    return std::fabs(measured - fitted) <= 1e-5 * fitted + 1e-4;
}
