// Placeholder: filled in by the work on this concern.
#include "modulevrd8.h"

bool ModuleVrd8::setParameter(const QString&, double)
{ return false; }

QString ModuleVrd8::name(bool)
{ return {}; }

int ModuleVrd8::moduleId()
{ return 0; }

QPixmap ModuleVrd8::pixmap()
{ return {}; }

QString ModuleVrd8::serial()
{ return {}; }

bool ModuleVrd8::isOpened()
{ return false; }

bool ModuleVrd8::isRunning()
{ return false; }
ModuleVrd8::ModuleVrd8() {}

ModuleVrd8::~ModuleVrd8() = default;
