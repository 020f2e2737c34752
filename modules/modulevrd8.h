#ifndef TERVANE_MODULES_MODULEVRD8_H
#define TERVANE_MODULES_MODULEVRD8_H

#include "controlcache.h"
#include "core/channelpanel.h"
#include "core/channelsettings.h"
#include "core/customsignal.h"
#include "core/generationplan.h"
#include "core/runreport.h"
#include "guithread.h"
#include "module.h"
#include "vrd8api.h"

#include <QList>
#include <QMutex>
#include <QPixmap>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ModuleSenderVrd8;
class ModuleVrd8GuiHandler;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QMovie;
class QSpinBox;
class QWidget;

namespace Ui {
class CustomCheckBox;
class Vrd8Controls;
class Vrd8Info;
class Vrd8Options;
class Vrd8Settings;
} // namespace Ui

// The VRD8, the eight-output DAC module. Built in the GUI thread, then moved by the engine into
// its module thread, where its slots (the channel controls, restartManual) run. The Module
// operations run in the caller's thread: GUI (selection, options), engine (refresh, engine stop)
// or module (restart). The channel settings live in the controls themselves; see
// modulevrd8_channels.cpp.
//
// Implementation by concern:
//   modulevrd8.cpp            construction, destruction, identity, setParameter
//   modulevrd8_lifecycle.cpp  open, start, stop, close, restartManual
//   modulevrd8_channels.cpp   channel model: reading a channel, range codes and labels, summary
//   modulevrd8_gui.cpp        createGui
//   modulevrd8_setup.cpp      setupGeneration, zeroOutputs
//   modulevrd8_options.cpp    readSettings, restoreOptions, saveOptions, the accuracy slots
//   modulevrd8_slots.cpp      the channel control slots
//   modulevrd8_edits.cpp      edits not yet applied: marking what plays, putting it back
//   modulevrd8_panel.cpp      readSetup, applySetup: a whole set-up read or written at once
//   modulevrd8_waveform.cpp   the shape "Из файла": its file chooser and loading a file
class ModuleVrd8 : public Module
{
    Q_OBJECT

public:
    ModuleVrd8();
    ~ModuleVrd8() override;

    void readSettings(QSettings& settings) override;
    QString name(bool withChannels) override;
    int moduleId() override;
    QPixmap pixmap() override;
    void createGui(QWidget* settingsHost, QWidget* controlsHost, QWidget* reportHost,
                   QWidget* infoHost, QWidget* optionsHost) override;
    bool open(const QString& crateSerial, int slot) override;
    QString serial() override;
    void restoreOptions() override;
    void saveOptions(QSettings& settings) override;
    bool setParameter(const QString& name, double value) override;
    bool isOpened() override;
    bool start(ModuleUsage usage) override;
    bool isRunning() override;
    bool stop() override;
    bool close() override;
    bool readSetup(Setup& setup) override;
    bool applySetup(const Setup& setup, QSettings& settings, QString* refusal,
                    QStringList* fileNotes) override;
    bool heldElsewhere() override;
    bool withdrawStart() override;

signals:
    void restart();
    void channelFocused(int channel);
    void lockControls(bool yes);
    // The module this object had started is gone (its connection closed under it): emitted once
    // per loss, in the thread that noticed it.
    void connectionLost();

public slots:
    void channelFocusedSlot(int channel);
    void restartManual();
    // The module is gone (the sender's sends fail, or the connection closed under cyclic
    // output): the start button is released, so that a later selection does not resume output
    // by itself. Module thread.
    void moduleLost();
    // Every 500 ms in the module thread: cyclic output sends nothing after its start, so a lost
    // connection shows only here.
    void watchConnection();

