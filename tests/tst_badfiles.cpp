// Damaged, odd or unusable settings and log files in the working directory: the real main window
// (offscreen, with the program's message handler installed) constructs, shows and closes, reads
// what it can, and no log line is lost — every line the handler wrote reaches the standard error
// stream, and the log file (or an archive) as well whenever the log file can be written.
#include "app/mainwindow.h"
#include "app/messagehandler.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"
#include "support/programlog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTextCodec>
#include <QThread>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Messages the program's handler writes a line for (debug and "setGeometry" warnings it drops).
std::atomic<int> writtenLines{0};

void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg &&
        !(type == QtWarningMsg && message.startsWith(QLatin1String("setGeometry"))))
        ++writtenLines;
    messageHandler(type, context, message);
}

// The one entry of an archive, or a null array.
QByteArray archivedLog(const QString& path)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip) || zip.getEntriesCount() != 1 || !zip.goToFirstFile())
        return QByteArray();
    QuaZipFile entry(&zip);
    if (entry.getActualFileName() != QLatin1String("tervane.log") ||
        !entry.open(QIODevice::ReadOnly))
        return QByteArray();
    return entry.readAll();
}

QByteArray binaryBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    quint32 state = seed;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

// Whole short text lines, size bytes in all.
QByteArray filler(int size)
{
    QByteArray text;
    text.reserve(size);
    while (text.size() < size)
        text += "old log text, not a log line of this run\n";
    text.truncate(size - 1);
    text += '\n';
    return text;
}

QString archiveName(int number)
{
    return QStringLiteral("tervane-%1.log.zip").arg(number);
}

enum class Place
{
    Missing,
    File,
    Directory
};

} // namespace

Q_DECLARE_METATYPE(Place)

class TestBadFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void badFiles_data();
    void badFiles();

private:
    QByteArray capturedStderr();

    std::unique_ptr<WorkingDirectory> directory;
    QtMessageHandler previousHandler = nullptr;
    int savedStderr = -1;
};

void TestBadFiles::initTestCase()
{
    // As the entry does: the log and its standard error copy are in Windows-1251.
    QVERIFY(QTextCodec::codecForName("Windows-1251"));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    previousHandler = qInstallMessageHandler(countingHandler);
}

void TestBadFiles::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

// Each case: a fresh working directory, no crate service, the standard error stream caught in a
// file outside the working directory.
void TestBadFiles::init()
{
    directory = std::make_unique<WorkingDirectory>();
    useNoService();
    std::fflush(stderr);
    savedStderr = ::dup(STDERR_FILENO);
    const QString path = directory->path() + QStringLiteral(".stderr");
    const int capture =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(savedStderr >= 0 && capture >= 0);
    ::dup2(capture, STDERR_FILENO);
    ::close(capture);
    writtenLines = 0;
}

void TestBadFiles::cleanup()
{
    std::fflush(stderr);
    if (savedStderr >= 0) {
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        savedStderr = -1;
    }
    QFile::remove(directory->path() + QStringLiteral(".stderr"));
    directory.reset();
}

