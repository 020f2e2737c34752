// The set-up file's reader and writer. The text is checked whole before it is parsed (size,
// binary bytes, UTF-8), parsed into groups of keys, and only then turned into a Setup, every value
// checked against the channel limits; one bad value anywhere leaves the reading without a set-up.
#include "core/setupfile.h"

#include "core/channellimits.h"
#include "core/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

const QString setupGroup = QStringLiteral("Setup");

// Names of the values that are words, in file order of their enumerators.
const QStringList modeWords = {QStringLiteral("Cyclic"), QStringLiteral("Streaming")};
const QStringList kindWords = {QStringLiteral("AC"), QStringLiteral("DC"),
                               QStringLiteral("Custom")};
const QStringList rangeWords = {QStringLiteral("Low"), QStringLiteral("High")};
const QStringList shapeWords = {QStringLiteral("Sine"), QStringLiteral("Triangle"),
                                QStringLiteral("Saw"),  QStringLiteral("Pulse"),
                                QStringLiteral("Line"), QStringLiteral("File")};

QString channelGroup(int n)
{
    return QStringLiteral("Channel%1").arg(n);
}

// The keys each group may hold, in the order the writer writes them.
const QStringList setupKeys = {QStringLiteral("FormatVersion"),
                               QStringLiteral("Name"),
                               QStringLiteral("Mode"),
                               QStringLiteral("AccuracyFreq"),
                               QStringLiteral("EnableFrequencyDividerAdjustment"),
                               QStringLiteral("ExactStreaming")};
const QStringList channelKeys = {QStringLiteral("Enabled"),   QStringLiteral("Kind"),
                                 QStringLiteral("Range"),     QStringLiteral("Voltage"),
                                 QStringLiteral("Frequency"), QStringLiteral("Shape"),
                                 QStringLiteral("Amplitude"), QStringLiteral("CustomFrequency"),
                                 QStringLiteral("Offset"),    QStringLiteral("Phase")};
// The shape File's keys: optional, without a notice (files before them hold none).
const QStringList waveformKeys = {QStringLiteral("WaveformFile"), QStringLiteral("WaveformHash"),
                                  QStringLiteral("WaveformTrack")};

// The text as groups of keys; every key remembers its line for the messages.
struct Entry
{
    QString value;
    int line = 0;
};
using Group = QMap<QString, Entry>;
using Groups = QMap<QString, Group>;

// Why the bytes are not set-up text at all, or nothing when they may be.
std::optional<QString> refusedBytes(const QByteArray& text)
{
    if (text.size() > SetupFile::sizeLimit)
        return QStringLiteral("файл больше 1 МБ (%1 байт): это не набор").arg(text.size());
    if (text.contains('\0'))
        return QStringLiteral("двоичные данные (байт 0): это не текст набора");
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return QStringLiteral("текст не в кодировке UTF-8");
    return std::nullopt;
}

// A number rounded half away from zero at decimals on its digits as written (its shortest
// decimal form), as a value box rounds what is typed: 1000.0005 is 1000.001 there, though its
// nearest double lies just below the half and a plain rounding of the double gives 1000.000.
double roundedAsTyped(double value, int decimals)
{
    const QString digits = QString::number(std::fabs(value), 'f', QLocale::FloatingPointShortest);
    const int point = digits.indexOf(QLatin1Char('.'));
    if (point < 0 || digits.size() - point - 1 <= decimals)
        return value;
    const QString kept = digits.left(decimals > 0 ? point + 1 + decimals : point);
    const double step = std::pow(10.0, -decimals);
    const double up = digits.at(point + 1 + decimals) >= QLatin1Char('5') ? step : 0.0;
    // Through the text again: the nearest double of the rounded decimal.
    const double rounded = QString::number(kept.toDouble() + up, 'f', decimals).toDouble();
    return value < 0 ? -rounded : rounded;
}

class Parser
{
public:
    Parser(const QString& text, QStringList& errors) : text(text), errors(errors) {}

    Groups groups()
    {
        Groups result;
        QString current;
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i)
            takeLine(lines.at(i).trimmed(), i + 1, current, result);
        return result;
    }

