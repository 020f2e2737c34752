#include "mainwindow.h"

#include "messagehandler.h"
#include "options.h"
#include "settingsfile.h"
#include "setupmenu.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QWindow>

namespace {

const char* const versionText = TERVANE_VERSION;
const QString searchBusyText = QStringLiteral("Поиск оборудования уже идёт");

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow),
      settingsFile(new SettingsFile(QDir::currentPath() + QStringLiteral("/tervane.ini"))),
      settings(settingsFile->settings()), options(new Options(this)),
      labelMessage(new QLabel(this)), labelInfo(new QLabel(this)),
      labelState(new QLabel(QStringLiteral("Остановлено"), this)), firstShow(true),
      engine(new Engine), refreshPermit(0), pixmapGray(QStringLiteral(":/icons/bullet_gray.png")),
      pixmapGreen(QStringLiteral(":/icons/bullet_green.png")),
      pixmapRed(QStringLiteral(":/icons/bullet_red.png"))
{
    QEventLoop startLoop;
    const QString startTime =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss"));
    qInfo("Запуск программы (версия %s) %s", versionText, qUtf8Printable(startTime));
    qDebug("Сборка от %s %s", __DATE__, __TIME__);

    options->setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    ui->setupUi(this);
    // A notice shows what fits: a long one (a start's line naming every channel) would widen the
    // window past the screen, since a label asks for its whole text's width.
    labelMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(labelMessage, 1);
    statusBar()->addWidget(labelInfo, 0);
    statusBar()->addPermanentWidget(labelState, 0);
    labelState->setObjectName(QStringLiteral("labelState"));
    labelMessage->setText(QStringLiteral("Запуск программы %1").arg(startTime));

    if (QWidget* manual = ui->tabWidget->findChild<QWidget*>(QStringLiteral("tabManual")))
        ui->tabWidget->setCurrentWidget(manual);

    // A log or settings file that cannot be used is said once, here and on the standard error;
    // the settings' problem, said last, is the one the status bar keeps.
    const QString logProblem = logFileProblem();
    if (!logProblem.isEmpty())
        labelMessage->setText(logProblem);
    // The engine takes the settings while it still lives in this thread.
    loadSettings();
    if (!settingsFile->problem().isEmpty())
        sayProblem(settingsFile->problem());

    engine->moveToThread(&engineThread);
    connect(engine, &Engine::readyCrate, this, &MainWindow::readyCrate);
    options->setDisplayPeriodRange(100, 2000);
    connect(engine, &Engine::postMessage, this, &MainWindow::postMessage);
    connect(engine, &Engine::withdrawMessage, this, &MainWindow::withdrawMessage);
    connect(engine, &Engine::postInfo, this, &MainWindow::postInfo);
    connect(engine, &Engine::postState, labelState, &QLabel::setText);
    connect(engine, &Engine::popupMessage, this, &MainWindow::popupMessage);
    // A module lost under its owner shows red until a selection or a refresh opens one again.
    connect(engine, &Engine::moduleLost, this, [this] {
        if (refresh != Refresh::Closing)
            showSelection(false);
    });
    engineThread.start(QThread::InheritPriority);

    connect(engine, &Engine::started, &startLoop, &QEventLoop::quit);
    QMetaObject::invokeMethod(engine, "start", Qt::QueuedConnection);
    startLoop.exec();

    engine->createModuleGui(ui->widgetModuleSettings, ui->widgetModuleControls,
                            ui->widgetModuleReport, ui->widgetModuleInfo,
                            options->moduleOptionsWidget());

    const QString version = QString::fromLatin1(versionText).trimmed().remove(QLatin1Char('v'));
    setWindowTitle(engine->moduleName(false) + QStringLiteral("_lomi - ") + version);
    setWindowIcon(QIcon(engine->modulePixmap()));
    setups = new SetupMenu(this, ui, engine, settings, windowTitle());

    addAction(ui->actionListGet);
    addAction(ui->actionListPut);

    // The measuring instruments and the verification page are not part of this program's work.
    ui->widgetMultimeterConnection->hide();
    ui->widgetGeneratorConnection->hide();
    ui->groupBoxMultimeter->hide();
    ui->groupBoxGenerator->hide();
    ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tabAutotest));
    ui->tabWidget->tabBar()->hide();
}

