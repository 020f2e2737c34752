#include "mainwindow.h"

#include "options.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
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
      settings(new QSettings(QDir::currentPath() + QStringLiteral("/tervane.ini"),
                             QSettings::IniFormat)),
      options(new Options(this)), labelMessage(new QLabel(this)), labelInfo(new QLabel(this)),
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
    statusBar()->addWidget(labelMessage, 0);
    statusBar()->addWidget(labelInfo, 0);
    statusBar()->addPermanentWidget(labelState, 0);
    labelState->setObjectName(QStringLiteral("labelState"));
    labelMessage->setText(QStringLiteral("Запуск программы %1").arg(startTime));

    if (QWidget* manual = ui->tabWidget->findChild<QWidget*>(QStringLiteral("tabManual")))
        ui->tabWidget->setCurrentWidget(manual);

    // The engine takes the settings while it still lives in this thread.
    loadSettings();

    engine->moveToThread(&engineThread);
    connect(engine, &Engine::readyCrate, this, &MainWindow::readyCrate);
    options->setDisplayPeriodRange(100, 2000);
    connect(engine, &Engine::postMessage, this, &MainWindow::postMessage);
    connect(engine, &Engine::postInfo, this, &MainWindow::postInfo);
    connect(engine, &Engine::postState, labelState, &QLabel::setText);
    connect(engine, &Engine::popupMessage, this, &MainWindow::popupMessage);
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
    delete settings;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    labelMessage->setText(QStringLiteral("Завершение работы"));
    qInfo("Завершение работы");
    setEnabled(false);
    // A report or a delayed refresh still on its way must not touch the module from now on.
    refresh = Refresh::Closing;
    stopEngine();
    settings->sync();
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

    for (int i = 0; i < listCrate.size(); ++i) {
        ui->comboBoxCrate->setCurrentIndex(i);
        ui->comboBoxSlot->clear();
        const Engine::Crate& crate = listCrate.at(i);
        if (crate.modules.isEmpty()) {
            ui->labelCrateLed->setPixmap(pixmapRed);
            continue;
        }
        ui->labelCrateLed->setPixmap(pixmapGreen);
        fillSlots(crate);
        const bool selected = engine->selectModule(i, 0);
        showSelection(selected);
        if (selected)
            break;
    }

    for (QComboBox* box : {ui->comboBoxCrate, ui->comboBoxSlot})
        box->setMinimumWidth(box->minimumSizeHint().width() + box->iconSize().width() + 42);

    // Each report answers one request made while no permit was available.
    if (refreshPermit.available() == 0)
        refreshPermit.release();
    refresh = Refresh::Done;
    clearSearchBusy();
}

void MainWindow::postMessage(QString message)
{
    labelMessage->setText(message);
}

void MainWindow::postInfo(QString message)
{
    labelInfo->setText(message);
}

void MainWindow::popupMessage(QString message, bool success)
{
    if (success)
        showBox(QMessageBox::Information, QStringLiteral("Статус"), message);
    else
        showBox(QMessageBox::Warning, QStringLiteral("Внимание"), message);
}

void MainWindow::popupError(QString message)
{
    // The same text as a box still open: the user has it in front of them already.
    if (openErrors.contains(message))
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
    box.exec();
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
        showSelection(engine->selectModule(index, 0));
    }
    refreshPermit.release();
}

void MainWindow::on_comboBoxSlot_currentIndexChanged(int index)
{
    if (index == -1 || refreshPermit.available() == 0)
        return;
    showSelection(engine->selectModule(ui->comboBoxCrate->currentIndex(), index));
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
    settings->sync();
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
    settings->sync();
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
