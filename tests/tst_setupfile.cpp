// The set-up file on its own (no window, no service): every field round-trips; a table of broken
// files, each refused with a message naming the file, the key and the reason, and no set-up; keys
// left out take their defaults and are listed; a save that cannot finish keeps the old file.
// Streams nothing: the streaming mode is only a value in a file here, with no underruns to count.
#include "core/setupfile.h"
#include "support/workingdirectory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <memory>
#include <unistd.h>
#include <utility>

namespace {

// A set-up that uses every kind, range, shape and mode value somewhere.
Setup everyKind()
{
    // Tests below rely on exact values made here, such as Frequency=1001.1234 for channel 1,
    // Phase=91 for channel 2 and seven enabled channels, so a change to a formula has to be
    // carried into their expectations.
    Setup setup;
    setup.name = QStringLiteral("Стенд № 3 — все виды");
    setup.mode = GenerationMode::Streaming;
    // Must agree with the four decimals the frequencies below are given. Reading rounds them to
    // this many, so with 3 here channel 1's 1001.1234 would come back as 1001.123 and the round
    // trip would differ.
    setup.accuracyFreq = 4;
    setup.dividerAdjustment = true;
    setup.exactStreaming = true;
    for (int n = 1; n <= Setup::channelCount; ++n) {
        SetupChannel& channel = setup.channels[size_t(n - 1)];
        // Channel 4 alone is off, which leaves seven enabled. The frequency limit of 31249 Hz
        // expected in badFiles_data belongs to that number.
        channel.enabled = n != 4;
        // Runs through 2, 0, 1, 2, 0, 1, 2, 0 for channels 1 to 8, so each kind turns up at least
        // twice.
        channel.type = VoltageType((n + 1) % 3); // channel 2 AC, 3 DC, 4 custom …
        // Odd channels take one range and even ones the other. With the kinds above this puts
        // channel 2 on AC with the low range and channel 3 on DC with the high one, the pair whose
        // limits badFiles_data probes.
        channel.range = n % 2 ? OutputRange::OneToOne : OutputRange::OneToTen;
        // Only DC may be negative: channel 3 gets -411 and channel 6 gets -822. The others stay
        // positive, and the largest, 400 on channel 8, is within the 0…700 allowed to AC on the
        // low range.
        channel.voltage = channel.type == VoltageType::DC ? -137 * n : 50 * n;
        // Values as a box with four decimals holds them.
        channel.frequency = QString::number(1000.1234 + n, 'f', 4).toDouble();
        // Gives 1, 2, 3, 4, 0, 1, 2, 3, so all five values from 0 to 4 occur.
        channel.shape = n % 5;
        channel.amplitude = 1000 + n;
        // The product may carry a binary remainder. Going through four-decimal text yields the
        // same double that parsing the file's text yields, so the set-ups can be compared for
        // equality.
        channel.customFrequency = QString::number(333.3333 * n, 'f', 4).toDouble();
        channel.offset = -500 + 7 * n;
        // Channels 1, 2, 4, 5, 7 and 8 get 45.5, 91, 182, 227.5, 318.5 and 4. The last is 364
        // brought back below a full turn. All have at most one decimal, which is what reading
        // keeps.
        channel.phase = n % 3 == 0 ? 0.0 : std::fmod(45.5 * n, 360.0); // 0 for 3 and 6
    }
    return setup;
}

// The sound text that the broken and altered files below are made from. A case changes one thing
// in it, so a refusal can be put down to that change.
QByteArray goodText()
{
    return SetupFile::text(everyKind());
}

// goodText with one line replaced (or removed when replacement is empty); the line is the first
// one that starts with prefix after the group header.
QByteArray withLine(const QString& group, const QString& prefix, const QString& replacement)
{
    // Works on the text and not on a Setup, because the cases need lines that no Setup could
    // produce. A replacement may hold line breaks and so put several lines in place of one.
    QStringList lines = QString::fromUtf8(goodText()).split(QLatin1Char('\n'));
    // Gives -1 when the group is absent. The loop condition then fails at once and the text is
    // returned unchanged.
    const int start = lines.indexOf(QStringLiteral("[%1]").arg(group));
    for (int i = start + 1; start >= 0 && i < lines.size(); ++i) {
        // The scan does not stop at the next header, so the key has to be present in the named
        // group. Channel 3, for example, has phase 0 and writes no Phase line, so asking for its
        // Phase would alter channel 4's.
        if (lines.at(i).startsWith(prefix)) {
            if (replacement.isEmpty())
                lines.removeAt(i);
            else
                lines[i] = replacement;
            // Stops at the first match, which leaves the same key in the later channels alone.
            break;
        }
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

// Pseudo-random bytes from a fixed seed: the binary file is the same on every run, so a failure
// can be repeated.
QByteArray noise(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 12345;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so overflow is part of the sequence
        // and not undefined behaviour.
        state = state * 1103515245u + 12345u;
        // Takes the top eight bits, because the low bits of such a generator repeat after short
        // periods.
        byte = char(state >> 24);
    }
    return bytes;
}

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot named with _data supplies the
// rows for the slot of the same name. Tests that need files make their own WorkingDirectory, so
// none depends on what another left behind.
class TestSetupFile : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void roundTripOfDefaults();
    void badFiles_data();
    void badFiles();
    void missingKeys_data();
    void missingKeys();
    void wholeGroupsMissing();
    void phaseIsOptional();
    void exactStreamingIsOptional();
    void waveformKeysAreOptional();
    void unreadable();
    void frequenciesRoundToTheSetupsDecimals();
    void textIsTheSameInAnyLocale();
    void saveThatCannotFinishKeepsTheOldFile();
    void documentedExamplesRead();
};

// Goes through a real file and then looks at its bytes as well. Comparing set-ups alone would not
// notice a writer and a reader that had changed their format together.
void TestSetupFile::roundTrip()
{
    const WorkingDirectory directory;
    const Setup setup = everyKind();
    QString error;
    QVERIFY2(SetupFile::write(setup, directory.file(QStringLiteral("a.tvs")), &error),
             qPrintable(error));
    const SetupFile::Reading reading = SetupFile::read(directory.file(QStringLiteral("a.tvs")));
    QVERIFY2(reading.ok, qPrintable(reading.error));
    // A key the writer forgot would be filled in on reading and listed here, even where the
    // default happened to equal the value that was set.
    QVERIFY(reading.defaults.isEmpty());
    QVERIFY(reading.setup == setup);
    // The text is UTF-8 and its numbers use ".".
    const QByteArray text = directory.read(QStringLiteral("a.tvs"));
    QVERIFY(text.contains(QStringLiteral("Name=Стенд № 3 — все виды\n").toUtf8()));
    QVERIFY(text.contains("[Setup]\nFormatVersion=1\n"));
    // Channel 1's 1000.1234 + 1, with all the four decimals that the accuracy of 4 asks for.
    QVERIFY(text.contains("Frequency=1001.1234\n"));
    // Pins the order of the two keys as well as their spelling as words.
    QVERIFY(text.contains("EnableFrequencyDividerAdjustment=true\nExactStreaming=true\n"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(directory.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.tvs")});
}

void TestSetupFile::roundTripOfDefaults()
{
    // Complements everyKind with the initial values. The name is set explicitly because a missing
    // one would be taken from the file name, and "x" here matches "x.tvs" either way.
    Setup setup;
    setup.name = QStringLiteral("x");
    const SetupFile::Reading reading = SetupFile::parse(SetupFile::text(setup), "x.tvs");
    QVERIFY2(reading.ok, qPrintable(reading.error));
    QVERIFY(reading.setup == setup);
}

void TestSetupFile::badFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // a regular expression the message must match

    // The rows fall into two sorts: those that damage the whole text are cut or padded from this
    // copy, while those about one key go through withLine. The expected column is a regular
    // expression, hence the escaped brackets.
    const QByteArray good = goodText();
    QTest::newRow("binary") << noise(4096) << QStringLiteral("двоичные данные");
    QTest::newRow("10 MB") << QByteArray(10 * 1024 * 1024, 'a') << QStringLiteral("больше 1 МБ");
    // Padded to exactly one byte over the limit, so it is the boundary that is tested. The 10 MB
    // row above would pass even with a limit several times too high.
    QTest::newRow("1 MB + 1 of good text")
        << (good + QByteArray(int(SetupFile::sizeLimit) + 1 - good.size(), ';'))
        << QStringLiteral("больше 1 МБ");
    // The byte cf opens a two-byte sequence and must be followed by one in the range 80 to bf.
    // Here f0 follows, so the text cannot be decoded as UTF-8.
    QTest::newRow("not UTF-8") << QByteArray(good).replace("Name=", "Name=\xcf\xf0\xee\xe1\xe0 ")
                               << QStringLiteral("не в кодировке UTF-8");
    // An empty file is refused for its missing version. FormatVersion has no default, unlike the
    // keys in missingKeys_data.
    QTest::newRow("empty") << QByteArray() << QStringLiteral("нет \\[Setup\\] FormatVersion");
    // The header and its line break take 11 characters and "Enabled=t" the other 9, so the text
    // ends inside the word true.
    QTest::newRow("truncated in a line") << good.left(good.indexOf("[Channel3]") + 20)
                                         << QStringLiteral("\\[Channel3\\] Enabled=t .*true или");
    // Leaves "[Chan" as the last line, a header without its closing bracket.
    QTest::newRow("truncated in a header")
        << good.left(good.indexOf("[Channel5]") + 5) << QStringLiteral("не заголовок группы");
    QTest::newRow("newer version") << withLine("Setup", "FormatVersion", "FormatVersion=2")
                                   << QStringLiteral("FormatVersion=2.*новее");
    QTest::newRow("version not a number") << withLine("Setup", "FormatVersion", "FormatVersion=one")
                                          << QStringLiteral("FormatVersion=one.*не номер версии");
    // The mode's name as the window shows it is not accepted. The file has its own fixed words,
    // such as Cyclic.
    QTest::newRow("mode unknown") << withLine("Setup", "Mode", "Mode=Потоковый")
                                  << QStringLiteral("\\[Setup\\] Mode=Потоковый.*ожидается");
    QTest::newRow("accuracy out of range") << withLine("Setup", "AccuracyFreq", "AccuracyFreq=7")
                                           << QStringLiteral("AccuracyFreq=7.*вне пределов 0…6");
    QTest::newRow("accuracy not a number") << withLine("Setup", "AccuracyFreq", "AccuracyFreq=3.5")
                                           << QStringLiteral("AccuracyFreq=3.5.*не целое число");
    QTest::newRow("divider not a flag")
        << withLine("Setup", "EnableFrequencyDividerAdjustment",
                    "EnableFrequencyDividerAdjustment=yes")
        << QStringLiteral("EnableFrequencyDividerAdjustment=yes.*true или false");
    QTest::newRow("exact streaming not a flag")
        << withLine("Setup", "ExactStreaming", "ExactStreaming=yes")
        << QStringLiteral("ExactStreaming=yes \\(строка \\d+\\): ожидается true или false");
    // Flags are the words true and false only; 1 is refused and not taken as true.
    QTest::newRow("enabled not a flag")
        << withLine("Channel2", "Enabled", "Enabled=1")
        << QStringLiteral("\\[Channel2\\] Enabled=1.*true или false");
    QTest::newRow("kind unknown") << withLine("Channel2", "Kind", "Kind=Особый")
                                  << QStringLiteral("\\[Channel2\\] Kind=Особый.*AC, DC, Custom");
    QTest::newRow("range unknown") << withLine("Channel2", "Range", "Range=0.7 В")
                                   << QStringLiteral("\\[Channel2\\] Range=0.7 В.*Low, High");
    // Channel 2 is AC on the low range, channel 3 DC on the high range (everyKind).
    QTest::newRow("AC voltage above its range")
        << withLine("Channel2", "Voltage", "Voltage=701")
        << QStringLiteral("Voltage=701.*вне пределов 0…700");
    // AC has a lower limit of 0, while DC on the high range goes down to -10000, so the sign is
    // judged by the channel's kind.
    QTest::newRow("AC voltage negative") << withLine("Channel2", "Voltage", "Voltage=-1")
                                         << QStringLiteral("Voltage=-1.*вне пределов 0…700");
    // Voltages are whole millivolts: 10001 is one step above 10 V.
    QTest::newRow("DC voltage above its range")
        << withLine("Channel3", "Voltage", "Voltage=10001")
        << QStringLiteral("\\[Channel3\\] Voltage=10001.*вне пределов -10000…10000");
    QTest::newRow("DC voltage below -10 V") << withLine("Channel3", "Voltage", "Voltage=-10001")
                                            << QStringLiteral("Voltage=-10001.*вне пределов");
    QTest::newRow("voltage with a decimal comma")
        << withLine("Channel2", "Voltage", "Voltage=1,5") << QStringLiteral("не целое число");
    // A value is quoted as it stands, even one that looks like a place marker of the message.
    QTest::newRow("value like a place marker")
        << withLine("Channel2", "Voltage", "Voltage=%1")
        << QStringLiteral("\\[Channel2\\] Voltage=%1 \\(строка \\d+\\): не целое число");
    QTest::newRow("frequency with a decimal comma")
        << withLine("Channel2", "Frequency", "Frequency=1000,5")
        << QStringLiteral("Frequency=1000,5.*не число");
    // The limit follows from the number of enabled channels, which is why the row after this one
    // expects the message to name seven of them.
    QTest::newRow("frequency below 1 Hz") << withLine("Channel2", "Frequency", "Frequency=0.5")
                                          << QStringLiteral("Frequency=0.5.*вне пределов 1…31249");
    // Seven channels enabled: 31249 Hz at most.
    QTest::newRow("frequency above the maximum for seven channels")
        << withLine("Channel2", "Frequency", "Frequency=31250")
        << QStringLiteral("Frequency=31250.*вне пределов 1…31249 Гц при 7");
    // Qt's own text-to-number conversion accepts "inf", so a successful conversion is not enough
    // for a value to pass.
    QTest::newRow("frequency not finite") << withLine("Channel2", "Frequency", "Frequency=inf")
                                          << QStringLiteral("Frequency=inf.*не число");
    QTest::newRow("shape unknown") << withLine("Channel2", "Shape", "Shape=Square")
                                   << QStringLiteral("Shape=Square.*Sine, Triangle, Saw");
    QTest::newRow("amplitude above 10 V")
        << withLine("Channel2", "Amplitude", "Amplitude=10001")
        << QStringLiteral("Amplitude=10001.*вне пределов 0…10000");
    QTest::newRow("offset below -10 V")
        << withLine("Channel2", "Offset", "Offset=-10001")
        << QStringLiteral("Offset=-10001.*вне пределов -10000…10000");
    QTest::newRow("custom frequency not a number")
        << withLine("Channel2", "CustomFrequency", "CustomFrequency=fast")
        << QStringLiteral("CustomFrequency=fast.*не число");
    // A whole turn is the same as phase 0, and with one decimal the largest distinct phase is
    // 359.9.
    QTest::newRow("phase of a whole turn") << withLine("Channel2", "Phase", "Phase=360")
                                           << QStringLiteral("Phase=360.*вне пределов 0…359.9°");
    QTest::newRow("phase negative") << withLine("Channel2", "Phase", "Phase=-0.1")
                                    << QStringLiteral("Phase=-0.1.*вне пределов");
    QTest::newRow("phase with a decimal comma")
        << withLine("Channel2", "Phase", "Phase=91,0") << QStringLiteral("Phase=91,0.*не число");
    // Sixty-four hexadecimal digits, the length of a SHA-256 in text. It is well formed, so the
    // rows that use it fail for their own reason and not for the hash.
    const QString hash = QStringLiteral("WaveformHash=") + QString(64, QLatin1Char('a'));
    // The Offset line is written back in front of the added keys, so the waveform keys are the
    // only thing changed in the group.
    QTest::newRow("waveform hash not SHA-256")
        << withLine("Channel2", "Offset", "Offset=0\nWaveformFile=/tmp/p.csv\nWaveformHash=abc")
        << QStringLiteral("WaveformHash=abc.*ожидается SHA-256");
    // File and hash are valid only as a pair. This row and the next take away one half each.
    QTest::newRow("waveform file without a hash")
        << withLine("Channel2", "Offset", "Offset=0\nWaveformFile=/tmp/p.csv")
        << QStringLiteral("\\[Channel2\\] WaveformHash: нет ключа при WaveformFile");
    QTest::newRow("waveform hash without a file")
        << withLine("Channel2", "Offset", "Offset=0\n" + hash)
        << QStringLiteral("WaveformHash=a+ \\(строка \\d+\\): без \\[Channel2\\] WaveformFile");
    QTest::newRow("waveform track 0")
        << withLine("Channel2", "Offset",
                    "Offset=0\nWaveformFile=/tmp/p.wav\n" + hash + "\nWaveformTrack=0")
        << QStringLiteral("WaveformTrack=0.*номер дорожки WAV вне пределов 1…65535");
    // A misspelt key is an error. Were it ignored, the real Offset would silently take its default
    // and the user's value would be lost.
    QTest::newRow("unknown key") << withLine("Channel2", "Offset", "Ofset=3")
                                 << QStringLiteral("\\[Channel2\\] Ofset: неизвестный ключ");
    QTest::newRow("unknown group") << (good + "\n[Channel9]\nEnabled=true\n")
                                   << QStringLiteral("\\[Channel9\\]: неизвестная группа");
    QTest::newRow("repeated key") << withLine("Channel2", "Offset", "Offset=1\nOffset=2")
                                  << QStringLiteral("\\[Channel2\\] Offset повторяется");
    QTest::newRow("line without =")
        << withLine("Channel2", "Offset", "Offset") << QStringLiteral("нет «ключ=значение»");
    // Text put in front of the first header, so the key belongs to no group.
    QTest::newRow("key outside a group")
        << ("Voltage=3\n" + good) << QStringLiteral("ключ Voltage вне группы");
}

void TestSetupFile::badFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const WorkingDirectory directory;
    directory.write(QStringLiteral("bad.tvs"), text);
    const QString path = directory.file(QStringLiteral("bad.tvs"));
    const SetupFile::Reading reading = SetupFile::read(path);
    // Three things are required of a refusal: ok is false, the set-up is untouched, and the
    // message opens with the full path and gives the row's reason.
    QVERIFY(!reading.ok);
    // Nothing read before the fault may remain. In the Channel2 rows, for instance, the name and
    // channel 1 were sound, yet the result must equal a fresh Setup.
    QVERIFY(reading.setup == Setup());
    QVERIFY2(reading.error.startsWith(QStringLiteral("Набор «%1» не открыт").arg(path)),
             qPrintable(reading.error));
    QVERIFY2(reading.error.contains(QRegularExpression(expected)), qPrintable(reading.error));
}

void TestSetupFile::missingKeys_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    // Only keys whose absence is reported belong in these lists. FormatVersion is not here because
    // its absence is an error, nor are ExactStreaming, Phase and the waveform keys, whose absence
    // passes without notice.
    const QStringList setupKeys = {"Name", "Mode", "AccuracyFreq",
                                   "EnableFrequencyDividerAdjustment"};
    for (const QString& key : setupKeys)
        QTest::newRow(qPrintable(key)) << QStringLiteral("Setup") << key;
    const QStringList channelKeys = {"Enabled",   "Kind",  "Range",     "Voltage",
                                     "Frequency", "Shape", "Amplitude", "CustomFrequency",
                                     "Offset"};
    for (const QString& key : channelKeys)
        QTest::newRow(qPrintable("Channel5 " + key)) << QStringLiteral("Channel5") << key;
}

void TestSetupFile::missingKeys()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    // The "=" makes the prefix the whole key, and the empty replacement removes the line. parse
    // gets the path only as a name, so no such file has to exist.
    const SetupFile::Reading reading =
        SetupFile::parse(withLine(group, key + "=", QString()), QStringLiteral("/x/Мой набор.tvs"));
    QVERIFY2(reading.ok, qPrintable(reading.error));
    // Exactly one entry, so neither the other keys nor the optional ones may be reported with it.
    QCOMPARE(reading.defaults.size(), 1);
    QVERIFY2(reading.defaults.first().startsWith(QStringLiteral("[%1] %2 = ").arg(group, key)),
             qPrintable(reading.defaults.first()));
    const QString notice = reading.defaultsNotice(QStringLiteral("/x/Мой набор.tvs"));
    QVERIFY(notice.contains(QStringLiteral("«/x/Мой набор.tvs»")));
    QVERIFY2(notice.contains(QStringLiteral("[%1] %2 = ").arg(group, key)), qPrintable(notice));
    // Only that key took its default.
    Setup expected = everyKind();
    const Setup defaults;
    // Index 4 is Channel5, the group used by the channel rows. In the Setup rows neither this nor
    // the reference below is used.
    const SetupChannel initial = defaults.channels[4];
    SetupChannel& channel = expected.channels[4];
    // The one default that depends on the file: its name without folder and extension, so "/x/Мой
    // набор.tvs" gives "Мой набор".
    if (key == "Name")
        expected.name = QStringLiteral("Мой набор");
    else if (key == "Mode")
        expected.mode = defaults.mode;
    else if (key == "AccuracyFreq")
        expected.accuracyFreq = defaults.accuracyFreq;
    else if (key == "EnableFrequencyDividerAdjustment")
        expected.dividerAdjustment = defaults.dividerAdjustment;
    else if (key == "Enabled")
        channel.enabled = initial.enabled;
    else if (key == "Kind")
        channel.type = initial.type;
    else if (key == "Range")
        channel.range = initial.range;
    else if (key == "Voltage")
        channel.voltage = initial.voltage;
    else if (key == "Frequency")
        channel.frequency = initial.frequency;
    else if (key == "Shape")
        channel.shape = initial.shape;
    else if (key == "Amplitude")
        channel.amplitude = initial.amplitude;
    else if (key == "CustomFrequency")
        channel.customFrequency = initial.customFrequency;
    else if (key == "Offset")
        channel.offset = initial.offset;
    // The accuracy also governs how the frequencies are read, so losing this one key changes every
    // channel: channel 5's 1005.1234 becomes 1005.123 and channel 3's custom 999.9999 becomes
    // 1000.
    if (key == "AccuracyFreq") // the frequencies round to the default's three decimals
        for (SetupChannel& each : expected.channels) {
            each.frequency = QString::number(each.frequency, 'f', 3).toDouble();
            each.customFrequency = QString::number(each.customFrequency, 'f', 3).toDouble();
        }
    // Compares the whole set-up, so a default that leaked into another key or channel is caught as
    // well.
    QVERIFY(reading.setup == expected);
}

