#ifndef TERVANE_TESTS_SUPPORT_SERVICETESTCASE_H
#define TERVANE_TESTS_SUPPORT_SERVICETESTCASE_H

#include "support/crateservice.h"
#include "support/workingdirectory.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A test case against its own simulated crate service: the whole case runs in a temporary working
// directory, and each test gets a fresh folder for the service's recordings and no service until
// it starts one. Test classes derive from it; Qt Test runs these slots for them.
class ServiceTestCase : public QObject
{
    Q_OBJECT

    // Declared first, removed last: after the service and its recordings.
    std::unique_ptr<WorkingDirectory> workDir;

protected:
    ServiceTestCase() = default;

    // A new service with this configuration, recording into records.
    bool startRecordingService(const QString& configuration);

    std::unique_ptr<QTemporaryDir> records;
    std::unique_ptr<CrateService> service;

private slots:
    void initTestCase();
    void init();
};

#endif // TERVANE_TESTS_SUPPORT_SERVICETESTCASE_H
