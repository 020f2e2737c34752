#include "messagehandler.h"

#include "core/regularfile.h"
#include "mainwindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTextStream>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<MainWindow*> mainWindowInstance{nullptr};

namespace {

// A literal's text with its length known at compile time (the one-argument constructor counts
// at run time, so it is not a constant expression for every compiler).
template <int N>
constexpr QLatin1String latin1(const char (&text)[N])
{
    return QLatin1String(text, N - 1);
}

// Constant-initialised, so that they still hold for a message reported late in the process.
constexpr QLatin1String logFileName = latin1("tervane.log");
constexpr QLatin1String archiveNamePattern = latin1("tervane-%1.log.zip");
constexpr QLatin1String archiveEntryName = latin1("tervane.log");
constexpr QLatin1String timeFormat = latin1("yyyy.MM.dd hh:mm:ss:zzz");
// A log larger than this (1 MiB or more) goes into an archive before the next line.
const qint64 logSizeLimit = 1048575;
const qint64 copyChunk = 64 * 1024;
// After an archive that could not be written, the next try waits this long.
constexpr std::chrono::seconds archiveRetryPause{10};

// Serialises the whole handler: lines from different threads never interleave, only one caller
// archives at a time, and publishMainWindow waits for a pop-up request under way.
std::mutex handlerMutex;

QString levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("D");
    case QtWarningMsg:
        return QStringLiteral("W");
    case QtCriticalMsg:
        return QStringLiteral("E");
    case QtFatalMsg:
        return QStringLiteral("F");
    case QtInfoMsg:
        return QStringLiteral("I");
    }
    return QStringLiteral("?");
}

// The smallest free archive number, so that numbers freed by deleting an archive are reused. A
// link (also one pointing nowhere) takes its number.
QString nextArchiveName()
{
    for (qint64 number = 1;; ++number) {
        QString name = QString(archiveNamePattern).arg(number);
        struct stat status = {};
        if (::lstat(QFile::encodeName(name).constData(), &status) != 0)
            return name;
    }
}

// Copies the whole log (from its open descriptor) into the archive's one entry. Everything this
// touches reports its failures by result only: a Qt warning from here would come back into the
// handler.
bool writeArchive(int logFd, qint64 logSize, QFile& archiveFile)
{
    // Read as plain bytes: Qt's text mode would drop every carriage return inside a message,
    // and the archive is to hold the log exactly as it is.
    QFile log;
    if (::lseek(logFd, 0, SEEK_SET) != 0 ||
        !log.open(logFd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;

    QuaZip zip(&archiveFile);
    zip.setAutoClose(false); // the caller checks the file's own flush and close
    zip.setFileNameCodec("IBM866");
    if (!zip.open(QuaZip::mdCreate))
        return false;

    bool copied = false;
    {
        QuaZipFile entry(&zip);
        // QuaZipNewInfo stamps the current time; windowBits -15 is the raw deflate stream of an
        // ordinary zip entry ("raw" = false: we hand over plain bytes to be compressed).
        if (entry.open(QIODevice::WriteOnly, QuaZipNewInfo(archiveEntryName), nullptr, 0,
                       Z_DEFLATED, Z_DEFAULT_COMPRESSION, false, -MAX_WBITS, DEF_MEM_LEVEL,
                       Z_DEFAULT_STRATEGY)) {
            qint64 total = 0;
            bool failed = false;
            while (!failed) {
                const QByteArray chunk = log.read(copyChunk);
                if (chunk.isEmpty()) {
                    failed = log.error() != QFileDevice::NoError;
                    break;
                }
                failed = entry.write(chunk) != chunk.size();
                total += chunk.size();
            }
            entry.close();
            copied = !failed && total == logSize && entry.getZipError() == ZIP_OK;
        }
    }
    zip.close();
    return copied && zip.getZipError() == ZIP_OK && archiveFile.flush();
}

// Moves the log's content into a new archive and empties the log. True only when the archive
// holds all of it and was written out without error; otherwise the half-written archive is
// removed again, and the log is kept as it is.
bool archiveLog(int logFd, qint64 logSize)
{
    // NewOnly: never overwrite an archive (or anything a link points to) that appeared since
    // the name was chosen.
    QFile archiveFile(nextArchiveName());
    if (!archiveFile.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    bool archived = writeArchive(logFd, logSize, archiveFile);
    archiveFile.close();
    archived = archived && archiveFile.error() == QFileDevice::NoError;
    if (!archived) {
        archiveFile.remove();
        return false;
    }
    return ::ftruncate(logFd, 0) == 0;
}

// What the handler keeps between lines, under handlerMutex.
struct LogState
{
    qint64 lostLines = 0; // lines that did not reach the log file since it last took one
    QString lostWhy;
    // A failed archive (a full disk) is tried again only after a pause, not for every line.
    std::chrono::steady_clock::time_point nextArchive{};
    QString problem; // why the log file is not written now; said once on the standard error
};
LogState logState;

// The log file, only a regular one (or a new one), never through a link and never waiting for
// a FIFO's reader; -1 with the reason when it cannot be used.
int openLog(QString& why)
{
    int error = 0;
    return RegularFile::open(logFileName, O_RDWR | O_APPEND | O_CREAT, 0644, why, error);
}

// Appends bytes whole or not at all: a line that does not fit leaves no part of itself.
bool appendWhole(int fd, const QByteArray& bytes, int& error)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0) {
        error = errno;
        return false;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error = put < 0 ? errno : ENOSPC;
            if (done > 0 && ::ftruncate(fd, status.st_size) != 0)
                error = errno;
            return false;
        }
        done += put;
    }
    return true;
}

