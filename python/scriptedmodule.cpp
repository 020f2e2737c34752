/*
 * Keeps the set-up a script builds and drives one module's output with it, turning failures into
 * ScriptError. The set-up methods change only the member current, while start() plays the set-up
 * passed to it and copies that into playing for the report. Operations on the module hold the
 * mutex operation for their whole length. The library's codes and texts are picked out of the
 * messages MessageCapture collects, so the operations that need them empty it first and read it
 * after a failed step. Once close() has run, output is null for good and the object cannot be
 * opened again.
 */
#include "scriptedmodule.h"

#include "core/channellimits.h"
#include "core/cratelist.h"
#include "core/libraryerror.h"
#include "core/modulesendervrd8.h"
#include "core/setupcheck.h"
#include "core/setupfile.h"
#include "core/waveformfile.h"
#include "messagecapture.h"
#include "vrd8api.h"

#include <QThread>

#include <cmath>
#include <csignal>
#include <pthread.h>

namespace {

// Sorts a library code into the class of exception the script can catch. A code outside the listed
// cases ends as Failed, so a new code needs a case here only when scripts must tell it apart.
ScriptError::Kind kindOf(int code)
{
    switch (code) {
    case VRD8_E_BUSY:
    case VRD8_E_ALREADY_OPENED:
        return ScriptError::Busy;
    case VRD8_E_NO_CRATE:
    case VRD8_E_NO_MODULE:
        return ScriptError::NotFound;
    case VRD8_E_CONNECT:
    case VRD8_E_CLOSED:
    case VRD8_E_NOT_OPENED:
    case VRD8_E_PROTOCOL:
        return ScriptError::ConnectionLost;
    case VRD8_E_TIMEOUT:
        return ScriptError::Timeout;
    default:
        return ScriptError::Failed;
    }
}

// The library's own text of a code, decoded, without the program's frame around it.
QString libraryText(int code)
{
    // libraryError() gives the framed message, and the pattern that reads captured messages cuts
    // the bare text out of it. If the frame stops matching that pattern, the result is an empty
    // text, not an error.
    const QString framed = libraryError(code);
    return MessageCapture::libraryResult({framed}).second;
}

// The interpreter handles Ctrl-C in its main thread: the core's threads (the sender's, the
// pool's) never take the signal, so that no blocking send of theirs is cut short by it.
class SignalsBlocked
{
public:
    // Blocks the signals in the calling thread only. A new thread inherits the mask of the thread
    // that creates it, so threads started while this object lives begin with the five signals
    // blocked.
    SignalsBlocked()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            sigaddset(&blocked, signal);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    }
    // Puts back the saved mask instead of unblocking the five signals, so one the caller had
    // already blocked stays blocked.
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous;
};

} // namespace

ScriptedModule::ScriptedModule()
{
    // Must stand before the output is created, since a thread that already runs would not pick up
    // the mask. The caller's own mask returns when the constructor ends.
    const SignalsBlocked blocked;
    output = std::make_unique<Vrd8Output>();
    // A script plays the channels it sets, and only those.
    for (SetupChannel& channel : current.channels)
        channel.enabled = false;
}

ScriptedModule::~ScriptedModule()
{
    close();
}

void ScriptedModule::open(const QString& crate, int slot, const QString& reportPath)
{
    const std::lock_guard<std::mutex> lock(operation);
    if (!output)
        fail(ScriptError::Failed, QStringLiteral("модуль уже закрыт"));
    if (output->isOpened())
        fail(ScriptError::Busy, QStringLiteral("модуль уже открыт"));
    // Drops what earlier steps left behind, so that a failure below carries only messages reported
    // since this point.
    MessageCapture::take();
    crateSerial = crate;
    slotNumber = slot;
    // With no crate named, the slot argument is ignored as well: both values come from the first
    // VRD8 found. An absent list means the service could not be asked (ConnectionLost), while a
    // list without a VRD8 means NotFound.
    if (crateSerial.isEmpty()) {
        const std::optional<QVector<CrateList::Crate>> crates = CrateList::discover();
        if (!crates)
            throw ScriptError(ScriptError::ConnectionLost, VRD8_E_CONNECT,
                              libraryText(VRD8_E_CONNECT), QStringLiteral("Нет связи со службой"));
        const std::optional<std::pair<QString, int>> first = CrateList::firstVrd8(*crates);
        if (!first)
            throw ScriptError(ScriptError::NotFound, VRD8_E_NO_MODULE,
                              libraryText(VRD8_E_NO_MODULE),
                              QStringLiteral("служба крейта не показала ни одного модуля VRD8"));
        crateSerial = first->first;
        slotNumber = first->second;
    }
    // The report opens before the module does, so that a refused open can be written to it too.
    if (!reportPath.isEmpty()) {
        QString why;
        if (!report.open(reportPath, &why))
            fail(ScriptError::Failed,
                 QStringLiteral("отчёт «%1» не открыт: %2").arg(reportPath, why));
    }
    const int rc = output->open(crateSerial, slotNumber);
    if (rc != 0) {
        const QStringList messages = MessageCapture::take();
        writeReport(QStringLiteral("failure"), QStringLiteral("open %1").arg(rc));
        throw ScriptError(kindOf(rc), rc, libraryText(rc), messages.join(QLatin1Char('\n')));
    }
}

