#ifndef TERVANE_MODULES_MODULEVRD8_H
#define TERVANE_MODULES_MODULEVRD8_H

#include "channelpanel.h"
#include "channelsettings.h"
#include "customsignal.h"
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

signals:
    void restart();
    void channelFocused(int channel);
    void lockControls(bool yes);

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
    void on_groupBoxChX_toggled(bool checked);
    void on_comboBoxVoltageTypeChX_currentIndexChanged(int index);
    void on_comboBoxRangeChX_currentIndexChanged(int index);
    void on_spinBoxVoltageChX_valueChanged(int value);
    void on_doubleSpinBoxFrequencyChX_valueChanged(double value);
    void on_spinBoxAccuracyAC_valueChanged(int arg1);
    void on_spinBoxAccuracyDC_valueChanged(int arg1);
    void on_spinBoxAccuracyFreq_valueChanged(int arg1);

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
    // The channel panels and the summary as they stand, in one GUI-thread call.
    ChannelPanel readPanel();
    ChannelSettings readChannel(int channel);
    // The type a type box's current item stands for ("Особый" only with custom signals on).
    VoltageType voltageType(QComboBox* box);
    // The box's current item is the item with exactly this text; an absent text never matches.
    static bool currentItemIs(QComboBox* box, const QString& text);
    // --- end of channel model ---

    // --- generation set-up (modulevrd8_setup.cpp) ---
    bool setupGeneration(bool cyclic);
    // Shows the fitted frequencies of the generation list in its channels' boxes and remembers
    // each with the request (requests, in list order) it came from.
    void showFittedFrequencies(const QVector<double>& requests);
    bool zeroOutputs();
    // The frequency the user asked of channel n, given what its box shows now with decimals
    // decimals.
    double requestedFrequency(int channel, double shown, int decimals) const;
    // What the set-up last showed in a channel's frequency box, and the request it fitted that
    // from: a box still showing that value still means that request, so that every start fits
    // from the user's value and the same settings give the same output. Channel n at n - 1;
    // used only by the set-up, under the lifecycle lock.
    // A box also still shows the fit when only its decimals changed since (the options): it
    // then shows the fitted value rounded to the fewer of the two decimals.
    struct FittedFrequency
    {
        double shown = -1.0; // no box shows that
        double fitted = -1.0;
        int decimals = 0; // of the box when the set-up showed the fit
        double requested = 0.0;
    };
    std::array<FittedFrequency, 8> fittedFrequencies;
    // The fewest frequency decimals the boxes have had since the set-up last showed its fits:
    // lowered by the options (GUI thread), reset by the set-up.
    std::atomic<int> fewestDecimalsSinceFit{0};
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

    // --- lifecycle (modulevrd8_lifecycle.cpp) ---
    // cyclic when comboBoxMode shows "Циклический автогенератор"
    bool cyclicModeSelected();
    // pushButtonStartStop is checked: the user wants output
    bool startWanted();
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
    bool lossReported = false; // the cyclic watch reported this generation's loss; under the lock
    QTimer connectionWatch;    // child: lives in the module thread, runs watchConnection
    // Releases pushButtonStartStop through the GUI thread; its toggled slot shows "Старт".
    void releaseStartButton();
    // Clears the information form's serial and firmware: no module is current.
    void clearInfo();
    // The status bar's word on a generation just started: "Генерация: циклический, 3 канала,
    // 125 кГц" (mode, the user's channels, the output rate per channel).
    QString generationState(bool cyclic);
    class LifecycleLock;
    // --- end of lifecycle ---

    TVRD8 descriptor; // handed to every library call
    bool enableCustomSignals = false;
    bool enableFrequencyDividerAdjustment = false;
    // Options: saved in the GUI thread, edited by the option slots in the module thread, and
    // accuracyFreq read by the set-up there.
    std::atomic<int> accuracyAC{3};
    std::atomic<int> editedAccuracyAC{3};
    std::atomic<int> accuracyDC{3};
    std::atomic<int> editedAccuracyDC{3};
    std::atomic<int> accuracyFreq{3};
    std::atomic<int> editedAccuracyFreq{3};
    int maxFrequency =
        highestChannelFrequency; // Hz; written by the GUI thread while the module thread waits
    QPixmap picture;
    QList<CustomSignal> generationList; // what is generated; shared with the sender
    // Channel n at n - 1: edited by the custom slots in the module thread, read by the set-up in
    // whichever thread starts generation (the GUI thread when a module is selected).
    std::array<CustomSignal, 8> customSignals;
    QMutex customSignalsMutex; // guards those edits and the set-up's copy; nothing waits under it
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
};

#endif // TERVANE_MODULES_MODULEVRD8_H