MainWindow::~MainWindow()
{
    // Normally closing has stopped the engine already; a window destroyed without being closed
    // must not leave the engine's threads running.
    refresh = Refresh::Closing;
    stopEngine();

    delete ui;
    delete labelMessage;
    delete labelInfo;
    delete labelState;
    delete engine;
    delete options;
    delete settingsFile; // and the settings object with it
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    labelMessage->setText(QStringLiteral("Завершение работы"));
    qInfo("Завершение работы");
    setEnabled(false);
    // A report or a delayed refresh still on its way must not touch the module from now on.
    refresh = Refresh::Closing;
    // Shutdown never waits for a person: boxes still open are closed (their texts are in the
    // log), and what is reported from now on goes to the log and the standard error only.
    for (const QPointer<QMessageBox>& box : openBoxes)
        if (!box.isNull())
            box->reject();
    stopEngine();
    saveSettings();
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (firstShow) {
        firstShow = false;
        requestRefresh(0);
    }
}

void MainWindow::readyCrate(QList<Engine::Crate>& listCrate)
{
    if (refresh == Refresh::Closing)
        return;
    refresh = Refresh::Reporting;

    // Every change below reaches the list handlers, which do nothing: no permit is available.
    ui->comboBoxCrate->clear();
    ui->comboBoxSlot->clear();
    for (const Engine::Crate& crate : listCrate)
        ui->comboBoxCrate->addItem(crate.serial);

    if (!selectChosen(listCrate))
        selectFirstFree(listCrate, -1, -1);

    for (QComboBox* box : {ui->comboBoxCrate, ui->comboBoxSlot})
        box->setMinimumWidth(box->minimumSizeHint().width() + box->iconSize().width() + 42);

    // Each report answers one request made while no permit was available.
    if (refreshPermit.available() == 0)
        refreshPermit.release();
    refresh = Refresh::Done;
    clearSearchBusy();
}

bool MainWindow::selectChosen(const QList<Engine::Crate>& listCrate)
{
    if (chosenSlot == 0)
        return false;
    int crate = -1, entry = -1;
    for (int i = 0; i < listCrate.size() && crate < 0; ++i)
        if (listCrate.at(i).serial == chosenCrate)
            crate = i;
    if (crate >= 0 && takeCrate(listCrate, crate)) {
        const QList<Engine::CrateModule>& modules = listCrate.at(crate).modules;
        for (int m = 0; m < modules.size() && entry < 0; ++m)
            if (modules.at(m).slot == chosenSlot)
                entry = m;
    }
    if (entry >= 0) {
        ui->comboBoxSlot->setCurrentIndex(entry);
        if (selectAndShow(crate, entry))
            return true;
    }
    const bool taken = entry >= 0
                           ? engine->moduleHeldElsewhere()
                           : crate >= 0 && listCrate.at(crate).takenSlots.contains(chosenSlot);
    // With the button released the search goes on as usual (another module generates nothing).
    if (!engine->withdrawModuleStart()) {
        selectFirstFree(listCrate, crate, entry);
        return true;
    }
    // The user wants output from the chosen module only: the lists offer the free modules, and
    // none is current until the user picks one.
    if (crate < 0 && !listCrate.isEmpty())
        takeCrate(listCrate, 0);
    ui->comboBoxSlot->setCurrentIndex(-1);
    showSelection(false);
    choiceNotice = (taken ? QStringLiteral("Модуль открыт другим клиентом: крейт %1, слот %2")
                          : QStringLiteral("Модуль недоступен: крейт %1, слот %2"))
                       .arg(chosenCrate)
                       .arg(chosenSlot);
    labelMessage->setText(choiceNotice);
    return true;
}

// The described examination, crate by crate, except that a slot that does not open makes it
// try the crate's next slots before the next crate.
void MainWindow::selectFirstFree(const QList<Engine::Crate>& listCrate, int triedCrate,
                                 int triedModule)
{
    for (int i = 0; i < listCrate.size(); ++i) {
        if (!takeCrate(listCrate, i))
            continue;
        for (int m = 0; m < listCrate.at(i).modules.size(); ++m) {
            if (i == triedCrate && m == triedModule)
                continue;
            ui->comboBoxSlot->setCurrentIndex(m);
            if (selectAndShow(i, m))
                return;
        }
    }
}

