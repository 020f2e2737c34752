// Placeholder: filled in by the work on this concern.
#include "modulevrd8.h"

int ModuleVrd8::rangeCode(QComboBox*)
{ return 0; }

void ModuleVrd8::relabelRange(QComboBox*, VoltageType)
{}

void ModuleVrd8::syncSummaryVoltage(QSpinBox*)
{}

void ModuleVrd8::syncSummaryFrequency(QDoubleSpinBox*)
{}

void ModuleVrd8::syncSummaryType(QComboBox*)
{}

void ModuleVrd8::syncSummaryRange(QComboBox*)
{}

void ModuleVrd8::syncEnabledChannels(QGroupBox*)
{}

ChannelSettings ModuleVrd8::readChannel(int)
{ return {}; }

VoltageType ModuleVrd8::voltageType(QComboBox*)
{ return VoltageType::None; }
