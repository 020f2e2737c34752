#ifndef TERVANE_TESTS_SUPPORT_MODULEHOST_H
#define TERVANE_TESTS_SUPPORT_MODULEHOST_H

#include "modules/modulevrd8.h"

#include <QMap>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>
#include <QWidget>

#include <functional>

// A ModuleVrd8 set up the way the program sets it up: built in the GUI (test) thread and moved
// into a module thread of its own (as the engine does), then its settings read from a
// "tervane.ini" in a temporary folder and its forms built into plain host widgets of one window
// (not yet shown), both from the GUI thread (as the main window does, in that order). The Module
// operations can then be called from the test thread (as the GUI thread calls them) or run in the
// module thread with inModuleThread (as restarts run).
//
// The destructor winds down as the engine does: stop when running, close when open, end the
// module thread, then delete the module before its host widgets.
class ModuleHost
{
public:
    // The host widgets to build; a host left out is given to createGui as null.
    enum Host
    {
        Settings = 1,
        Controls = 2,
        Report = 4,
        Info = 8,
        Options = 16,
        All = 31
    };

    // values: keys of the module's group "VRD8" to write before readSettings
    // ("EnableCustomSignals", "EnableFrequencyDividerAdjustment", "AccuracyFreq", ...).
    explicit ModuleHost(const QMap<QString, QVariant>& values = {}, int hosts = All);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    ModuleVrd8* module() const { return vrd8; }
    QThread* moduleThread() { return &thread; }
    QWidget* window() const { return top; }
    QWidget* settingsHost() const { return settingsWidget; }
    QWidget* controlsHost() const { return controlsWidget; }
    QWidget* reportHost() const { return reportWidget; }
    QWidget* infoHost() const { return infoWidget; }
    QWidget* optionsHost() const { return optionsWidget; }
    // The settings the module read, as the program keeps them open (saveOptions writes here).
    QSettings& settings() { return settingsFile; }

    // The first widget of type T named exactly objectName among all hosts' descendants, or null.
    template <typename T>
    T* find(const QString& objectName) const
    {
        for (QWidget* host :
             {settingsWidget, controlsWidget, infoWidget, optionsWidget, reportWidget})
            if (T* found = find<T>(host, objectName))
                return found;
        return nullptr;
    }
    // The first widget of type T named exactly objectName below host; null when host is null.
    template <typename T>
    static T* find(const QWidget* host, const QString& objectName)
    {
        return host ? host->findChild<T*>(objectName) : nullptr;
    }
    // A channel control: find<T>(prefix + channel), for example ("spinBoxVoltageCh", 3).
    template <typename T>
    T* channel(const QString& prefix, int channel) const
    {
        return find<T>(prefix + QString::number(channel));
    }

    // The window is built hidden, as the main window is while its constructor builds the module's
    // forms: show shows it; showActive also waits until it is active, so that focus changes take
    // effect.
    void show();
    bool showActive();

    // Test state, set quietly (the controls' signals blocked) as if the program had set it
    // before, so that no slot reacts. Channel n: enabled or not, its type by item text, its range
    // item, its voltage (the box's limits widened to -10000 .. 10000 first). The frequency is
    // the exception: the module keeps what the user last asked of a channel beside its box, so a
    // new one reaches the module as an edit would, and is awaited (settle). False when a control
    // is missing.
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
    // meanwhile; a few rounds, since widget signals queued to the module may make it post to the
    // widgets, whose signals reach the module again. False when the module thread did not come
    // round within timeoutMs.
    bool settle(int timeoutMs = 60000);

private:
    QTemporaryDir folder; // holds tervane.ini
    QSettings settingsFile;
    QThread thread;
    ModuleVrd8* vrd8 = nullptr;
    QWidget* top = nullptr;
    QWidget* settingsWidget = nullptr;
    QWidget* controlsWidget = nullptr;
    QWidget* reportWidget = nullptr;
    QWidget* infoWidget = nullptr;
    QWidget* optionsWidget = nullptr;
};

#endif // TERVANE_TESTS_SUPPORT_MODULEHOST_H
