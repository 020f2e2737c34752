/*
 * Keeps the original file's bytes in memory, gives QSettings a private copy of them, and writes
 * back only when the copy's bytes differ from the last known ones. The constructor decides once
 * whether saving is allowed: after a failed read, save() updates the copy alone. The remembered
 * bytes change only after a successful write, so a failed save is attempted again by the next
 * call.
 */
#include "settingsfile.h"

#include "core/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Settings are a few hundred bytes: a file larger than this is someone else's.
constexpr qint64 sizeLimit = 1024 * 1024;

} // namespace

SettingsFile::SettingsFile(const QString& path) : path(path)
{
    const bool readable = readOriginal();
    if (!readable)
        saving = false;
    const QString copy = copyDirectory.filePath(QFileInfo(path).fileName());
    QFile out(copy);
    if (readable && out.open(QIODevice::WriteOnly))
        out.write(saved);
    out.close();
    object = new QSettings(copy, QSettings::IniFormat);
}

SettingsFile::~SettingsFile()
{
    // QSettings writes pending changes when deleted, so this must happen before the copy's folder
    // goes, which is after this body.
    delete object;
}

bool SettingsFile::readOriginal()
{
    QString kind;
    int error = 0;
    const int fd = RegularFile::open(path, O_RDONLY, 0, kind, error);
    if (fd < 0) {
        // A missing file counts as read: the content stays empty and saving stays allowed.
        if (error == ENOENT)
            return true; // made with the defaults at the first save
        why = QStringLiteral("tervane.ini не читается (%1): настройки по умолчанию, они не "
                             "сохраняются")
                  .arg(kind);
        return false;
    }
    struct stat status = {};
    bool ok = ::fstat(fd, &status) == 0;
    if (ok && status.st_size > sizeLimit) {
        why = QStringLiteral("tervane.ini не читается (больше %1 байт): настройки по умолчанию, "
                             "они не сохраняются")
                  .arg(sizeLimit);
        ok = false;
    }
    if (ok) {
        // Drops the file type and keeps the permission bits: 0100640 becomes 0640.
        mode = status.st_mode & 07777;
        char chunk[16384];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            // The file can grow after fstat, so the limit is checked per chunk too. Only end of
            // file, got == 0, leaves ok true.
            if (got <= 0 || saved.size() + got > sizeLimit) {
                ok = got == 0;
                break;
            }
            saved.append(chunk, int(got));
        }
        if (!ok)
            why = QStringLiteral("tervane.ini не читается: настройки по умолчанию, они не "
                                 "сохраняются");
    }
    ::close(fd);
    return ok;
}

bool SettingsFile::save()
{
    // Brings pending values into the copy, which is read back as bytes below.
    object->sync();
    if (!saving)
        return false;
    QFile copy(object->fileName());
    if (!copy.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = copy.readAll();
    if (content == saved)
        return true;
    if (!writeOriginal(content))
        return false;
    saved = content;
    why.clear();
    return true;
}

// A new file beside the old one, renamed over it: a link in its place is replaced, never
// followed, and a full disk leaves the old file as it was.
bool SettingsFile::writeOriginal(const QByteArray& content)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray temporary = name + ".XXXXXX";
    QByteArray pattern = temporary;
    // mkostemp puts the real name into pattern. Being in the same folder keeps the later rename
    // within one file system.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        qint64 done = 0;
        while (error == 0 && done < content.size()) {
            const ssize_t put =
                ::write(fd, content.constData() + done, size_t(content.size() - done));
            // A short write only advances done: after 300 of 500 bytes, the next call sends the
            // last 200. EINTR changes nothing and the loop tries again.
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        // mkostemp creates the file with mode 0600, so the original's bits are set here. The data
        // is synced before the rename makes it visible under the real name.
        if (error == 0 && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
            error = errno;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        struct stat status = {};
        // lstat looks at the name itself, not a link's target. Anything there but a regular file
        // fails the save; a missing one does not.
        if (error == 0 && ::lstat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
            ::unlink(pattern.constData());
            why = QStringLiteral("tervane.ini не удаётся записать (%1)")
                      .arg(RegularFile::kindOf(status.st_mode));
            return false;
        }
        if (error == 0 && ::rename(pattern.constData(), name.constData()) != 0)
            error = errno;
        if (error != 0)
            ::unlink(pattern.constData());
    }
    if (error == 0)
        return true;
    why =
        QStringLiteral("tervane.ini не удаётся записать: %1").arg(RegularFile::systemError(error));
    return false;
}
