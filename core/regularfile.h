#ifndef TERVANE_CORE_REGULARFILE_H
#define TERVANE_CORE_REGULARFILE_H

#include <QString>

#include <sys/types.h>

// The one way the program opens its own files in the working directory (the log, the
// settings) and the files the user picks (a waveform): only a regular file or a new one, never
// through a link, and never waiting in the open for a FIFO's reader. In a shared folder anyone
// can aim those names at any file.
class RegularFile
{
public:
    // ::open with O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC added to flags; the descriptor, or -1
    // with why (in the user's words) and error (errno, 0 when it opened but is no regular file).
    static int open(const QString& path, int flags, mode_t mode, QString& why, int& error);
    // ::open with O_NONBLOCK and O_CLOEXEC added to flags, any kind of file: a FIFO opens at once
    // (a writer's with ENXIO when nobody reads) instead of holding the caller until its other
    // end comes. The descriptor then blocks as usual; or -1 with errno.
    static int openAtOnce(const QString& path, int flags, mode_t mode);
    // The system's text of errno error.
    static QString systemError(int error);
    // What a file of that mode is, when it is not a regular file ("это папка").
    static QString kindOf(mode_t mode);
};

#endif // TERVANE_CORE_REGULARFILE_H
