// Start-up: the built-in pictures are registered in every binary of the program, and the real
// program started in some working directory keeps its log there.

#include "support/unusedport.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The share of pixels that are mostly opaque.
double coverage(const QImage& image)
{
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 128;
    return double(opaque) / (image.width() * image.height());
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void icons_data();
    void icons();
    void indicatorColours_data();
    void indicatorColours();
    void waveAnimation();
    void logInWorkingDirectory();
};

void TestStartup::icons_data()
{
    QTest::addColumn<QString>("path");
    for (const char* path :
         {":/icons/bullet_gray.png", ":/icons/bullet_green.png", ":/icons/bullet_red.png",
          ":/icons/list_star.png", ":/icons/folder_open.png", ":/icons/save.png",
          ":/icons/list_add.png", ":/icons/add.png", ":/icons/remove.png", ":/icons/copy.png",
          ":/icons/trashcan_delete.png", ":/icons/vrd8.png"})
        QTest::newRow(path) << QString::fromLatin1(path);
}

void TestStartup::icons()
{
    QFETCH(QString, path);
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(32, 32));
    QVERIFY(image.hasAlphaChannel());
    // A drawing on a transparent ground: neither empty nor a filled square.
    const double covered = coverage(image);
    QVERIFY2(covered > 0.1 && covered < 0.9, qPrintable(QString::number(covered)));
}

void TestStartup::indicatorColours_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("hue"); // -1: grey

    QTest::newRow("grey") << QStringLiteral(":/icons/bullet_gray.png") << -1;
    QTest::newRow("green") << QStringLiteral(":/icons/bullet_green.png") << 120;
    QTest::newRow("red") << QStringLiteral(":/icons/bullet_red.png") << 0;
}

// The lamp's body, averaged over its opaque pixels, has the colour its name says.
void TestStartup::indicatorColours()
{
    QFETCH(QString, path);
    QFETCH(int, hue);
    const QImage image(path);
    QVERIFY(!image.isNull());
    double red = 0, green = 0, blue = 0;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 250)
                continue;
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
            ++count;
        }
    }
    QVERIFY(count > 100);
    const QColor average(int(red / count), int(green / count), int(blue / count));
    if (hue < 0) {
        QVERIFY2(average.hsvSaturation() < 40, qPrintable(average.name()));
    } else {
        QVERIFY2(average.hsvSaturation() > 100, qPrintable(average.name()));
        const int distance = qAbs(average.hsvHue() - hue);
        QVERIFY2(qMin(distance, 360 - distance) < 30, qPrintable(average.name()));
    }
}

void TestStartup::waveAnimation()
{
    QMovie movie(QStringLiteral(":/wave.gif"));
    QVERIFY(movie.isValid());
    QCOMPARE(movie.format(), QByteArray("gif"));
    QCOMPARE(movie.loopCount(), -1); // runs for as long as it is shown
    const int frames = movie.frameCount();
    QVERIFY2(frames >= 10, qPrintable(QString::number(frames)));
    QList<QImage> images;
    for (int frame = 0; frame < frames; ++frame) {
        QVERIFY(movie.jumpToFrame(frame));
        images << movie.currentImage();
        QCOMPARE(images.last().size(), QSize(211, 22));
        QVERIFY(movie.nextFrameDelay() > 0);
    }
    // It moves: every frame differs from the one before, also across the loop.
    for (int frame = 0; frame < frames; ++frame)
        QVERIFY2(images[frame] != images[(frame + 1) % frames], qPrintable(QString::number(frame)));
}

// Started in another directory, the program writes its log there. A broken style sheet makes
// the toolkit complain while the main window is built, after the handler is installed.
void TestStartup::logInWorkingDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile styleSheet(dir.filePath(QStringLiteral("broken.qss")));
    QVERIFY(styleSheet.open(QIODevice::WriteOnly));
    styleSheet.write("QWidget { color: red;\n");
    styleSheet.close();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VRT_SERVICE_PORT"), QString::number(unusedPort()));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(dir.path());
    program.start(QStringLiteral(TERVANE_EXECUTABLE),
                  {QStringLiteral("-stylesheet"), QStringLiteral("broken.qss")});
    QVERIFY(program.waitForStarted(30000));
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(30000);
    });

    const QString logPath = dir.filePath(QStringLiteral("tervane.log"));
    const QByteArray expected = "W] Could not parse application stylesheet\n";
    auto logText = [&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(expected), 30000);
    const QRegularExpression line(
        QStringLiteral(R"(^\[\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}:\d{3} W\] Could not parse )"
                       R"(application stylesheet$)"),
        QRegularExpression::MultilineOption);
    QVERIFY2(line.match(QString::fromLatin1(logText())).hasMatch(), logText().constData());
    QVERIFY(program.state() == QProcess::Running); // the complaint does not stop start-up
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError()).contains(expected), 30000);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
