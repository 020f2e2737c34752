/*
 * Runs the service as a child process of a test. start() writes the configuration and calls
 * launch(), which reads the port the child reports on its standard output, keeps it in servicePort
 * and publishes it in VRT_SERVICE_PORT. stop() and kill() drop the process object but leave port,
 * paths and limits in place, and restart() builds on these.
 */
#include "crateservice.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

constexpr int kStartMs = 10000;

// A service that ends with the test: one left behind by a test that crashed or was killed by
// its time limit would keep its port and its recordings busy.
class ServiceProcess : public QProcess
{
public:
    explicit ServiceProcess(const QVector<QPair<int, quint64>>& limits) : limits(limits) {}

protected:
    void setupChildProcess() override
    {
        // Runs in the forked child before the program is loaded; the death signal and the limits
        // both survive the exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        for (const auto& limit : limits) {
            // Soft and hard limit are equal, so an unprivileged service cannot raise its own limit
            // again.
            const rlimit value{limit.second, limit.second};
            setrlimit(limit.first, &value);
        }
    }

private:
    const QVector<QPair<int, quint64>> limits;
};

QString logPath(const QTemporaryDir& dir)
{
    return dir.filePath("cratesim.log");
}

} // namespace

CrateService::CrateService()
    : previousPort(qgetenv("VRT_SERVICE_PORT")),
      hadPreviousPort(qEnvironmentVariableIsSet("VRT_SERVICE_PORT"))
{
}

CrateService::~CrateService()
{
    stop();
    if (portSet) {
        // qgetenv gives an empty array both for an unset and for an empty variable, so the flag
        // decides between restoring and unsetting.
        if (hadPreviousPort)
            qputenv("VRT_SERVICE_PORT", previousPort);
        else
            qunsetenv("VRT_SERVICE_PORT");
    }
}

bool CrateService::start(const QString& configuration, const QString& recordDir)
{
    stop();
    if (!workDir.isValid())
        return false;
    // Without this, a start with no configuration would pass on the file of an earlier start.
    configPath.clear();
    if (!configuration.isEmpty()) {
        configPath = workDir.filePath("cratesim.conf");
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
            file.write(configuration.toUtf8()) < 0)
            return false;
    }
    recordFolder = recordDir;
    return launch(0);
}

bool CrateService::launch(quint16 wantedPort)
{
#ifdef CRATESIM_EXECUTABLE
    process = std::make_unique<ServiceProcess>(limits);
    QStringList arguments{"--port", QString::number(wantedPort)};
    if (!configPath.isEmpty())
        arguments << "--config" << configPath;
    if (!recordFolder.isEmpty())
        arguments << "--record" << recordFolder;
    process->setProgram(QStringLiteral(CRATESIM_EXECUTABLE));
    process->setArguments(arguments);
    // Appending keeps the output of earlier launches, so log() and allRecorded() cover restarts
    // too.
    process->setStandardErrorFile(logPath(workDir), QIODevice::Append);
    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted(kStartMs))
        return false;
    // The first line on its standard output names the port it listens on.
    QDeadlineTimer deadline(kStartMs);
    while (!deadline.hasExpired()) {
        if (process->canReadLine()) {
            const QByteArray line = process->readLine().trimmed();
            if (!line.startsWith("port "))
                return false;
            bool ok = false;
            // "port 40123" gives 40123 here. Larger values are refused before the cast, which
            // would turn 65536 into 0.
            const uint port = line.mid(5).toUInt(&ok);
            if (!ok || port == 0 || port > 65535)
                return false;
            servicePort = static_cast<quint16>(port);
            qputenv("VRT_SERVICE_PORT", QByteArray::number(port));
            portSet = true;
            return true;
        }
        // Checked after the buffer, so a complete line from a service that has already exited is
        // still read.
        if (process->state() == QProcess::NotRunning)
            return false;
        // The remaining time can reach 0 after the loop's check, hence the minimum of 1 ms.
        process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    return false;
#else
    Q_UNUSED(wantedPort);
    return false;
#endif
}

void CrateService::stop()
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(kStartMs)) {
            process->kill();
            process->waitForFinished(kStartMs);
        }
    }
    process.reset();
}

void CrateService::kill()
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(kStartMs);
    }
    process.reset();
}

bool CrateService::restart()
{
    stop();
    // servicePort stays 0 until a launch has succeeded; passing that on would ask for any port
    // instead of the same one.
    return servicePort != 0 && launch(servicePort);
}

void CrateService::setLimit(int resource, quint64 value)
{
    limits.append({resource, value});
}

quint16 CrateService::port() const
{
    return servicePort;
}

qint64 CrateService::processId() const
{
    return process && process->state() == QProcess::Running ? process->processId() : 0;
}

QString CrateService::logFile() const
{
    return logPath(workDir);
}

QString CrateService::log() const
{
    QFile file(logPath(workDir));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool CrateService::allRecorded() const
{
    return QTest::qWaitFor(
        [this] {
            // Both counts run over the whole log; with no stop logged yet they are 0 and 0, and
            // the wait ends at once.
            const QString text = log();
            return text.count(QStringLiteral("recorded gen-")) ==
                   text.count(QStringLiteral(": stop ("));
        },
        60000);
}
