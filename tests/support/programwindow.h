#ifndef TERVANE_TESTS_SUPPORT_PROGRAMWINDOW_H
#define TERVANE_TESTS_SUPPORT_PROGRAMWINDOW_H

#include "app/mainwindow.h"
#include "engine/engine.h"
#include "support/channelforms.h"
#include "support/mainwindowrig.h"

#include <QSettings>
#include <QtTest>

#include <atomic>

// The program's main window on the simulated service (recording), with the first VRD8 selected
// and its controls found in the window's host areas.
class ProgramWindow : public ChannelForms
{
public:
    // customSignals is written to the settings before the window opens.
    explicit ProgramWindow(bool customSignals)
    {
        if (!failureText.isEmpty())
            return;
        {
            QSettings settings(QStringLiteral("tervane.ini"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("VRD8/EnableCustomSignals"), customSignals);
        }
        open(true);
    }

    ~ProgramWindow() override
    {
        rig.close(); // stops and closes the module, ends the engine
        service.stop();
    }

    MainWindowRig rig;

    SetupMenu* menu() const { return rig.window->setupMenu(); }
    CrateService& crateService() { return service; }
    // Every event queued to the module thread so far has run: a set-up's changes are taken.
    bool moduleCameRound()
    {
        QObject* module = rig.window->hardwareEngine()->moduleObject();
        for (int round = 0; round < 3; ++round) {
            std::atomic<bool> done{false};
            QMetaObject::invokeMethod(
                module, [&done] { done = true; }, Qt::QueuedConnection);
            if (!QTest::qWaitFor([&] { return done.load(); }, 60000))
                return false;
            QCoreApplication::processEvents();
        }
        return true;
    }

protected:
    // For windows that prepare the service or the settings themselves, then call open().
    ProgramWindow() = default;

    // Opens the window and waits until the module is selected and its areas are enabled.
    void open(bool waitForActive)
    {
        rig.open();
        rig.window->resize(1500, 760);
        if (waitForActive && !QTest::qWaitForWindowActive(rig.window.get())) {
            failureText = QStringLiteral("the window did not become active");
            return;
        }
        if (!QTest::qWaitFor(
                [this] {
                    return rig.moduleLed() == QStringLiteral("green") && rig.moduleAreasEnabled();
                },
                20000)) {
            failureText = QStringLiteral("no module selected: ") + service.log();
            return;
        }
        setHosts(rig.moduleSettings(), rig.moduleControls());
    }
};

#endif // TERVANE_TESTS_SUPPORT_PROGRAMWINDOW_H
