// The shape "Из файла": one period read from a CSV, text or WAV file. The file is picked and read
// in the GUI thread (the dialogs live there); the focused channel's record takes it in the module
// thread, as every custom control's change does, and the custom boxes then show what it plays:
// the frequency rate / frames, the amplitude the file's peak, the offset 0.
#include "modulevrd8.h"

#include "controllookup.h"
#include "core/waveformfile.h"
#include "guithread.h"
#include "ui_vrd8settings.h"
#include "vrd8texts.h"

#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QMutexLocker>
#include <QPushButton>

#include <algorithm>

using namespace Vrd8Text;

void ModuleVrd8::buildWaveformChooser(Ui::Vrd8Settings* form)
{
    QComboBox* shape = form->comboBoxCustomShape;
    shape->addItem(tableShapeText);
    auto* button = new QPushButton(waveformButtonText, form->groupBoxCustom);
    button->setObjectName(QStringLiteral("pushButtonCustomFile"));
    button->setToolTip(noWaveformTip);
    button->setEnabled(false);
    form->gridLayoutCustom->addWidget(button, 0, 3);
    // Only the sixth shape reads a file; the button follows the shape box in its own thread.
    connect(shape, QOverload<int>::of(&QComboBox::currentIndexChanged), button,
            [shape, button] { button->setEnabled(shape->currentText() == tableShapeText); });
    connect(button, &QPushButton::clicked, button, [this] { chooseWaveform(); });
}

void ModuleVrd8::chooseWaveform()
{
    QFileDialog dialog(settingsHost, QStringLiteral("Файл формы сигнала"));
    dialog.setObjectName(QStringLiteral("fileDialogWaveform"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {QStringLiteral("Формы сигнала (*.csv *.txt *.wav)"), QStringLiteral("Все файлы (*)")});
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    WaveformFile::Loading loading = WaveformFile::load(path, 1);
    if (loading.ok && loading.tracks > 1) {
        // A recording holds one track per output: the user says which one is the period.
        QInputDialog tracks(settingsHost);
        tracks.setObjectName(QStringLiteral("inputDialogWaveformTrack"));
        tracks.setWindowTitle(QStringLiteral("Дорожка WAV"));
        tracks.setLabelText(QStringLiteral("Дорожек в файле: %1. Дорожка:").arg(loading.tracks));
        tracks.setInputMode(QInputDialog::IntInput);
        tracks.setIntRange(1, loading.tracks);
        tracks.setIntValue(1);
        if (tracks.exec() != QDialog::Accepted)
            return;
        if (tracks.intValue() != 1)
            loading = WaveformFile::load(path, tracks.intValue());
    }
    if (!loading.ok) {
        qCritical("%s", qUtf8Printable(loading.error));
        return;
    }
    qInfo("%s", qUtf8Printable(QStringLiteral("Файл формы «%1» загружен: %2 значений, пик %3 В")
                                   .arg(path)
                                   .arg(loading.waveform.frames())
                                   .arg(loading.waveform.peak)));
    const Waveform waveform = loading.waveform;
    QMetaObject::invokeMethod(
        this, [this, waveform] { takeWaveform(waveform); }, Qt::QueuedConnection);
}

void ModuleVrd8::takeWaveform(const Waveform& waveform)
{
    const int channel = focusedChannel;
    if (channel < 1 || channel > static_cast<int>(customSignals.size()))
        return;
    {
        const QMutexLocker lock(&customSignalsMutex);
        CustomSignal& record = customSignals[size_t(channel - 1)];
        waveform.playIn(record);
        // Within what the channels may play now, as the box takes it.
        record.frequency = std::min(record.frequency, double(maxFrequency));
    }
    // The boxes show the record; their change signals store the same values back.
    showCustomSignal(channel);
    restartIfGenerating();
}
