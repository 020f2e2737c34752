/*
 * Writes a test log in which each line is one compact JSON object about an output's run. open
 * obtains a descriptor and hands it to the QFile member; write then builds the object with line,
 * ends it with a newline and flushes it. line and ppm need no open file, so the same figures can
 * be had without writing. The channel entries come from pairing the requested records with the
 * played ones by position. The pointers in Output are only read, and each may be null.
 */
#include "runreport.h"

#include "core/setup.h"
#include "generationplan.h"
#include "libraryerror.h"
#include "outputcheck.h"
#include "regularfile.h"
#include "vrd8api.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Table is written as File, the word the set-up file uses too; Line and every value not listed
// come out as Line.
QString shapeName(int32_t shape)
{
    switch (shape) {
    case Sine:
        return QStringLiteral("Sine");
    case Triangle:
        return QStringLiteral("Triangle");
    case Saw:
        return QStringLiteral("Saw");
    case Pulse:
        return QStringLiteral("Pulse");
    case Table:
        return QStringLiteral("File");
    default:
        return QStringLiteral("Line");
    }
}

// AC, DC or Custom as the set-up names it; Zero for an output that only fills up the table.
QString kindOf(const Setup* setup, int channel, int index, int enabledCount)
{
    // channel is the output's number from 1, index the record's place in the played list. The
    // first enabledCount records count as the user's and later ones as fillers: with two enabled
    // channels the record at index 2 is Zero, whatever type its channel has in the set-up.
    if (setup == nullptr || channel < 1 || channel > Setup::channelCount || index >= enabledCount)
        return QStringLiteral("Zero");
    switch (setup->channels[size_t(channel - 1)].type) {
    case VoltageType::DC:
        return QStringLiteral("DC");
    case VoltageType::Custom:
        return QStringLiteral("Custom");
    default:
        return QStringLiteral("AC");
    }
}

// Pairs record i of the played list with record i of the plan, so both lists must be in the same
// order; the shorter one ends the pairing. Without either list the array stays empty, and without
// a set-up the enabled count is 0, which makes every kind Zero.
QJsonArray channelsOf(const RunReport::Output& output)
{
    QJsonArray channels;
    if (output.requested == nullptr || output.played == nullptr)
        return channels;
    const int enabled = output.setup != nullptr ? output.setup->enabledCount() : 0;
    const QList<CustomSignal>& played = *output.played;
    for (int i = 0; i < played.size() && i < output.requested->records.size(); ++i) {
        const CustomSignal& record = played.at(i);
        const double requested = output.requested->records.at(i).frequency;
        // The divider comes from the plan's table at the same index; a record past the table's end
        // counts as direct, range High.
        const bool divider =
            i < output.requested->table.size() && output.requested->table.at(i).divider;
        QJsonObject channel;
        channel.insert(QStringLiteral("output"), record.channel);
        channel.insert(QStringLiteral("range"),
                       divider ? QStringLiteral("Low") : QStringLiteral("High"));
        channel.insert(QStringLiteral("kind"), kindOf(output.setup, record.channel, i, enabled));
        channel.insert(QStringLiteral("shape"), shapeName(record.shape));
        // A level has no frequency; the sender's fit of its two-sample pattern is no figure.
        const double fitted = record.shape == Line ? 0.0 : record.frequency;
        channel.insert(QStringLiteral("requestedHz"), requested);
        channel.insert(QStringLiteral("fittedHz"), fitted);
        channel.insert(QStringLiteral("errorPpm"), RunReport::ppm(requested, fitted));
        channel.insert(QStringLiteral("amplitudeV"), record.amplitude);
        channel.insert(QStringLiteral("offsetV"), record.offset);
        channel.insert(QStringLiteral("phaseDeg"), record.phase);
        channel.insert(QStringLiteral("clips"),
                       OutputCheck::clipOf(record, divider) != OutputCheck::Within);
        channels.append(channel);
    }
    return channels;
}

