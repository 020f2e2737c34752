// Settings and log files that are not what they seem, and folders that cannot take them: the
// real main window (offscreen, with the program's message handler) never writes through a link,
// never blocks on a FIFO, reads only regular files, says once what it cannot save and why, and
// changes no other file. A log storm on a full disk leaves no partial line, counts what did not
// fit and reports it once writing works again, and does not try to archive for every line.
#include "app/mainwindow.h"
#include "app/messagehandler.h"
#include "support/mainwindowrig.h"
#include "support/modalboxes.h"
#include "support/programlog.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Case
{
    LogLink,      // tervane.log a link to someone's 2.1 MB file
    IniLink,      // tervane.ini a link to another program's configuration
    LogFifo,      // tervane.log a FIFO
    IniFifo,      // tervane.ini a FIFO
    IniDirectory, // tervane.ini a folder
    IniHuge,      // tervane.ini of 2 MiB
    IniBinary,    // tervane.ini of random bytes
    ReadOnly,     // a read-only folder (a tmpfs mounted read-only)
    Full          // a full folder (a small tmpfs, filled)
};

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = char(seed >> 24);
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// Each entry of a folder: its kind, and for a regular file its content's hash.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat status = {};
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        if (::lstat(path.constData(), &status) != 0)
            continue;
        QByteArray what = QByteArray::number(uint(status.st_mode & S_IFMT));
        if (S_ISREG(status.st_mode))
            what +=
                QCryptographicHash::hash(readFile(dir.filePath(name)), QCryptographicHash::Sha1);
        entries.insert(name, what);
    }
    return entries;
}

// A tmpfs of its own (we run as root); no mount where mounting is refused.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
    {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        mounted = directory.isValid() && ::mount("tmpfs", QFile::encodeName(directory.path()),
                                                 "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(directory.path()).constData(), MNT_DETACH);
    }
    bool readOnly()
    {
        return ::mount("tmpfs", QFile::encodeName(directory.path()).constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Fills what is left but about keep bytes with a file of its own.
    bool fill(qint64 keep)
    {
        const QString path = directory.filePath(QStringLiteral("filler"));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (out.write(block) == block.size() && out.flush()) {
        }
        out.close();
        return out.resize(qMax<qint64>(0, out.size() - keep));
    }
    QString path() const { return directory.path(); }
    bool mounted = false;

private:
    QTemporaryDir directory;
};

// The standard error stream caught in a file while it lives.
class CapturedStderr
{
public:
    CapturedStderr()
    {
        std::fflush(stderr);
        saved = ::dup(STDERR_FILENO);
        const int capture = ::open(QFile::encodeName(file.filePath(QStringLiteral("stderr"))),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(capture, STDERR_FILENO);
        ::close(capture);
    }
    ~CapturedStderr()
    {
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    QString text() const
    {
        std::fflush(stderr);
        return QTextCodec::codecForName("Windows-1251")
            ->toUnicode(readFile(file.filePath(QStringLiteral("stderr"))));
    }

private:
    QTemporaryDir file;
    int saved = -1;
};

} // namespace

Q_DECLARE_METATYPE(Case)

class TestHostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostileFiles_data();
    void hostileFiles();
    void logStormOnFullDisk();

private:
    QtMessageHandler previousHandler = nullptr;
    QString previousDirectory;
};

void TestHostileFiles::initTestCase()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    previousHandler = qInstallMessageHandler(messageHandler);
    previousDirectory = QDir::currentPath();
}

void TestHostileFiles::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
    QDir::setCurrent(previousDirectory);
}

void TestHostileFiles::hostileFiles_data()
{
    QTest::addColumn<Case>("kind");
    QTest::addColumn<QString>("said");    // in the status bar, once on the standard error
    QTest::addColumn<bool>("logWritten"); // tervane.log made and written
    QTest::addColumn<bool>("iniWritten"); // tervane.ini written with the accepted 250
    QTest::addColumn<int>("shownPeriod"); // what the options dialog shows first

    const QString noLog = QStringLiteral("tervane.log не ведётся");
    const QString iniDefaults = QStringLiteral("настройки по умолчанию, они не сохраняются");
    const QString iniUnwritable = QStringLiteral("tervane.ini не удаётся записать");
    QTest::newRow("log a link") << Case::LogLink << noLog << false << true << 500;
    QTest::newRow("ini a link") << Case::IniLink << iniDefaults << true << false << 500;
    QTest::newRow("log a FIFO") << Case::LogFifo << noLog << false << true << 500;
    QTest::newRow("ini a FIFO") << Case::IniFifo << iniDefaults << true << false << 500;
    QTest::newRow("ini a folder") << Case::IniDirectory << iniDefaults << true << false << 500;
    QTest::newRow("ini huge") << Case::IniHuge << iniDefaults << true << false << 500;
    QTest::newRow("ini binary: read as far as it goes, rewritten")
        << Case::IniBinary << QString() << true << true << 500;
    QTest::newRow("read-only folder") << Case::ReadOnly << iniUnwritable << false << false << 300;
    QTest::newRow("full folder") << Case::Full << iniUnwritable << false << false << 300;
}

