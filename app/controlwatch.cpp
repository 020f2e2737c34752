/*
 * Searches the host's widget tree once per call, at any depth, and ties each match's change signal
 * to one callback; controls created later are not covered.
 */
#include "controlwatch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QWidget>

// Connections end when context or the control is destroyed; a second call for the same host adds
// another set, so changed would run twice per change.
void ControlWatch::watch(QWidget* host, QObject* context, const std::function<void()>& changed)
{
    if (host == nullptr)
        return;
    for (QSpinBox* box : host->findChildren<QSpinBox*>())
        QObject::connect(box, QOverload<int>::of(&QSpinBox::valueChanged), context, changed);
    for (QDoubleSpinBox* box : host->findChildren<QDoubleSpinBox*>())
        QObject::connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), context,
                         changed);
    for (QComboBox* box : host->findChildren<QComboBox*>())
        QObject::connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), context,
                         changed);
    // Only a checkable group box emits toggled, so plain ones stay silent.
    for (QGroupBox* box : host->findChildren<QGroupBox*>())
        QObject::connect(box, &QGroupBox::toggled, context, changed);
    for (QCheckBox* box : host->findChildren<QCheckBox*>())
        QObject::connect(box, &QCheckBox::stateChanged, context, changed);
}