QString stamped(QtMsgType type, const QString& message)
{
    return QLatin1String("[%1 %2] %3")
        .arg(QDateTime::currentDateTime().toString(timeFormat), levelLetter(type), message);
}

void toStandardError(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

// Appends a line to the log file, reporting first the lines a full disk kept out of it.
void toLogFile(int fd, const QString& line)
{
    if (logState.lostLines > 0) {
        const QString report = stamped(QtWarningMsg, QStringLiteral("В журнал не записано строк: "
                                                                    "%1 (%2)")
                                                         .arg(logState.lostLines)
                                                         .arg(logState.lostWhy));
        int error = 0;
        if (!appendWhole(fd, report.toLocal8Bit() + '\n', error)) {
            ++logState.lostLines;
            return;
        }
        toStandardError(report.toLocal8Bit() + '\n');
        logState.lostLines = 0;
    }
    int error = 0;
    if (!appendWhole(fd, line.toLocal8Bit() + '\n', error)) {
        ++logState.lostLines;
        logState.lostWhy = RegularFile::systemError(error);
    }
}

void writeLine(QtMsgType type, const QString& message)
{
    const QString line = stamped(type, message);

    QString why;
    const int fd = openLog(why);
    if (fd < 0) {
        // Said once per reason; the lines still reach the standard error.
        if (why != logState.problem) {
            logState.problem = why;
            toStandardError(QStringLiteral("tervane: журнал tervane.log не ведётся (%1)\n")
                                .arg(why)
                                .toLocal8Bit());
        }
    } else {
        logState.problem.clear();
        struct stat status = {};
        const auto now = std::chrono::steady_clock::now();
        if (::fstat(fd, &status) == 0 && status.st_size > logSizeLimit &&
            now >= logState.nextArchive && !archiveLog(fd, status.st_size))
            logState.nextArchive = now + archiveRetryPause;
    }

    const QByteArray bytes = line.toLocal8Bit();
    toStandardError(bytes);
    std::fputc('\n', stderr);
    if (fd >= 0) {
        toLogFile(fd, line);
        ::close(fd);
    }
    std::fflush(stderr);

    if (type == QtFatalMsg)
        std::abort(); // the line is already in the log
}

} // namespace

QString logFileProblem()
{
    const std::lock_guard<std::mutex> lock(handlerMutex);
    if (logState.problem.isEmpty())
        return QString();
    return QStringLiteral("Журнал tervane.log не ведётся (%1)").arg(logState.problem);
}

void publishMainWindow(MainWindow* window)
{
    const std::lock_guard<std::mutex> lock(handlerMutex);
    mainWindowInstance.store(window);
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context)
    if (type == QtDebugMsg)
        return;
    if (type == QtWarningMsg && message.startsWith(QLatin1String("setGeometry")))
        return; // the toolkit's window-geometry complaints

    const std::lock_guard<std::mutex> lock(handlerMutex);
    if (type == QtCriticalMsg) {
        if (MainWindow* window = mainWindowInstance.load())
            QMetaObject::invokeMethod(window, "popupError", Qt::QueuedConnection,
                                      Q_ARG(QString, message));
    }
    writeLine(type, message);
}
