// Placeholder: filled in by the work on the data sender.
#include "modulesendervrd8.h"

ModuleSenderVrd8::ModuleSenderVrd8(TVRD8* descriptor, QList<CustomSignal>* channels, QMutex* mutex)
    : descriptor(descriptor), channels(channels), mutex(mutex)
{
}

ModuleSenderVrd8::~ModuleSenderVrd8() = default;

int ModuleSenderVrd8::prepareData(bool)
{
    return 0;
}

bool ModuleSenderVrd8::startSending()
{
    return false;
}

bool ModuleSenderVrd8::stopSending()
{
    return false;
}

bool ModuleSenderVrd8::isSending()
{
    return runningSemaphore.available() > 0;
}

int ModuleSenderVrd8::computeFrequencyDivider()
{
    return 60;
}

void ModuleSenderVrd8::dataSender() {}
