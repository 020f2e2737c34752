#ifndef TERVANE_TESTS_SUPPORT_MODULEVRD8HARNESS_H
#define TERVANE_TESTS_SUPPORT_MODULEVRD8HARNESS_H

#include "modules/modulevrd8.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <memory>

// A ModuleVrd8 run the way the engine runs it: built in the GUI (test) thread, its settings read
// from a "tervane.ini" in a temporary folder, moved into a module thread of its own, its forms
// built by createGui into plain host widgets of one top-level window. The destructor ends the
// module thread and deletes the module after it, before the hosts.
class ModuleVrd8Harness
{
public:
    enum Host
    {
        Settings = 1,
        Controls = 2,
        Report = 4,
        Info = 8,
        Options = 16,
        All = 31
    };

    // vrd8Settings: keys written into the group "VRD8" before readSettings.
    explicit ModuleVrd8Harness(const QMap<QString, QVariant>& vrd8Settings = {}, int hosts = All)
        : settings(directory.filePath(QStringLiteral("tervane.ini")), QSettings::IniFormat)
    {
        settings.beginGroup(QStringLiteral("VRD8"));
        for (auto it = vrd8Settings.begin(); it != vrd8Settings.end(); ++it)
            settings.setValue(it.key(), it.value());
        settings.endGroup();

        auto* layout = new QGridLayout(&window);
        auto makeHost = [&](Host host, const char* name, int row, int column, int columnSpan) {
            if (!(hosts & host))
                return static_cast<QWidget*>(nullptr);
            auto* widget = new QWidget(&window);
            widget->setObjectName(QLatin1String(name));
            layout->addWidget(widget, row, column, 1, columnSpan);
            return widget;
        };
        settingsHost = makeHost(Settings, "widgetModuleSettings", 0, 0, 1);
        infoHost = makeHost(Info, "widgetModuleInfo", 0, 1, 1);
        controlsHost = makeHost(Controls, "widgetModuleControls", 1, 0, 2);
        reportHost = makeHost(Report, "widgetModuleReport", 2, 0, 2);
        optionsHost = makeHost(Options, "widgetModuleOptions", 3, 0, 2);

        module = new ModuleVrd8();
        module->readSettings(settings);
        moduleThread.setObjectName(QStringLiteral("module"));
        module->moveToThread(&moduleThread);
        moduleThread.start();
        module->createGui(settingsHost, controlsHost, reportHost, infoHost, optionsHost);
    }

    ~ModuleVrd8Harness()
    {
        moduleThread.quit();
        // A slot still running may wait for this thread (GUI-thread reads): keep serving it.
        while (!moduleThread.wait(10))
            QCoreApplication::processEvents();
        delete module;
    }

    ModuleVrd8Harness(const ModuleVrd8Harness&) = delete;
    ModuleVrd8Harness& operator=(const ModuleVrd8Harness&) = delete;

    // True once the module thread has handled everything queued to it so far. The GUI thread
    // keeps serving its own queue meanwhile, so slots that wait on widgets can finish.
    bool settle(int timeoutMs = 20000)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(
            module, [done] { *done = true; }, Qt::QueuedConnection);
        return QTest::qWaitFor([done] { return done->load(); }, timeoutMs);
    }

    // Shows the window and waits until it is active, so that focus changes take effect.
    bool showActive()
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }

    template <typename T>
    T* find(const QWidget* host, const QString& name) const
    {
        return host ? host->findChild<T*>(name) : nullptr;
    }

    QTemporaryDir directory;
    QSettings settings;
    QWidget window;
    QWidget* settingsHost = nullptr;
    QWidget* controlsHost = nullptr;
    QWidget* reportHost = nullptr;
    QWidget* infoHost = nullptr;
    QWidget* optionsHost = nullptr;
    QThread moduleThread;
    ModuleVrd8* module = nullptr;
};

#endif // TERVANE_TESTS_SUPPORT_MODULEVRD8HARNESS_H
