// The message handler and its log, on real files in a temporary working directory: what each
// level writes, the archive threshold and numbering, the archive as an independent zip reader
// sees it, failing archives, many threads at once, error pop-ups, and a fatal message.

#include "app/mainwindow.h"
#include "app/messagehandler.h"
#include "support/unusedport.h"
#include "support/workingdirectory.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString logName = QStringLiteral("tervane.log");
const qint64 limit = 1048575; // a log larger than this is archived before the next line

QByteArray cp1251(const QString& text)
{
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

QByteArray readFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString archiveName(int number)
{
    return QStringLiteral("tervane-%1.log.zip").arg(number);
}

QStringList archivesPresent()
{
    return QDir().entryList({QStringLiteral("tervane-*.log.zip")}, QDir::AllEntries | QDir::System);
}

// The log text of an earlier run, of exactly the given size: Cyrillic in Windows-1251, a stray
// carriage return, and plain lines, so that any change to the bytes on their way into an archive
// shows.
QByteArray earlierLog(qint64 size)
{
    const QByteArray line = "[2024.03.01 09:15:00:250 E] " +
                            cp1251(QStringLiteral("Крейт VRT-0001 не отвечает\r")) + '\n';
    QByteArray bytes;
    bytes.reserve(int(size));
    while (bytes.size() < size)
        bytes += line;
    bytes.truncate(int(size));
    if (size > 0)
        bytes[int(size) - 1] = '\n';
    return bytes;
}

struct LogLine
{
    bool valid = false;
    QDateTime time;
    QString letter;
    QByteArray text; // as written: Windows-1251 bytes
};

// One line "[yyyy.MM.dd hh:mm:ss:zzz X] text", without its line end.
LogLine parseLine(const QByteArray& line)
{
    static const QRegularExpression prefix(
        QStringLiteral(R"(^\[(\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}:\d{3}) ([DWEFI])\] )"));
    const QRegularExpressionMatch match = prefix.match(QString::fromLatin1(line.left(40)));
    LogLine parsed;
    if (!match.hasMatch())
        return parsed;
    parsed.time =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyy.MM.dd hh:mm:ss:zzz"));
    parsed.valid = parsed.time.isValid();
    parsed.letter = match.captured(2);
    parsed.text = line.mid(match.capturedEnd());
    return parsed;
}

// The log line that ends with text (the window's own lines come before and after it).
LogLine lineEndingWith(const QByteArray& log, const QString& text)
{
    for (const QByteArray& line : log.split('\n'))
        if (line.endsWith(cp1251(text)))
            return parseLine(line);
    return LogLine();
}

// Lines of a log: each ended by a line end; false when the bytes do not end with one.
bool splitLines(const QByteArray& bytes, QList<QByteArray>* lines)
{
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        return false;
    *lines = bytes.split('\n');
    lines->removeLast();
    return true;
}

void report(QtMsgType type, const QString& text)
{
    switch (type) {
    case QtDebugMsg:
        qDebug("%s", qUtf8Printable(text));
        break;
    case QtWarningMsg:
        qWarning("%s", qUtf8Printable(text));
        break;
    case QtCriticalMsg:
        qCritical("%s", qUtf8Printable(text));
        break;
    case QtInfoMsg:
        qInfo("%s", qUtf8Printable(text));
        break;
    case QtFatalMsg:
        qFatal("%s", qUtf8Printable(text));
    }
}

// Reports from a thread of its own while this (the interface) thread keeps handling events, so
// that a box opened in the wrong thread is seen rather than blocking the test.
bool reportFromAnotherThread(QtMsgType type, const QString& text)
{
    std::atomic<bool> reported{false};
    std::thread reporter([&] {
        report(type, text);
        reported = true;
    });
    QDeadlineTimer deadline(60000);
    while (!reported && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const bool finished = reported;
    reporter.join();
    return finished;
}

// A zip archive as Python's zipfile module reads it (CRC checked on reading).
struct ZipEntry
{
    QString name;
    int method = -1;
    qint64 size = -1;
    int flags = 0;
    QString comment, extra;
    qint64 attributes = -1;
    QDateTime time;
    QByteArray data;
};

const char* zipReader = R"(
import base64, datetime, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    entries = []
    for info in archive.infolist():
        entries.append({"name": info.orig_filename, "method": info.compress_type,
                        "size": info.file_size, "flags": info.flag_bits,
                        "comment": info.comment.hex(), "extra": info.extra.hex(),
                        "attributes": info.external_attr,
                        "time": datetime.datetime(*info.date_time).isoformat(),
                        "data": base64.b64encode(archive.read(info)).decode()})
    print(json.dumps(entries))
)";

bool readZip(const QString& path, QList<ZipEntry>* entries)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return false;
    QProcess reader;
    reader.start(python, {QStringLiteral("-c"), QString::fromLatin1(zipReader), path});
    if (!reader.waitForFinished(60000) || reader.exitStatus() != QProcess::NormalExit ||
        reader.exitCode() != 0) {
        qWarning("zip reader: %s", reader.readAllStandardError().constData());
        return false;
    }
    const QJsonArray list = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    entries->clear();
    for (const QJsonValue& value : list) {
        const QJsonObject object = value.toObject();
        ZipEntry entry;
        entry.name = object.value("name").toString();
        entry.method = object.value("method").toInt();
        entry.size = qint64(object.value("size").toDouble());
        entry.flags = object.value("flags").toInt();
        entry.comment = object.value("comment").toString();
        entry.extra = object.value("extra").toString();
        entry.attributes = qint64(object.value("attributes").toDouble());
        entry.time = QDateTime::fromString(object.value("time").toString(), Qt::ISODate);
        entry.data = QByteArray::fromBase64(object.value("data").toString().toLatin1());
        entries->append(entry);
    }
    return true;
}

