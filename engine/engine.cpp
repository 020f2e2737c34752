#include "engine.h"

#include "core/crateserviceaddress.h"
#include "modules/modulevrd8.h"

#include <QMetaType>
#include <QtGlobal>

#include <cstring>

namespace {

// The one crate emulator mode reports.
const char* const emulatorCrateSerial = "2D355915";

} // namespace

Engine::Engine() : QObject(nullptr)
{
    module = new ModuleVrd8;
    connect(module, &Module::postState, this, &Engine::postState);
    // The report is delivered through the main window's queue, which copies it by this name.
    qRegisterMetaType<QList<Engine::Crate>>("QList<Engine::Crate>&");
    qRegisterMetaType<ModuleUsage>("ModuleUsage");
    // The module's status lines go on as the engine's, straight from the module's thread: the
    // main window's connection queues them to the interface thread.
    connect(module, &Module::postMessage, this, &Engine::postMessage, Qt::DirectConnection);
    connect(module, &Module::withdrawMessage, this, &Engine::withdrawMessage, Qt::DirectConnection);
    if (auto* vrd8 = qobject_cast<ModuleVrd8*>(module))
        connect(vrd8, &ModuleVrd8::connectionLost, this, &Engine::moduleLost, Qt::DirectConnection);
    module->moveToThread(&moduleThread);
    moduleThread.start(QThread::InheritPriority);
}

Engine::~Engine()
{
    crates.clear();
    // stop() normally ended the module thread already; a module object must not be deleted while
    // its thread may still run one of its slots.
    if (moduleThread.isRunning()) {
        moduleThread.quit();
        moduleThread.wait();
    }
    delete module;
}

void Engine::createModuleGui(QWidget* settingsHost, QWidget* controlsHost, QWidget* reportHost,
                             QWidget* infoHost, QWidget* optionsHost)
{
    module->createGui(settingsHost, controlsHost, reportHost, infoHost, optionsHost);
}

void Engine::readModuleSettings(QSettings& settings)
{
    module->readSettings(settings);
}

void Engine::restoreModuleOptions()
{
    module->restoreOptions();
}

void Engine::saveModuleOptions(QSettings& settings)
{
    module->saveOptions(settings);
}

bool Engine::readModuleSetup(Setup& setup)
{
    return module->readSetup(setup);
}

bool Engine::applyModuleSetup(const Setup& setup, QSettings& settings, QString* refusal,
                              QStringList* fileNotes)
{
    return module->applySetup(setup, settings, refusal, fileNotes);
}

QString Engine::moduleName(bool withChannels)
{
    return module->name(withChannels);
}

QPixmap Engine::modulePixmap()
{
    return module->pixmap();
}

void Engine::setModuleDisplayPeriod(int milliseconds)
{
    module->setParameter(QStringLiteral("Период отображения"), double(milliseconds));
}

void Engine::setEmulator(bool enabled)
{
    emulator = enabled ? 1 : 0;
}

QList<Engine::Crate>& Engine::crateList()
{
    return crates;
}

// Engine thread.
void Engine::start()
{
    VRT_Init(&serviceHandle);
    emit started();
}

// Engine thread. Leaves the module closed with its outputs at 0 V.
void Engine::stop()
{
    if (emulator != 1)
        release();
    moduleThread.quit();
    moduleThread.wait();
    if (VRT_IsOpened(&serviceHandle) == 0)
        VRT_Close(&serviceHandle);
    emit stopped();
}

