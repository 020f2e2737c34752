#ifndef TERVANE_TESTS_SUPPORT_CHANNELBENCH_H
#define TERVANE_TESTS_SUPPORT_CHANNELBENCH_H

#include "support/channelforms.h"
#include "support/modulehost.h"
#include "support/modulevrd8inspector.h"

#include "modules/modulevrd8.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QtTest>

#include <memory>

// A VRD8 built into plain host widgets of one window (ModuleHost), living in its own
// module thread as the engine has it, opened on the simulated service (crate "VRT-0001", slot 2).
// The bench sees into the module: its skip tokens, its records, its restart requests.
class ChannelBench : public ChannelForms
{
public:
    explicit ChannelBench(bool customSignals)
    {
        if (!failureText.isEmpty())
            return;
        host = std::make_unique<ModuleHost>(
            QMap<QString, QVariant>{{QStringLiteral("EnableCustomSignals"), customSignals}});
        moduleObject = host->module();
        QObject::connect(moduleObject, &ModuleVrd8::restart, this, [this] { ++restarts; });
        QObject::connect(moduleObject, &ModuleVrd8::lockControls, this, [this](bool yes) {
            if (yes)
                ++lockCount;
        });
        if (!host->showActive()) {
            failureText = QStringLiteral("the window did not become active");
            return;
        }
        // Selected as the engine selects it: opened, then started (the button is not pressed,
        // so nothing generates yet).
        if (!moduleObject->open(QStringLiteral("VRT-0001"), 2) || !moduleObject->start(Manual)) {
            failureText = QStringLiteral("the module did not open: ") + service.log();
            return;
        }
        setHosts(host->settingsHost(), host->controlsHost());
        settle();
    }

    ~ChannelBench() override
    {
        if (host != nullptr) {
            settle();
            if (moduleObject->isRunning())
                moduleObject->stop();
            if (moduleObject->isOpened())
                moduleObject->close();
            host.reset(); // ends the module thread, then deletes the module and the window
        }
        service.stop();
    }

    ModuleVrd8* module() const { return moduleObject; }
    ModuleVrd8Inspector inspector() const { return ModuleVrd8Inspector(moduleObject); }
    bool generating() const override { return ChannelForms::generating() && module()->isRunning(); }

    // Waits until the module thread has worked off everything the last action set going: the
    // slot itself, the change signals of the controls it changed, and theirs in turn, that is
    // until the host has settled and no skip token is left over.
    void settle() override
    {
        QVERIFY(host->settle(30000));
        for (int round = 0; round < 13 && !inspector().tokensBalanced(); ++round)
            QVERIFY(host->settle(30000));
    }
    // No skip token holds a unit: every program change swallowed exactly one change signal.
    bool balanced()
    {
        settle();
        if (inspector().tokensBalanced())
            return true;
        const QMap<QString, int> tokens = inspector().tokens();
        for (auto it = tokens.begin(); it != tokens.end(); ++it)
            if (it.value() != 0)
                qWarning("%s holds %d", qPrintable(it.key()), it.value());
        return false;
    }
    // restart() requests of the control slots; lockControls(true), that is restarts carried out.
    int restartsRequested() const { return restarts; }
    int locks() const { return lockCount; }

private:
    std::unique_ptr<ModuleHost> host;
    ModuleVrd8* moduleObject = nullptr;
    int restarts = 0;
    int lockCount = 0;
};

#endif // TERVANE_TESTS_SUPPORT_CHANNELBENCH_H