private:
    void takeLine(const QString& line, int number, QString& current, Groups& result)
    {
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            return;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) {
                errors << QStringLiteral("строка %1: «%2» — не заголовок группы")
                              .arg(number)
                              .arg(line.left(40));
                current.clear();
                return;
            }
            current = line.mid(1, line.size() - 2).trimmed();
            if (result.contains(current))
                errors << QStringLiteral("строка %1: группа [%2] повторяется")
                              .arg(number)
                              .arg(current);
            result[current];
            return;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            errors << QStringLiteral("строка %1: «%2» — нет «ключ=значение»")
                          .arg(number)
                          .arg(line.left(40));
            return;
        }
        const QString key = line.left(equals).trimmed();
        if (current.isEmpty()) {
            errors << QStringLiteral("строка %1: ключ %2 вне группы").arg(number).arg(key);
            return;
        }
        Group& group = result[current];
        if (group.contains(key))
            errors
                << QStringLiteral("строка %1: [%2] %3 повторяется").arg(number).arg(current, key);
        group.insert(key, {line.mid(equals + 1).trimmed(), number});
    }

    const QString& text;
    QStringList& errors;
};

// Turns the groups into a set-up, naming every key that is wrong and every key that is missing.
class Reader
{
public:
    Reader(const Groups& groups, QStringList& errors, QStringList& defaults)
        : groups(groups), errors(errors), defaults(defaults)
    {
    }

    void unknownParts()
    {
        for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
            const QStringList* keys = keysOf(group.key());
            if (keys == nullptr) {
                errors << QStringLiteral("[%1]: неизвестная группа").arg(group.key());
                continue;
            }
            for (auto key = group->cbegin(); key != group->cend(); ++key)
                if (!keys->contains(key.key()) &&
                    !(keys == &channelKeys && waveformKeys.contains(key.key())))
                    errors
                        << QStringLiteral("[%1] %2: неизвестный ключ").arg(group.key(), key.key());
        }
    }

    // False when the text is of a format this reader does not know: nothing else is read then.
    bool version()
    {
        const Entry* entry = find(setupGroup, QStringLiteral("FormatVersion"));
        if (entry == nullptr) {
            errors << QStringLiteral("нет [Setup] FormatVersion: это не файл набора");
            return false;
        }
        bool number = false;
        const int version = entry->value.toInt(&number);
        if (!number || version < 1) {
            bad(setupGroup, QStringLiteral("FormatVersion"), *entry,
                QStringLiteral("не номер версии"));
            return false;
        }
        if (version > Setup::formatVersion) {
            bad(setupGroup, QStringLiteral("FormatVersion"), *entry,
                QStringLiteral("версия новее, чем знает программа (%1)").arg(Setup::formatVersion));
            return false;
        }
        return true;
    }

    void setupPart(Setup& setup, const QString& fileBaseName)
    {
        if (const Entry* entry = find(setupGroup, QStringLiteral("Name")))
            setup.name = entry->value;
        else
            missing(setupGroup, QStringLiteral("Name"), setup.name = fileBaseName);
        word(
            setupGroup, QStringLiteral("Mode"), modeWords,
            [&](int i) { setup.mode = GenerationMode(i); }, modeWords.at(int(setup.mode)));
        integer(setupGroup, QStringLiteral("AccuracyFreq"), {0, 6}, setup.accuracyFreq);
        boolean(setupGroup, QStringLiteral("EnableFrequencyDividerAdjustment"),
                setup.dividerAdjustment);
        // Optional without a notice: files written before it existed played without it.
        if (find(setupGroup, QStringLiteral("ExactStreaming")) != nullptr)
            boolean(setupGroup, QStringLiteral("ExactStreaming"), setup.exactStreaming);
    }

    // The enabled states first: every frequency's maximum depends on how many are enabled.
    void enabledStates(Setup& setup)
    {
        for (int n = 1; n <= Setup::channelCount; ++n)
            boolean(channelGroup(n), QStringLiteral("Enabled"),
                    setup.channels[size_t(n - 1)].enabled);
    }

    void channelPart(Setup& setup, int n)
    {
        const QString group = channelGroup(n);
        SetupChannel& channel = setup.channels[size_t(n - 1)];
        word(
            group, QStringLiteral("Kind"), kindWords, [&](int i) { channel.type = VoltageType(i); },
            kindWords.at(int(channel.type)));
        word(
            group, QStringLiteral("Range"), rangeWords,
            [&](int i) { channel.range = i == 0 ? OutputRange::OneToTen : OutputRange::OneToOne; },
            rangeWords.at(channel.range == OutputRange::OneToTen ? 0 : 1));
        const ChannelLimits::Span voltage =
            channel.type == VoltageType::Custom
                ? ChannelLimits::anyVoltage
                : ChannelLimits::channelVoltage(channel.type, channel.range);
        integer(group, QStringLiteral("Voltage"), voltage, channel.voltage);
        const int enabled = setup.enabledCount();
        frequency(group, QStringLiteral("Frequency"), enabled, setup.accuracyFreq,
                  channel.frequency);
        word(
            group, QStringLiteral("Shape"), shapeWords, [&](int i) { channel.shape = i; },
            shapeWords.at(channel.shape));
        integer(group, QStringLiteral("Amplitude"), ChannelLimits::customAmplitude,
                channel.amplitude);
        frequency(group, QStringLiteral("CustomFrequency"), enabled, setup.accuracyFreq,
                  channel.customFrequency);
        integer(group, QStringLiteral("Offset"), ChannelLimits::customOffset, channel.offset);
        phase(group, QStringLiteral("Phase"), channel.phase);
        waveform(group, channel);
    }