// A file without phases (as every file was before them) plays every channel at phase 0 and says
// nothing of it; a set-up without phases writes no Phase key; a phase rounds as its box rounds.
void TestSetupFile::phaseIsOptional()
{
    Setup level = everyKind();
    for (SetupChannel& channel : level.channels)
        channel.phase = 0.0;
    const QByteArray text = SetupFile::text(level);
    QVERIFY(!text.contains("Phase"));
    const SetupFile::Reading reading = SetupFile::parse(text, QStringLiteral("old.tvs"));
    QVERIFY2(reading.ok, qPrintable(reading.error));
    // Differs from the keys in missingKeys: a phase left out is not even listed, so older files
    // open without a notice.
    QVERIFY(reading.defaults.isEmpty());
    QVERIFY(reading.setup == level);

    const QByteArray phased = SetupFile::text(everyKind());
    QVERIFY(phased.contains("[Channel2]\n"));
    // Channel 2's 45.5 × 2, written without a trailing ".0".
    QVERIFY(phased.contains("Phase=91\n"));
    // Eight channels less 3 and 6, whose phase is 0: a phase of zero is left out for each channel
    // on its own, not just when all are zero.
    QCOMPARE(phased.count("Phase="), 6);
    for (const auto& [typed, read] : {std::pair<const char*, double>{"12.34", 12.3},
                                      {"359.94", 359.9},
                                      {"-0.0", 0.0},
                                      {"0.05", 0.1}}) {
        // The typed 359.94 lies above the 359.9 limit but is accepted as 359.9, so the limit has
        // to be applied to the rounded value.
        const SetupFile::Reading rounded = SetupFile::parse(
            withLine("Channel2", "Phase", QStringLiteral("Phase=%1").arg(typed)), "r.tvs");
        QVERIFY2(rounded.ok, qPrintable(rounded.error));
        QCOMPARE(rounded.setup.channels[1].phase, read);
        // The comparison above treats -0.0 and 0.0 as equal, so only the sign bit shows whether
        // the typed "-0.0" lost its minus.
        QVERIFY(!std::signbit(rounded.setup.channels[1].phase));
    }
}

