// The custom shape "Из файла" in the real program (offscreen main window, simulated service
// recording): one period read from a CSV, text or WAV file plays as the file holds it, judged by
// the recordings. A file whose frames equal the samples per period plays sample for sample
// (within one code step), others as their linear interpolation; a recording of the service loaded
// as a waveform plays the same recording again; parser errors name their line; a set-up keeps the
// file's path and hash, and says so when the file changed.
#include "app/setupmenu.h"
#include "core/outputcheck.h"
#include "core/setupfile.h"
#include "core/waveformtext.h"
#include "core/waveformwav.h"
#include "modules/boxmarks.h"
#include "support/modalboxes.h"
#include "support/programwindow.h"
#include "support/realtime.h"

#include <QAction>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace {

// One code step of the DAC on the direct range (±10 V in 16 bits).
constexpr double codeStep = 20.0 / 65536.0;
// Divided by the samples in a period this gives the frequency the tests expect: 1000 samples play
// at 500 Hz.
constexpr double dacRate = 500000.0; // one channel, the fixed divider

// A period that is no shape of the program's: two tones and a step, up to about ±4 V.
QVector<double> oddPeriod(int n)
{
    QVector<double> v(n);
    // The amplitudes add up to 3.0 + 0.7 + 0.3 = 4.0, which bounds every value. The step covers
    // the first n / 3 values in integer division, so 333 of 1000. Rounding to whole microvolts
    // moves a value far less than one code step of about 305 µV.
    for (int i = 0; i < n; ++i) {
        const double x = 2.0 * M_PI * i / n;
        v[i] = std::round((3.0 * std::sin(x) + 0.7 * std::cos(5.0 * x) + (i < n / 3 ? 0.3 : 0.0)) *
                          1e6) /
               1e6;
    }
    return v;
}

// A rate of 0 or less leaves out the "# rate=" line. 17 significant digits let each double read
// back exactly, so the text adds no error of its own to the comparison.
QByteArray oneColumn(const QVector<double>& v, double rate)
{
    QByteArray text = "# a period of my own\n";
    if (rate > 0)
        text += "# rate=" + QByteArray::number(rate, 'g', 12) + "\n";
    for (double x : v)
        text += QByteArray::number(x, 'g', 17) + "\n";
    return text;
}

// time,value pairs; with comma, "time;value" with decimal commas, CRLF and comments.
QByteArray pairs(const QVector<double>& v, double rate, bool russian)
{
    QByteArray text = russian ? "# время, с; напряжение, В\r\n\r\nt;v\r\n" : "time,volts\n";
    for (int i = 0; i < v.size(); ++i) {
        // The times start at 0 and no rate is written, so a reader has to derive it from the time
        // step. The early times, such as 1 / 500000 s, come out in exponent form.
        QByteArray line = QByteArray::number(i / rate, 'g', 17) + (russian ? ";" : ",") +
                          QByteArray::number(v.at(i), 'g', 17);
        // Both numbers of the line get a decimal comma. The separator has to be ";" here, or the
        // fields could not be told apart.
        if (russian)
            line.replace('.', ',');
        text += line + (russian ? " # отсчёт\r\n" : "\n");
    }
    return text;
}

// Low byte first, as WAV stores its numbers: 0x1234 becomes 34 12.
void put16(QByteArray& b, quint16 x)
{
    b.append(char(x & 0xff)).append(char(x >> 8));
}

// The low half goes first, which together with put16 gives four bytes in little-endian order.
void put32(QByteArray& b, quint32 x)
{
    put16(b, quint16(x & 0xffff));
    put16(b, quint16(x >> 16));
}

