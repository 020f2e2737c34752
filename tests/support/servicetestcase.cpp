/*
 * Makes the working directory once per case; init destroys the previous service before replacing
 * its recordings folder, which startRecordingService needs to exist already.
 */
#include "support/servicetestcase.h"

#include <QtTest>

void ServiceTestCase::initTestCase()
{
    workDir = std::make_unique<WorkingDirectory>();
    QVERIFY(workDir->isValid());
}

void ServiceTestCase::init()
{
    service.reset();
    records = std::make_unique<QTemporaryDir>();
    QVERIFY(records->isValid());
}

bool ServiceTestCase::startRecordingService(const QString& configuration)
{
    service = std::make_unique<CrateService>();
    return service->start(configuration, records->path());
}
