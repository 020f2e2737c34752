// createGui: builds the module's four forms into the hosts the main window hands over, sets the
// limits the forms leave open and connects every control to its slot. Runs once, in the GUI
// thread. ModuleVrd8 lives in the module thread, so each connection made here from a widget or
// from the GUI handler is queued and the slot runs there.
#include "modulevrd8.h"

#include "controllookup.h"
#include "core/channellimits.h"
#include "customcheckbox.h"
#include "guithread.h"
#include "integerspinbox.h"
#include "modulevrd8guihandler.h"
#include "ui_vrd8controls.h"
#include "ui_vrd8info.h"
#include "ui_vrd8options.h"
#include "ui_vrd8settings.h"
#include "vrd8texts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QMovie>
#include <QSpinBox>
#include <QThread>

using namespace Vrd8Text;

void ModuleVrd8::createGui(QWidget* settingsHost, QWidget* controlsHost, QWidget* reportHost,
                           QWidget* infoHost, QWidget* optionsHost)
{
    this->settingsHost = settingsHost;
    this->controlsHost = controlsHost;
    this->infoHost = infoHost;
    this->optionsHost = optionsHost;

    // 1. The GUI handler, in the GUI thread with the widgets it watches.
    auto* handler =
        new ModuleVrd8GuiHandler(settingsHost, controlsHost, reportHost, enableCustomSignals);
    delete guiHandler;
    guiHandler = handler;
    guiHandler->moveToThread(settingsHost != nullptr ? settingsHost->thread()
                                                     : QCoreApplication::instance()->thread());
    // The controls are read at the Enter itself, in the GUI thread, before it paints anything:
    // the restart would otherwise wait for that painting to read them (connected first, so that
    // it runs before the restart is queued).
    connect(
        guiHandler, &ModuleVrd8GuiHandler::enterPressed, guiHandler,
        [this](bool valueOnShow) { takeLookAtEnter(valueOnShow); }, Qt::DirectConnection);
    connect(guiHandler, &ModuleVrd8GuiHandler::restart, this, &ModuleVrd8::restartManual);
    connect(guiHandler, &ModuleVrd8GuiHandler::putBack, this, &ModuleVrd8::putBackEdits);
    connect(this, &ModuleVrd8::lockControls, guiHandler, &ModuleVrd8GuiHandler::lockControls);
    if (enableCustomSignals) {
        resetCustomSignals();
        connect(guiHandler, &ModuleVrd8GuiHandler::channelFocused, this,
                &ModuleVrd8::channelFocusedSlot);
        connect(this, &ModuleVrd8::channelFocused, guiHandler,
                &ModuleVrd8GuiHandler::channelFocusedSlot);
    }

    // The animation exists even without a settings form, so that start and stop always have
    // something to pause.
    delete waveMovie;
    waveMovie = new QMovie(QStringLiteral(":/wave.gif"));
    waveMovie->setCacheMode(QMovie::CacheAll); // decoded once, not on every loop
    waveMovie->jumpToFrame(0);

    // The connection watch runs in the module thread and ends with it, so that its timer is
    // never stopped from another thread.
    QMetaObject::invokeMethod(
        &connectionWatch,
        [this] {
            connect(QThread::currentThread(), &QThread::finished, &connectionWatch, &QTimer::stop,
                    Qt::DirectConnection);
            connectionWatch.start();
        },
        Qt::QueuedConnection);

    if (settingsHost != nullptr)
        buildSettingsForm();
    if (controlsHost != nullptr)
        buildControlsForm();
    if (infoHost != nullptr)
        infoForm->setupUi(infoHost);
    if (optionsHost != nullptr)
        buildOptionsForm();
}

