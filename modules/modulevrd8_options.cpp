// Placeholder: filled in by the work on this concern.
#include "modulevrd8.h"

void ModuleVrd8::readSettings(QSettings&)
{}

void ModuleVrd8::restoreOptions()
{}

void ModuleVrd8::saveOptions(QSettings&)
{}

void ModuleVrd8::applyFrequencyDecimals()
{}

void ModuleVrd8::on_spinBoxAccuracyAC_valueChanged(int)
{}

void ModuleVrd8::on_spinBoxAccuracyDC_valueChanged(int)
{}

void ModuleVrd8::on_spinBoxAccuracyFreq_valueChanged(int)
{}
