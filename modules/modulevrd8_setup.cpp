// Placeholder: filled in by the work on this concern.
#include "modulevrd8.h"

bool ModuleVrd8::setupGeneration(bool)
{ return false; }

bool ModuleVrd8::zeroOutputs()
{ return false; }
