#include "support/servicetestcase.h"

#include <QDir>
#include <QtTest>

void ServiceTestCase::initTestCase()
{
    QVERIFY(workDir.isValid());
    QVERIFY(QDir::setCurrent(workDir.path()));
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