// A WAV file of tracks (all of one length): 32-bit float or 16-bit integer (±10 V full scale).
QByteArray wav(const QVector<QVector<double>>& tracks, quint32 rate, bool float32)
{
    // The tracks must not be empty, and each must be at least as long as the first, whose size
    // sets the number of frames.
    const quint16 bytes = float32 ? 4 : 2;
    const quint16 count = quint16(tracks.size());
    QByteArray data;
    // Frames are interleaved: value i of each track in turn, then value i + 1.
    for (int i = 0; i < tracks.first().size(); ++i)
        for (const QVector<double>& t : tracks) {
            if (float32) {
                const float f = float(t.at(i));
                quint32 bits = 0;
                // The float's bit pattern is copied, not its value converted, because the file
                // stores the raw 32 bits.
                std::memcpy(&bits, &f, 4);
                put32(data, bits);
            } else {
                // 0.5 V becomes code 1638 (1638.4 rounded). -10 V still fits as -32768, but +10 V
                // would need 32768, one more than qint16 holds, so the values have to stay below
                // it.
                put16(data, quint16(qint16(std::lround(t.at(i) / 10.0 * 32768.0))));
            }
        }
    QByteArray b = "RIFF";
    // The size counts all that follows this field: "WAVE" (4), the format block (8 + 16), the
    // header of the data block (8) and the samples. Two float tracks of three frames give 36 + 24
    // = 60.
    put32(b, quint32(4 + 8 + 16 + 8 + data.size()));
    b += "WAVEfmt ";
    put32(b, 16);
    // Format 3 is floating point, 1 is integer PCM. This field lands at byte 20 of the file and
    // the bits per sample at byte 34; wavRefused_data() overwrites both by these offsets, so the
    // header layout must not shift.
    put16(b, float32 ? 3 : 1);
    put16(b, count);
    put32(b, rate);
    // Bytes per second, then below it bytes per frame: two float tracks at 48000 give 384000 and
    // 8.
    put32(b, rate * bytes * count);
    put16(b, quint16(bytes * count));
    put16(b, quint16(bytes * 8));
    b += "data";
    put32(b, quint32(data.size()));
    return b + data;
}

// What a period of values plays at samples per period spp, sample j: the linear interpolation
// at j · N / spp, wrapping to the first value.
double interpolated(const QVector<double>& v, double spp, qint64 j)
{
    // With 640 values in 800 samples, sample 1 lies at position 0.8, between values 0 and 1. With
    // as many values as samples each position is whole and the value itself comes back.
    const double position = std::fmod(double(j), spp) * v.size() / spp;
    const int i = int(std::floor(position));
    const double rest = position - i;
    // The last stretch of the period runs back to the first value: sample 799 of 800 lies at
    // 639.2, so it takes value 639 and a fifth of the way to value 0.
    const double a = v.at(i % v.size()), b = v.at((i + 1) % v.size());
    return rest == 0.0 ? a : a + (b - a) * rest;
}

// A program window with channel 1 custom on the direct range, its shape "Из файла".
class WaveformWindow : public ProgramWindow
{
public:
    WaveformWindow() : ProgramWindow(true) {}

    // Looked up anew at each call, and null while the settings hold no such button;
    // customChannelOne() waits until it exists and is enabled before choose() clicks it.
    QPushButton* fileButton() const
    {
        return rig.moduleSettings()->findChild<QPushButton*>(
            QStringLiteral("pushButtonCustomFile"));
    }

    void customChannelOne(const QString& rangeText = QStringLiteral("7 В"))
    {
        // The boxes are touched only after the three recordings of the start have arrived.
        QTRY_COMPARE_WITH_TIMEOUT(recordingCount(), 3, 20000); // the hardware search's 0 V
        select(type(1), QStringLiteral("Особый"));
        // The custom group becomes usable only in response to the type chosen above, so the shape
        // cannot be selected before this.
        QTRY_VERIFY(customGroup()->isEnabled());
        select(range(1), rangeText);
        select(customShape(), QStringLiteral("Из файла"));
        QTRY_VERIFY(fileButton() != nullptr && fileButton()->isEnabled());
    }

    // The file chosen with the button, and the WAV track asked for when there are several.
    void choose(const QString& path, int track = 1)
    {
        // The handler has to be in place before the click below, since the dialogs it answers come
        // up as a result of that click.
        ModalBoxes modal;
        modal.onDialog = [&](QDialog* dialog) {
            if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
                // Typed into the name box, as a user does: the folder's listing comes later.
                auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                // "fileNameEdit" is the object name inside Qt's own file dialog. A native dialog
                // has no such child, and the check fails then.
                QVERIFY(name != nullptr);
                name->setText(path);
                // accept() is protected in QFileDialog but public in QDialog, hence the cast. The
                // call is virtual, so the file dialog's own version still runs.
                static_cast<QDialog*>(files)->accept();
            } else if (auto* input = qobject_cast<QInputDialog*>(dialog)) {
                // Tracks count from 1. With a file that raises no such question the number goes
                // unused.
                input->setIntValue(track);
                input->accept();
            }
        };
        click(fileButton());
        // The tool tip showing the path is the sign that the program has taken the file, so
        // callers can go on to check the boxes it sets.
        QTRY_COMPARE(fileButton()->toolTip(), path);
        // Kept in the window because modal ends with this method.
        errors = modal.boxes;
    }

    // The message boxes seen during the last choose(), which replaces the list each time. Empty
    // means the file loaded without a complaint.
    QList<ModalBoxes::Box> errors;
};