// Watches for the error boxes the main window pops up: counts those titled "Ошибка" with the
// given text and closes every box, so that no modal box is left waiting for a click.
class ErrorBoxWatcher : public QObject
{
public:
    explicit ErrorBoxWatcher(const QString& text) : text(text)
    {
        connect(&timer, &QTimer::timeout, this, &ErrorBoxWatcher::closeBoxes);
        timer.start(10);
    }

    int seen = 0;
    bool allInInterfaceThread = true;

private:
    void closeBoxes()
    {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (!box || !box->isVisible())
                continue;
            if (box->windowTitle() == QStringLiteral("Ошибка") && box->text() == text) {
                ++seen;
                allInInterfaceThread =
                    allInInterfaceThread && box->thread() == QCoreApplication::instance()->thread();
            }
            box->done(QMessageBox::Ok);
        }
    }

    QString text;
    QTimer timer;
};

} // namespace

class TestMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void levels_data();
    void levels();
    void threshold_data();
    void threshold();
    void logCannotBeOpened();
    void archiveNumbers_data();
    void archiveNumbers();
    void archiveCannotBeCreated();
    void archiveCannotBeWrittenCompletely();
    void concurrentThreads_data();
    void concurrentThreads();
    void noPopupWithoutShownWindow_data();
    void noPopupWithoutShownWindow();
    void popupInInterfaceThread();
    void fatalIsLoggedBeforeAbort();

private:
    QByteArray capturedStderr();
    void verifyArchive(const QString& name, const QByteArray& content, const QDateTime& before,
                       const QDateTime& after);
    // Runs this test program as a child in the working directory ("--child" mode below).
    bool runChild(const QStringList& arguments, QProcess* child);

    std::unique_ptr<WorkingDirectory> workDir;
    QtMessageHandler previousHandler = nullptr;
    int savedStderr = -1;
};

void TestMessageHandler::initTestCase()
{
    // As the program's entry does: the log and its stderr copy are in Windows-1251.
    QVERIFY(QTextCodec::codecForName("Windows-1251"));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    useNoService();
}

