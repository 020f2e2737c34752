/*
 * Reads a waveform file into a Waveform with its path, hash and track, and refills set-up records
 * that only name their file. load bounds the read and hands the bytes to parse, which chooses WAV
 * or text and turns that parser's error into a message naming the file. attach goes through load
 * as well, then lets the set-up's amplitude and frequency take precedence over the file's own.
 */
#include "core/waveformfile.h"

#include "core/regularfile.h"
#include "core/waveformtext.h"
#include "core/waveformwav.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString refused(const QString& path, const QString& why)
{
    // Both texts go into a single arg call, so a path that itself contains %2 is not mistaken for
    // a place marker.
    return QStringLiteral("Файл формы «%1» не загружен: %2").arg(path, why);
}

} // namespace

WaveformFile::Loading WaveformFile::load(const QString& path, int track)
{
    Loading loading;
    QString why;
    int error = 0;
    const int fd = RegularFile::open(path, O_RDONLY, 0, why, error);
    if (fd < 0) {
        loading.error = refused(path, why);
        return loading;
    }
    QFile file;
    // On success QFile owns the descriptor and closes it on every return below; when open fails it
    // does not, hence the explicit close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        loading.error = refused(path, file.errorString());
        return loading;
    }
    // One byte past the limit is enough to refuse a file of any size without reading it all.
    const QByteArray bytes = file.read(sizeLimit + 1);
    if (file.error() != QFileDevice::NoError) {
        loading.error = refused(path, file.errorString());
        return loading;
    }
    if (bytes.size() > sizeLimit) {
        loading.error =
            refused(path, QStringLiteral("файл больше %1 МБ").arg(sizeLimit / (1024 * 1024)));
        return loading;
    }
    return parse(bytes, path, track);
}

WaveformFile::Loading WaveformFile::parse(const QByteArray& bytes, const QString& path, int track)
{
    Loading loading;
    QVector<double> values;
    double rate = 0.0;
    if (isWav(bytes)) {
        const WaveformWav::Parsed parsed = WaveformWav::parse(bytes, track);
        // Copied before the error check, so a refused file can still tell how many tracks it has.
        loading.tracks = parsed.tracks;
        if (!parsed.error.isEmpty()) {
            loading.error = refused(path, parsed.error);
            return loading;
        }
        values = parsed.values;
        rate = parsed.rate;
    } else {
        const WaveformText::Parsed parsed = WaveformText::parse(bytes);
        if (!parsed.error.isEmpty()) {
            loading.error = refused(path, parsed.error);
            return loading;
        }
        values = parsed.values;
        rate = parsed.rate;
        track = 0;
    }
    loading.waveform = Waveform::of(values, rate);
    loading.waveform.path = path;
    // Hashed from the raw bytes, so an edit to a comment alone also counts as a changed file in
    // attach.
    loading.waveform.hash = hashOf(bytes);
    loading.waveform.track = track;
    loading.ok = true;
    return loading;
}

QString WaveformFile::attach(CustomSignal& record, int channel, int decimals)
{
    if (record.shape != Table || record.waveform.path.isEmpty() || !record.waveform.isEmpty())
        return {};
    // Taken before the record's waveform is replaced by the loaded one, whose hash would then be
    // compared with itself.
    const QString hash = record.waveform.hash;
    const Loading loading = load(record.waveform.path, std::max(1, record.waveform.track));
    if (!loading.ok) {
        // Path and hash stay in the record, so a later attach can try the same file again.
        record.waveform.values.clear();
        record.waveform.peak = 0.0;
        return QStringLiteral("Канал %1: %2; канал играет только смещение")
            .arg(channel)
            .arg(loading.error);
    }
    // Played as typed: the amplitude that the box shows is the amplitude, also of new values.
    const int millivolts = int(std::llround(record.amplitude * 1000.0));
    record.waveform = loading.waveform;
    // A saved 1.234 V becomes 1.2344 V if the file's peak is 1.2344, so the values play unscaled;
    // with that peak a saved 0.5 V stays 0.5 V.
    record.amplitude = record.waveform.amplitudeFor(millivolts);
    record.frequency = record.waveform.frequencyFor(record.frequency, decimals);
    if (loading.waveform.hash == hash)
        return {};
    return QStringLiteral("Канал %1: файл формы «%2» изменился после сохранения набора "
                          "(другой SHA-256): играет его новое содержимое с амплитудой, "
                          "частотой и смещением из набора")
        .arg(channel)
        .arg(record.waveform.path);
}

QString WaveformFile::noticeOf(const QStringList& lines, const QString& fileName)
{
    if (lines.isEmpty())
        return {};
    return QStringLiteral("Набор «%1»:\n%2").arg(fileName, lines.join(QLatin1Char('\n')));
}

QString WaveformFile::hashOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool WaveformFile::isWav(const QByteArray& bytes)
{
    return WaveformWav::looksLike(bytes);
}