// Returns the full path, or an empty string if the file could not be opened or was written short.
// An existing file of that name is replaced, which setupKeepsTheFile() uses to change the content.
// The file closes on return, so the bytes are out before the program reads them.
QString written(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

// Every recorded sample of track 0 against the expected period, at most tolerance apart.
void compareTrack(const Recording& run, const QVector<double>& period, double spp, double tolerance)
{
    QVERIFY(!run.tracks.isEmpty());
    const QVector<float>& volts = run.tracks.first().volts;
    // At least one full period must have been recorded, or part of the shape would go unchecked.
    QVERIFY(volts.size() >= spp);
    double worst = 0.0;
    qint64 at = 0;
    // Sample 0 is compared with the first value of the period, so a recording that starts at
    // another phase fails as well. The loop runs through to the end to report the worst sample,
    // not the first bad one.
    for (qint64 j = 0; j < volts.size(); ++j) {
        const double error = std::fabs(double(volts.at(int(j))) - interpolated(period, spp, j));
        if (error > worst) {
            worst = error;
            at = j;
        }
    }
    qInfo("%lld samples, at most %.3f code steps from the file's period", qint64(volts.size()),
          worst / codeStep);
    QVERIFY2(worst <= tolerance,
             qPrintable(QStringLiteral("sample %1: %2 V, expected %3 V (%4 code steps off)")
                            .arg(at)
                            .arg(volts.at(int(at)))
                            .arg(interpolated(period, spp, at))
                            .arg(worst / codeStep)));
}

} // namespace

// Qt Test runs the slots in this order, and each one that has a "_data" partner once per row of
// that partner's table.
class TestWaveforms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void textRead_data();
    void textRead();
    void textRefused_data();
    void textRefused();
    void wavRead();
    void wavRefused_data();
    void wavRefused();
    void filesPlay_data();
    void filesPlay();
    void recordingPlaysAgain();
    void clippedPeriodMarked();
    void setupKeepsTheFile();
};

// A skip in initTestCase() skips all the other tests too, including those that only parse bytes.
void TestWaveforms::initTestCase()
{
#ifndef CRATESIM_EXECUTABLE
    QSKIP("built against a vendor's crate libraries: no simulated crate system to test");
#endif
}

// A rate of 0 stands for a text that gives none; with times it follows from their step, 0.001 s
// giving 1000. In the resampled row, 1 ms lies a third of the way from (0.5 ms, 1) to (2 ms, 2),
// hence 1 + 1/3, and three steps in 3 ms again make 1000.
void TestWaveforms::textRead_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<double>("rate");
    const QVector<double> v = {0.5, -1.25, 2.0, 0.0};
    QTest::newRow("one column, no rate") << QByteArray("0.5\n-1.25\n2\n0\n") << v << 0.0;
    // The last value has no line end after it and must still count.
    QTest::newRow("one column, its rate, CRLF, comments, empty lines")
        << QByteArray("# rate=1000\r\n\r\n0.5 # first\r\n-1.25\r\n\r\n2\r\n0") << v << 1000.0;
    QTest::newRow("one column, decimal comma") << QByteArray("0,5\n-1,25\n2\n0\n") << v << 0.0;
    QTest::newRow("time,value") << QByteArray("t,v\n0,0.5\n0.001,-1.25\n0.002,2\n0.003,0\n") << v
                                << 1000.0;
    // The literal is split after the BOM because a hex escape takes in all hex digits that follow,
    // and would swallow the "0" of the first time. The third line ends in a separator, which must
    // not count as another field.
    QTest::newRow("time;value, decimal comma, BOM")
        << QByteArray("\xef\xbb\xbf"
                      "0;0,5\n0,001;-1,25\n0,002;2;\n0,003;0\n")
        << v << 1000.0;
    QTest::newRow("time and value by tabs and spaces")
        << QByteArray("0\t0.5\n0.001\t-1.25\n0.002  2\n0.003 0\n") << v << 1000.0;
    // Times at unequal steps: resampled to 4 equal ones from 0 to 3 ms.
    QTest::newRow("time,value resampled") << QByteArray("0,0\n0.0005,1\n0.002,2\n0.003,-1\n")
                                          << QVector<double>{0, 1.0 + 1.0 / 3.0, 2, -1} << 1000.0;
}

