/*
 * Reads one track of a RIFF/WAVE byte array into volts and a sample rate, or into an error text
 * that says why it was refused. parse walks the chunks once, noting the format, an optional exact
 * rate and where the sample bytes lie, and decodes only after the walk, so the data chunk may come
 * before the format chunk. formatOf lets through just the two sample layouts that trackOf can
 * decode, and the frame count is checked before trackOf allocates its result.
 */
#include "core/waveformwav.h"

#include "core/waveform.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t integerPcm = 1;
constexpr uint16_t floatPcm = 3;
constexpr uint16_t extensible = 0xFFFE;
// Full scale of a 16-bit track: the module's span.
constexpr double integerVolts = 10.0 / 32768.0;

uint16_t u16(const char* at)
{
    // Read as unsigned char, a byte of 0x80 or more does not turn negative and spill into the high
    // bits: 0xFE 0xFF gives 0xFFFE.
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return uint16_t(b[0] | (b[1] << 8));
}

uint32_t u32(const char* at)
{
    return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16);
}

} // namespace

bool WaveformWav::looksLike(const QByteArray& bytes)
{
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE";
}

QString WaveformWav::formatOf(const char* chunk, uint32_t size, Format& format)
{
    if (size < 16)
        return QStringLiteral("блок fmt короче 16 байт");
    format.tag = u16(chunk);
    format.tracks = u16(chunk + 2);
    format.rate = u32(chunk + 4);
    format.bits = u16(chunk + 14);
    if (format.tag == extensible) {
        if (size < 26)
            return QStringLiteral("блок fmt (WAVE_FORMAT_EXTENSIBLE) короче 26 байт");
        format.tag = u16(chunk + 24); // the sub-format's first two bytes
    }
    // Tag and width must match as a pair: trackOf chooses its decoder by the tag alone, and bits /
    // 8 becomes part of a divisor later, as does the track count tested next.
    const bool known = (format.tag == floatPcm && format.bits == 32) ||
                       (format.tag == integerPcm && format.bits == 16);
    if (!known)
        return QStringLiteral("формат %1, %2 бит: читаются 32-битные с плавающей точкой и "
                              "16-битные целые")
            .arg(format.tag)
            .arg(format.bits);
    if (format.tracks == 0)
        return QStringLiteral("в файле нет дорожек");
    return {};
}

// Steps over interleaved frames: with two 16-bit tracks a frame is 4 bytes, so 10 data bytes give
// 2 frames, the last 2 bytes are dropped, and track 2 starts at byte 2.
QVector<double> WaveformWav::trackOf(const char* data, uint32_t size, const Format& format,
                                     int track)
{
    const uint32_t bytes = format.bits / 8;
    const uint32_t frame = bytes * format.tracks;
    const uint32_t frames = size / frame;
    QVector<double> values(static_cast<int>(frames));
    const char* at = data + bytes * uint32_t(track - 1);
    for (uint32_t i = 0; i < frames; ++i, at += frame) {
        if (format.tag == floatPcm) {
            float v = 0.0f;
            std::memcpy(&v, at, sizeof v); // little-endian hosts only, as everything here
            values[int(i)] = double(v);
        } else {
            values[int(i)] = double(int16_t(u16(at))) * integerVolts;
        }
    }
    return values;
}

WaveformWav::Parsed WaveformWav::parse(const QByteArray& bytes, int track)
{
    Parsed parsed;
    // Leaves parsed.tracks as it is, so a refusal after the format chunk still tells how many
    // tracks the file has.
    auto fail = [&parsed](const QString& why) {
        parsed.values.clear();
        parsed.rate = 0.0;
        parsed.error = why;
        return parsed;
    };
    if (!looksLike(bytes))
        return fail(QStringLiteral("нет заголовка RIFF/WAVE"));
    Format format;
    bool haveFormat = false;
    double exactRate = 0.0;
    const char* data = nullptr;
    uint32_t dataSize = 0;
    const char* const end = bytes.constData() + bytes.size();
    for (const char* at = bytes.constData() + 12; end - at >= 8;) {
        const uint32_t size = u32(at + 4);
        const char* chunk = at + 8;
        // Compared as lengths, since chunk + size might point beyond the buffer; the loop
        // condition keeps end - chunk from being negative.
        if (uint64_t(size) > uint64_t(end - chunk))
            return fail(QStringLiteral("блок «%1» длиннее файла").arg(QString::fromLatin1(at, 4)));
        if (std::memcmp(at, "fmt ", 4) == 0) {
            const QString why = formatOf(chunk, size, format);
            if (!why.isEmpty())
                return fail(why);
            haveFormat = true;
            parsed.tracks = format.tracks;
        } else if (std::memcmp(at, "rate", 4) == 0 && size == 8) {
            std::memcpy(&exactRate, chunk, sizeof exactRate);
        } else if (std::memcmp(at, "data", 4) == 0 && data == nullptr) {
            data = chunk;
            dataSize = size;
        }
        at = chunk + size + (size % 2); // chunks are padded to even sizes
    }
    if (!haveFormat)
        return fail(QStringLiteral("нет блока fmt"));
    if (data == nullptr)
        return fail(QStringLiteral("нет блока data"));
    if (track < 1 || track > format.tracks)
        return fail(QStringLiteral("дорожки %1 нет: в файле их %2").arg(track).arg(format.tracks));
    const uint64_t frames = dataSize / (uint64_t(format.bits / 8) * format.tracks);
    if (frames > uint64_t(Waveform::longest))
        return fail(QStringLiteral("отсчётов %1, а в периоде может быть не больше %2")
                        .arg(frames)
                        .arg(Waveform::longest));
    // Without a rate chunk exactRate is still 0, so the format chunk's whole number is used, as it
    // is for NaN, infinity or a negative value.
    parsed.rate = std::isfinite(exactRate) && exactRate > 0.0 ? exactRate : double(format.rate);
    parsed.values = trackOf(data, dataSize, format, track);
    const QString why =
        Waveform::refusalOf(parsed.values.constData(), parsed.values.size(), parsed.rate);
    if (!why.isEmpty())
        return fail(QStringLiteral("дорожка %1: %2").arg(track).arg(why));
    return parsed;
}