    void on_comboBoxMode_currentIndexChanged(int index);
    void on_pushButtonStartStop_toggled(bool checked);
    void on_checkBoxChannels_stateChanged(int state);
    void on_comboBoxVoltageType_currentIndexChanged(int index);
    void on_comboBoxRange_currentIndexChanged(int index);
    void on_spinBoxVoltage_valueChanged(int value);
    void on_doubleSpinBoxFrequency_valueChanged(double value);
    void on_comboBoxCustomShape_currentIndexChanged(int index);
    void on_spinBoxCustomAmplitude_valueChanged(int value);
    void on_doubleSpinBoxCustomFrequency_valueChanged(double value);
    void on_spinBoxCustomOffset_valueChanged(int value);
    void on_doubleSpinBoxCustomPhase_valueChanged(double value);
    void on_groupBoxChX_toggled(bool checked);
    void on_comboBoxVoltageTypeChX_currentIndexChanged(int index);
    void on_comboBoxRangeChX_currentIndexChanged(int index);
    void on_spinBoxVoltageChX_valueChanged(int value);
    void on_doubleSpinBoxFrequencyChX_valueChanged(double value);
    void on_spinBoxAccuracyAC_valueChanged(int arg1);
    void on_spinBoxAccuracyDC_valueChanged(int arg1);
    void on_spinBoxAccuracyFreq_valueChanged(int arg1);
    void on_checkBoxExactStreaming_toggled(bool checked);
    // Escape in a value box, or a text refused at Enter: the box back to what plays (the value
    // last applied), a summary box with the channel boxes its edit was copied to, and the summary
    // derived again; no restart. Module thread, behind the changes the typing queued here.
    void putBackEdits(const QString& boxName);

private:
    friend class ModuleVrd8Inspector; // tests read skip tokens and internal state through it

    // One named parameter of setParameter.
    struct Parameter
    {
        QString name;
        QString unit;
        QStringList options;
        QString choice; // empty until set
    };

    // --- channel model (modulevrd8_channels.cpp) ---
    int rangeCode(QComboBox* box);
    void relabelRange(QComboBox* box, VoltageType type);
    void syncSummaryVoltage(QSpinBox* reference);
    void syncSummaryFrequency(QDoubleSpinBox* reference);
    void syncSummaryType(QComboBox* reference);
    void syncSummaryRange(QComboBox* reference);
    void syncEnabledChannels(QGroupBox* reference);
    // The summary voltage's maximum: the lowest that the enabled channels' ranges give for the
    // summary type, so that a summary value is one that all of them hold, never one they clamp.
    // The value first, with its token, so that the new maximum clamps nothing.
    void fitSummaryVoltageLimits();
    // The channel panels and the summary as they stand, in one GUI-thread call.
    ChannelPanel readPanel();
    ChannelSettings readChannel(int channel);
    // The type a type box's current item stands for ("Особый" only with custom signals on).
    VoltageType voltageType(QComboBox* box);
    // The box's current item is the item with exactly this text; an absent text never matches.
    static bool currentItemIs(QComboBox* box, const QString& text);
    // --- end of channel model ---

    // --- set-ups (modulevrd8_panel.cpp) ---
    // Why the module cannot take setup, or empty when it can.
    QString refusalOf(const Setup& setup);
    // The inverse of readPanel: the channel panels, the mode and the summary written in one
    // GUI-thread pass, each program change announced by its skip token.
    void applyPanel(const Setup& setup);
    void applyChannel(int channel, const SetupChannel& settings);
    void applyFocus();
    // --- end of set-ups ---

    // The plan of a look at the panels: each AC channel at the frequency last asked of it (the
    // panel's frequencies are set to those), the custom signals as they stand.
    GenerationPlan planFor(ChannelPanel& panel);
    // A cyclic restart's pattern computed by the sender while the module is stopped and set up
    // (ModuleSenderVrd8::computeAhead), from the look the restart takes: in the GUI thread at the
    // key, or in the module thread once the stop has been asked for.
    void computePatternAhead(const ChannelPanel& look);