void TestWaveforms::textRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QVector<double>, values);
    QFETCH(double, rate);
    const WaveformText::Parsed parsed = WaveformText::parse(text);
    // The error is compared first, so that a refused text shows the parser's own message instead
    // of a wrong size.
    QCOMPARE(parsed.error, QString());
    QCOMPARE(parsed.values.size(), values.size());
    for (int i = 0; i < values.size(); ++i)
        QVERIFY2(std::fabs(parsed.values.at(i) - values.at(i)) < 1e-12,
                 qPrintable(QStringLiteral("value %1: %2").arg(i).arg(parsed.values.at(i))));
    // QCOMPARE compares doubles with a small relative tolerance, which suits rates computed from
    // decimal times.
    QCOMPARE(parsed.rate, rate);
}

void TestWaveforms::textRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("NaN") << QByteArray("# x\n1\n2\nnan\n3\n")
                         << QStringLiteral("строка 4: NaN — не число");
    QTest::newRow("NaN as a time value")
        << QByteArray("0;1\n0,1;NaN\n") << QStringLiteral("строка 2: NaN — не число");
    QTest::newRow("not a number") << QByteArray("1\r\n2\r\nдва\r\n")
                                  << QStringLiteral("строка 3: «два» — не число");
    QTest::newRow("beyond the span")
        << QByteArray("1\n10.5\n") << QStringLiteral("строка 2: 10.5 В — вне ±10 В");
    QTest::newRow("too short") << QByteArray("# one value\n\n1.5\n\n")
                               << QStringLiteral(
                                      "строка 4: файл кончился, значений 1, а нужно не меньше 2");
    // Even a text without a single byte reports a line, the first.
    QTest::newRow("empty") << QByteArray("")
                           << QStringLiteral("строка 1: файл кончился, значений 0, а "
                                             "нужно не меньше 2");
    // One value per line and one value too many, so the line named is the longest allowed length
    // plus 1.
    QTest::newRow("too long") << QByteArray("0\n").repeated(Waveform::longest + 1)
                              << QStringLiteral(
                                     "строка 1048577: больше 1048576 значений: слишком длинный "
                                     "период");
    QTest::newRow("time going back")
        << QByteArray("0;1\n1;2\n0,5;3\n")
        << QStringLiteral("строка 3: время 0.5 не больше предыдущего 1");
    // The first line of values fixes the number of columns for the rest.
    QTest::newRow("columns differ") << QByteArray("0;1\n1\n")
                                    << QStringLiteral("строка 2: 1 полей, а нужно 2 (значение или "
                                                      "время и значение)");
    QTest::newRow("three columns") << QByteArray("\n0;1;2\n")
                                   << QStringLiteral("строка 2: 3 полей, а нужно 1 или 2 "
                                                     "(значение или время и значение)");
    QTest::newRow("bad rate") << QByteArray("# rate=fast\n1\n2\n")
                              << QStringLiteral("строка 1: «# rate=fast» — не частота отсчётов");
    QTest::newRow("bad rate after a good one")
        << QByteArray("# rate=2\n0.5\n-1 # rate=20.\x12\n")
        << QStringLiteral("строка 3: «# rate=20.\x12» — не частота отсчётов");
    // Two values at 1 per second last 2 s, so 0.5 Hz. The fault lies in the file as a whole, so
    // the message names no line.
    QTest::newRow("too slow a period")
        << QByteArray("# rate=1\n1\n2\n")
        << QStringLiteral("период из 2 значений при 1 отсчётов/с — это 0.5 Гц, а частота может "
                          "быть 1…249999 Гц");
    // The length is passed explicitly because the text would otherwise end at the zero byte.
    QTest::newRow("binary") << QByteArray("1\n\0\n", 4)
                            << QStringLiteral("двоичные данные (байт 0): это не текст и не WAV");
}

