#include "messagehandler.h"

#include "mainwindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QTextStream>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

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

// The smallest free archive number, so that numbers freed by deleting an archive are reused.
QString nextArchiveName()
{
    for (qint64 number = 1;; ++number) {
        QString name = QString(archiveNamePattern).arg(number);
        if (!QFile::exists(name))
            return name;
    }
}

// Copies the whole log into the archive's one entry. Everything this touches reports its
// failures by result only: a Qt warning from here would come back into the handler.
bool writeArchive(QFile& archiveFile)
{
    // Read as plain bytes: Qt's text mode would drop every carriage return inside a message,
    // and the archive is to hold the log exactly as it is.
    QFile log(logFileName);
    if (!log.open(QIODevice::ReadOnly))
        return false;
    const qint64 logSize = log.size();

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

// Moves the log's content into a new archive. True only when the archive holds all of it and
// was written out without error; otherwise the half-written archive is removed again, and the
// log must be kept as it is.
bool archiveLog()
{
    // NewOnly: never overwrite an archive that appeared since the name was chosen.
    QFile archiveFile(nextArchiveName());
    if (!archiveFile.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    bool archived = writeArchive(archiveFile);
    archiveFile.close();
    archived = archived && archiveFile.error() == QFileDevice::NoError;
    if (!archived)
        archiveFile.remove();
    return archived;
}

void writeLine(QtMsgType type, const QString& message)
{
    const QString line =
        QLatin1String("[%1 %2] %3")
            .arg(QDateTime::currentDateTime().toString(timeFormat), levelLetter(type), message);

    QFile log(logFileName);
    const QFileInfo logInfo(logFileName);
    if (logInfo.exists() && logInfo.size() > logSizeLimit && archiveLog())
        log.open(QIODevice::WriteOnly | QIODevice::Text); // empties the archived log
    else
        log.open(QIODevice::Append | QIODevice::Text);

    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);

    if (log.isOpen()) {
        QTextStream stream(&log); // the locale codec, Windows-1251
        stream << line << Qt::endl;
    }
    std::fflush(stderr);

    if (type == QtFatalMsg)
        std::abort(); // the line is already in the log
}

} // namespace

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
