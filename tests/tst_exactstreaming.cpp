// Exact frequency in streaming mode, through the headless core as tervane-run and the scripting
// layer drive it (Vrd8Output), against the simulated service and judged by its recordings: with
// ExactStreaming every channel plays exactly its typed frequency, every sample within one code
// step of the ideal formula (block boundaries included), the meter's frequency over the whole
// recording within 0.01 ppm of the typed one, channel ratios as typed, and no underrun. In cyclic
// mode the option changes nothing.
#include "core/exactstream.h"
#include "core/modulesendervrd8.h"
#include "core/setup.h"
#include "core/signalpattern.h"
#include "core/vrd8output.h"
#include "core/vrd8sequence.h"
#include "support/meter.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/senderrig.h"
#include "support/servicetestcase.h"

#include <QJsonObject>
#include <QtTest>

#include <cmath>

namespace {

// One custom channel on the direct range: shape, amplitude and offset in mV, frequency in Hz,
// phase in degrees.
struct Tone
{
    int output;
    int shape;
    int amplitude;
    double hertz;
    int offset = 0;
    double phase = 0.0;
};
using Tones = QVector<Tone>;

// Seconds of stream each run records: the meter resolves well under 0.003 ppm over 3 s. The
// minute of the benchmarks: TERVANE_EXACT_SECONDS=60.
const double recordSeconds = qEnvironmentVariableIsSet("TERVANE_EXACT_SECONDS")
                                 ? qEnvironmentVariable("TERVANE_EXACT_SECONDS").toDouble()
                                 : 3.0;
const QString configuration =
    QStringLiteral("[service]\nrecord-seconds = 0.05\nrecord-stream-seconds = %1\n"
                   "[crate VRT-0001]\n[slot 2]\noutputs = 8\n")
        .arg(recordSeconds);
// One code step of a direct output, and a little for the float of the recording.
constexpr double codeStep = 10.0 / 32767.0;

Setup setupOf(const Tones& tones, bool cyclic)
{
    Setup setup;
    setup.mode = cyclic ? GenerationMode::Cyclic : GenerationMode::Streaming;
    setup.exactStreaming = true;
    setup.channels = Setup::initialChannels();
    setup.channels[0].enabled = false;
    for (const Tone& tone : tones) {
        SetupChannel& channel = setup.channels[size_t(tone.output - 1)];
        channel.enabled = true;
        channel.type = VoltageType::Custom;
        channel.range = OutputRange::OneToOne;
        channel.shape = tone.shape;
        channel.amplitude = tone.amplitude;
        channel.customFrequency = tone.hertz;
        channel.offset = tone.offset;
        channel.phase = tone.phase;
    }
    return setup;
}

// The shape's value at the fraction u of its period, in volts.
double shapeValue(const Tone& tone, long double u)
{
    const double a = tone.amplitude / 1000.0;
    const double o = tone.offset / 1000.0;
    const double x = double(u);
    switch (tone.shape) {
    case Sine:
        return double(std::sin(2.0L * 3.14159265358979323846264338327950288L * u)) * a + o;
    case Triangle:
        return x < 0.5 ? 2.0 * a * x + o : (1.0 - x) * 2.0 * a + o;
    case Saw:
        return x * a + o;
    case Pulse:
        return x < 0.5 ? a + o : o;
    default:
        return o;
    }
}

// Index of the first sample of the track that is not the ideal formula at the typed frequency
// within one code step, -1 if none. A sample on a jump of its shape (within 1e-9 of a period
// of it) may take the value of either side.
int firstOffIdeal(const QVector<float>& volts, const Tone& tone, double rate)
{
    const long double perSample = (long double)tone.hertz / (long double)rate;
    const long double start = (long double)tone.phase / 360.0L;
    for (int i = 0; i < volts.size(); ++i) {
        const long double turns = start + perSample * i;
        const long double u = turns - std::floor(turns);
        bool near = false;
        for (long double side : {u, u - 1e-9L, u + 1e-9L}) {
            const long double w = side - std::floor(side);
            if (std::fabs(volts.at(i) - directOutputVolts(shapeValue(tone, w))) <= codeStep + 1e-6)
                near = true;
        }
        if (!near)
            return i;
    }
    return -1;
}

} // namespace

Q_DECLARE_METATYPE(Tones)

