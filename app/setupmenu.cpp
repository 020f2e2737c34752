/*
 * Moves whole set-ups between files and the engine, and keeps the menu and window title in step.
 * Opening and saving both end in becomeCurrent(), which sets the path and the reference set-up,
 * clears the modified mark and updates the recent list. From then on a control change starts a
 * timer, whose timeout reads the controls through the engine and compares them with that
 * reference. Without a current path no comparison runs.
 */
#include "setupmenu.h"

#include "controlwatch.h"

#include "core/setupfile.h"
#include "core/switchsetting.h"
#include "core/waveformfile.h"
#include "engine/engine.h"
#include "previewwindow.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QMainWindow>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QtDebug>

namespace {

const QString recentKey = QStringLiteral("Setups/Recent");
const QString restoreKey = QStringLiteral("Setups/OpenLastAtStart");
const QString fileFilter = QStringLiteral("Наборы (*.tvs);;Все файлы (*)");

} // namespace

SetupMenu::SetupMenu(QMainWindow* window, Ui::MainWindow* ui, Engine* engine, QSettings* settings,
                     const QString& baseTitle)
    : QObject(window), window(window), ui(ui), engine(engine), settings(settings),
      baseTitle(baseTitle)
{
    setObjectName(QStringLiteral("setupMenu"));
    // The menu's actions act anywhere in the window, as the form's other actions do.
    window->addActions({ui->actionSetupOpen, ui->actionSetupSave, ui->actionSetupSaveAs,
                        ui->actionSetupPreview, ui->actionSetupRestore});
    connect(ui->actionSetupOpen, &QAction::triggered, this,
            &SetupMenu::on_actionSetupOpen_triggered);
    connect(ui->actionSetupSave, &QAction::triggered, this,
            &SetupMenu::on_actionSetupSave_triggered);
    connect(ui->actionSetupSaveAs, &QAction::triggered, this,
            &SetupMenu::on_actionSetupSaveAs_triggered);
    connect(ui->actionSetupPreview, &QAction::triggered, this,
            &SetupMenu::on_actionSetupPreview_triggered);
    // Set before the signal is connected, so that restoring the option does not write its key back
    // to the settings.
    ui->actionSetupRestore->setChecked(SwitchSetting::read(*settings, restoreKey, false));
    connect(ui->actionSetupRestore, &QAction::toggled, this,
            &SetupMenu::on_actionSetupRestore_toggled);
    recentEnd = new QAction(this);
    recentEnd->setSeparator(true);
    ui->menuSetup->insertAction(ui->actionSetupRestore, recentEnd);
    showRecent();

    // Each start() begins the 200 ms again, so changes at 0, 150 and 300 ms give one comparison at
    // about 500 ms.
    changeCheck.setSingleShot(true);
    changeCheck.setInterval(200);
    connect(&changeCheck, &QTimer::timeout, this, &SetupMenu::compareWithSaved);
    watchControls(ui->widgetModuleSettings);
    watchControls(ui->widgetModuleControls);
    // Only a first choice: setStartSetup() can still replace it, or cancel it with an empty path,
    // until a module is selected.
    if (ui->actionSetupRestore->isChecked() && !recentPaths().isEmpty())
        startSetup = recentPaths().first();
}

QStringList SetupMenu::recentPaths() const
{
    return settings->value(recentKey).toStringList();
}

void SetupMenu::setStartSetup(const QString& newPath)
{
    startSetup = newPath;
}

void SetupMenu::moduleSelected()
{
    if (started)
        return;
    // Set before open(), so a nested call returns at once. A start set-up that fails to open is
    // not tried again at the next selection.
    started = true;
    const QString first = startSetup;
    startSetup.clear();
    if (!first.isEmpty())
        open(first);
}

bool SetupMenu::open(const QString& newPath)
{
    // Made absolute so that the recent list and the comparison with the current path do not depend
    // on the working folder.
    const QString fullPath = QFileInfo(newPath).absoluteFilePath();
    const SetupFile::Reading reading = SetupFile::read(fullPath);
    if (!reading.ok) {
        qCritical("%s", qUtf8Printable(reading.error));
        return false;
    }
    QString refusal;
    QStringList fileNotes;
    // Both failures return before becomeCurrent(), so the previous set-up stays the current one.
    if (!engine->applyModuleSetup(reading.setup, *settings, &refusal, &fileNotes)) {
        qCritical("%s",
                  qUtf8Printable(QStringLiteral("Набор «%1» не открыт, ничего не изменено: %2")
                                     .arg(fullPath, refusal)));
        return false;
    }
    becomeCurrent(fullPath, reading.setup);
    window->statusBar()->showMessage(QStringLiteral("Набор «%1» открыт").arg(saved.name), 5000);
    qInfo("Набор «%s» открыт", qUtf8Printable(fullPath));
    // The defaults taken, and the waveform files that are not as the set-up knew them.
    QStringList notices = {reading.defaultsNotice(fullPath),
                           WaveformFile::noticeOf(fileNotes, fullPath)};
    // A source with nothing to report gives an empty string; removing those avoids blank
    // paragraphs and an empty box.
    notices.removeAll(QString());
    const QString notice = notices.join(QStringLiteral("\n\n"));
    if (!notice.isEmpty()) {
        qWarning("%s", qUtf8Printable(notice));
        // After this returns, so that a caller in the middle of a start-up is not held by the box.
        QMetaObject::invokeMethod(window, "popupMessage", Qt::QueuedConnection,
                                  Q_ARG(QString, notice), Q_ARG(bool, false));
    }
    return true;
}