// Each test: a fresh working directory, the standard error stream caught in a file, and the
// program's handler installed.
void TestMessageHandler::init()
{
    workDir = std::make_unique<WorkingDirectory>();
    QVERIFY(workDir->isValid());
    std::fflush(stderr);
    savedStderr = ::dup(STDERR_FILENO);
    const int capture = ::open(QFile::encodeName(workDir->file("stderr.txt")).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(savedStderr >= 0 && capture >= 0);
    ::dup2(capture, STDERR_FILENO);
    ::close(capture);
    previousHandler = qInstallMessageHandler(messageHandler);
}

void TestMessageHandler::cleanup()
{
    qInstallMessageHandler(previousHandler);
    std::fflush(stderr);
    if (savedStderr >= 0) {
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        savedStderr = -1;
    }
    workDir.reset();
}

QByteArray TestMessageHandler::capturedStderr()
{
    std::fflush(stderr);
    return readFile(workDir->file("stderr.txt"));
}

void TestMessageHandler::levels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("letter"); // empty: nothing is written anywhere

    QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("Отладка: слот 2") << QString();
    QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("Модуль в слоте 5 занят")
                             << QStringLiteral("W");
    QTest::newRow("warning beginning with setGeometry")
        << int(QtWarningMsg) << QStringLiteral("setGeometry: Unable to set geometry 640x480")
        << QString();
    QTest::newRow("warning with setGeometry later")
        << int(QtWarningMsg) << QStringLiteral("QWidget::setGeometry: Unable to set geometry")
        << QStringLiteral("W");
    QTest::newRow("warning with SetGeometry")
        << int(QtWarningMsg) << QStringLiteral("SetGeometry: another case") << QStringLiteral("W");
    QTest::newRow("critical") << int(QtCriticalMsg)
                              << QStringLiteral("Не удалось открыть модуль. Ошибка 3 (занят)")
                              << QStringLiteral("E");
    QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("Найден крейт VRT-0001")
                          << QStringLiteral("I");
    QTest::newRow("placeholders stay as they are")
        << int(QtInfoMsg) << QStringLiteral("%1 %2 %3 100%") << QStringLiteral("I");
    QTest::newRow("text over several lines")
        << int(QtWarningMsg) << QStringLiteral("первая строка\nвторая строка")
        << QStringLiteral("W");
    QTest::newRow("carriage return kept")
        << int(QtInfoMsg) << QStringLiteral("до\rпосле") << QStringLiteral("I");
}

void TestMessageHandler::levels()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, letter);

    const QDateTime before = QDateTime::currentDateTime();
    report(QtMsgType(type), text);
    const QDateTime after = QDateTime::currentDateTime();

    const QByteArray written = readFile(logName);
    QCOMPARE(capturedStderr(), written); // the same line, in the same Windows-1251 bytes
    if (letter.isEmpty()) {
        QVERIFY(!QFile::exists(logName));
        return;
    }
    QVERIFY2(written.endsWith(cp1251(text) + '\n'), written.constData());
    const LogLine line = parseLine(written.left(written.size() - 1));
    QVERIFY2(line.valid, written.constData());
    QCOMPARE(line.letter, letter);
    QCOMPARE(line.text, cp1251(text));
    QVERIFY2(line.time >= before && line.time <= after,
             qPrintable(line.time.toString(Qt::ISODateWithMs)));
}

void TestMessageHandler::threshold_data()
{
    QTest::addColumn<qint64>("size"); // of the log before the message; -1: no log yet
    QTest::addColumn<bool>("archived");

    QTest::newRow("no log yet") << qint64(-1) << false;
    QTest::newRow("empty log") << qint64(0) << false;
    QTest::newRow("one byte short of 1 MiB") << limit << false;
    QTest::newRow("1 MiB") << limit + 1 << true;
    QTest::newRow("3 MiB") << 3 * (limit + 1) << true;
}

void TestMessageHandler::threshold()
{
    QFETCH(qint64, size);
    QFETCH(bool, archived);

    const QByteArray earlier = earlierLog(qMax<qint64>(size, 0));
    if (size >= 0)
        QVERIFY(writeFile(logName, earlier));
    const QString text = QStringLiteral("Следующее сообщение");
    const QDateTime before = QDateTime::currentDateTime();
    report(QtWarningMsg, text);
    const QDateTime after = QDateTime::currentDateTime();

    const QByteArray log = readFile(logName);
    const QByteArray line = capturedStderr();
    QVERIFY(line.endsWith(cp1251(text) + '\n'));
    if (!archived) {
        QCOMPARE(archivesPresent(), QStringList());
        QVERIFY(log == earlier + line);
        return;
    }
    QCOMPARE(archivesPresent(), QStringList{archiveName(1)});
    QCOMPARE(log, line); // the new line starts the emptied log
    verifyArchive(archiveName(1), earlier, before, after);
}

