/*
 * Keeps the replaced handler so the end of the case can restore it, and renews the directory
 * around each test.
 */
#include "support/programtestcase.h"

#include "app/messagehandler.h"

void ProgramTestCase::initTestCase()
{
    previousHandler = qInstallMessageHandler(messageHandler);
}

void ProgramTestCase::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
}

void ProgramTestCase::init()
{
    directory = std::make_unique<WorkingDirectory>();
    useNoService();
}

void ProgramTestCase::cleanup()
{
    directory.reset();
}