// A file without ExactStreaming (as every file was before it) streams as it always did and says
// nothing of it; a set-up without it writes no such key.
void TestSetupFile::exactStreamingIsOptional()
{
    Setup fitted = everyKind();
    fitted.exactStreaming = false;
    const QByteArray text = SetupFile::text(fitted);
    QVERIFY(!text.contains("ExactStreaming"));
    const SetupFile::Reading reading = SetupFile::parse(text, QStringLiteral("old.tvs"));
    QVERIFY2(reading.ok, qPrintable(reading.error));
    QVERIFY(reading.defaults.isEmpty());
    QVERIFY(reading.setup == fitted);
    // The writer leaves the key out when it is off, but a hand-written false must still be
    // understood. everyKind has it on, so withLine finds a line to replace.
    const SetupFile::Reading off =
        SetupFile::parse(withLine("Setup", "ExactStreaming", "ExactStreaming=false"), "off.tvs");
    QVERIFY2(off.ok, qPrintable(off.error));
    QVERIFY(!off.setup.exactStreaming);
}

// A file without waveform keys (every file before the shape File) reads as it did; a set-up
// without a file writes none; one with a file keeps its path, hash and track, not its values.
void TestSetupFile::waveformKeysAreOptional()
{
    const QByteArray plain = SetupFile::text(everyKind());
    QVERIFY(!plain.contains("Waveform"));
    // Channel 3 is DC in everyKind and becomes a custom channel with a file. Its voltage stays
    // -411, which therefore has to be accepted for this kind too.
    Setup withFile = everyKind();
    SetupChannel& three = withFile.channels[2];
    three.type = VoltageType::Custom;
    three.shape = Table;
    // Two values are enough to tell a waveform with data from the empty one that reading gives
    // back.
    three.waveform = Waveform::of({0.5, -0.5}, 1000.0);
    three.waveform.path = QStringLiteral("/данные/период 1.wav");
    three.waveform.hash = QString(64, QLatin1Char('f'));
    three.waveform.track = 3;
    const QByteArray text = SetupFile::text(withFile);
    QVERIFY(text.contains(QStringLiteral("Shape=File\nAmplitude=").toUtf8()));
    QVERIFY(text.contains(QStringLiteral("WaveformFile=/данные/период 1.wav\nWaveformHash=%1\n"
                                         "WaveformTrack=3\n")
                              .arg(QString(64, QLatin1Char('f')))
                              .toUtf8()));
    const SetupFile::Reading reading = SetupFile::parse(text, QStringLiteral("file.tvs"));
    QVERIFY2(reading.ok, qPrintable(reading.error));
    QVERIFY(reading.defaults.isEmpty());
    // Holds although withFile has two values and the set-up read has none, so equality of set-ups
    // takes no account of the values. The next check shows they are indeed absent.
    QVERIFY(reading.setup == withFile);
    QVERIFY(reading.setup.channels[2].waveform.isEmpty());
    // A relative path is the set-up file's neighbour.
    const WorkingDirectory directory;
    // This case needs a file on disk, because the relative path is resolved against the folder the
    // set-up was read from. The waveform itself is not created: reading a set-up must succeed
    // without it.
    directory.write(QStringLiteral("rel.tvs"),
                    QByteArray(text).replace("WaveformFile=/данные/", "WaveformFile=../данные/"));
    const SetupFile::Reading relative = SetupFile::read(directory.file(QStringLiteral("rel.tvs")));
    QVERIFY2(relative.ok, qPrintable(relative.error));
    // cleanPath folds "folder/../данные" into "данные" beside the folder, so the stored path must
    // be absolute and free of "..".
    QCOMPARE(relative.setup.channels[2].waveform.path,
             QDir::cleanPath(directory.path() + QStringLiteral("/../данные/период 1.wav")));
    // A hash in capitals reads as the same hash.
    const SetupFile::Reading upper = SetupFile::parse(
        QByteArray(text).replace(QByteArray(64, 'f'), QByteArray(64, 'F')), "u.tvs");
    QVERIFY2(upper.ok, qPrintable(upper.error));
    // Equal to the set-up with small letters, so the hash is brought to one case on reading and a
    // later comparison need not care.
    QVERIFY(upper.setup == withFile);
}

