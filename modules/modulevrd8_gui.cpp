// Placeholder: filled in by the work on this concern.
#include "modulevrd8.h"

void ModuleVrd8::createGui(QWidget*, QWidget*, QWidget*, QWidget*, QWidget*)
{}