private:
    static const QStringList* keysOf(const QString& group)
    {
        if (group == setupGroup)
            return &setupKeys;
        for (int n = 1; n <= Setup::channelCount; ++n)
            if (group == channelGroup(n))
                return &channelKeys;
        return nullptr;
    }

    const Entry* find(const QString& group, const QString& key) const
    {
        const auto found = groups.constFind(group);
        if (found == groups.cend())
            return nullptr;
        const auto entry = found->constFind(key);
        return entry == found->cend() ? nullptr : &*entry;
    }

    void bad(const QString& group, const QString& key, const Entry& entry, const QString& why)
    {
        // One arg() for all: a later one would fill a marker the file's value brought along.
        errors << QStringLiteral("[%1] %2=%3 (строка %4): %5")
                      .arg(group, key, entry.value.left(40), QString::number(entry.line), why);
    }

    void missing(const QString& group, const QString& key, const QString& byDefault)
    {
        defaults << QStringLiteral("[%1] %2 = %3").arg(group, key, byDefault);
    }

    void word(const QString& group, const QString& key, const QStringList& words,
              const std::function<void(int)>& take, const QString& byDefault)
    {
        const Entry* entry = find(group, key);
        if (entry == nullptr)
            return missing(group, key, byDefault);
        const int index = words.indexOf(entry->value);
        if (index < 0)
            return bad(
                group, key, *entry,
                QStringLiteral("ожидается одно из: %1").arg(words.join(QStringLiteral(", "))));
        take(index);
    }

    void integer(const QString& group, const QString& key, ChannelLimits::Span span, int& value)
    {
        const Entry* entry = find(group, key);
        if (entry == nullptr)
            return missing(group, key, QString::number(value));
        bool number = false;
        const int read = entry->value.toInt(&number, 10);
        if (!number)
            return bad(group, key, *entry, QStringLiteral("не целое число"));
        if (!span.holds(read))
            return bad(group, key, *entry,
                       QStringLiteral("вне пределов %1…%2").arg(span.minimum).arg(span.maximum));
        value = read;
    }

    void boolean(const QString& group, const QString& key, bool& value)
    {
        const Entry* entry = find(group, key);
        if (entry == nullptr)
            return missing(group, key, value ? QStringLiteral("true") : QStringLiteral("false"));
        if (entry->value != QLatin1String("true") && entry->value != QLatin1String("false"))
            return bad(group, key, *entry, QStringLiteral("ожидается true или false"));
        value = entry->value == QLatin1String("true");
    }

    // A frequency, rounded to the set-up's decimals as its box rounds it.
    void frequency(const QString& group, const QString& key, int enabled, int decimals,
                   double& value)
    {
        const Entry* entry = find(group, key);
        if (entry == nullptr)
            return missing(group, key, QString::number(value));
        bool number = false;
        const double read = entry->value.toDouble(&number);
        if (!number || !std::isfinite(read))
            return bad(group, key, *entry, QStringLiteral("не число (дробная часть через «.»)"));
        const double rounded = roundedAsTyped(read, decimals);
        const int maximum = ChannelLimits::frequencyMaximum(enabled);
        if (rounded < ChannelLimits::lowestFrequency || rounded > maximum)
            return bad(group, key, *entry,
                       QStringLiteral("вне пределов %1…%2 Гц при %3 включённых каналах")
                           .arg(ChannelLimits::lowestFrequency)
                           .arg(maximum)
                           .arg(enabled));
        value = rounded;
    }

    // A phase in degrees, rounded as its box rounds it. Optional without a notice: files written
    // before phases existed hold none, and 0 is how they played.
    void phase(const QString& group, const QString& key, double& value)
    {
        const Entry* entry = find(group, key);
        if (entry == nullptr)
            return;
        bool number = false;
        const double read = entry->value.toDouble(&number);
        if (!number || !std::isfinite(read))
            return bad(group, key, *entry, QStringLiteral("не число (дробная часть через «.»)"));
        // + 0.0: a "-0.0" is the phase 0.
        const double rounded = roundedAsTyped(read, ChannelLimits::phaseDecimals) + 0.0;
        if (rounded < ChannelLimits::lowestPhase || rounded > ChannelLimits::highestPhase)
            return bad(group, key, *entry,
                       QStringLiteral("вне пределов %1…%2°")
                           .arg(ChannelLimits::lowestPhase)
                           .arg(ChannelLimits::highestPhase));
        value = rounded;
    }

    // The waveform file's path, hash and track, all or none.
    void waveform(const QString& group, SetupChannel& channel)
    {
        const Entry* path = find(group, waveformKeys.at(0));
        const Entry* hash = find(group, waveformKeys.at(1));
        const Entry* track = find(group, waveformKeys.at(2));
        if (path == nullptr) {
            for (int i = 1; i < waveformKeys.size(); ++i)
                if (const Entry* entry = find(group, waveformKeys.at(i)))
                    bad(group, waveformKeys.at(i), *entry,
                        QStringLiteral("без [%1] WaveformFile").arg(group));
            return;
        }
        if (path->value.isEmpty())
            return bad(group, waveformKeys.at(0), *path, QStringLiteral("пустой путь"));
        static const QRegularExpression sha256(QStringLiteral("^[0-9a-fA-F]{64}$"));
        if (hash == nullptr)
            errors << QStringLiteral("[%1] WaveformHash: нет ключа при WaveformFile").arg(group);
        else if (!sha256.match(hash->value).hasMatch())
            return bad(group, waveformKeys.at(1), *hash,
                       QStringLiteral("ожидается SHA-256: 64 шестнадцатеричные цифры"));
        int number = 0;
        if (track != nullptr) {
            bool ok = false;
            number = track->value.toInt(&ok, 10);
            if (!ok || number < 1 || number > 65535)
                return bad(group, waveformKeys.at(2), *track,
                           QStringLiteral("номер дорожки WAV вне пределов 1…65535"));
        }
        channel.waveform.path = path->value;
        channel.waveform.hash = hash == nullptr ? QString() : hash->value.toLower();
        channel.waveform.track = number;
    }

    const Groups& groups;
    QStringList& errors;
    QStringList& defaults;
};