QByteArray TestBadFiles::capturedStderr()
{
    std::fflush(stderr);
    QFile in(directory->path() + QStringLiteral(".stderr"));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void TestBadFiles::badFiles_data()
{
    QTest::addColumn<Place>("iniPlace");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<Place>("logPlace");
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("archives");      // tervane-1 … tervane-N present
    QTest::addColumn<int>("shownPeriod");   // what the options dialog shows; -1: not checked
    QTest::addColumn<int>("customOffered"); // "Особый" among the output kinds; -1: not checked
    QTest::addColumn<int>("expectedArchive"); // number of the archive this run writes, 0: none

    const QByteArray noLog;
    QTest::newRow("ini missing: created with defaults")
        << Place::Missing << QByteArray() << Place::Missing << noLog << 0 << 500 << 0 << 0;
    QTest::newRow("ini garbage lines")
        << Place::File
        << QByteArray("no equals sign here\n=value without key\n[[[\n;;; comment\n"
                      "[Global]\nDisplayUpdateMs=300\n   \n%%%=%%%\n[\n")
        << Place::Missing << noLog << 0 << 300 << 0 << 0;
    QTest::newRow("ini empty values")
        << Place::File
        << QByteArray("[Global]\nDisplayUpdateMs=\nModuleMode=\n[VRD8]\n"
                      "EnableCustomSignals=\nAccuracyAC=\n")
        << Place::Missing << noLog << 0 << 100 << 0 << 0;
    // Text that is no number reads as 0 (the dialog clamps it to 100); any text but "", "0" and
    // "false" switches a bool on.
    // A switch not understood keeps its default (off), never "on" for any text.
    QTest::newRow("ini wrong types")
        << Place::File
        << QByteArray("[Global]\nDisplayUpdateMs=abc\n[VRD8]\nEnableCustomSignals=maybe\n"
                      "AccuracyAC=many\n")
        << Place::Missing << noLog << 0 << 100 << 0 << 0;
    QTest::newRow("ini duplicate keys")
        << Place::File
        << QByteArray("[Global]\nDisplayUpdateMs=300\nDisplayUpdateMs=700\n[Global]\n"
                      "ModuleMode=Normal\n[VRD8]\nEnableCustomSignals=true\n"
                      "EnableCustomSignals=false\n")
        << Place::Missing << noLog << 0 << 700 << 0 << 0;
    QTest::newRow("ini binary bytes")
        << Place::File << binaryBytes(4096, 7) << Place::Missing << noLog << 0 << -1 << -1 << 0;
    QTest::newRow("ini binary after the keys")
        << Place::File << QByteArray("[Global]\nDisplayUpdateMs=400\n") + binaryBytes(2048, 11)
        << Place::Missing << noLog << 0 << -1 << -1 << 0;
    // Root ignores file permissions; a folder cannot be written as a file by anyone.
    QTest::newRow("ini unwritable (a folder)")
        << Place::Directory << QByteArray() << Place::Missing << noLog << 0 << 500 << 0 << 0;

    QTest::newRow("log just over 1 MiB: archived first")
        << Place::Missing << QByteArray() << Place::File << filler(1048576) << 0 << 500 << 0 << 1;
    QTest::newRow("log binary") << Place::Missing << QByteArray() << Place::File
                                << binaryBytes(65536, 3) << 0 << 500 << 0 << 0;
    QTest::newRow("log binary over 1 MiB") << Place::Missing << QByteArray() << Place::File
                                           << binaryBytes(1048700, 5) << 0 << 500 << 0 << 1;
    QTest::newRow("log unwritable (a folder)")
        << Place::Missing << QByteArray() << Place::Directory << noLog << 0 << 500 << 0 << 0;
    QTest::newRow("archives 1..50 present: the next is 51")
        << Place::Missing << QByteArray() << Place::File << filler(1048600) << 50 << 500 << 0 << 51;
}

// The window constructs, shows, answers the options dialog and closes; the settings read are as
// described; every line written is on the standard error stream and in the log (or archive).
void TestBadFiles::badFiles()
{
    QFETCH(Place, iniPlace);
    QFETCH(QByteArray, ini);
    QFETCH(Place, logPlace);
    QFETCH(QByteArray, log);
    QFETCH(int, archives);
    QFETCH(int, shownPeriod);
    QFETCH(int, customOffered);
    QFETCH(int, expectedArchive);

    const QString iniName = QStringLiteral("tervane.ini");
    const QString logName = QStringLiteral("tervane.log");
    if (iniPlace == Place::File)
        directory->write(iniName, ini);
    else if (iniPlace == Place::Directory)
        QVERIFY(QDir(directory->path()).mkdir(iniName));
    if (logPlace == Place::File)
        directory->write(logName, log);
    else if (logPlace == Place::Directory)
        QVERIFY(QDir(directory->path()).mkdir(logName));
    QByteArray archiveContent[51];
    for (int number = 1; number <= archives; ++number) {
        archiveContent[number] = "archive " + QByteArray::number(number);
        directory->write(archiveName(number), archiveContent[number]);
    }

    qInfo("bad files: before the window");
    {
        ModalBoxes boxes;
        MainWindowRig rig;
        rig.open();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));

        int seen = -1;
        boxes.onDialog = [&](QDialog* dialog) {
            if (auto* box = dialog->findChild<QSpinBox*>(QStringLiteral("spinBoxDisplayPeriod")))
                seen = box->value();
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (buttons && buttons->button(QDialogButtonBox::Cancel))
                buttons->button(QDialogButtonBox::Cancel)->click();
        };
        rig.find<QPushButton>(QStringLiteral("pushButtonOptions"))->click();
        QVERIFY(seen >= 100 && seen <= 2000);
        if (shownPeriod >= 0)
            QCOMPARE(seen, shownPeriod);

        if (customOffered >= 0) {
            bool offered = false;
            for (QComboBox* box : rig.window->findChildren<QComboBox*>())
                offered = offered || box->findText(QStringLiteral("Особый")) >= 0;
            QCOMPARE(offered, customOffered == 1);
        }

        // Lines from other threads as well, while the window runs.
        QThread* reporter = QThread::create([] {
            for (int i = 0; i < 20; ++i)
                qWarning("bad files: from another thread %d", i);
        });
        reporter->start();
        QVERIFY(reporter->wait(10000));
        delete reporter;
        rig.close();
    }
    qInfo("bad files: after the window");

    // No line lost: all on the standard error stream (no line ends there: count the starts).
    const int written = writtenLines;
    QVERIFY(written >= 22);
    QCOMPARE(logLines(capturedStderr()), written);

    const QFileInfo logInfo(directory->file(logName));
    if (logPlace == Place::Directory) {
        QVERIFY(logInfo.isDir());
    } else {
        const QByteArray now = directory->read(logName);
        if (expectedArchive > 0) {
            // The old content is in the new archive, unchanged; the log holds this run only.
            QCOMPARE(archivedLog(directory->file(archiveName(expectedArchive))), log);
            QVERIFY(!QFile::exists(directory->file(archiveName(expectedArchive + 1))));
            QCOMPARE(logLines(now), written);
        } else {
            QVERIFY(now.startsWith(log));
            QCOMPARE(logLines(now.mid(log.size())), written);
            QVERIFY(!QFile::exists(directory->file(archiveName(archives + 1))));
        }
    }
    for (int number = 1; number <= archives; ++number)
        QCOMPARE(directory->read(archiveName(number)), archiveContent[number]);

    // The settings file: created or kept readable with the shell's keys, or left a folder.
    if (iniPlace == Place::Directory) {
        QVERIFY(QFileInfo(directory->file(iniName)).isDir());
    } else {
        QSettings stored(directory->file(iniName), QSettings::IniFormat);
        QVERIFY(stored.contains(QStringLiteral("Global/DisplayUpdateMs")));
        QVERIFY(stored.contains(QStringLiteral("Global/ModuleMode")));
        QVERIFY(stored.contains(QStringLiteral("VRD8/EnableCustomSignals")));
        if (shownPeriod > 100)
            QCOMPARE(stored.value(QStringLiteral("Global/DisplayUpdateMs")).toInt(), shownPeriod);
    }
}

QTEST_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
