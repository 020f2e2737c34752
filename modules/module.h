#ifndef TERVANE_MODULES_MODULE_H
#define TERVANE_MODULES_MODULE_H

#include "core/setup.h"

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QSettings;
class QWidget;

// How a module is driven; handed to Module::start.
enum ModuleUsage
{
    Manual = 0, // the module is driven from its own controls
};

// The engine's view of the one module object it drives. The engine calls these operations
// directly from the GUI thread or its own thread; the module's own slots run in its thread.
class Module : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Opens the module's own settings group, writes missing keys with their defaults, takes the
    // values and leaves the caller's position unchanged.
    virtual void readSettings(QSettings& settings) = 0;
    // Model name; with the channel count of the opened module when withChannels is set.
    virtual QString name(bool withChannels) = 0;
    // 16-bit type code the crate service reports for slots holding this kind of module.
    virtual int moduleId() = 0;
    virtual QPixmap pixmap() = 0;
    // Builds the module's forms into the given hosts (GUI thread, once); null hosts are skipped.
    virtual void createGui(QWidget* settingsHost, QWidget* controlsHost, QWidget* reportHost,
                           QWidget* infoHost, QWidget* optionsHost) = 0;
    virtual bool open(const QString& crateSerial, int slot) = 0;
    // Serial number text of the opened module, "?" when closed.
    virtual QString serial() = 0;
    virtual void restoreOptions() = 0;
    virtual void saveOptions(QSettings& settings) = 0;
    // False for a name the module does not know.
    virtual bool setParameter(const QString& name, double value) = 0;
    virtual bool isOpened() = 0;
    virtual bool start(ModuleUsage usage) = 0;
    virtual bool isRunning() = 0;
    virtual bool stop() = 0;
    // Stops a running output (also for a module that is gone), puts 0 V on the outputs and lets
    // go of the module. False when there was no open module or a step failed (reported); the
    // module is let go in every case, so that another one can be opened next.
    virtual bool close() = 0;
    // The last open failed because another client holds the module (not this program: a
    // module it still holds is its own).
    virtual bool heldElsewhere() = 0;
    // GUI thread. When the user wants output (the start button is pressed), takes that wish
    // back (the button is released) and returns true; false when no output was wanted.
    virtual bool withdrawStart() = 0;

    // Set-ups (GUI thread). The whole set-up as the module's controls hold it, the frequencies
    // as requested; false for a module without set-ups.
    virtual bool readSetup(Setup& setup)
    {
        Q_UNUSED(setup)
        return false;
    }
    // Writes a whole set-up into the controls at once and stores the module options it holds in
    // settings; while generating, output restarts once with it, while stopped nothing starts.
    // False, with the reason in refusal and nothing changed, for a set-up this module cannot
    // take. The waveform files not as the set-up knew them go to fileNotes, a line each.
    virtual bool applySetup(const Setup& setup, QSettings& settings, QString* refusal,
                            QStringList* fileNotes)
    {
        Q_UNUSED(setup)
        Q_UNUSED(settings)
        Q_UNUSED(fileNotes)
        if (refusal != nullptr)
            *refusal = QStringLiteral("модуль не принимает наборы");
        return false;
    }

signals:
    // A line for the main window's status bar (what a start did not do as the controls say);
    // emitted from whichever thread runs the operation.
    void postMessage(QString message);
    // The line posted before no longer holds (what it said of an output that has stopped): the
    // status bar clears it unless it has shown something else since.
    void withdrawMessage(QString message);
    // What the module's outputs do now, in a few words for the status bar ("Остановлено").
    void postState(QString text);
};

Q_DECLARE_METATYPE(ModuleUsage)

#endif // TERVANE_MODULES_MODULE_H