QString numberText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString SetupFile::Reading::defaultsNotice(const QString& fileName) const
{
    if (defaults.isEmpty())
        return {};
    // One line per group; a group the file lacks altogether is named once.
    QStringList groups;
    QMap<QString, QStringList> keys;
    for (const QString& entry : defaults) {
        const QString group = entry.section(QLatin1Char(' '), 0, 0);
        if (!groups.contains(group))
            groups << group;
        keys[group] << entry.section(QLatin1Char(' '), 1);
    }
    // [Setup] first, then the channels in order.
    std::sort(groups.begin(), groups.end(), [](const QString& a, const QString& b) {
        const bool setupA = a == QLatin1String("[Setup]");
        const bool setupB = b == QLatin1String("[Setup]");
        return setupA != setupB ? setupA : a < b;
    });
    QStringList lines;
    for (const QString& group : qAsConst(groups)) {
        // Neither the version nor a phase is ever noticed missing.
        const int all =
            group == QLatin1String("[Setup]") ? setupKeys.size() - 1 : channelKeys.size() - 1;
        lines << (keys[group].size() == all
                      ? QStringLiteral("%1 — вся группа").arg(group)
                      : QStringLiteral("%1 %2").arg(group, keys[group].join(QStringLiteral(", "))));
    }
    return QStringLiteral("Набор «%1»: в файле нет ключей, взяты значения по умолчанию:\n%2")
        .arg(fileName, lines.join(QLatin1Char('\n')));
}

SetupFile::Reading SetupFile::read(const QString& path)
{
    Reading reading;
    auto fail = [&](const QString& why) {
        reading.error = QStringLiteral("Набор «%1» не открыт: %2").arg(path, why);
        return reading;
    };
    const QFileInfo info(path);
    if (info.isDir())
        return fail(QStringLiteral("это папка, а не файл"));
    QFile file;
    // Opened at once: a FIFO with no writer reads as empty instead of holding the window's start
    // or tervane-run until a writer comes; a writer's text is then read to its end.
    const int descriptor = RegularFile::openAtOnce(path, O_RDONLY, 0);
    if (descriptor < 0)
        return fail(QStringLiteral("файл не читается (%1)").arg(qt_error_string(errno)));
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return fail(QStringLiteral("файл не читается (%1)").arg(file.errorString()));
    }
    // One byte past the limit is enough to refuse a file of any size without reading it all.
    const QByteArray text = file.read(sizeLimit + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("файл не читается (%1)").arg(file.errorString()));
    Reading parsed = parse(text, path);
    // A waveform file named relative to the set-up lies beside it, wherever the program runs.
    const QDir folder = info.absoluteDir();
    for (SetupChannel& channel : parsed.setup.channels)
        if (!channel.waveform.path.isEmpty() && QDir::isRelativePath(channel.waveform.path))
            channel.waveform.path = QDir::cleanPath(folder.absoluteFilePath(channel.waveform.path));
    return parsed;
}