bool MainWindow::takeCrate(const QList<Engine::Crate>& listCrate, int index)
{
    ui->comboBoxCrate->setCurrentIndex(index);
    ui->comboBoxSlot->clear();
    const Engine::Crate& crate = listCrate.at(index);
    ui->labelCrateLed->setPixmap(crate.modules.isEmpty() ? pixmapRed : pixmapGreen);
    if (crate.modules.isEmpty())
        return false;
    fillSlots(crate);
    return true;
}

bool MainWindow::selectAndShow(int crateIndex, int moduleIndex)
{
    const bool selected = engine->selectModule(crateIndex, moduleIndex);
    showSelection(selected);
    if (!selected)
        return false;
    const QList<Engine::Crate>& crates = engine->crateList();
    if (crateIndex >= 0 && crateIndex < crates.size() && moduleIndex >= 0 &&
        moduleIndex < crates.at(crateIndex).modules.size()) {
        chosenCrate = crates.at(crateIndex).serial;
        chosenSlot = crates.at(crateIndex).modules.at(moduleIndex).slot;
    }
    if (!choiceNotice.isEmpty() && labelMessage->text() == choiceNotice)
        labelMessage->clear();
    choiceNotice.clear();
    return true;
}

void MainWindow::postMessage(QString message)
{
    labelMessage->setText(message);
}

void MainWindow::withdrawMessage(QString message)
{
    if (!message.isEmpty() && labelMessage->text() == message)
        labelMessage->clear();
}

void MainWindow::postInfo(QString message)
{
    labelInfo->setText(message);
}

void MainWindow::popupMessage(QString message, bool success)
{
    if (refresh == Refresh::Closing)
        return;
    if (success)
        showBox(QMessageBox::Information, QStringLiteral("Статус"), message);
    else
        showBox(QMessageBox::Warning, QStringLiteral("Внимание"), message);
}

void MainWindow::popupError(QString message)
{
    // The same text as a box still open: the user has it in front of them already.
    if (refresh == Refresh::Closing || openErrors.contains(message))
        return;
    openErrors.insert(message);
    showBox(QMessageBox::Critical, QStringLiteral("Ошибка"), message);
    openErrors.remove(message);
}