void ModuleVrd8::buildSettingsForm()
{
    Ui::Vrd8Settings* form = settingsForm;
    form->setupUi(settingsHost);

    // 2. "Все каналы", in the placeholder the form keeps for it.
    allChannelsLayout = new QGridLayout(form->widgetCustomCheckBox);
    allChannelsLayout->setContentsMargins(0, 0, 0, 0);
    checkBoxChannels = new Ui::CustomCheckBox(form->widgetCustomCheckBox);
    checkBoxChannels->setText(QStringLiteral("Все каналы"));
    allChannelsLayout->addWidget(checkBoxChannels);
    checkBoxChannels->setCheckState(Qt::PartiallyChecked);
    // The box belongs to its host widget; should the host go first, forget it rather than
    // delete it a second time. No receiver: the call is direct, in the thread deleting the box.
    connect(checkBoxChannels, &QObject::destroyed, [this] {
        checkBoxChannels = nullptr;
        allChannelsLayout = nullptr;
    });
    connect(checkBoxChannels, &QCheckBox::stateChanged, this,
            &ModuleVrd8::on_checkBoxChannels_stateChanged);

    // 3. The activity animation: first frame, fitted into its label, paused until output runs.
    const QSize frameSize = waveMovie->currentImage().size();
    if (!frameSize.isEmpty())
        waveMovie->setScaledSize(frameSize.scaled(form->labelActive->size(), Qt::KeepAspectRatio));
    form->labelActive->setMovie(waveMovie);
    form->labelActive->setAlignment(Qt::AlignCenter);
    waveMovie->start();
    waveMovie->setPaused(true);
    // Starting reads the frame after the current one: go back so that the first frame shows.
    waveMovie->jumpToFrame(0);

    // 4. Mode and start button.
    connect(form->comboBoxMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ModuleVrd8::on_comboBoxMode_currentIndexChanged);
    connect(form->pushButtonStartStop, &QPushButton::toggled, this,
            &ModuleVrd8::on_pushButtonStartStop_toggled);

    // 5. The summary type and range.
    if (enableCustomSignals)
        form->comboBoxVoltageType->addItem(customText);
    else
        form->groupBoxCustom->hide();
    connect(form->comboBoxVoltageType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ModuleVrd8::on_comboBoxVoltageType_currentIndexChanged);
    connect(form->comboBoxRange, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ModuleVrd8::on_comboBoxRange_currentIndexChanged);

    // 6. The summary values; one below the channels' minimum is the mixed marker.
    form->spinBoxVoltage->setUnit(TypedNumber::Unit::Millivolt);
    form->spinBoxVoltage->setValue(0);
    form->spinBoxVoltage->setMinimum(ChannelLimits::acMixedMarker);
    form->spinBoxVoltage->setMaximum(ChannelLimits::lowAcMaximum);
    form->spinBoxVoltage->installEventFilter(guiHandler);
    connect(form->spinBoxVoltage, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ModuleVrd8::on_spinBoxVoltage_valueChanged);
    form->doubleSpinBoxFrequency->setValue(1.0);
    form->doubleSpinBoxFrequency->setMinimum(0.0);
    form->doubleSpinBoxFrequency->setMaximum(double(highestChannelFrequency));
    form->doubleSpinBoxFrequency->setDecimals(accuracyFreq);
    form->doubleSpinBoxFrequency->installEventFilter(guiHandler);
    connect(form->doubleSpinBoxFrequency, QOverload<double>::of(&QDoubleSpinBox::valueChanged),
            this, &ModuleVrd8::on_doubleSpinBoxFrequency_valueChanged);

    // 7. The custom signal generator, only when the settings file offers it.
    if (!enableCustomSignals)
        return;
    form->groupBoxCustom->installEventFilter(guiHandler);
    connect(form->comboBoxCustomShape, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ModuleVrd8::on_comboBoxCustomShape_currentIndexChanged);
    form->spinBoxCustomAmplitude->setUnit(TypedNumber::Unit::Millivolt);
    form->spinBoxCustomAmplitude->setValue(0);
    form->spinBoxCustomAmplitude->setRange(ChannelLimits::customAmplitude.minimum,
                                           ChannelLimits::customAmplitude.maximum);
    form->spinBoxCustomAmplitude->installEventFilter(guiHandler);
    connect(form->spinBoxCustomAmplitude, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ModuleVrd8::on_spinBoxCustomAmplitude_valueChanged);
    form->doubleSpinBoxCustomFrequency->setValue(1.0);
    form->doubleSpinBoxCustomFrequency->setRange(1.0, double(highestChannelFrequency));
    form->doubleSpinBoxCustomFrequency->setDecimals(accuracyFreq);
    form->doubleSpinBoxCustomFrequency->installEventFilter(guiHandler);
    connect(form->doubleSpinBoxCustomFrequency,
            QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &ModuleVrd8::on_doubleSpinBoxCustomFrequency_valueChanged);
    form->spinBoxCustomOffset->setUnit(TypedNumber::Unit::Millivolt);
    form->spinBoxCustomOffset->setValue(0);
    form->spinBoxCustomOffset->setRange(ChannelLimits::customOffset.minimum,
                                        ChannelLimits::customOffset.maximum);
    form->spinBoxCustomOffset->installEventFilter(guiHandler);
    connect(form->spinBoxCustomOffset, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ModuleVrd8::on_spinBoxCustomOffset_valueChanged);
    form->doubleSpinBoxCustomPhase->setValue(0.0);
    form->doubleSpinBoxCustomPhase->setRange(ChannelLimits::lowestPhase,
                                             ChannelLimits::highestPhase);
    form->doubleSpinBoxCustomPhase->setDecimals(ChannelLimits::phaseDecimals);
    form->doubleSpinBoxCustomPhase->installEventFilter(guiHandler);
    connect(form->doubleSpinBoxCustomPhase, QOverload<double>::of(&QDoubleSpinBox::valueChanged),
            this, &ModuleVrd8::on_doubleSpinBoxCustomPhase_valueChanged);
    buildWaveformChooser(form);
}