class TestExactStreaming : public ServiceTestCase
{
    Q_OBJECT
private slots:
    void streamPlaysTypedFrequencies_data();
    void streamPlaysTypedFrequencies();
    void cyclicModeIgnoresTheOption();
    void phaseHoldsForMonths();

private:
    // Plays tones through the core until the recording is complete; the stream's recording.
    Recording play(const Tones& tones, bool cyclic, QList<CustomSignal>* played);
};

Recording TestExactStreaming::play(const Tones& tones, bool cyclic, QList<CustomSignal>* played)
{
    if (!startRecordingService(configuration))
        return {};
    Vrd8Output output;
    if (output.open(QStringLiteral("VRT-0001"), 2) != 0 ||
        !output.apply(setupOf(tones, cyclic), cyclic) || !output.start())
        return {};
    *played = output.played();
    // The recording holds the first words the module receives: enough of them, then stop.
    const qint64 wanted = qint64(std::ceil(recordSeconds * output.dacFrequency())) * tones.size();
    QDeadlineTimer deadline(30000 + qint64(recordSeconds * 2000));
    while (!cyclic && output.dataSender().streamedWords() < wanted && !deadline.hasExpired())
        QTest::qWait(20);
    if (!output.stop() || !output.close())
        return {};
    // The generation, then the zeroing at the close.
    QDeadlineTimer recorded(30000);
    while (countRecordings(records->path()) < 2 && !recorded.hasExpired())
        QTest::qWait(20);
    const QList<Recording> runs = readRecordings(records->path());
    return runs.isEmpty() ? Recording{} : runs.first();
}

void TestExactStreaming::streamPlaysTypedFrequencies_data()
{
    QTest::addColumn<Tones>("tones");
    QTest::newRow("1.5 + 2.3 Hz") << Tones{{1, Sine, 9000, 1.5}, {2, Sine, 9000, 2.3}};
    QTest::newRow("1000 + 333.3 Hz") << Tones{{1, Sine, 9000, 1000}, {2, Sine, 9000, 333.3}};
    QTest::newRow("123.456 + 654.321 Hz")
        << Tones{{1, Sine, 9000, 123.456}, {2, Sine, 9000, 654.321}};
    // As typed: 300.3, not the double nearest 3 × 100.1.
    Tones harmonics;
    for (int k = 1; k <= 8; ++k)
        harmonics << Tone{k, Sine, 9000, QString::number(100.1 * k, 'f', 1).toDouble()};
    QTest::newRow("harmonics 100.1 ... 800.8 Hz") << harmonics;
    QTest::newRow("every shape with phases") << Tones{{1, Sine, 5000, 777.77, 1000, 90.0},
                                                      {2, Triangle, 4000, 333.33, -2000, 45.5},
                                                      {3, Saw, 6000, 1234.567, -3000, 300.0},
                                                      {4, Pulse, 3000, 98.765, 500, 0.1}};
}

void TestExactStreaming::streamPlaysTypedFrequencies()
{
    QFETCH(Tones, tones);
    QList<CustomSignal> played;
    const Recording run = play(tones, false, &played);
    QCOMPARE(run.mode, QStringLiteral("stream"));
    VERIFY_NO_UNDERRUNS(run.underruns);
    // What plays is what was typed: nothing fitted.
    QCOMPARE(played.size(), tones.size());
    for (const CustomSignal& record : played)
        for (const Tone& tone : tones)
            if (tone.output == record.channel)
                QCOMPARE(record.frequency, tone.hertz);

    const QJsonArray measured = meterTracks(run);
    QCOMPARE(measured.size(), run.tracks.size());
    double firstRatio = 0.0; // measured over typed, of the first sine
    for (const Tone& tone : tones) {
        const RecordedTrack* track = trackOf(run, tone.output);
        QVERIFY(track != nullptr);
        QVERIFY2(track->volts.size() >= int(recordSeconds * run.dacFrequency) - 1,
                 qPrintable(QString::number(track->volts.size())));
        const int off = firstOffIdeal(track->volts, tone, run.dacFrequency);
        QVERIFY2(off < 0, qPrintable(QStringLiteral("output %1: sample %2 is %3 V")
                                         .arg(tone.output)
                                         .arg(off)
                                         .arg(off < 0 ? 0.0 : track->volts.at(off))));
        if (tone.shape != Sine)
            continue;
        const QJsonObject figures = measured.at(int(track - run.tracks.constData())).toObject();
        const double frequency = figures.value("frequency").toDouble();
        const double resolution = figures.value("resolution_ppm").toDouble(1.0);
        const double ppm = (frequency - tone.hertz) / tone.hertz * 1e6;
        // Every ratio between channels as typed: each channel's measured over typed the same.
        const double ratio = frequency / tone.hertz;
        if (firstRatio == 0.0)
            firstRatio = ratio;
        const QString figure =
            QStringLiteral("output %1: %2 Hz, %3 ppm, resolution %4 ppm, ratio off by %5")
                .arg(tone.output)
                .arg(frequency, 0, 'f', 12)
                .arg(ppm)
                .arg(resolution)
                .arg(ratio / firstRatio - 1.0);
        qInfo("%s", qPrintable(figure));
        QVERIFY2(resolution < 0.003, qPrintable(figure));
        QVERIFY2(std::fabs(ppm) < 0.01, qPrintable(figure));
        // Within 1e-9, or within what the two resolutions allow over a short recording.
        QVERIFY2(std::fabs(ratio / firstRatio - 1.0) < std::max(1e-9, 3e-6 * resolution),
                 qPrintable(figure));
    }
}

