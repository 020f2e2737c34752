#ifndef TERVANE_MODULES_VRD8TEXTS_H
#define TERVANE_MODULES_VRD8TEXTS_H

#include "core/customsignal.h"

#include <QList>
#include <QPair>
#include <QString>

// Texts by which the module recognises its combo box items, the texts it shows itself, and the
// channel title styles. The
// items are always found by these texts, never by position.
namespace Vrd8Text {

// Voltage type items.
inline const QString acText = QStringLiteral("AC");
inline const QString dcText = QStringLiteral("DC");
inline const QString customText = QStringLiteral("Особый");

// Range items: AC boxes name the largest RMS value, DC boxes the largest level.
inline const QString lowAcLabel = QStringLiteral("0.7 В");
inline const QString highAcLabel = QStringLiteral("7 В");
inline const QString lowDcLabel = QStringLiteral("1 В");
inline const QString highDcLabel = QStringLiteral("10 В");

// Custom signal shapes: the items of comboBoxCustomShape, each with the shape it stands for.
inline const QList<QPair<QString, SignalShape>> shapeTexts = {
    {QStringLiteral("Синус"), Sine}, {QStringLiteral("Треугольник"), Triangle},
    {QStringLiteral("Пила"), Saw},   {QStringLiteral("Импульс"), Pulse},
    {QStringLiteral("Линия"), Line}, {QStringLiteral("Из файла"), Table},
};
// The sixth shape, added to the form's five at run time, and its file button.
inline const QString tableShapeText = QStringLiteral("Из файла");
inline const QString waveformButtonText = QStringLiteral("Файл…");
inline const QString noWaveformTip = QStringLiteral("Выберите файл формы: CSV, текст или WAV");

// Generation mode items.
inline const QString cyclicModeText = QStringLiteral("Циклический автогенератор");
inline const QString streamingModeText = QStringLiteral("Потоковый");

// The start button while generation is off and while it is on.
inline const QString startText = QStringLiteral("Старт");
inline const QString stopText = QStringLiteral("Стоп");

// The summary's mixed marker, shown where the enabled channels differ.
inline const QString mixedMarkerText = QStringLiteral("-");

// Channel group titles: the focused channel is bold.
inline const QString normalTitle = QStringLiteral("QGroupBox { font-weight: normal; } ");
inline const QString boldTitle = QStringLiteral("QGroupBox { font-weight: bold; } ");

// The Russian form of a noun after a count: one ("1 канал"), few ("3 канала"), many ("5 каналов").
inline QString countedNoun(int count, const char* one, const char* few, const char* many)
{
    const int lastTwo = count % 100;
    const int last = count % 10;
    const char* form = many;
    if (last == 1 && lastTwo != 11)
        form = one;
    else if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        form = few;
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(form));
}

// Tool tip of a channel panel whose output the module lacks.
inline QString moduleOutputsText(int outputs)
{
    return QStringLiteral("Модуль имеет %1")
        .arg(countedNoun(outputs, "выход", "выхода", "выходов"));
}

} // namespace Vrd8Text

#endif // TERVANE_MODULES_VRD8TEXTS_H
