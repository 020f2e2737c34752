#ifndef TERVANE_CORE_WAVEFORMWAV_H
#define TERVANE_CORE_WAVEFORMWAV_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// One period from one track of a WAV file: 32-bit IEEE float (volts as they are) or 16-bit
// integer PCM (full scale ±10 V, the module's span), plain or extensible. The rate is the format
// chunk's, or the exact one of a "rate" chunk (an IEEE double) that the simulated crate service
// writes beside it. Every size field is checked against the bytes there are. Qt Core only.
class WaveformWav
{
public:
    struct Parsed
    {
        QVector<double> values; // V, one period
        double rate = 0.0;      // values per second
        int tracks = 0;         // tracks in the file, once its format chunk is read
        QString error;          // why the file is refused; empty when read
    };

    // Whether bytes begin as a WAV file does.
    static bool looksLike(const QByteArray& bytes);
    // Track track (1-based) of the file in bytes.
    static Parsed parse(const QByteArray& bytes, int track);

private:
    struct Format
    {
        uint16_t tag = 0; // 1 integer PCM, 3 float
        uint16_t tracks = 0;
        uint32_t rate = 0;
        uint16_t bits = 0;
    };
    // The format chunk's fields; why it cannot be read, or empty.
    static QString formatOf(const char* chunk, uint32_t size, Format& format);
    static QVector<double> trackOf(const char* data, uint32_t size, const Format& format,
                                   int track);
};

#endif // TERVANE_CORE_WAVEFORMWAV_H
