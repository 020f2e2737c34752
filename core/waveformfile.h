#ifndef TERVANE_CORE_WAVEFORMFILE_H
#define TERVANE_CORE_WAVEFORMFILE_H

#include "core/customsignal.h"
#include "core/waveform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// A waveform file the user picked: opened as the program opens outside files (a regular file,
// never through a link, never waiting on a FIFO), bounded in size, read whole, hashed, and
// parsed as WAV (by its header) or as text. Qt Core only.
class WaveformFile
{
public:
    static constexpr qint64 sizeLimit = 64 * 1024 * 1024;

    struct Loading
    {
        bool ok = false;
        Waveform waveform; // when ok: values, rate, peak, path, hash and track
        int tracks = 0;    // a WAV file's tracks (0 for text), also when refused
        QString error;     // when not ok: the whole message, file named
    };

    // Track track (1-based) of a WAV file, or a text file (track ignored).
    static Loading load(const QString& path, int track = 1);
    // The same from bytes already read; the message names path.
    static Loading parse(const QByteArray& bytes, const QString& path, int track = 1);
    // Gives a record of the shape Table that names its file but holds no values (a set-up
    // file's) that file's values,
    // keeping the record's amplitude, frequency and offset: the boxes show those, and so they
    // play. A file that cannot be read leaves the record without values (it plays its offset).
    // The frequency box has decimals decimals. The result says what differs from the set-up: the
    // file changed since its hash was taken, or cannot be read; empty when it is as the set-up knew
    // it, or for other records.
    static QString attach(CustomSignal& record, int channel, int decimals);
    // The one message about a set-up's waveform files from attach's lines, channel by channel,
    // or empty without any; fileName names the set-up.
    static QString noticeOf(const QStringList& lines, const QString& fileName);
    // SHA-256 of bytes, in lower-case hex.
    static QString hashOf(const QByteArray& bytes);
    // Whether bytes are a WAV file's (else they are read as text).
    static bool isWav(const QByteArray& bytes);
};

#endif // TERVANE_CORE_WAVEFORMFILE_H