void TestMessageHandler::verifyArchive(const QString& name, const QByteArray& content,
                                       const QDateTime& before, const QDateTime& after)
{
    QList<ZipEntry> entries;
    QVERIFY2(readZip(name, &entries), qPrintable(name));
    QCOMPARE(entries.size(), 1);
    const ZipEntry& entry = entries.first();
    QCOMPARE(entry.name, QStringLiteral("tervane.log"));
    QCOMPARE(entry.method, 8); // deflate
    QCOMPARE(entry.size, qint64(content.size()));
    QVERIFY(entry.data == content);   // bytes unchanged, Cyrillic and carriage returns included
    QCOMPARE(entry.flags & 0x800, 0); // the name is in a code page (IBM866), not UTF-8
    QCOMPARE(entry.comment, QString());
    QCOMPARE(entry.extra, QString());
    QCOMPARE(entry.attributes, qint64(0));
    // Zip times are local, in steps of two seconds.
    QVERIFY2(entry.time >= before.addSecs(-2) && entry.time <= after.addSecs(2),
             qPrintable(entry.time.toString(Qt::ISODate)));
}

// A folder where the log should be: the line still reaches the standard error stream, after
// one notice that the log is not kept and why, and the folder is left alone.
void TestMessageHandler::logCannotBeOpened()
{
    QVERIFY(QDir().mkdir(logName));
    const QString text = QStringLiteral("Журнал недоступен");
    report(QtCriticalMsg, text);
    report(QtCriticalMsg, text);
    const QByteArray errors = capturedStderr();
    QList<QByteArray> lines;
    QVERIFY(splitLines(errors, &lines));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.first(),
             cp1251(QStringLiteral("tervane: журнал tervane.log не ведётся (это папка)")));
    QCOMPARE(parseLine(lines.at(1)).text, cp1251(text));
    QCOMPARE(parseLine(lines.at(2)).text, cp1251(text));
    QVERIFY(QFileInfo(logName).isDir());
}

void TestMessageHandler::archiveNumbers_data()
{
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<int>("next");

    QTest::newRow("none") << QList<int>{} << 1;
    QTest::newRow("1") << QList<int>{1} << 2;
    QTest::newRow("1 and 3") << QList<int>{1, 3} << 2;
    QTest::newRow("2 and 3") << QList<int>{2, 3} << 1;
    QTest::newRow("1 to 10") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << 11;
}

void TestMessageHandler::archiveNumbers()
{
    QFETCH(QList<int>, present);
    QFETCH(int, next);

    QStringList expected;
    for (int number : present) {
        QVERIFY(writeFile(archiveName(number), "an archive of an earlier run"));
        expected << archiveName(number);
    }
    const QByteArray earlier = earlierLog(limit + 1);
    QVERIFY(writeFile(logName, earlier));
    report(QtInfoMsg, QStringLiteral("Следующее сообщение"));

    expected << archiveName(next);
    expected.sort();
    QStringList found = archivesPresent();
    found.sort();
    QCOMPARE(found, expected);
    for (int number : present)
        QCOMPARE(readFile(archiveName(number)), QByteArray("an archive of an earlier run"));
    QList<ZipEntry> entries;
    QVERIFY(readZip(archiveName(next), &entries));
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries.first().data == earlier);
}

// The archive name is taken by a dangling link into a missing folder: no file of that name
// exists, yet nothing can be created under it, not even by root. The link keeps its number and
// is left alone; the log goes into the next archive and loses nothing.
void TestMessageHandler::archiveCannotBeCreated()
{
    QVERIFY(QFile::link(QStringLiteral("missing-folder/archive.zip"), archiveName(1)));
    const QByteArray earlier = earlierLog(limit + 1);
    QVERIFY(writeFile(logName, earlier));

    report(QtCriticalMsg, QStringLiteral("первое после отказа"));
    const QByteArray lines = capturedStderr();
    QCOMPARE(readFile(logName), lines);
    QVERIFY(QFileInfo(archiveName(1)).isSymLink()); // left alone
    QList<ZipEntry> entries;
    QVERIFY(readZip(archiveName(2), &entries));
    QCOMPARE(entries.size(), 1);
    QVERIFY(entries.first().data == earlier);
}