// The report's descriptor, opened for appending, or -1 with why. Opened at once: a FIFO nobody
// reads is refused (ENXIO) instead of holding the run's start, or the window's first show, until
// a reader comes; the writes wait as usual.
int appendingDescriptor(const QString& path, QString& why)
{
    // 0666 is the mode of a newly created file before the process's umask narrows it. errno must
    // be read right after a failure, before another call can change it.
    const int descriptor = RegularFile::openAtOnce(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (descriptor < 0)
        why = errno == ENXIO ? QStringLiteral("FIFO, который никто не читает")
                             : qt_error_string(errno);
    return descriptor;
}

} // namespace

bool RunReport::open(const QString& path, QString* error)
{
    QString why;
    const int descriptor = appendingDescriptor(path, why);
    if (descriptor >= 0 &&
        // No Append here: the descriptor appends (O_APPEND), and Qt's seek to the end fails on
        // a FIFO.
        file.open(descriptor, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle))
        return true;
    // AutoCloseHandle makes the QFile close the descriptor only once it has opened it. After a
    // failed file.open the descriptor still belongs to this method and would leak without the
    // close.
    if (descriptor >= 0) {
        why = file.errorString();
        ::close(descriptor);
    }
    if (error != nullptr)
        *error = why;
    return false;
}

bool RunReport::write(const QString& event, const Output& output, const QString& message)
{
    if (!file.isOpen())
        return false;
    // Compact output holds no line breaks of its own, so the one appended below keeps one object
    // to a line.
    QByteArray bytes = QJsonDocument(line(event, output, message)).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    // A short write skips the flush and counts as failed. Flushing per line hands it to the system
    // at once, so a killed process does not lose it in Qt's buffer.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    // Said once: a test log missing its lines (a full disk) must not pass for a complete one.
    if (!written && !failureSaid) {
        // Never reset, so one RunReport warns once, while each later failing write still returns
        // false.
        failureSaid = true;
        qWarning("Отчёт не записан: %s", qUtf8Printable(file.errorString()));
    }
    return written;
}

QJsonObject RunReport::line(const QString& event, const Output& output, const QString& message)
{
    QJsonObject object;
    object.insert(QStringLiteral("time"),
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("event"), event);
    object.insert(QStringLiteral("version"), QStringLiteral(TERVANE_VERSION));
    object.insert(QStringLiteral("setup"), output.setupName);
    object.insert(QStringLiteral("crate"), output.crate);
    object.insert(QStringLiteral("slot"), output.slot);
    // Without a module its four keys are left out altogether, not written as empty or zero; a
    // reader of the log must expect them to be absent.
    if (output.module != nullptr) {
        const TVRD8& module = *output.module;
        object.insert(QStringLiteral("moduleSerial"), fieldText(module.moduleSerial));
        object.insert(QStringLiteral("firmware"),
                      QStringLiteral("%1.%2").arg(fieldText(module.versionText1),
                                                  fieldText(module.versionText2)));
        object.insert(QStringLiteral("divider"), int(module.frequencyDivider));
        object.insert(QStringLiteral("dacRateHz"), double(module.dacFrequency));
    }
    object.insert(QStringLiteral("mode"),
                  output.cyclic ? QStringLiteral("cyclic") : QStringLiteral("stream"));
    object.insert(QStringLiteral("channels"), channelsOf(output));
    if (!message.isEmpty())
        object.insert(QStringLiteral("message"), message);
    return object;
}

double RunReport::ppm(double requested, double played)
{
    // Keeps the division below from giving an infinity or NaN, neither of which JSON can hold as a
    // number.
    if (requested == 0.0)
        return 0.0;
    // The sign tells the direction: 50 Hz requested and 50.005 Hz played give +100, 1 Hz requested
    // and 0.953794 Hz played give -46206.
    return (played - requested) / requested * 1e6;
}