void ModuleVrd8::buildControlsForm()
{
    controlsForm->setupUi(controlsHost);

    // 8. Channel groups; with custom signals the filter marks the focused one in bold.
    for (QGroupBox* group :
         ControlLookup::channels<QGroupBox>(controlsHost, ControlLookup::groupPrefix)) {
        if (enableCustomSignals) {
            group->setStyleSheet(normalTitle);
            group->installEventFilter(guiHandler);
        }
        connect(group, &QGroupBox::toggled, this, &ModuleVrd8::on_groupBoxChX_toggled);
    }

    // 9. Type and range boxes. Their popups and views are children of their own, which take the
    // focus while open, so the filter watches them too.
    auto watchWithChildren = [this](QObject* box) {
        box->installEventFilter(guiHandler);
        for (QObject* child : box->children())
            child->installEventFilter(guiHandler);
    };
    for (QComboBox* box :
         ControlLookup::channels<QComboBox>(controlsHost, ControlLookup::typePrefix)) {
        if (enableCustomSignals) {
            box->addItem(customText);
            watchWithChildren(box);
        }
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &ModuleVrd8::on_comboBoxVoltageTypeChX_currentIndexChanged);
    }
    for (QComboBox* box :
         ControlLookup::channels<QComboBox>(controlsHost, ControlLookup::rangePrefix)) {
        if (enableCustomSignals)
            watchWithChildren(box);
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &ModuleVrd8::on_comboBoxRangeChX_currentIndexChanged);
    }

    // 10. Channel values: AC on the low range, 1 Hz.
    for (QSpinBox* box :
         ControlLookup::channels<QSpinBox>(controlsHost, ControlLookup::voltagePrefix)) {
        if (auto* millivolts = qobject_cast<IntegerSpinBox*>(box))
            millivolts->setUnit(TypedNumber::Unit::Millivolt);
        box->setValue(0);
        box->setMinimum(ChannelLimits::acMinimum);
        box->setMaximum(ChannelLimits::lowAcMaximum);
        box->installEventFilter(guiHandler);
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this,
                &ModuleVrd8::on_spinBoxVoltageChX_valueChanged);
    }
    for (QDoubleSpinBox* box :
         ControlLookup::channels<QDoubleSpinBox>(controlsHost, ControlLookup::frequencyPrefix)) {
        box->setValue(1.0);
        box->setMinimum(1.0);
        box->setMaximum(double(highestChannelFrequency));
        box->setDecimals(accuracyFreq);
        box->installEventFilter(guiHandler);
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &ModuleVrd8::on_doubleSpinBoxFrequencyChX_valueChanged);
    }
}

void ModuleVrd8::buildOptionsForm()
{
    // 12. Accuracy options; the error accuracy has no use on this module.
    optionsForm->setupUi(optionsHost);
    for (QSpinBox* box : {optionsForm->spinBoxAccuracyAC, optionsForm->spinBoxAccuracyDC,
                          optionsForm->spinBoxAccuracyFreq})
        box->setRange(lowestAccuracy, highestAccuracy);
    optionsForm->labelAccuracyError->hide();
    optionsForm->spinBoxAccuracyError->hide();
    connect(optionsForm->spinBoxAccuracyAC, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ModuleVrd8::on_spinBoxAccuracyAC_valueChanged);
    connect(optionsForm->spinBoxAccuracyDC, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ModuleVrd8::on_spinBoxAccuracyDC_valueChanged);
    connect(optionsForm->spinBoxAccuracyFreq, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ModuleVrd8::on_spinBoxAccuracyFreq_valueChanged);
    connect(optionsForm->checkBoxExactStreaming, &QCheckBox::toggled, this,
            &ModuleVrd8::on_checkBoxExactStreaming_toggled);
}

void ModuleVrd8::showModuleOutputs(int outputs)
{
    if (controlsHost == nullptr)
        return;
    outputCount = outputs;
    GuiThread::call([this, outputs] {
        bool unticked = false;
        for (QGroupBox* group :
             ControlLookup::channels<QGroupBox>(controlsHost, ControlLookup::groupPrefix)) {
            const bool exists =
                channelExists(ControlLookup::channelNumber(group, ControlLookup::groupPrefix));
            if (!exists && group->isChecked()) {
                GuiThread::setChecked(group, false, &channelEnableToken);
                unticked = true;
            }
            group->setEnabled(exists);
            group->setToolTip(exists ? QString() : moduleOutputsText(outputs));
        }
        if (unticked) {
            syncEnabledChannels(nullptr);
            syncSummaryFromFirstChannel();
        }
    });
}