bool ScriptedModule::isOpen()
{
    const std::lock_guard<std::mutex> lock(operation);
    return output && output->isOpened();
}

void ScriptedModule::close()
{
    // Waits for an operation in progress in another thread, including the sleep of pause().
    const std::lock_guard<std::mutex> lock(operation);
    if (!output)
        return;
    // The stop is reported while output still exists, because writeReport() reads its facts from
    // there and writes nothing once it is null.
    if (output->isRunning()) {
        output->stop();
        writeReport(QStringLiteral("stop"), QStringLiteral("close"));
    }
    output->close();
    // The sender's thread ends here, while the interpreter still runs.
    output.reset();
}

void ScriptedModule::setChannel(int n, SetupChannel channel)
{
    // Channels count from 1, so channel 1 is stored at index 0. The check has to precede the
    // indexing below.
    if (n < 1 || n > Setup::channelCount)
        fail(ScriptError::InvalidSetup,
             QStringLiteral("канал %1: нет такого канала (1…%2)").arg(n).arg(Setup::channelCount));
    // Rounds by way of decimal text: with 2 decimals, 1234.5678 becomes 1234.57. Adding 0.0 turns
    // a minus zero, which a tiny negative value rounds to, into plain zero.
    const auto rounded = [](double value, int decimals) {
        return QString::number(value, 'f', decimals).toDouble() + 0.0;
    };
    channel.frequency = rounded(channel.frequency, current.accuracyFreq);
    channel.customFrequency = rounded(channel.customFrequency, current.accuracyFreq);
    channel.phase = rounded(channel.phase, ChannelLimits::phaseDecimals);
    current.channels[size_t(n - 1)] = channel;
}

void ScriptedModule::setSamples(int n, const double* values, qint64 count, double rate,
                                std::optional<double> amplitude, double offset, OutputRange range)
{
    QString why = Waveform::refusalOf(values, count, rate);
    // Written as a negation so that a NaN rate is refused along with zero and negative ones; rate
    // <= 0.0 would let NaN through.
    if (why.isEmpty() && !(rate > 0.0))
        why = QStringLiteral("частота отсчётов %1 — не частота").arg(rate);
    if (!why.isEmpty())
        fail(ScriptError::InvalidSetup, QStringLiteral("канал %1: %2").arg(n).arg(why));
    // The values are copied only after they have been accepted. The channel number is checked
    // later, in takeWaveform(), so when both are bad the script hears about the values first.
    takeWaveform(n, Waveform::of(QVector<double>(values, values + count), rate), amplitude, offset,
                 range);
}

void ScriptedModule::loadWaveform(int n, const QString& path, int track,
                                  std::optional<double> amplitude, double offset, OutputRange range)
{
    const WaveformFile::Loading loading = WaveformFile::load(path, track);
    if (!loading.ok)
        fail(ScriptError::InvalidSetup, QStringLiteral("канал %1: %2").arg(n).arg(loading.error));
    takeWaveform(n, loading.waveform, amplitude, offset, range);
}