// A group the file lacks altogether is named once in the notice.
void TestSetupFile::wholeGroupsMissing()
{
    const QByteArray text = "[Setup]\nFormatVersion=1\nName=n\n[Channel1]\nEnabled=true\n";
    const SetupFile::Reading reading = SetupFile::parse(text, QStringLiteral("n.tvs"));
    QVERIFY2(reading.ok, qPrintable(reading.error));
    // Setup lacks 3 keys, as Name is given; Channel1 lacks 8 of its 9, as Enabled is given;
    // channels 2 to 8 lack 9 each. That makes 74, with the optional keys not counted.
    QCOMPARE(reading.defaults.size(), 3 + 8 + 7 * 9);
    const QStringList lines = reading.defaultsNotice(QStringLiteral("n.tvs")).split('\n');
    // One heading, one line for Setup and one for each of the eight channels: 10 lines, with
    // Channel2 at index 3 and Channel8 at index 9.
    QCOMPARE(lines.size(), 1 + 1 + 8);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("[Setup] Mode = Cyclic, AccuracyFreq = 3")),
             qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("[Channel1] Kind = AC, Range = Low")),
             qPrintable(lines.at(2)));
    QCOMPARE(lines.at(3), QStringLiteral("[Channel2] — вся группа"));
    QCOMPARE(lines.last(), QStringLiteral("[Channel8] — вся группа"));
}

