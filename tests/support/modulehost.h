#ifndef TERVANE_TESTS_SUPPORT_MODULEHOST_H
#define TERVANE_TESTS_SUPPORT_MODULEHOST_H

#include "modules/modulevrd8.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

// A ModuleVrd8 set up the way the program sets it up: built in the GUI (test) thread and moved
// into a module thread of its own (as the engine does), its settings read from an INI file in a
// temporary folder, its forms built into five plain host widgets of a shown window (as the main
// window does). The Module operations can then be called from the test thread (as the GUI thread
// calls them) or run in the module thread with inModuleThread (as restarts run).
//
// The destructor winds down as the engine does: stop when running, close when open, end the
// module thread, then delete the module before its host widgets.
class ModuleHost
{
public:
    // settings: keys of the module's group "VRD8" to write before readSettings
    // ("EnableCustomSignals", "EnableFrequencyDividerAdjustment", "AccuracyFreq", ...).
    explicit ModuleHost(const QMap<QString, QVariant>& settings = {});
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    ModuleVrd8* module() const { return vrd8; }
    QThread* moduleThread() { return &thread; }
    QWidget* window() const { return top; }
    QWidget* settingsHost() const { return settings; }
    QWidget* controlsHost() const { return controls; }
    QWidget* reportHost() const { return report; }
    QWidget* infoHost() const { return info; }
    QWidget* optionsHost() const { return options; }

    // The first widget of type T named exactly objectName among all hosts' descendants, or null.
    template <typename T>
    T* find(const QString& objectName) const
    {
        for (QWidget* host : {settings, controls, info, options, report})
            if (T* found = host->findChild<T*>(objectName))
                return found;
        return nullptr;
    }
    // A channel control: find<T>(prefix + channel), for example ("spinBoxVoltageCh", 3).
    template <typename T>
    T* channel(const QString& prefix, int channel) const
    {
        return find<T>(prefix + QString::number(channel));
    }

    // Test state, set quietly (the controls' signals blocked) as if the program had set it
    // before, so that no slot reacts. Channel n: enabled or not, its type by item text, its range
    // item, its voltage (the box's limits widened to -10000 .. 10000 first) and frequency. False
    // when a control is missing.
    bool setChannel(int n, bool enabled, const QString& type = QStringLiteral("AC"), int range = 0,
                    int voltage = 0, double frequency = 1.0);
    // The start button pressed (output wanted) or released, with the text the button then shows.
    bool setStartWanted(bool wanted);
    // comboBoxMode on the item with this text.
    bool setMode(const QString& text);

    // Runs f in the module thread and waits for it while the test thread keeps serving its
    // events, so that module code which waits for the GUI thread can go on. False when f has not
    // ended within timeoutMs.
    bool inModuleThread(std::function<void()> f, int timeoutMs = 60000);

    // Runs every event posted to the GUI thread so far, then waits until the module thread has
    // run every event posted to it before this call (its queued slots), serving GUI events
    // meanwhile. Used to let queued slot calls settle.
    bool settle(int timeoutMs = 60000);

    // The settings file and the folder it lives in.
    QString settingsPath() const { return iniPath; }

private:
    QString iniPath;
    QThread thread;
    ModuleVrd8* vrd8 = nullptr;
    QWidget* top = nullptr;
    QWidget* settings = nullptr;
    QWidget* controls = nullptr;
    QWidget* report = nullptr;
    QWidget* info = nullptr;
    QWidget* options = nullptr;
};

#endif // TERVANE_TESTS_SUPPORT_MODULEHOST_H