void TestWaveforms::textRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const WaveformText::Parsed parsed = WaveformText::parse(text);
    QCOMPARE(parsed.error, error);
    // Values and a rate read before the error must not be handed out: several rows hold good
    // values, and one a good rate, ahead of the bad line.
    QVERIFY(parsed.values.isEmpty());
    QCOMPARE(parsed.rate, 0.0);
}

void TestWaveforms::wavRead()
{
    // These values are exact in a 32-bit float, so the float track can be compared for equality
    // below. Reading track 2 there and track 1 later shows that the tracks are told apart.
    const QVector<double> a = {0.5, -0.25, 1.0}, b = {-9.5, 9.0, 0.0};
    const WaveformWav::Parsed floats = WaveformWav::parse(wav({a, b}, 48000, true), 2);
    QCOMPARE(floats.error, QString());
    QCOMPARE(floats.tracks, 2);
    QCOMPARE(floats.rate, 48000.0);
    QCOMPARE(floats.values, b);
    const WaveformWav::Parsed integers = WaveformWav::parse(wav({a, b}, 44100, false), 1);
    QCOMPARE(integers.error, QString());
    QCOMPARE(integers.rate, 44100.0);
    // The 16-bit codes round: 0.5 V is stored as 1638 and reads back as about 0.49988 V, so one
    // step of 10 / 32768 V is allowed.
    QCOMPARE(integers.values.size(), a.size());
    for (int i = 0; i < a.size(); ++i)
        QVERIFY(std::fabs(integers.values.at(i) - a.at(i)) <= 10.0 / 32768.0);
}

void TestWaveforms::wavRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("track");
    QTest::addColumn<QString>("error");
    const QByteArray good = wav({{0.5, 1.0, -1.0}}, 48000, true);
    QTest::newRow("no such track") << good << 2 << QStringLiteral("дорожки 2 нет: в файле их 1");
    QByteArray eightBits = good;
    // Only the low bytes of the two fields are changed; their high bytes are already 0. The sample
    // data stays as it was, so the refusal has to come from the header.
    eightBits[20] = 1; // integer
    eightBits[34] = 8; // bits
    QTest::newRow("8-bit") << eightBits << 1
                           << QStringLiteral("формат 1, 8 бит: читаются 32-битные с плавающей "
                                             "точкой и 16-битные целые");
    // The last float is gone while the data block still announces 12 bytes, of which 8 are left.
    QTest::newRow("cut short") << good.left(good.size() - 4) << 1
                               << QStringLiteral("блок «data» длиннее файла");
    // Values count from 1 in the message, so the second one is named.
    QTest::newRow("NaN") << wav({{0.5, std::nan(""), 1.0}}, 48000, true) << 1
                         << QStringLiteral("дорожка 1: значение 2: NaN — не число");
    QTest::newRow("one frame") << wav({{0.5}}, 48000, true) << 1
                               << QStringLiteral(
                                      "дорожка 1: значений 1, а в периоде нужно не меньше 2");
}

void TestWaveforms::wavRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, track);
    QFETCH(QString, error);
    const WaveformWav::Parsed parsed = WaveformWav::parse(bytes, track);
    QCOMPARE(parsed.error, error);
    QVERIFY(parsed.values.isEmpty());
}