void TestHostileFiles::hostileFiles()
{
    QFETCH(Case, kind);
    QFETCH(QString, said);
    QFETCH(bool, logWritten);
    QFETCH(bool, iniWritten);
    QFETCH(int, shownPeriod);

    QTemporaryDir work;
    QTemporaryDir elsewhere; // someone else's files
    QVERIFY(work.isValid() && elsewhere.isValid());
    std::unique_ptr<SmallDisk> disk;
    QString folder = work.path();
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    const QByteArray foreignIni = "; another program's settings\n[Other]\nKey=1\n";
    const QByteArray storedIni = "[Global]\nDisplayUpdateMs=300\n";
    switch (kind) {
    case Case::LogLink:
        QVERIFY(writeFile(victim, randomBytes(2100000, 1)));
        QVERIFY(QFile::link(victim, work.filePath(QStringLiteral("tervane.log"))));
        break;
    case Case::IniLink:
        QVERIFY(writeFile(victim, foreignIni));
        QVERIFY(QFile::link(victim, work.filePath(QStringLiteral("tervane.ini"))));
        break;
    case Case::LogFifo:
    case Case::IniFifo: {
        const QString name =
            kind == Case::LogFifo ? QStringLiteral("tervane.log") : QStringLiteral("tervane.ini");
        QVERIFY(::mkfifo(QFile::encodeName(work.filePath(name)).constData(), 0644) == 0);
        break;
    }
    case Case::IniDirectory:
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("tervane.ini")));
        break;
    case Case::IniHuge:
        QVERIFY(writeFile(work.filePath(QStringLiteral("tervane.ini")),
                          storedIni + QByteArray(2 * 1024 * 1024, ';')));
        break;
    case Case::IniBinary:
        QVERIFY(writeFile(work.filePath(QStringLiteral("tervane.ini")), randomBytes(4096, 7)));
        break;
    case Case::ReadOnly:
    case Case::Full:
        disk = std::make_unique<SmallDisk>(256 * 1024);
        if (!disk->mounted)
            QSKIP("mounting a tmpfs is refused here");
        folder = disk->path();
        QVERIFY(writeFile(folder + QStringLiteral("/tervane.ini"), storedIni));
        QVERIFY(kind == Case::ReadOnly ? disk->readOnly() : disk->fill(0));
        break;
    }
    QVERIFY(QDir::setCurrent(folder));
    const auto back = qScopeGuard([this] { QDir::setCurrent(previousDirectory); });
    const QMap<QString, QByteArray> before = snapshot(folder);
    const QMap<QString, QByteArray> othersBefore = snapshot(elsewhere.path());

    CapturedStderr errors;
    {
        ModalBoxes boxes;
        MainWindowRig rig;
        QElapsedTimer shown;
        shown.start();
        rig.open();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        QVERIFY2(shown.elapsed() < 10000, qPrintable(QString::number(shown.elapsed())));
        if (!said.isEmpty())
            QVERIFY2(rig.statusMessage().contains(said), qPrintable(rig.statusMessage()));

        // The user's change, accepted: saved where that is possible, otherwise not said again.
        int seen = -1;
        boxes.onDialog = [&](QDialog* dialog) {
            auto* period = dialog->findChild<QSpinBox*>(QStringLiteral("spinBoxDisplayPeriod"));
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (period == nullptr || buttons == nullptr)
                return;
            seen = period->value();
            period->setValue(250);
            buttons->button(QDialogButtonBox::Ok)->click();
        };
        rig.find<QPushButton>(QStringLiteral("pushButtonOptions"))->click();
        QCOMPARE(seen, shownPeriod);
        qInfo("hostile files: a line while the window runs");
        rig.close();
    }

    const QString stderrText = errors.text();
    if (!said.isEmpty())
        QVERIFY2(stderrText.count(said) == 1, qPrintable(stderrText));

    // Nothing but the program's own two files changed, and those only where they may be.
    QMap<QString, QByteArray> after = snapshot(folder);
    QCOMPARE(snapshot(elsewhere.path()), othersBefore);
    QMap<QString, QByteArray> expected = before;
    const QString logPath = folder + QStringLiteral("/tervane.log");
    const QString iniPath = folder + QStringLiteral("/tervane.ini");
    if (logWritten) {
        QVERIFY(QFileInfo(logPath).isFile());
        QVERIFY(logLines(readFile(logPath)) >= 2);
        QVERIFY(readFile(logPath).contains("hostile files: a line while the window runs\n"));
        expected.insert(QStringLiteral("tervane.log"), after.value(QStringLiteral("tervane.log")));
    } else if (!before.contains(QStringLiteral("tervane.log")) &&
               after.contains(QStringLiteral("tervane.log"))) {
        // A full disk still has room for the name: the file is made, and stays empty.
        QCOMPARE(QFileInfo(logPath).size(), qint64(0));
        expected.insert(QStringLiteral("tervane.log"), after.value(QStringLiteral("tervane.log")));
    }
    if (iniWritten) {
        QSettings stored(iniPath, QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("Global/DisplayUpdateMs")).toInt(), 250);
        QVERIFY(stored.contains(QStringLiteral("VRD8/EnableCustomSignals")));
        expected.insert(QStringLiteral("tervane.ini"), after.value(QStringLiteral("tervane.ini")));
    }
    QCOMPARE(after, expected);
}

