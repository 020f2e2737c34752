/*
 * Opens files by descriptor through the POSIX calls and words the refusals for the user. One way
 * in accepts regular files alone; the other takes any kind and hands back a blocking descriptor.
 * On success the caller owns the descriptor and must close it.
 */
#include "core/regularfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString RegularFile::kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("это папка");
    if (S_ISFIFO(mode))
        return QStringLiteral("это канал (FIFO)");
    if (S_ISLNK(mode))
        return QStringLiteral("это символьная ссылка");
    return QStringLiteral("это не обычный файл");
}

int RegularFile::open(const QString& path, int flags, mode_t mode, QString& why, int& error)
{
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK a FIFO could hold the call here, before fstat gets to refuse it.
    const int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        error = errno;
        why = error == ELOOP    ? kindOf(S_IFLNK)
              : error == EISDIR ? kindOf(S_IFDIR)
                                : systemError(error);
        return -1;
    }
    struct stat status = {};
    // The kind is read from the open descriptor, not the path, so the name cannot come to mean
    // another file between check and use.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = 0;
        why = kindOf(status.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

int RegularFile::openAtOnce(const QString& path, int flags, mode_t mode)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        // Saved because close may overwrite errno, the caller's only reason for the -1.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

QString RegularFile::systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