void TestExactStreaming::cyclicModeIgnoresTheOption()
{
    // 1000 + 333.3 Hz have no common length in the module's buffer: the cyclic pattern fits
    // them, option or not.
    const Tones tones{{1, Sine, 9000, 1000}, {2, Sine, 9000, 333.3}};
    QList<CustomSignal> played;
    const Recording run = play(tones, true, &played);
    QCOMPARE(run.mode, QStringLiteral("ring"));
    QCOMPARE(played.size(), 2);
    Setup plain = setupOf(tones, true);
    plain.exactStreaming = false;
    QList<CustomSignal> fitted = Vrd8Sequence::planOf(plain).records;
    SignalPattern pattern;
    QVERIFY(pattern.layOut(fitted, run.dacFrequency, true));
    bool moved = false;
    for (int i = 0; i < played.size(); ++i) {
        QCOMPARE(played.at(i).frequency, fitted.at(i).frequency);
        moved = moved || played.at(i).frequency != tones.at(i).hertz;
    }
    QVERIFY(moved);
}

// The phase never drifts: after a day and after a year at 500 kHz the stream's samples are still
// the ideal formula's within a code step, the ideal phase computed exactly in integers
// (123.456 Hz and 654.321 Hz at 250 kHz are 123456 / 250000000 and 654321 / 250000000 of a
// period per sample).
void TestExactStreaming::phaseHoldsForMonths()
{
    const Tones tones{{1, Sine, 10000, 123.456, 0, 0.0}, {2, Saw, 10000, 654.321, 0, 0.0}};
    const qint64 perMillion[] = {123456, 654321};
    QList<CustomSignal> records;
    for (const Tone& tone : tones) {
        CustomSignal record;
        record.channel = tone.output;
        record.shape = tone.shape;
        record.amplitude = tone.amplitude / 1000.0;
        record.frequency = tone.hertz;
        records.append(record);
    }
    ExactStream stream;
    QVERIFY(stream.layOut(records, 250000.0));
    constexpr qint64 modulus = 250000000; // the rate in thousandths of a hertz
    for (const qint64 first : {qint64(250000) * 86400, qint64(250000) * 86400 * 365}) {
        constexpr int count = 4096;
        double out[count];
        for (int r = 0; r < records.size(); ++r) {
            stream.samples(r, out, first, count);
            for (int i = 0; i < count; ++i) {
                const qint64 turns = qint64((__int128(first + i) * perMillion[r]) % modulus);
                const double u = double(turns) / double(modulus);
                // The saw's jump: either side.
                const double ideal = shapeValue(tones.at(r), u);
                const bool atJump = tones.at(r).shape == Saw && (u < 1e-6 || u > 1.0 - 1e-6);
                QVERIFY2(atJump || std::fabs(out[i] - ideal) <= codeStep,
                         qPrintable(QStringLiteral("record %1, frame %2: %3 V, ideal %4 V")
                                        .arg(r)
                                        .arg(first + i)
                                        .arg(out[i])
                                        .arg(ideal)));
            }
        }
    }
}

QTEST_MAIN(TestExactStreaming)
#include "tst_exactstreaming.moc"
