#ifndef TERVANE_CORE_SETUPFILE_H
#define TERVANE_CORE_SETUPFILE_H

#include "core/setup.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The set-up file: INI text in UTF-8, numbers with "." whatever the locale, a [Setup] group with
// FormatVersion and the set-up's name, one group [Channel1] … [Channel8] per channel (the keys
// are in docs/setups.md). Qt Core only, no widgets: the window, the command line and the
// scripting layer read and write set-ups through this one pair.
//
// Reading is all or nothing: a file too large, not UTF-8, of a newer format, or with any value
// that is not one a set-up may hold gives no set-up at all, and a message that names the file,
// each bad key and why. Keys the file lacks take their defaults and are listed.
class SetupFile
{
public:
    // Larger files are refused before they are parsed.
    static constexpr qint64 sizeLimit = 1024 * 1024;

    struct Reading
    {
        bool ok = false;
        Setup setup;          // valid when ok
        QString error;        // when not ok: the whole message, file named
        QStringList defaults; // when ok: "[Channel2] Voltage" for each key that took its default
        // The one message about the defaults taken, or empty when the file had every key.
        QString defaultsNotice(const QString& fileName) const;
    };

    // Reads the file at path; fileName is how messages name it (the path when empty). A
    // waveform file's relative path is taken from the set-up file's folder.
    static Reading read(const QString& path);
    // Reads set-up text; messages name the file fileName. The file's base name is the
    // set-up's name when the text has none.
    static Reading parse(const QByteArray& text, const QString& fileName);

    // The text of a set-up file holding setup.
    static QByteArray text(const Setup& setup);
    // Writes setup to path through a temporary file beside it, renamed over the old file only
    // once every byte is written: on any failure the old file stays as it was. False with the
    // reason in error.
    static bool write(const Setup& setup, const QString& path, QString* error);
};

#endif // TERVANE_CORE_SETUPFILE_H
