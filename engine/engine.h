#ifndef TERVANE_ENGINE_ENGINE_H
#define TERVANE_ENGINE_ENGINE_H

#include "modules/module.h"
#include "vrtapi.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QThread>

class QSettings;
class QWidget;

// The program's link to the crate system: keeps the control connection to the crate service,
// finds the crates and the slots its one module object can drive, and makes one of them the
// current module.
//
// Threads: start, stop and refreshHardware are invoked by name through the engine's queue and
// run in the engine's thread; every other operation is a direct call from the GUI thread. The
// engine takes no lock: the main window's refresh permit keeps refreshHardware apart from
// selectModule, closeModule and crateList.
class Engine : public QObject
{
    Q_OBJECT

public:
    // One module in a crate slot.
    struct CrateModule
    {
        int slot = 0;         // 1..16
        quint16 moduleId = 0; // type code the service reports for the slot
        QString name;         // display name, taken while the module was open during the refresh
        QString serial;       // empty until the module is made current
    };

    // One crate of a hardware report.
    struct Crate
    {
        QString serial;             // as the crate service reports it
        QList<CrateModule> modules; // slots holding a module this engine can open, slot order
        QList<int> takenSlots;      // slots of such a module another client held at the search
    };

    Engine();
    ~Engine() override;

    void createModuleGui(QWidget* settingsHost, QWidget* controlsHost, QWidget* reportHost,
                         QWidget* infoHost, QWidget* optionsHost);
    void readModuleSettings(QSettings& settings);
    void restoreModuleOptions();
    void saveModuleOptions(QSettings& settings);
    // The module's whole set-up, and applying one (GUI thread; see Module).
    bool readModuleSetup(Setup& setup);
    bool applyModuleSetup(const Setup& setup, QSettings& settings, QString* refusal,
                          QStringList* fileNotes);
    QString moduleName(bool withChannels);
    QPixmap modulePixmap();
    void setModuleDisplayPeriod(int milliseconds);
    void setEmulator(bool enabled);
    // The engine's own list (not a copy); read it only while holding the main window's permit.
    QList<Crate>& crateList();
    bool selectModule(int crateIndex, int moduleIndex);
    bool closeModule();
    // The one module object, for the tests that look inside it.
    Module* moduleObject() const { return module; }
    // The last selection failed because another client holds that module.
    bool moduleHeldElsewhere();
    // The module's start button released if it was pressed; true when it was.
    bool withdrawModuleStart();

signals:
    void started();
    void stopped();
    void readyCrate(QList<Engine::Crate>& listCrate);
    void readyModuleChangeUsage();
    void postMessage(QString message);
    void withdrawMessage(QString message);
    void postInfo(QString message);
    // The module's own word on what its outputs do (Module::postState), for the status bar.
    void postState(QString message);
    void popupMessage(QString message, bool success);
    // The current module's connection was lost under it (from the module's thread).
    void moduleLost();

public slots:
    void start();
    void stop();
    void refreshHardware();

private:
    void fail();
    bool release();

    TVRT serviceHandle{}; // control connection; engine thread only
    int emulator = 0;     // 1: one fixed crate, no crate service
    QThread moduleThread; // runs the module object's own slots
    Module* module = nullptr;
    QList<Crate> crates; // last report; written by refreshHardware, read under the permit
    int currentCrate = -1;
    int currentModule = -1;
    ModuleUsage usage = Manual;
};

#endif // TERVANE_ENGINE_ENGINE_H