// The samples per period are the DAC rate divided by the file's own frequency. 1000 values at
// 250000 per second make 250 Hz and so 2000 samples; 640 frames at 400000 make 625 Hz and so 800.
void TestWaveforms::filesPlay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("track");
    QTest::addColumn<QVector<double>>("period"); // as the file holds it, volts
    QTest::addColumn<double>("spp");             // samples per period that play
    QTest::addColumn<double>("tolerance");       // volts
    const QVector<double> v = oddPeriod(1000);
    const QVector<double> w = oddPeriod(640);
    // float WAV tracks hold floats; 16-bit tracks codes of 10 V / 32768.
    QVector<double> f = v, c = v;
    for (double& x : f)
        x = double(float(x));
    // The expected values go through the same rounding as in wav(), so the tolerance is left for
    // the playing alone.
    for (double& x : c)
        x = std::lround(x / 10.0 * 32768.0) * (10.0 / 32768.0);
    // The first of the two tracks is silent, so playing the wrong one cannot pass.
    const QVector<double> zeros(1000, 0.0);
    QTest::newRow("CSV, one column")
        << "one.csv" << oneColumn(v, dacRate) << 1 << v << 1000.0 << codeStep;
    QTest::newRow("CSV, time,value")
        << "pairs.csv" << pairs(v, dacRate, false) << 1 << v << 1000.0 << codeStep;
    QTest::newRow("text, decimal comma, CRLF, comments")
        << "pairs.txt" << pairs(v, dacRate, true) << 1 << v << 1000.0 << codeStep;
    QTest::newRow("WAV float, track 2 of 2")
        << "float.wav" << wav({zeros, f}, quint32(dacRate), true) << 2 << f << 1000.0 << codeStep;
    QTest::newRow("WAV 16-bit") << "int16.wav" << wav({c}, quint32(dacRate), false) << 1 << c
                                << 1000.0 << codeStep;
    // Fewer frames than samples per period: the linear interpolation between them plays.
    QTest::newRow("CSV at half the rate")
        << "half.csv" << oneColumn(v, dacRate / 2) << 1 << v << 2000.0 << codeStep;
    // The expected period is rounded to float in place, since the file holds floats while w holds
    // doubles.
    QTest::newRow("WAV float, 640 frames in 800 samples") << "odd.wav" << wav({w}, 400000, true)
                                                          << 1 <<
        [&] {
            QVector<double> x = w;
            for (double& y : x)
                y = double(float(y));
            return x;
        }() << 800.0 << codeStep;
}

void TestWaveforms::filesPlay()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, track);
    QFETCH(QVector<double>, period);
    QFETCH(double, spp);
    QFETCH(double, tolerance);
    QTemporaryDir dir;
    const QString path = written(dir, name, bytes);
    QVERIFY(!path.isEmpty());
    // The largest magnitude of either sign, since the amplitude box is expected to show that.
    double peak = 0.0;
    for (double x : period)
        peak = std::max(peak, std::fabs(x));

    WaveformWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    w.customChannelOne();
    w.choose(path, track);
    QVERIFY(w.errors.isEmpty());
    // Loading sets the period's frequency, the peak as amplitude and the offset 0.
    const double hertz = dacRate / spp;
    QTRY_COMPARE(w.customFrequency()->value(), hertz);
    // The box holds whole millivolts and can be up to 0.5 mV from the true peak. compareTrack()
    // allows only about 0.3 mV from the file's values, so it can notice output scaled to the
    // rounded figure.
    QTRY_COMPARE(w.customAmplitude()->value(), int(std::lround(peak * 1000.0)));
    QCOMPARE(w.customOffset()->value(), 0);
    QVERIFY(w.startGenerating());
    const Recording run = w.stopAndRecord();
    QCOMPARE(run.mode, QStringLiteral("ring"));
    QCOMPARE(run.dacFrequency, dacRate);
    compareTrack(run, period, spp, tolerance);
}