void TestSetupFile::unreadable()
{
    const WorkingDirectory directory;
    const QString missing = directory.file(QStringLiteral("none.tvs"));
    SetupFile::Reading reading = SetupFile::read(missing);
    QVERIFY(!reading.ok);
    QVERIFY2(
        reading.error.contains(QStringLiteral("«%1» не открыт: файл не читается").arg(missing)),
        qPrintable(reading.error));
    // A folder may bear the extension of a set-up. It gets a message of its own, not the general
    // one for a file that cannot be read.
    QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("folder.tvs")));
    reading = SetupFile::read(directory.file(QStringLiteral("folder.tvs")));
    QVERIFY(!reading.ok);
    QVERIFY2(reading.error.contains(QStringLiteral("это папка")), qPrintable(reading.error));
}

void TestSetupFile::frequenciesRoundToTheSetupsDecimals()
{
    // Five decimals are written while the set-up keeps two after the replacement below: 1234.56749
    // must read as 1234.57.
    QByteArray text = withLine("Channel2", "Frequency", "Frequency=1234.56749");
    text = QString::fromUtf8(text)
               .replace(QStringLiteral("AccuracyFreq=4"), QStringLiteral("AccuracyFreq=2"))
               .toUtf8();
    const SetupFile::Reading reading = SetupFile::parse(text, QStringLiteral("r.tvs"));
    QVERIFY2(reading.ok, qPrintable(reading.error));
    QCOMPARE(reading.setup.channels[1].frequency, 1234.57);
    // Halves away from zero on the digits as written, as the boxes round what is typed: the
    // nearest doubles of 1000.0005 and 90.05 lie just below the half.
    text = withLine("Channel2", "Frequency", "Frequency=1000.0005");
    // Text is replaced directly because withLine always starts afresh from goodText and can change
    // one line only. The line break after 91 makes sure the whole value is matched.
    text = QString::fromUtf8(text)
               .replace(QStringLiteral("AccuracyFreq=4"), QStringLiteral("AccuracyFreq=3"))
               .replace(QStringLiteral("Phase=91\n"), QStringLiteral("Phase=90.05\n"))
               .toUtf8();
    const SetupFile::Reading halves = SetupFile::parse(text, QStringLiteral("h.tvs"));
    QVERIFY2(halves.ok, qPrintable(halves.error));
    // Rounding the binary value would give 1000 here and 90 below, so these two checks fail if the
    // reader converts to double first and rounds afterwards.
    QCOMPARE(halves.setup.channels[1].frequency, 1000.001);
    QCOMPARE(halves.setup.channels[1].phase, 90.1);
}

