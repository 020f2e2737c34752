#ifndef TERVANE_APP_MAINWINDOW_H
#define TERVANE_APP_MAINWINDOW_H

#include "engine/engine.h"

#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QThread>

class Options;
class SetupMenu;
class QCloseEvent;
class QLabel;
class QMessageBox;
class QSettings;
class SettingsFile;
class QShowEvent;

namespace Ui {
class MainWindow;
}

// The program's only top-level window: crate and slot selection, the module's host areas, the
// status bar and the pop-ups. Owns the settings file, the options dialog, the engine and the
// engine's thread. Everything here runs in the GUI thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The menu «Набор»: set-ups opened and saved (owned by the window).
    SetupMenu* setupMenu() const { return setups; }
    // The engine, for the tests that look inside the module.
    Engine* hardwareEngine() const { return engine; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

public slots:
    // The engine's crate report (a copy made by the queued call).
    void readyCrate(QList<Engine::Crate>& listCrate);
    void postMessage(QString message);
    // Clears the message line when it still shows message.
    void withdrawMessage(QString message);
    void postInfo(QString message);
    void popupMessage(QString message, bool success);
    // Critical messages, requested by the message handler from any thread (queued).
    void popupError(QString message);

private slots:
    void on_pushButtonUpdate_clicked();
    void on_comboBoxCrate_currentIndexChanged(int index);
    void on_comboBoxSlot_currentIndexChanged(int index);
    void on_pushButtonOptions_clicked();

private:
    // Where the hardware search stands, for "Обновить" while no permit is available.
    enum class Refresh
    {
        Requested,  // a refresh is queued or running in the engine; its report is awaited
        Reporting,  // its report is being processed
        Done,       // the report has been processed: the permit tells what may run
        Unanswered, // the engine finished without a report (no crate service): nothing owes
                    // the permit back, so a new refresh may start without taking it
        Closing     // the window is closing: reports and delayed refreshes are dropped
    };

    void loadSettings();
    // Writes the settings file; a failure is said once (status bar and log).
    void saveSettings();
    void sayProblem(const QString& problem);
    void setModuleControlsEnabled(bool enabled);
    void showSelection(bool selected);
    // selectModule, the indicator and the module controls; the module shown green becomes the
    // chosen one.
    bool selectAndShow(int crateIndex, int moduleIndex);
    // Makes crate index current with its slots listed; false when it has no module entries.
    bool takeCrate(const QList<Engine::Crate>& listCrate, int index);
    // After a report: the chosen module again. True when the report needs nothing more: it is
    // selected, or it is taken while the user wants output (nothing else is selected then).
    bool selectChosen(const QList<Engine::Crate>& listCrate);
    // The first module that opens, crate by crate and slot by slot, but the one already tried.
    void selectFirstFree(const QList<Engine::Crate>& listCrate, int triedCrate, int triedModule);
    void fillSlots(const Engine::Crate& crate);
    // Queues refreshHardware after delayMs, and behind it a notice that the engine is done.
    void requestRefresh(int delayMs);
    // The engine finished refresh request number; no report came if it is still awaited.
    void refreshEnded(int number);
    // Has the engine stop the module and its threads, then ends the engine's thread.
    void stopEngine();
    // A modal box over this window with the one button OK (icon: a QMessageBox::Icon).
    void showBox(int icon, const QString& title, const QString& text);
    // Takes "Поиск оборудования уже идёт" off the status bar: the search has ended.
    void clearSearchBusy();

    Ui::MainWindow* ui;
    SettingsFile* settingsFile; // tervane.ini, read and written safely; owns settings
    QSettings* settings;
    Options* options;
    QLabel* labelMessage;
    QLabel* labelInfo;
    QLabel* labelState; // what the module's outputs do: "Генерация: …" or "Остановлено"
    bool firstShow;
    QThread engineThread;
    Engine* engine;
    QSemaphore refreshPermit; // one permit: keeps a refresh apart from the list handlers
    QPixmap pixmapGray;
    QPixmap pixmapGreen;
    QPixmap pixmapRed;
    int displayUpdateMs = 500;
    Refresh refresh = Refresh::Requested; // the first show's refresh is owed from the start
    int refreshNumber = 0;                // of the latest refresh request
    // Texts of the error boxes open now. A failure that repeats on every timer tick (the crate
    // service gone while streaming) would otherwise stack one modal box per tick, each in its
    // own nested event loop, until the program is unusable; the log keeps every report.
    QSet<QString> openErrors;
    SetupMenu* setups = nullptr;
    // The module last shown green, by crate serial and slot: a report tries it first, so that a
    // search never moves the output to a module nobody chose.
    QString chosenCrate;
    int chosenSlot = 0;
    QString choiceNotice; // the status bar's word on why the chosen module is not selected
    QList<QPointer<QMessageBox>> openBoxes; // every box open now, closed by closing
    QString saidProblem;                    // the settings file's problem said last
};

#endif // TERVANE_APP_MAINWINDOW_H
