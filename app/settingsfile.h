#ifndef TERVANE_APP_SETTINGSFILE_H
#define TERVANE_APP_SETTINGSFILE_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class QSettings;

// The settings file tervane.ini, read and written so that no one else's file is ever touched
// through it: only a regular file (or none) is read, without following a link and without
// blocking on a FIFO; the QSettings object works on a private copy, and saving writes a new file
// beside it and renames it into place. A link, a FIFO, a folder or a file too large to be
// settings gives default settings that are not saved. GUI thread.
class SettingsFile
{
public:
    explicit SettingsFile(const QString& path);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    QSettings* settings() const { return object; }
    // Writes the settings to the file when they changed since the last save. False when they
    // could not be saved; problem() then says why.
    bool save();
    // What keeps the settings from being read or saved, for the user; empty when nothing does.
    QString problem() const { return why; }

private:
    bool readOriginal(); // false: defaults, not saved (why says so)
    bool writeOriginal(const QByteArray& content);

    QString path;
    QTemporaryDir copyDirectory; // the private copy QSettings reads and writes
    QSettings* object = nullptr;
    bool saving = true;   // the file may be written
    QByteArray saved;     // the content as last read or written
    unsigned mode = 0644; // of the file read, for the file written
    QString why;
};

#endif // TERVANE_APP_SETTINGSFILE_H