// The text does not depend on the locale of the process that writes it, nor does reading it:
// written under a Russian locale (decimal comma), read under C.
void TestSetupFile::textIsTheSameInAnyLocale()
{
    const WorkingDirectory directory;
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"),
                     QStringLiteral("UTF-8"), directory.file(QStringLiteral("ru_RU.UTF-8"))});
    // Without the tool or the locale's sources there is nothing to test, so the test is skipped
    // rather than failed.
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        QSKIP("localedef could not make the ru_RU.UTF-8 locale (package locales)");
    // LOCPATH tells the C library where to look for locales. It has to be set before setlocale,
    // which would otherwise not find the one just built.
    qputenv("LOCPATH", QFile::encodeName(directory.path()));
    QVERIFY(setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr);
    // Proves that the decimal comma is really in force; otherwise the test would pass without
    // having tried anything.
    QCOMPARE(QString::fromLatin1(localeconv()->decimal_point), QStringLiteral(","));
    // Qt's default locale is separate from the C library's. Both are switched, so number
    // formatting through either one would show.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QByteArray russian = SetupFile::text(everyKind());
    const SetupFile::Reading underRussian = SetupFile::parse(russian, QStringLiteral("r.tvs"));
    // Both locales are put back before the comparisons, so the second text and the second reading
    // are made under C, as are the tests that follow.
    setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
    qunsetenv("LOCPATH");
    QCOMPARE(russian, SetupFile::text(everyKind()));
    const SetupFile::Reading underC = SetupFile::parse(russian, QStringLiteral("r.tvs"));
    QVERIFY2(underRussian.ok && underC.ok, qPrintable(underRussian.error + underC.error));
    QVERIFY(underRussian.setup == underC.setup);
    QVERIFY(underC.setup == everyKind());
}