// A child process whose files may not grow beyond a few bytes more than the log: the archive
// is created but cannot be written completely (the log's bytes are random, so they do not
// compress). The log must stay whole and take the new lines, the half-written archive must go,
// and the handler must not complain through the message channel itself.
void TestMessageHandler::archiveCannotBeWrittenCompletely()
{
    QByteArray earlier(int(limit + 1), Qt::Uninitialized);
    QRandomGenerator random(20240301);
    random.fillRange(reinterpret_cast<quint32*>(earlier.data()), earlier.size() / 4);
    QVERIFY(writeFile(logName, earlier));

    QProcess child;
    QVERIFY(runChild({QStringLiteral("limited-file-size"), QString::number(earlier.size() + 128)},
                     &child));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    QCOMPARE(archivesPresent(), QStringList());
    const QByteArray lines = child.readAllStandardError();
    QList<QByteArray> split;
    QVERIFY(splitLines(lines, &split));
    QCOMPARE(split.size(), 2); // nothing but the two lines: no complaint of the handler's own
    QCOMPARE(parseLine(split[0]).text, cp1251(QStringLiteral("первое после отказа")));
    QCOMPARE(parseLine(split[1]).text, cp1251(QStringLiteral("второе после отказа")));
    const QByteArray log = readFile(logName);
    QVERIFY(log == earlier + lines);
}

void TestMessageHandler::concurrentThreads_data()
{
    QTest::addColumn<int>("threadCount");
    QTest::addColumn<int>("perThread");
    QTest::addColumn<int>("archiveCount"); // at least; lines are about 210 bytes

    QTest::newRow("eight threads, two archives") << 8 << 1400 << 2;
    QTest::newRow("eight threads, ten archives") << 8 << 7000 << 10;
    QTest::newRow("three threads, five archives") << 3 << 9300 << 5;
}