void MainWindow::showBox(int icon, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, this);
    // A box due before the window has been placed on the screen (the first search fails at
    // once without a service) would be centred on a window not placed yet: wait for it.
    if (QWindow* placed = windowHandle()) {
        QElapsedTimer waited;
        waited.start();
        while (isVisible() && !placed->isExposed() && waited.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    if (refresh == Refresh::Closing)
        return; // closing began while the box waited for the window
    openBoxes.append(&box);
    box.exec();
    openBoxes.removeAll(&box);
}

// While a search is under way a second one is not queued behind it: the user is told, and the
// running search's report brings the lists up to date. After a search that found no crate
// service (no report, so nothing gives the permit back) a new search starts at once.
void MainWindow::on_pushButtonUpdate_clicked()
{
    if (!refreshPermit.tryAcquire() && refresh != Refresh::Unanswered) {
        labelMessage->setText(searchBusyText);
        return;
    }
    ui->labelModuleLed->setPixmap(pixmapGray);
    setModuleControlsEnabled(false);
    requestRefresh(100);
}

void MainWindow::on_comboBoxCrate_currentIndexChanged(int index)
{
    if (index == -1 || !refreshPermit.tryAcquire())
        return;

    engine->closeModule();
    ui->labelModuleLed->setPixmap(pixmapGray);
    setModuleControlsEnabled(false);
    ui->comboBoxSlot->clear();

    // A copy: selectModule writes the module's serial into the engine's own list.
    const QList<Engine::Crate>& crates = engine->crateList();
    const Engine::Crate crate = index < crates.size() ? crates.at(index) : Engine::Crate();
    if (crate.modules.isEmpty()) {
        ui->labelCrateLed->setPixmap(pixmapRed);
    } else {
        ui->labelCrateLed->setPixmap(pixmapGreen);
        fillSlots(crate);
        selectAndShow(index, 0);
    }
    refreshPermit.release();
}

void MainWindow::on_comboBoxSlot_currentIndexChanged(int index)
{
    if (index == -1 || refreshPermit.available() == 0)
        return;
    selectAndShow(ui->comboBoxCrate->currentIndex(), index);
}

void MainWindow::on_pushButtonOptions_clicked()
{
    options->setDisplayPeriod(displayUpdateMs);
    engine->restoreModuleOptions();
    if (options->exec() != QDialog::Accepted)
        return;

    settings->beginGroup(QStringLiteral("Global"));
    displayUpdateMs = options->displayPeriod();
    engine->setModuleDisplayPeriod(displayUpdateMs);
    settings->setValue(QStringLiteral("DisplayUpdateMs"), displayUpdateMs);
    settings->endGroup();
    engine->saveModuleOptions(*settings);
    saveSettings();
}

void MainWindow::loadSettings()
{
    settings->beginGroup(QStringLiteral("Global"));
    if (!settings->contains(QStringLiteral("DisplayUpdateMs")))
        settings->setValue(QStringLiteral("DisplayUpdateMs"), 500);
    // Text that is no number reads as 0.
    displayUpdateMs = settings->value(QStringLiteral("DisplayUpdateMs"), 500).toInt();
    engine->setModuleDisplayPeriod(displayUpdateMs);
    if (!settings->contains(QStringLiteral("ModuleMode")))
        settings->setValue(QStringLiteral("ModuleMode"), QStringLiteral("Normal"));
    const QString mode =
        settings->value(QStringLiteral("ModuleMode"), QStringLiteral("Normal")).toString();
    engine->setEmulator(mode == QLatin1String("Emulator"));
    settings->endGroup();
    engine->readModuleSettings(*settings);
    saveSettings();
}

void MainWindow::saveSettings()
{
    if (!settingsFile->save())
        sayProblem(settingsFile->problem());
}

void MainWindow::sayProblem(const QString& problem)
{
    // Once: the same reason at every later save would only repeat itself.
    if (problem.isEmpty() || problem == saidProblem)
        return;
    saidProblem = problem;
    qWarning("%s", qUtf8Printable(problem));
    labelMessage->setText(problem);
}

void MainWindow::setModuleControlsEnabled(bool enabled)
{
    ui->widgetModuleSettings->setEnabled(enabled);
    ui->widgetModuleControls->setEnabled(enabled);
    options->setModuleOptionsEnabled(enabled);
    ui->pushButtonStartStop->setEnabled(enabled);
}

// The module indicator and the module's controls after selectModule answered.
void MainWindow::showSelection(bool selected)
{
    ui->labelModuleLed->setPixmap(selected ? pixmapGreen : pixmapRed);
    setModuleControlsEnabled(selected);
    // The start's set-up, once the module it is for is known (its outputs), after the report.
    if (selected)
        QTimer::singleShot(0, setups, &SetupMenu::moduleSelected);
}

void MainWindow::fillSlots(const Engine::Crate& crate)
{
    for (const Engine::CrateModule& entry : crate.modules)
        ui->comboBoxSlot->addItem(
            QStringLiteral("Слот %1 - %2").arg(QString::number(entry.slot), entry.name));
}

void MainWindow::requestRefresh(int delayMs)
{
    refresh = Refresh::Requested;
    const int number = ++refreshNumber;
    QTimer::singleShot(delayMs, this, [this, number] {
        if (refresh == Refresh::Closing)
            return;
        QMetaObject::invokeMethod(engine, "refreshHardware", Qt::QueuedConnection);
        // Runs in the engine's thread once refreshHardware has returned; any report it sent is
        // already queued here ahead of the notice.
        QMetaObject::invokeMethod(
            engine,
            [this, number] {
                QMetaObject::invokeMethod(
                    this, [this, number] { refreshEnded(number); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::refreshEnded(int number)
{
    if (number != refreshNumber)
        return;
    if (refresh == Refresh::Requested)
        refresh = Refresh::Unanswered;
    clearSearchBusy();
}

void MainWindow::clearSearchBusy()
{
    // The notice holds only while the search it speaks of runs.
    if (labelMessage->text() == searchBusyText)
        labelMessage->clear();
}

void MainWindow::stopEngine()
{
    if (!engineThread.isRunning())
        return;
    QEventLoop stopLoop;
    connect(engine, &Engine::stopped, &stopLoop, &QEventLoop::quit);
    QMetaObject::invokeMethod(engine, "stop", Qt::QueuedConnection);
    stopLoop.exec();
    engineThread.quit();
    engineThread.wait();
}