void TestSetupFile::saveThatCannotFinishKeepsTheOldFile()
{
    const WorkingDirectory directory;
    // A folder of its own inside the working directory, so that locking it leaves the working
    // directory itself writable.
    const QString folder = directory.file(QStringLiteral("kept"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/a.tvs");
    Setup old;
    old.name = QStringLiteral("old");
    QVERIFY(SetupFile::write(old, path, nullptr));
    const QByteArray before = SetupFile::text(old);

    // A folder where nothing can be created: read-only, and immutable for root, whom the mode
    // bits do not stop.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    const bool root = geteuid() == 0;
    if (root && QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0)
        QSKIP("chattr +i is not available here: no folder root cannot write into");
    // The result is kept in a variable and the folder unlocked before anything is checked. A
    // failing QVERIFY returns at once, and a folder still locked could not be removed.
    QString error;
    const bool saved = SetupFile::write(everyKind(), path, &error);
    if (root)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!saved);
    QVERIFY2(error.startsWith(
                 QStringLiteral("Набор «%1» не сохранён, прежний файл не тронут").arg(path)),
             qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // The old file is the only one left, so the failed save has not dropped a temporary file
    // beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("a.tvs")});

    // A full disk: a small file system of its own, where root may make one.
    if (!root)
        return;
    // Declared before the guard that keeps its address and unmounts it. Locals are destroyed in
    // reverse order, so the unmount comes first, then this string, and the working directory last.
    const QString small = directory.file(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(small));
    if (QProcess::execute(QStringLiteral("mount"),
                          {"-t", "tmpfs", "-o", "size=8k", "tmpfs", small}) != 0)
        return;
    // Unmounted however the test ends, so that the temporary folder can go.
    const std::unique_ptr<const QString, void (*)(const QString*)> mounted(
        &small, [](const QString* at) { QProcess::execute(QStringLiteral("umount"), {*at}); });
    const QString full = small + QStringLiteral("/a.tvs");
    // The old set-up goes in while there is still room, so there is something for the failed save
    // to spare.
    QVERIFY(SetupFile::write(old, full, nullptr));
    QFile filler(small + QStringLiteral("/filler"));
    // Unbuffered, so that each write reaches the file system and a lack of room shows in the
    // loop's result at once, not later when the file is closed.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Ends at the first write that is cut short or fails, which is when the disk is full.
    while (filler.write(QByteArray(512, 'x')) == 512) {
    }
    filler.close();
    const bool savedFull = SetupFile::write(everyKind(), full, &error);
    QFile fullFile(full);
    // If the file has vanished this gives an empty array, which cannot equal the old text, so a
    // lost file fails the comparison below.
    const QByteArray after = fullFile.open(QIODevice::ReadOnly) ? fullFile.readAll() : QByteArray();
    fullFile.close();
    QVERIFY(!savedFull);
    QVERIFY2(error.contains(QStringLiteral("не сохранён")), qPrintable(error));
    QCOMPARE(after, before);
}

// The examples of docs/setups.md are set-ups the reader takes.
void TestSetupFile::documentedExamplesRead()
{
    QFile doc(QStringLiteral(TERVANE_SOURCE_DIR "/docs/setups.md"));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    // The lazy group ends at the first closing fence, so two examples are not joined into one. The
    // option lets the dot cross line breaks, without which a block of several lines would not
    // match.
    QRegularExpressionMatchIterator blocks =
        QRegularExpression(QStringLiteral("```ini\n(.*?)```"),
                           QRegularExpression::DotMatchesEverythingOption)
            .globalMatch(text);
    int examples = 0;
    while (blocks.hasNext()) {
        const SetupFile::Reading reading =
            SetupFile::parse(blocks.next().captured(1).toUtf8(), QStringLiteral("doc.tvs"));
        // Only success is required here: an example may leave out keys and rely on their defaults.
        QVERIFY2(reading.ok, qPrintable(reading.error));
        ++examples;
    }
    // Guards against a loop that found nothing and so passed. Adding or removing an ini block in
    // the document means changing this number.
    QCOMPARE(examples, 2);
}

// Creates an application object without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestSetupFile)
#include "tst_setupfile.moc"