void TestWaveforms::recordingPlaysAgain()
{
    WaveformWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    QTRY_COMPARE_WITH_TIMEOUT(w.recordingCount(), 3, 20000);
    // A triangle of the program's own first.
    w.select(w.type(1), QStringLiteral("Особый"));
    QTRY_VERIFY(w.customGroup()->isEnabled());
    w.select(w.range(1), QStringLiteral("7 В"));
    w.select(w.customShape(), QStringLiteral("Треугольник"));
    // The button is of use only with the shape "Из файла" and is disabled for the built-in ones.
    QTRY_VERIFY(!w.fileButton()->isEnabled());
    w.typeInto(w.customAmplitude(), QStringLiteral("3333"));
    w.typeInto(w.customFrequency(), QStringLiteral("1250"));
    w.typeInto(w.customOffset(), QStringLiteral("-1500"));
    // Return enters the typed offset; the wait below makes sure it has been taken before the
    // start.
    QTest::keyClick(w.customOffset(), Qt::Key_Return);
    QTRY_COMPARE(w.customOffset()->value(), -1500);
    QVERIFY(w.startGenerating());
    const Recording first = w.stopAndRecord();
    QVERIFY(!first.tracks.isEmpty());

    // That recording, loaded as the waveform, plays the same samples again.
    w.select(w.customShape(), QStringLiteral("Из файла"));
    QTRY_VERIFY(w.fileButton()->isEnabled());
    w.choose(first.wavPath);
    QVERIFY(w.errors.isEmpty());
    const int frames = first.tracks.first().volts.size();
    // The whole recording counts as one period, however many triangles it holds, so its frequency
    // is the DAC rate over its frames. Formatting to three decimals gives the expected value the
    // rounding of the box.
    QTRY_COMPARE(w.customFrequency()->value(),
                 QString::number(first.dacFrequency / frames, 'f', 3).toDouble());
    // The -1500 mV are already part of the recorded samples; an offset here would add them a
    // second time.
    QCOMPARE(w.customOffset()->value(), 0);
    QVERIFY(w.startGenerating());
    const Recording again = w.stopAndRecord();
    QString why;
    QVERIFY2(sameOutput(first, again, &why), qPrintable(why));
    QCOMPARE(again.tracks.first().volts.size(), frames);

    // Streaming plays it alike, with no underruns.
    w.select(w.mode(), QStringLiteral("Потоковый"));
    QVERIFY(w.startGenerating());
    const Recording stream = w.stopAndRecord();
    QCOMPARE(stream.mode, QStringLiteral("stream"));
    VERIFY_NO_UNDERRUNS(stream.underruns);
    const QVector<float>& streamed = stream.tracks.first().volts;
    const QVector<float>& recorded = first.tracks.first().volts;
    QVERIFY(!streamed.isEmpty());
    // The stream need not be as long as the first recording, so the index wraps at its frames.
    // Equality is exact, with no code step of tolerance.
    for (int i = 0; i < streamed.size(); ++i)
        QVERIFY2(streamed.at(i) == recorded.at(i % frames),
                 qPrintable(QStringLiteral("sample %1: %2 V, recorded %3 V")
                                .arg(i)
                                .arg(streamed.at(i))
                                .arg(recorded.at(i % frames))));
}

void TestWaveforms::clippedPeriodMarked()
{
    // -0.5 … 1.5 V through the divider, which outputs at most 1 V.
    QTemporaryDir dir;
    // Five values at 500000 per second play as five samples per period, one for one, so each level
    // appears in the recording unchanged by interpolation.
    const QString path = written(dir, QStringLiteral("high.csv"),
                                 "# rate=500000\n-0.5\n0.5\n1.5\n1\n" + QByteArray("0\n"));
    WaveformWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    w.customChannelOne(QStringLiteral("0.7 В"));
    w.choose(path);
    QTRY_COMPARE(w.customAmplitude()->value(), 1500);
    QVERIFY(w.startGenerating());
    // The mark is looked at only once the controls are free again after the start.
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    const QAction* mark = BoxMarks::mark(w.voltage(1), BoxMarks::clip);
    QVERIFY(mark != nullptr);
    QCOMPARE(mark->toolTip(), OutputCheck::clipToolTip(OutputCheck::AboveRange, true));
    const Recording clipped = w.stopAndRecord();
    // The 1.5 V value is cut to the limit, so the maximum recorded is exactly 1 V.
    QCOMPARE(clipped.tracks.first().max, 1.0f);

    // Scaled down to 0.6 V at its peak it fits, and the mark goes.
    w.typeInto(w.customAmplitude(), QStringLiteral("600"));
    QTest::keyClick(w.customAmplitude(), Qt::Key_Return);
    QTRY_COMPARE(w.customAmplitude()->value(), 600);
    QVERIFY(w.startGenerating());
    QTRY_VERIFY_WITH_TIMEOUT(!w.controlsLocked(), 20000);
    QTRY_COMPARE(BoxMarks::mark(w.voltage(1), BoxMarks::clip), nullptr);
    const Recording fits = w.stopAndRecord();
    // 600 of 1500 mV scales each value by 0.4: -0.5, 0.5, 1.5, 1 and 0 become -0.2, 0.2, 0.6, 0.4
    // and 0. The tolerance is one step of ±1 V in 16 bits, ten times finer than codeStep, though
    // compareTrack() still prints its figures in codeStep units.
    compareTrack(fits, {-0.2, 0.2, 0.6, 0.4, 0.0}, 5.0, 2.0 / 65536.0);
}

