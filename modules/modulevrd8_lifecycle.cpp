// Placeholder: filled in by the work on this concern.
#include "modulevrd8.h"

bool ModuleVrd8::open(const QString&, int)
{ return false; }

bool ModuleVrd8::start(ModuleUsage)
{ return false; }

bool ModuleVrd8::stop()
{ return false; }

bool ModuleVrd8::close()
{ return false; }

void ModuleVrd8::restartManual()
{}

bool ModuleVrd8::cyclicModeSelected()
{ return false; }