// Engine thread. Lists the crates and, in each, the slots whose module this engine can open.
// Emits no report when the crate service cannot be reached.
void Engine::refreshHardware()
{
    if (emulator == 1) {
        crates.clear();
        CrateModule entry;
        entry.slot = 1;
        entry.moduleId = quint16(module->moduleId());
        entry.name = module->name(false);
        crates.append(Crate{QString::fromLatin1(emulatorCrateSerial), {entry}, {}});
        emit readyCrate(crates);
        return;
    }

    // The module is looked at slot by slot below, so it cannot stay open; afterwards no module
    // is current until a selection opens one.
    release();
    currentCrate = -1;
    currentModule = -1;

    if (VRT_IsOpened(&serviceHandle) != 0) {
        if (VRT_OpenSvcControl(&serviceHandle, CrateServiceAddress::address,
                               CrateServiceAddress::port) != 0)
            qCritical("Нет связи со службой");
    }
    if (VRT_IsOpened(&serviceHandle) != 0)
        return;

    char list[VRT_MAX_CRATES][VRT_SERIAL_SIZE];
    std::memset(list, 0, sizeof(list));
    VRT_GetCrates(&serviceHandle, list);

    crates.clear();
    const int wanted = module->moduleId();
    for (const auto& entry : list) {
        if (entry[0] == 0)
            continue;
        Crate crate;
        crate.serial = QString::fromUtf8(entry, int(qstrnlen(entry, VRT_SERIAL_SIZE)));
        const QByteArray serial = crate.serial.toUtf8();

        TVRT record;
        VRT_Init(&record);
        if (VRT_OpenCrate(&record, CrateServiceAddress::address, CrateServiceAddress::port, 0,
                          serial.constData()) == 0) {
            uint16_t codes[VRT_MAX_SLOTS] = {};
            VRT_GetCrateModules(&record, codes);
            for (int slot = 1; slot <= VRT_MAX_SLOTS; ++slot) {
                const uint16_t code = codes[slot - 1];
                if (code == 0 || code != wanted)
                    continue;
                if (!module->open(crate.serial, slot)) {
                    if (module->heldElsewhere())
                        crate.takenSlots.append(slot);
                    continue;
                }
                CrateModule found;
                found.slot = slot;
                found.moduleId = code;
                found.name = module->name(true);
                // A failed close is reported and leaves the descriptor free for the next slot.
                module->close();
                crate.modules.append(found);
            }
            VRT_Close(&record);
        }
        crates.append(crate);
    }
    emit readyCrate(crates);
}

// GUI thread, under the main window's permit.
bool Engine::selectModule(int crateIndex, int moduleIndex)
{
    if (emulator == 1) {
        currentCrate = crateIndex;
        currentModule = moduleIndex;
        return true;
    }

    const bool same = crateIndex == currentCrate && moduleIndex == currentModule;
    if (same && module->isOpened()) {
        // Already current: generating means there is nothing to do; otherwise start it again,
        // so that a pressed start button resumes output.
        if (module->isRunning())
            return true;
        return module->start(usage);
    }
    // Whatever the previous module's close reports, the named module is opened next.
    release();
    fail();

    if (crateIndex < 0 || crateIndex >= crates.size()) {
        fail();
        return false;
    }
    Crate& crate = crates[crateIndex];
    if (moduleIndex < 0 || moduleIndex >= crate.modules.size()) {
        fail();
        return false;
    }
    CrateModule& entry = crate.modules[moduleIndex];
    if (!module->open(crate.serial, entry.slot)) {
        fail();
        return false;
    }
    entry.serial = module->serial();
    currentCrate = crateIndex;
    currentModule = moduleIndex;
    if (usage == Manual)
        return module->start(usage);
    return true;
}

// GUI thread, under the main window's permit.
bool Engine::closeModule()
{
    if (emulator == 1)
        return false;
    const bool held = module->isOpened() || module->isRunning();
    const bool closed = release();
    // The descriptor is free even after a reported failure: no module is current.
    fail();
    return held && closed;
}

// Closes the module, which first stops a running sender whatever isOpened says (a module lost
// with the service still has it running) and lets go of a connection the service dropped. A
// close failure is reported by the module; false also when no module was open.
bool Engine::release()
{
    return module->close();
}

// GUI thread.
bool Engine::moduleHeldElsewhere()
{
    return emulator != 1 && module->heldElsewhere();
}

// GUI thread.
bool Engine::withdrawModuleStart()
{
    return module->withdrawStart();
}

// No current module.
void Engine::fail()
{
    currentCrate = -1;
    currentModule = -1;
}