void ScriptedModule::takeWaveform(int n, const Waveform& waveform, std::optional<double> amplitude,
                                  double offset, OutputRange range)
{
    if (n < 1 || n > Setup::channelCount)
        fail(ScriptError::InvalidSetup,
             QStringLiteral("канал %1: нет такого канала (1…%2)").arg(n).arg(Setup::channelCount));
    // The window's one step of loading a period, then the boxes' values the script gives.
    CustomSignal record;
    waveform.playIn(record);
    // Starts from the channel as it stands, so fields not set below keep their values. Nothing is
    // stored until setChannel() at the end.
    SetupChannel channel = current.channels[size_t(n - 1)];
    channel.enabled = true;
    channel.type = VoltageType::Custom;
    channel.range = range;
    channel.shape = record.shape;
    // Volts become whole thousandths: 2.5 gives 2500. Rounding, unlike a plain cast, does not lose
    // a unit when the product falls just below a whole number.
    channel.amplitude = int(std::llround(amplitude.value_or(record.amplitude) * 1000.0));
    channel.customFrequency = record.frequency;
    channel.offset = int(std::llround(offset * 1000.0));
    channel.phase = 0.0;
    channel.waveform = waveform;
    setChannel(n, channel);
}

void ScriptedModule::load(const QString& path)
{
    const SetupFile::Reading reading = SetupFile::read(path);
    if (!reading.ok)
        fail(ScriptError::InvalidSetup, reading.error);
    // Replaces the whole set-up, and only after a successful reading; a refused file leaves the
    // current one as it was.
    current = reading.setup;
}

void ScriptedModule::save(const QString& path) const
{
    // Every channel is looked at before anything is written. Only a channel whose shape is Table
    // counts: one that still holds an array but now has another shape does not prevent saving. The
    // method is const and fail() is not, hence the direct throws.
    for (int n = 1; n <= Setup::channelCount; ++n) {
        const SetupChannel& channel = current.channels[size_t(n - 1)];
        if (channel.shape == Table && channel.waveform.path.isEmpty() &&
            !channel.waveform.isEmpty())
            throw ScriptError(
                ScriptError::InvalidSetup, 0, QString(),
                QStringLiteral("Набор «%1» не записан: канал %2 играет массив, а набор хранит "
                               "только файл формы; запишите значения в файл (например "
                               "numpy.savetxt) и задайте его через waveform(путь)")
                    .arg(path)
                    .arg(n));
    }
    QString why;
    if (!SetupFile::write(current, path, &why))
        throw ScriptError(ScriptError::Failed, 0, QString(),
                          QStringLiteral("Набор «%1» не записан: %2").arg(path, why));
}

void ScriptedModule::check() const
{
    const QStringList problems = SetupCheck::problems(current, outputs());
    if (!problems.isEmpty())
        throw ScriptError(ScriptError::InvalidSetup, 0, QString(),
                          problems.join(QLatin1Char('\n')));
}

SetupPlan ScriptedModule::plan(const Setup& setup, bool cyclic)
{
    SetupPlan result = SetupPlan::of(setup, cyclic);
    if (!result.ok())
        throw ScriptError(ScriptError::InvalidSetup, 0, QString(), result.failure());
    return result;
}

void ScriptedModule::start(const Setup& setup, bool ring)
{
    const std::lock_guard<std::mutex> lock(operation);
    requireOpen();
    // Both refusals come before the running output is stopped, so a set-up that cannot be played
    // leaves the present one playing. outputs() takes no lock, which matters here: std::mutex is
    // not recursive.
    const QStringList problems = SetupCheck::problems(setup, outputs());
    if (!problems.isEmpty())
        throw ScriptError(ScriptError::InvalidSetup, 0, QString(),
                          problems.join(QLatin1Char('\n')));
    plan(setup, ring); // refused here, before any call to the module
    MessageCapture::take();
    // Remembered before the stop, as isRunning() could not tell a restart from a first start
    // afterwards.
    const bool restart = output->isRunning();
    if (restart)
        output->stop();
    // Set before the module is configured, so that a failure row in the report describes the
    // set-up that was being tried.
    playing = setup;
    cyclic = ring;
    // start() is not called when apply() fails; either failure goes to failStep(), which throws.
    if (!output->apply(setup, ring) || !output->start())
        failStep(QStringLiteral("start refused"));
    writeReport(restart ? QStringLiteral("restart") : QStringLiteral("start"));
}

void ScriptedModule::stop()
{
    const std::lock_guard<std::mutex> lock(operation);
    requireOpen();
    // Stopping an idle module is not an error and leaves no row in the report.
    if (!output->isRunning())
        return;
    MessageCapture::take();
    if (!output->stop())
        failStep(QStringLiteral("stop failed"));
    writeReport(QStringLiteral("stop"));
}

