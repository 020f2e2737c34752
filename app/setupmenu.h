#ifndef TERVANE_APP_SETUPMENU_H
#define TERVANE_APP_SETUPMENU_H

#include "core/setup.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class Engine;
class PreviewWindow;
class QAction;
class QMainWindow;
class QSettings;
class QWidget;

namespace Ui {
class MainWindow;
}

// The menu «Набор» of the main window: open and save whole set-ups, the last eight of them, and
// opening the last one at start. Shows the current set-up's name in the window title, with the
// unsaved-changes mark while the controls differ from what was opened or saved. GUI thread only.
// Its keys in tervane.ini (group "Setups") are written only once the user uses the menu, so
// that a program that never does keeps the settings file as it always was.
class SetupMenu : public QObject
{
    Q_OBJECT

public:
    static constexpr int recentCount = 8;

    // baseTitle is the window's title without a set-up.
    SetupMenu(QMainWindow* window, Ui::MainWindow* ui, Engine* engine, QSettings* settings,
              const QString& baseTitle);

    // Reads and applies the set-up at path; reports why not and changes nothing when it cannot.
    bool open(const QString& path);
    // Saves the controls' set-up to path; the old file stays as it was when that fails.
    bool saveTo(const QString& path);
    // The set-up to open once a module is first selected: the command line's, or else (when the
    // menu's option is on) the last one.
    void setStartSetup(const QString& path);
    // A module has just been made current.
    void moduleSelected();

    QString currentPath() const { return path; }
    QStringList recentPaths() const;
    bool hasUnsavedChanges() const { return modified; }
    // The preview window, once «Предпросмотр» has opened it; null before.
    PreviewWindow* previewWindow() const { return preview; }

private slots:
    void on_actionSetupOpen_triggered();
    void on_actionSetupSave_triggered();
    void on_actionSetupSaveAs_triggered();
    void on_actionSetupRestore_toggled(bool on);
    void on_actionSetupPreview_triggered();

private:
    void becomeCurrent(const QString& newPath, const Setup& setup);
    void rememberRecent(const QString& newPath);
    void showRecent();
    void showTitle();
    // Every control of the module's areas marks the set-up as maybe changed.
    void watchControls(QWidget* host);
    void compareWithSaved();

    QMainWindow* window;
    Ui::MainWindow* ui;
    Engine* engine;
    QSettings* settings;
    QString baseTitle;
    QString path;          // of the current set-up; empty without one
    Setup saved;           // the current set-up as opened or saved
    bool modified = false; // the controls hold something else
    QString startSetup;    // opened at the first selection, then forgotten
    bool started = false;  // a module has been selected once
    QList<QAction*> recentActions;
    QAction* recentEnd = nullptr; // separator after the last set-ups
    QTimer changeCheck;           // coalesces a burst of control changes into one comparison
    bool comparing = false;
    PreviewWindow* preview = nullptr; // a window of its own, owned by the main window
};

#endif // TERVANE_APP_SETUPMENU_H