SetupFile::Reading SetupFile::parse(const QByteArray& bytes, const QString& fileName)
{
    Reading reading;
    QStringList errors;
    if (const std::optional<QString> refused = refusedBytes(bytes)) {
        errors << *refused;
    } else {
        QString text = QString::fromUtf8(bytes);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        const Groups groups = Parser(text, errors).groups();
        Reader reader(groups, errors, reading.defaults);
        if (reader.version()) {
            reader.unknownParts();
            reader.setupPart(reading.setup, QFileInfo(fileName).completeBaseName());
            reader.enabledStates(reading.setup);
            for (int n = 1; n <= Setup::channelCount; ++n)
                reader.channelPart(reading.setup, n);
        }
    }
    if (!errors.isEmpty()) {
        reading.setup = Setup();
        reading.defaults.clear();
        reading.error = QStringLiteral("Набор «%1» не открыт, ничего не изменено:\n%2")
                            .arg(fileName, errors.join(QLatin1Char('\n')));
        return reading;
    }
    reading.ok = true;
    return reading;
}

QByteArray SetupFile::text(const Setup& setup)
{
    QString text;
    auto line = [&text](const QString& key, const QString& value) {
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    };
    auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    text += QStringLiteral("[Setup]\n");
    line(QStringLiteral("FormatVersion"), QString::number(Setup::formatVersion));
    // One line: a name of several lines would start new keys.
    QString name = setup.name;
    name.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    line(QStringLiteral("Name"), name.trimmed());
    line(QStringLiteral("Mode"), modeWords.value(int(setup.mode)));
    line(QStringLiteral("AccuracyFreq"), QString::number(setup.accuracyFreq));
    line(QStringLiteral("EnableFrequencyDividerAdjustment"), flag(setup.dividerAdjustment));
    // Only when on: a set-up without it stays the file it always was.
    if (setup.exactStreaming)
        line(QStringLiteral("ExactStreaming"), flag(true));
    for (int n = 1; n <= Setup::channelCount; ++n) {
        const SetupChannel& channel = setup.channels[size_t(n - 1)];
        text += QStringLiteral("\n[%1]\n").arg(channelGroup(n));
        line(QStringLiteral("Enabled"), flag(channel.enabled));
        line(QStringLiteral("Kind"), kindWords.value(int(channel.type)));
        line(QStringLiteral("Range"),
             rangeWords.value(channel.range == OutputRange::OneToTen ? 0 : 1));
        line(QStringLiteral("Voltage"), QString::number(channel.voltage));
        line(QStringLiteral("Frequency"), numberText(channel.frequency));
        line(QStringLiteral("Shape"), shapeWords.value(channel.shape));
        line(QStringLiteral("Amplitude"), QString::number(channel.amplitude));
        line(QStringLiteral("CustomFrequency"), numberText(channel.customFrequency));
        line(QStringLiteral("Offset"), QString::number(channel.offset));
        // Only a phase that is set: a set-up without any stays the file it always was.
        if (channel.phase != 0.0)
            line(QStringLiteral("Phase"), numberText(channel.phase));
        // Only a file that is set, for the same reason.
        if (!channel.waveform.path.isEmpty()) {
            line(waveformKeys.at(0), channel.waveform.path);
            line(waveformKeys.at(1), channel.waveform.hash);
            if (channel.waveform.track > 0)
                line(waveformKeys.at(2), QString::number(channel.waveform.track));
        }
    }
    return text.toUtf8();
}

bool SetupFile::write(const Setup& setup, const QString& path, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error != nullptr)
            *error =
                QStringLiteral("Набор «%1» не сохранён, прежний файл не тронут: %2").arg(path, why);
        return false;
    };
    if (QFileInfo(path).isDir())
        return fail(QStringLiteral("это папка, а не файл"));
    // QSaveFile writes into a temporary file in the same folder and renames it over the old one
    // at commit; never directly into the old file.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const QByteArray bytes = text(setup);
    // The write only fills Qt's buffer; the flush reaches the disk. QSaveFile's commit in Qt 5.15
    // renames even when its own closing flush failed (a full disk leaves an empty set-up), so a
    // failed flush is caught here, before the commit.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        file.commit(); // with the writing cancelled, removes the temporary file
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