bool ScriptedModule::isRunning()
{
    const std::lock_guard<std::mutex> lock(operation);
    return output && output->isRunning();
}

void ScriptedModule::pause(int ms)
{
    const std::lock_guard<std::mutex> lock(operation);
    if (!output)
        fail(ScriptError::Failed, QStringLiteral("модуль уже закрыт"));
    // An open module that plays nothing does not count as lost. The check comes before the sleep,
    // so a loss during the sleep shows at the next call.
    const bool lost =
        !output->isOpened() || (output->isRunning() && output->dataSender().lostSinceStart());
    if (!lost) {
        // The lock stays held while sleeping: stop(), close() and even isRunning() from another
        // thread wait up to ms.
        QThread::msleep(static_cast<unsigned long>(ms));
        return;
    }
    const QStringList messages = MessageCapture::take();
    const std::pair<int, QString> result = MessageCapture::libraryResult(messages);
    // The captured messages may hold no library code, which libraryResult() gives as 0; the error
    // then carries the code for a closed connection.
    const int code = result.first != 0 ? result.first : int(VRD8_E_CLOSED);
    const QString why = QStringLiteral("Потеряна связь с модулем");
    writeReport(QStringLiteral("failure"), why);
    output->close();
    throw ScriptError(ScriptError::ConnectionLost, code, libraryText(code),
                      (messages + QStringList{why}).join(QLatin1Char('\n')));
}

void ScriptedModule::interrupt()
{
    const std::lock_guard<std::mutex> lock(operation);
    if (!output || !output->isOpened())
        return;
    if (output->isRunning()) {
        output->stop();
        writeReport(QStringLiteral("stop"), QStringLiteral("signal"));
    }
    // Zeroes the outputs even when nothing was running.
    output->zero();
}

QString ScriptedModule::serial() const
{
    return output ? fieldText(output->module().moduleSerial) : QString();
}

QString ScriptedModule::firmware() const
{
    if (!output)
        return QString();
    return QStringLiteral("%1.%2").arg(fieldText(output->module().versionText1),
                                       fieldText(output->module().versionText2));
}

int ScriptedModule::outputs() const
{
    return output ? int(output->module().moduleChannelCount) : 0;
}

// For refusals that carry no library result: the code is 0 and the library text empty.
void ScriptedModule::fail(ScriptError::Kind kind, const QString& why)
{
    throw ScriptError(kind, 0, QString(), why);
}

void ScriptedModule::failStep(const QString& why)
{
    // Messages are taken before the clean-up below, so the exception tells of the failed step and
    // not of what close() or zero() report. The caller must hold the lock and a non-null output.
    QStringList messages = MessageCapture::take();
    const std::pair<int, QString> result = MessageCapture::libraryResult(messages);
    writeReport(QStringLiteral("failure"), why);
    ScriptError::Kind kind = kindOf(result.first);
    if (!output->isOpened()) {
        // The connection is gone: the service stopped what this client held.
        output->close();
        kind = ScriptError::ConnectionLost;
    } else if (!output->zero()) {
        messages << QStringLiteral("Не удалось выставить нули на всех выходах модуля");
    }
    throw ScriptError(kind, result.first, result.second, messages.join(QLatin1Char('\n')));
}

void ScriptedModule::requireOpen()
{
    // A module never opened, one already closed and one whose connection dropped all give the same
    // ConnectionLost error.
    if (!output || !output->isOpened())
        throw ScriptError(ScriptError::ConnectionLost, VRD8_E_NOT_OPENED,
                          libraryText(VRD8_E_NOT_OPENED), QStringLiteral("модуль не открыт"));
}

void ScriptedModule::writeReport(const QString& event, const QString& message)
{
    if (!report.isOpen() || !output)
        return;
    // The facts point into this object and its output instead of copying them, so they serve only
    // for the write call below. Before the first start, playing is still a default set-up.
    RunReport::Output facts;
    facts.crate = crateSerial;
    facts.slot = slotNumber;
    facts.setupName = playing.name;
    facts.cyclic = cyclic;
    facts.setup = &playing;
    facts.requested = &output->requested();
    facts.played = &output->played();
    facts.module = &output->module();
    report.write(event, facts, message);
}