bool SetupMenu::saveTo(const QString& newPath)
{
    const QString fullPath = QFileInfo(newPath).absoluteFilePath();
    Setup setup;
    // The controls are read before the file is touched; if that fails, nothing is written and the
    // current set-up stays.
    if (!engine->readModuleSetup(setup))
        return false;
    // Saved under its own name; saved as another file, it takes that file's name.
    setup.name = fullPath == path && !saved.name.isEmpty() ? saved.name
                                                           : QFileInfo(fullPath).completeBaseName();
    QString error;
    // The path and the reference change only after a successful write, so a failed save leaves the
    // modified mark as it was.
    if (!SetupFile::write(setup, fullPath, &error)) {
        qCritical("%s", qUtf8Printable(error));
        return false;
    }
    becomeCurrent(fullPath, setup);
    window->statusBar()->showMessage(QStringLiteral("Набор «%1» сохранён").arg(setup.name), 5000);
    qInfo("Набор «%s» сохранён", qUtf8Printable(fullPath));
    return true;
}

void SetupMenu::becomeCurrent(const QString& newPath, const Setup& setup)
{
    path = newPath;
    saved = setup;
    // What the controls hold now is the reference: the same set-up, as they read it back.
    Setup shown;
    // Values may come back from the controls slightly different from those in the file, and
    // comparing with the file's would then show a change nobody made. If the read fails, the
    // set-up passed in remains the reference.
    if (engine->readModuleSetup(shown)) {
        shown.name = setup.name;
        saved = shown;
    }
    modified = false;
    rememberRecent(newPath);
    settings->sync();
    showTitle();
}

void SetupMenu::rememberRecent(const QString& newPath)
{
    QStringList recent = recentPaths();
    // Removing the path first moves a known file to the front instead of listing it twice: opening
    // C with A, B, C listed gives C, A, B. A ninth different path pushes out the oldest.
    recent.removeAll(newPath);
    recent.prepend(newPath);
    while (recent.size() > recentCount)
        recent.removeLast();
    settings->setValue(recentKey, recent);
    showRecent();
}

void SetupMenu::showRecent()
{
    qDeleteAll(recentActions);
    recentActions.clear();
    const QStringList recent = recentPaths();
    for (int i = 0; i < recent.size() && i < recentCount; ++i) {
        const QString recentPath = recent.at(i);
        // The number comes first as the mnemonic, so the newest file is &1. Only the file name is
        // shown; the tips hold the full path.
        auto* action = new QAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(recentPath).fileName()), this);
        action->setObjectName(QStringLiteral("actionSetupRecent%1").arg(i + 1));
        action->setToolTip(recentPath);
        action->setStatusTip(recentPath);
        connect(action, &QAction::triggered, this, [this, recentPath] { open(recentPath); });
        // Each entry goes just before the separator, after those already inserted, which keeps the
        // newest on top.
        ui->menuSetup->insertAction(recentEnd, action);
        recentActions.append(action);
    }
    // With no recent files the separator would stand alone, so it is hidden.
    recentEnd->setVisible(!recentActions.isEmpty());
}

void SetupMenu::showTitle()
{
    if (path.isEmpty()) {
        window->setWindowTitle(baseTitle);
        return;
    }
    // "[*]" is where Qt shows the mark while the window is modified.
    window->setWindowTitle(QStringLiteral("%1[*] — %2").arg(saved.name, baseTitle));
    window->setWindowModified(modified);
}

void SetupMenu::watchControls(QWidget* host)
{
    ControlWatch::watch(host, this, [this] {
        if (!path.isEmpty())
            changeCheck.start();
    });
}

void SetupMenu::compareWithSaved()
{
    // The flag stops a second comparison from starting inside the first, should reading the
    // controls lead back here.
    if (comparing || path.isEmpty())
        return;
    comparing = true;
    Setup now;
    if (engine->readModuleSetup(now)) {
        // The name is taken from the reference so that it cannot count as a difference. If the
        // controls cannot be read, the mark keeps its last state. Setting a control back to its
        // saved value clears the mark.
        now.name = saved.name;
        modified = now != saved;
        showTitle();
    }
    comparing = false;
}

void SetupMenu::on_actionSetupOpen_triggered()
{
    const QString chosen = QFileDialog::getOpenFileName(
        window, QStringLiteral("Открыть набор"),
        path.isEmpty() ? QDir::currentPath() : QFileInfo(path).absolutePath(), fileFilter);
    if (!chosen.isEmpty())
        open(chosen);
}

void SetupMenu::on_actionSetupSave_triggered()
{
    // Without a current file there is no path to write to, so the user is asked for one.
    if (path.isEmpty())
        on_actionSetupSaveAs_triggered();
    else
        saveTo(path);
}

void SetupMenu::on_actionSetupSaveAs_triggered()
{
    QString chosen =
        QFileDialog::getSaveFileName(window, QStringLiteral("Сохранить набор как"),
                                     path.isEmpty() ? QDir::currentPath() : path, fileFilter);
    // An empty name means the dialog was cancelled: nothing is saved and the current path stays.
    if (chosen.isEmpty())
        return;
    if (QFileInfo(chosen).suffix().isEmpty())
        chosen += QStringLiteral(".tvs");
    saveTo(chosen);
}

void SetupMenu::on_actionSetupRestore_toggled(bool on)
{
    settings->setValue(restoreKey, on);
    // Written out at once rather than left for a later sync.
    settings->sync();
}

void SetupMenu::on_actionSetupPreview_triggered()
{
    // The window is created at the first use, and later uses bring the same one forward. It gets a
    // function that reads the set-up from the engine, so it needs no access to this menu.
    if (preview == nullptr) {
        Engine* source = engine;
        preview =
            new PreviewWindow([source](Setup& setup) { return source->readModuleSetup(setup); },
                              {ui->widgetModuleSettings, ui->widgetModuleControls}, window);
    }
    preview->show();
    preview->raise();
    preview->activateWindow();
}