// 16,000 lines on a disk with a few kilobytes left and a log past the archive size: whole lines
// or none, the lost ones counted and reported once there is room again, and the archive tried
// again only after a pause.
void TestHostileFiles::logStormOnFullDisk()
{
    SmallDisk disk(1536 * 1024);
    if (!disk.mounted)
        QSKIP("mounting a tmpfs is refused here");
    QVERIFY(QDir::setCurrent(disk.path()));
    const auto back = qScopeGuard([this] { QDir::setCurrent(previousDirectory); });
    // Lines that do not compress: their archive does not fit in what is left.
    QByteArray earlier;
    for (quint32 seed = 1; earlier.size() <= 1048576; ++seed)
        earlier += "[2026.01.01 00:00:00:000 I] " + randomBytes(60, seed).toHex() + '\n';
    QVERIFY(writeFile(QStringLiteral("tervane.log"), earlier));
    QVERIFY(disk.fill(8 * 1024));

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(disk.path()).constData(), IN_CREATE) >= 0);

    const int storm = 16000;
    QElapsedTimer took;
    auto errors = std::make_unique<CapturedStderr>();
    took.start();
    for (int i = 0; i < storm; ++i)
        qWarning("storm line %05d of a full disk", i);
    const qint64 stormMs = took.elapsed();

    int archiveTries = 0;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && QByteArray(event->name).startsWith("tervane-"))
                ++archiveTries;
            at += sizeof(inotify_event) + event->len;
        }
    }

    const QByteArray log = readFile(QStringLiteral("tervane.log"));
    QVERIFY(log.startsWith(earlier));
    const QByteArray added = log.mid(earlier.size());
    QVERIFY2(added.isEmpty() || added.endsWith('\n'), added.right(80).constData());
    const int written = logLines(added);
    QCOMPARE(added.count('\n'), written); // whole lines only
    // On the standard output: the standard error is still caught here.
    std::printf("storm: %d lines in %lld ms, %d in the log, %d archive tries\n", storm,
                static_cast<long long>(stormMs), written, archiveTries);
    std::fflush(stdout);
    QVERIFY(written < storm);
    QVERIFY2(archiveTries <= 2, qPrintable(QString::number(archiveTries)));
    // Every line the handler wrote is on the standard error: those not in the log are lost.
    const int handled = logLines(errors->text().toLocal8Bit());
    errors.reset();
    QVERIFY(handled > storm);

    // Room again: the next line reports how many did not fit.
    QVERIFY(QFile::remove(QStringLiteral("filler")));
    {
        CapturedStderr errors;
        qWarning("storm: after the disk was freed");
    }
    const QByteArray now = readFile(QStringLiteral("tervane.log")).mid(log.size());
    const QByteArray report =
        "W] В журнал не записано строк: " + QByteArray::number(handled - written) + " (";
    QVERIFY2(QTextCodec::codecForName("Windows-1251")
                 ->toUnicode(now)
                 .contains(QString::fromUtf8(report)),
             now.constData());
    QVERIFY(now.endsWith("storm: after the disk was freed\n"));
}

QTEST_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