void TestWaveforms::setupKeepsTheFile()
{
    QTemporaryDir dir;
    const QVector<double> v = oddPeriod(1000);
    const QString path = written(dir, QStringLiteral("period.csv"), oneColumn(v, dacRate));
    QVERIFY(!path.isEmpty());
    WaveformWindow w;
    QVERIFY2(w.ready(), qPrintable(w.failure()));
    w.customChannelOne();
    w.choose(path);
    // 500000 / 1000 values. Waiting for it ensures the file's settings are in the boxes before the
    // set-up is saved.
    QTRY_COMPARE(w.customFrequency()->value(), 500.0);

    // Saved: the path and the content's hash.
    const QString setupPath = dir.filePath(QStringLiteral("with a file.tvs"));
    QVERIFY(w.rig.window->setupMenu()->saveTo(setupPath));
    const SetupFile::Reading saved = SetupFile::read(setupPath);
    QVERIFY2(saved.ok, qPrintable(saved.error));
    // Index 0 is channel 1. This refers into saved, which is read again further down.
    const SetupChannel& one = saved.setup.channels[0];
    QCOMPARE(one.shape, int(Table));
    QCOMPARE(one.waveform.path, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The hash is the SHA-256 of the file's raw bytes in lower-case hex, so even a changed comment
    // in the file would alter it.
    QCOMPARE(one.waveform.hash,
             QString::fromLatin1(
                 QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    file.close();
    // Writing the set-up as text and parsing it again must lose nothing, the path and hash
    // included.
    QCOMPARE(SetupFile::parse(SetupFile::text(saved.setup), setupPath).setup, saved.setup);

    // The file changes; opening the set-up says so and plays the new content, as the boxes show.
    QVector<double> changed = v;
    for (double& x : changed)
        x = -x / 2.0;
    // The same path with new bytes: the stored path still leads to a file, and only the hash can
    // tell the difference.
    QVERIFY(!written(dir, QStringLiteral("period.csv"), oneColumn(changed, dacRate)).isEmpty());
    // Another shape is selected first, so that "Из файла" seen later can only come from opening
    // the set-up.
    w.select(w.customShape(), QStringLiteral("Синус"));
    // Has to exist before open(), so that it catches the message.
    ModalBoxes modal;
    QVERIFY(w.rig.window->setupMenu()->open(setupPath));
    QTRY_VERIFY(!modal.boxes.isEmpty());
    QVERIFY2(
        modal.boxes.first().text.contains(
            QStringLiteral("Канал 1: файл формы «%1» изменился после сохранения набора").arg(path)),
        qPrintable(modal.boxes.first().text));
    QTRY_COMPARE(w.customShape()->currentText(), QStringLiteral("Из файла"));
    // The set-up's amplitude stays, although the new content peaks at half of it.
    QCOMPARE(w.customAmplitude()->value(), one.amplitude);
    QVERIFY(w.startGenerating());
    const Recording run = w.stopAndRecord();
    double peak = 0.0;
    for (double x : changed)
        peak = std::max(peak, std::fabs(x));
    // The new content is scaled so that its peak reaches the saved amplitude. Its values are the
    // old ones times -1/2, so the factor is about 2 and the old period plays nearly upside down at
    // full height.
    QVector<double> expected = changed;
    for (double& x : expected)
        x = x * (one.amplitude / 1000.0) / peak;
    compareTrack(run, expected, 1000.0, codeStep);

    // Unchanged, it opens without a word.
    QVERIFY(w.rig.window->setupMenu()->saveTo(setupPath));
    // The save just above stored the hash of the new content, so path and hash now agree with the
    // file.
    ModalBoxes quiet;
    QVERIFY(w.rig.window->setupMenu()->open(setupPath));
    // Events still waiting are handled first, so that a message posted for later would be seen
    // before the list is found empty.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY(quiet.boxes.isEmpty());
}

// Supplies main() with the application object that the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestWaveforms)
#include "tst_waveforms.moc"
