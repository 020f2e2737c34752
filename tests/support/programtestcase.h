#ifndef TERVANE_TESTS_SUPPORT_PROGRAMTESTCASE_H
#define TERVANE_TESTS_SUPPORT_PROGRAMTESTCASE_H

#include "support/mainwindowrig.h"

#include <QObject>
#include <QtGlobal>

#include <memory>

// A test case on the real main window: the program's message handler is installed for the whole
// case, as the entry does (the log in the working directory, critical messages popping up over
// the published window), and each test runs in a fresh working directory without a service.
// Test classes derive from it; Qt Test runs these slots for them.
class ProgramTestCase : public QObject
{
    Q_OBJECT

protected:
    ProgramTestCase() = default;

    // This test's working directory (the program's log and settings file are there).
    std::unique_ptr<WorkingDirectory> directory;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

private:
    QtMessageHandler previousHandler = nullptr;
};

#endif // TERVANE_TESTS_SUPPORT_PROGRAMTESTCASE_H