    // --- generation set-up (modulevrd8_setup.cpp) ---
    // panel: the panels as the caller has already read them (a restart reads them before
    // anything paints); null reads them here, after the reset. played: where a start keeps what
    // the set-up laid out, to show it once the module runs (the fitted frequencies are no part of
    // the start the user waits for); null shows it here.
    struct Played
    {
        GenerationPlan plan;
        ChannelPanel panel;
    };
    bool setupGeneration(bool cyclic, const ChannelPanel* panel = nullptr,
                         Played* played = nullptr);
    // After a start: the fitted frequencies in their channels' boxes (a custom channel's own
    // disabled box too), a mark on every box whose channel plays other than it says (frequency
    // moved, output clipped) and one status-bar line naming them. plan holds the requests.
    void showWhatPlays(const GenerationPlan& plan, const ChannelPanel& panel);
    // No marks: nothing plays.
    void clearPlayMarks();
    bool zeroOutputs();
    // The frequency the user last asked of an AC channel (channel n at n - 1), kept beside its
    // box as the custom records are: set where the user's edits arrive (the channel and summary
    // frequency slots, the clamp of a lower maximum), read by the set-up, never by the program's
    // own changes to the box (fitted values shown, decimals changed). Under customSignalsMutex.
    std::array<double, 8> frequencyRequests{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    void keepFrequencyRequest(int channel, double hertz);
    // The status-bar line the last start posted (empty for none), so that the next start or
    // the end of the output takes it back.
    QString postedLine;
    QMutex postedLineMutex;
    void withdrawLine();
    // --- end of generation set-up ---

    // --- construction and GUI construction (modulevrd8.cpp, modulevrd8_gui.cpp) ---
    // customSignals back to their initial values: record n on output n, a 0 V sine at 1 Hz.
    void resetCustomSignals();
    // createGui's parts, one per form that has a host.
    void buildSettingsForm();
    void buildControlsForm();
    void buildOptionsForm();
    // The panels of the outputs the module has are enabled, the others disabled with a tool
    // tip saying how many it has (and unticked); the summary follows. Any thread.
    void showModuleOutputs(int outputs);
    // Channel n is an output of the module its owner last started.
    bool channelExists(int channel) const { return channel <= outputCount; }
    // Outputs of the module its owner last started; 8 until then. Written under the lifecycle
    // lock, read by the slots.
    std::atomic<int> outputCount{8};
    // --- end of construction and GUI construction ---

    // --- options (modulevrd8_options.cpp) ---
public:
    // The range of the accuracy options (decimals), as the options dialog offers it.
    static constexpr int lowestAccuracy = 0;
    static constexpr int highestAccuracy = 6;

private:
    std::array<int, 3> editedOptions();
    void applyFrequencyDecimals();
    // The exact streaming option taken and written to the group "VRD8" settings is in.
    void storeExactStreaming(QSettings& settings, bool exact);
    // --- end of options ---

    // --- control slots (modulevrd8_slots.cpp) ---
    // Shows channel's custom record in the four custom controls. No tokens: the custom slots
    // store the same values back into the record.
    void showCustomSignal(int channel);
    // Makes channel the one the custom controls edit: its title bold, the previous one normal.
    // The caller then tells the GUI handler (channelFocused), from the module thread.
    void focusChannel(int channel);
    // The summary panel derived anew from the first enabled channel in form order.
    void syncSummaryFromFirstChannel();
    // A settings change takes effect at once while generation is switched on.
    void restartIfGenerating();
    // The start button as the slots have seen it so far, in the order of the user's actions: a
    // change made before "Старт" was pressed is taken up by the start itself, not by a restart
    // of its own. Module thread only.
    bool startPressed = false;
    // --- end of control slots ---

    // --- the shape "Из файла" (modulevrd8_waveform.cpp) ---
    // The sixth shape item and the file button beside the shape box. GUI thread, from createGui.
    void buildWaveformChooser(Ui::Vrd8Settings* form);
    // The file dialog (and for a WAV file of several tracks, the track), then the file read.
    // GUI thread: the button's click.
    void chooseWaveform();
    // The focused channel's record takes the waveform: its frequency rate / frames, its
    // amplitude the peak, its offset 0; shown in the custom boxes. Module thread.
    void takeWaveform(const Waveform& waveform);
    // --- end of the shape "Из файла" ---

    // --- edits not yet applied (modulevrd8_edits.cpp) ---
    // The values on show in every value box are now what plays, or what the next start takes:
    // called after each start, after Enter while stopped, and after each change that restarts
    // while generating. Their pending marks go.
    void markEditsApplied();
    // The same pass, awaited by the caller when it must have run.
    GuiThread::Pass beginMarkingEditsApplied();
    // --- end of edits ---

    // --- lifecycle (modulevrd8_lifecycle.cpp) ---
    // cyclic when comboBoxMode shows "Циклический автогенератор"
    bool cyclicModeSelected();
    // pushButtonStartStop is checked: the user wants output
    bool startWanted();
    // What a start reads of the controls, in one pass of the GUI thread: the button, the mode
    // and, when output is wanted, the panels.
    struct StartLook
    {
        bool wanted = false;
        bool cyclic = false;
        ChannelPanel panel;
    };
    StartLook lookBeforeStart();
    // stop(), with meanwhile run once the module has been asked to stop, before the wait for it
    // (a restart computes its pattern meanwhile).
    bool stopThen(const std::function<void()>& meanwhile);
    // The forms' named controls for the looks at the panels (GUI thread only).
    ControlCache controlCache;
    // GUI thread, at the Enter that asks for a restart, before the GUI thread returns to its
    // queue and repaints: the look that restart then takes, one entry of looksAtEnter per Enter
    // in the order of the keys (under lookMutex). None when the box's value reaches the panels
    // only through the module thread (a summary box copies itself into the channels there): that
    // restart reads the controls itself, behind the copies.
    void takeLookAtEnter(bool valueOnShow);
    QMutex lookMutex;
    QList<std::optional<StartLook>> looksAtEnter;
    // start(Manual) under the lock, from look when given (a restart's), else reading its own.
    bool startFrom(const StartLook* look);
    // Held by open, start, stop, close and restartManual, so that the GUI or engine thread and a
    // restart in the module thread never drive the module (descriptor, generation list, sender)
    // at the same time. Recursive: a restart stops and starts, a close may stop.
    QRecursiveMutex lifecycleMutex;
    // Who holds the module, as open, start and close have left it; under the lock.
    enum class Holder
    {
        Nobody,  // no selection has opened a module yet (emulator mode): a start fails as
                 // described, since there is no module
        Looking, // opened, not yet started by its owner (a refresh reads its name): a restart
                 // that lands now leaves it alone
        Owner,   // started by its owner since the last open
        Closed   // closed since: a restart overtaken by the close does nothing
    };
    Holder holder = Holder::Nobody;
    // The crate and slot the descriptor was opened on; under the lock. A close that failed may
    // leave the library holding that module: it is still this program's, never another's.
    QString openedCrate;
    int openedSlot = 0;
    std::atomic<bool> refusedBusy{false}; // the last open got VRD8_E_BUSY
    bool lossReported = false; // the cyclic watch reported this generation's loss; under the lock
    QTimer connectionWatch;    // child: lives in the module thread, runs watchConnection
    // A started module whose connection has gone (a stop or set-up that timed out closes it):
    // reported once, the start button released and connectionLost emitted. Under the lock.
    void noticeLoss();
    // Releases pushButtonStartStop through the GUI thread; its toggled slot shows "Старт".
    void releaseStartButton();
    // Clears the information form's serial and firmware: no module is current.
    void clearInfo();
    // Shows the open module's serial and firmware in the information form.
    void showModuleInfo();
    // Before an open while the descriptor still holds a module a close failed on: closes it
    // again; true when the open may go on (closed, or it is that very module).
    bool letGoOfKeptModule(const QString& crateSerial, int slot);
    // The status bar's word on a generation just started: "Генерация: циклический, 3 канала,
    // 125 кГц" (mode, the user's channels, the output rate per channel).
    QString generationState(bool cyclic);
    class LifecycleLock;
    // --- end of lifecycle ---

    TVRD8 descriptor; // handed to every library call
    bool enableCustomSignals = false;
    std::atomic<bool> enableFrequencyDividerAdjustment{false}; // read at the key too
    // Options: saved in the GUI thread, edited by the option slots in the module thread, and
    // accuracyFreq read by the set-up there.
    std::atomic<int> accuracyAC{3};
    std::atomic<int> editedAccuracyAC{3};
    std::atomic<int> accuracyDC{3};
    std::atomic<int> editedAccuracyDC{3};
    std::atomic<int> accuracyFreq{3};
    std::atomic<int> editedAccuracyFreq{3};
    // ExactStreaming: a stream plays every channel at exactly its frequency; read by the set-up.
    std::atomic<bool> exactStreaming{false};
    std::atomic<bool> editedExactStreaming{false};
    int maxFrequency =
        highestChannelFrequency; // Hz; written by the GUI thread while the module thread waits
    QPixmap picture;
    QList<CustomSignal> generationList; // what is generated; shared with the sender
    // Channel n at n - 1: edited by the custom slots in the module thread, read by the set-up in
    // whichever thread starts generation (the GUI thread when a module is selected).
    std::array<CustomSignal, 8> customSignals;
    // Guards those edits, frequencyRequests and the set-up's copy; nothing waits under it.
    QMutex customSignalsMutex;
    int focusedChannel = 1;
    QMutex generationMutex; // guards the sample tables while the sender computes them
    QThread senderThread;
    ModuleSenderVrd8* sender = nullptr;
    Ui::Vrd8Controls* controlsForm = nullptr;
    Ui::Vrd8Settings* settingsForm = nullptr;
    QGridLayout* allChannelsLayout = nullptr;
    Ui::CustomCheckBox* checkBoxChannels = nullptr;
    Ui::Vrd8Info* infoForm = nullptr;
    Ui::Vrd8Options* optionsForm = nullptr;
    QWidget* controlsHost = nullptr;
    QWidget* settingsHost = nullptr;
    QMovie* waveMovie = nullptr;
    QWidget* infoHost = nullptr;
    QWidget* optionsHost = nullptr;
    ModuleVrd8GuiHandler* guiHandler = nullptr;
    // Skip tokens: one unit released before each program change of a control group, consumed by
    // the group's slot so that the program's own change is not taken for the user's.
    QSemaphore allChannelsToken;
    QSemaphore summaryTypeToken;
    QSemaphore summaryRangeToken;
    QSemaphore summaryVoltageToken;
    QSemaphore summaryFrequencyToken;
    QSemaphore channelEnableToken;
    QSemaphore channelTypeToken;
    QSemaphore channelRangeToken;
    QSemaphore channelVoltageToken;
    QSemaphore channelFrequencyToken;
    QMutex restartMutex; // held for the whole of restartManual
    QList<Parameter> parameterTable;

    // --- the report of what was output (modulevrd8_report.cpp) ---
    // Written only when the settings name a file (VRD8/ReportFile; off by default): one line
    // per start, restart, stop and failure, as tervane-run writes them. Under lifecycleMutex.
    void openReport(const QString& path);
    void reportEvent(const QString& event, const QString& message = QString());
    // What the last set-up planned, and the kinds of the panels it read.
    void keepForReport(const GenerationPlan& plan, const ChannelPanel& panel);
    RunReport report;
    std::unique_ptr<GenerationPlan> reportedPlan;
    Setup reportedKinds;
    bool restartUnderWay = false; // between lockControls(true) and (false)
    bool restartStopped = false;  // the restart's stop came: its start is the restart's line
    // --- end of the report ---
};

#endif // TERVANE_MODULES_MODULEVRD8_H
