// Placeholder: filled in by the work on this concern.
#include "modulevrd8.h"

void ModuleVrd8::channelFocusedSlot(int)
{}

void ModuleVrd8::on_comboBoxMode_currentIndexChanged(int)
{}

void ModuleVrd8::on_pushButtonStartStop_toggled(bool)
{}

void ModuleVrd8::on_checkBoxChannels_stateChanged(int)
{}

void ModuleVrd8::on_comboBoxVoltageType_currentIndexChanged(int)
{}

void ModuleVrd8::on_comboBoxRange_currentIndexChanged(int)
{}

void ModuleVrd8::on_spinBoxVoltage_valueChanged(int)
{}

void ModuleVrd8::on_doubleSpinBoxFrequency_valueChanged(double)
{}

void ModuleVrd8::on_comboBoxCustomShape_currentIndexChanged(int)
{}

void ModuleVrd8::on_spinBoxCustomAmplitude_valueChanged(int)
{}

void ModuleVrd8::on_doubleSpinBoxCustomFrequency_valueChanged(double)
{}

void ModuleVrd8::on_spinBoxCustomOffset_valueChanged(int)
{}

void ModuleVrd8::on_groupBoxChX_toggled(bool)
{}

void ModuleVrd8::on_comboBoxVoltageTypeChX_currentIndexChanged(int)
{}

void ModuleVrd8::on_comboBoxRangeChX_currentIndexChanged(int)
{}

void ModuleVrd8::on_spinBoxVoltageChX_valueChanged(int)
{}

void ModuleVrd8::on_doubleSpinBoxFrequencyChX_valueChanged(double)
{}
