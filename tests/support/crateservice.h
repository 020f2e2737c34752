#ifndef TERVANE_TESTS_SUPPORT_CRATESERVICE_H
#define TERVANE_TESTS_SUPPORT_CRATESERVICE_H

#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVector>
#include <QtGlobal>
#include <memory>

// The simulated crate service (cratesim) as a child process of the test, on a free loopback
// port. Starting it points the client libraries of this process at it (VRT_SERVICE_PORT).
class CrateService
{
public:
    CrateService();
    ~CrateService(); // stops the service
    // Starts cratesim on a free loopback port with this configuration text (empty: the built-in
    // default crates), recording into recordDir when not empty; sets VRT_SERVICE_PORT in this
    // process. False if it did not come up within 10 s.
    bool start(const QString& configuration = QString(), const QString& recordDir = QString());
    void stop();    // SIGTERM, waits for the exit
    void kill();    // SIGKILL: the "service lost" drill
    bool restart(); // same port, configuration and recording folder
    // A resource limit (RLIMIT_FSIZE, RLIMIT_AS ...) for the service processes started after
    // this, as a shell's ulimit would set it.
    void setLimit(int resource, quint64 value);
    quint16 port() const;
    qint64 processId() const; // 0 while not running
    QString log() const;      // its standard error so far (one line per event)
    QString logFile() const;  // the file its standard error goes to
    // Every generation that ended is on disk (its "recorded" line logged); false after 60 s.
    bool allRecorded() const;

private:
    bool launch(quint16 wantedPort);

    QTemporaryDir workDir; // configuration file and log
    std::unique_ptr<QProcess> process;
    quint16 servicePort = 0;
    QString configPath;
    QString recordFolder;
    QVector<QPair<int, quint64>> limits;
    QByteArray previousPort; // VRT_SERVICE_PORT before start, restored by the destructor
    bool hadPreviousPort = false;
    bool portSet = false;
};

#endif // TERVANE_TESTS_SUPPORT_CRATESERVICE_H