// Several threads report at once, enough to fill the log many times over: the archives, in
// number order, and the log hold every line exactly once, in the order the lines were written.
void TestMessageHandler::concurrentThreads()
{
    QFETCH(int, threadCount);
    QFETCH(int, perThread);
    QFETCH(int, archiveCount);
    const QString padding(160, QChar(0x0436)); // "ж", one byte in Windows-1251
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([=] {
            for (int i = 0; i < perThread; ++i)
                report(QtInfoMsg,
                       QStringLiteral("поток %1 сообщение %2 %3").arg(t).arg(i).arg(padding));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    QStringList archives = archivesPresent();
    QVERIFY2(archives.size() >= archiveCount, qPrintable(archives.join(' ')));
    QByteArray all;
    for (int number = 1; number <= archives.size(); ++number) {
        QList<ZipEntry> entries;
        QVERIFY2(readZip(archiveName(number), &entries), qPrintable(archiveName(number)));
        QCOMPARE(entries.size(), 1);
        const QByteArray& content = entries.first().data;
        // Archived once it had passed the limit, and only then: an archive taken twice over
        // would be short.
        QVERIFY2(content.size() > limit && content.size() <= limit + 300,
                 qPrintable(QString::number(content.size())));
        QVERIFY(content.endsWith('\n'));
        all += content;
    }
    const QByteArray log = readFile(logName);
    QVERIFY2(log.size() <= limit + 300, qPrintable(QString::number(log.size())));
    all += log;

    QList<QByteArray> lines;
    QVERIFY(splitLines(all, &lines));
    QCOMPARE(lines.size(), threadCount * perThread);
    const QRegularExpression message(
        QStringLiteral("^поток (\\d) сообщение (\\d+) %1$").arg(padding));
    QVector<int> nextOfThread(threadCount, 0);
    QTextCodec* codec = QTextCodec::codecForName("Windows-1251");
    QDateTime previousTime = parseLine(lines.first()).time;
    for (const QByteArray& bytes : lines) {
        const LogLine line = parseLine(bytes);
        QVERIFY2(line.valid && line.letter == QStringLiteral("I"), bytes.left(80).constData());
        // Stamped as written: a line out of place between archives would go back in time.
        QVERIFY2(line.time >= previousTime, bytes.left(80).constData());
        previousTime = line.time;
        const QRegularExpressionMatch match = message.match(codec->toUnicode(line.text));
        QVERIFY2(match.hasMatch(), bytes.left(80).constData());
        const int t = match.captured(1).toInt();
        // Each message once, in its thread's order, across the archives and the log.
        QCOMPARE(match.captured(2).toInt(), nextOfThread[t]);
        ++nextOfThread[t];
    }
}

void TestMessageHandler::noPopupWithoutShownWindow_data()
{
    QTest::addColumn<bool>("published"); // shown and then withdrawn again

    QTest::newRow("before the window is published") << false;
    QTest::newRow("after the window is withdrawn") << true;
}

void TestMessageHandler::noPopupWithoutShownWindow()
{
    QFETCH(bool, published);

    MainWindow window;
    if (published) {
        publishMainWindow(&window);
        publishMainWindow(nullptr);
    }
    const QString text = QStringLiteral("Ошибка при остановке модуля");
    ErrorBoxWatcher watcher(text);
    QVERIFY(reportFromAnotherThread(QtCriticalMsg, text));
    QCoreApplication::sendPostedEvents(); // a pop-up request would open its box now
    QCOMPARE(watcher.seen, 0);
    QVERIFY(readFile(logName).endsWith(cp1251(text) + '\n'));
    QCOMPARE(lineEndingWith(readFile(logName), text).letter, QStringLiteral("E"));
}

void TestMessageHandler::popupInInterfaceThread()
{
    MainWindow window;
    publishMainWindow(&window);
    const auto withdraw = qScopeGuard([] { publishMainWindow(nullptr); });

    const QString text = QStringLiteral("Ошибка связи с крейтом. Ошибка 7 (нет ответа)");
    ErrorBoxWatcher watcher(text);
    QVERIFY(reportFromAnotherThread(QtCriticalMsg, text));
    QCOMPARE(lineEndingWith(readFile(logName), text).letter, QStringLiteral("E")); // at once
    QTRY_COMPARE_WITH_TIMEOUT(watcher.seen, 1, 20000);
    QCoreApplication::sendPostedEvents(); // a second request would open its box now
    QCOMPARE(watcher.seen, 1);
    QVERIFY(watcher.allInInterfaceThread);
}

void TestMessageHandler::fatalIsLoggedBeforeAbort()
{
    QProcess child;
    QVERIFY(runChild({QStringLiteral("fatal")}, &child));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QByteArray log = readFile(logName);
    QCOMPARE(child.readAllStandardError(), log);
    QList<QByteArray> lines;
    QVERIFY(splitLines(log, &lines));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(parseLine(lines[0]).letter, QStringLiteral("I"));
    QCOMPARE(parseLine(lines[1]).letter, QStringLiteral("F"));
    QCOMPARE(parseLine(lines[1]).text, cp1251(QStringLiteral("Неустранимая ошибка")));
}

bool TestMessageHandler::runChild(const QStringList& arguments, QProcess* child)
{
    child->setWorkingDirectory(QDir::currentPath());
    child->start(QCoreApplication::applicationFilePath(),
                 QStringList{QStringLiteral("--child")} + arguments);
    return child->waitForFinished(60000);
}

// Child mode: the handler installed as the entry installs it, then one scenario.
static int runChildScenario(const QString& scenario, const QStringList& arguments)
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    qInstallMessageHandler(messageHandler);
    if (scenario == QLatin1String("fatal")) {
        report(QtInfoMsg, QStringLiteral("Последнее сообщение перед отказом"));
        report(QtFatalMsg, QStringLiteral("Неустранимая ошибка"));
        return 0; // not reached
    }
    if (scenario == QLatin1String("limited-file-size") && !arguments.isEmpty()) {
        const rlim_t bytes = arguments.first().toULongLong();
        const rlimit fileSize{bytes, bytes};
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of killing us
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return 2;
        report(QtCriticalMsg, QStringLiteral("первое после отказа"));
        report(QtCriticalMsg, QStringLiteral("второе после отказа"));
        return 0;
    }
    return 3;
}

int main(int argc, char* argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        QStringList arguments;
        for (int i = 3; i < argc; ++i)
            arguments << QString::fromLatin1(argv[i]);
        return runChildScenario(QString::fromLatin1(argv[2]), arguments);
    }
    QApplication application(argc, argv);
    TestMessageHandler test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagehandler.moc"
