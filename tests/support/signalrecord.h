#ifndef TERVANE_TESTS_SUPPORT_SIGNALRECORD_H
#define TERVANE_TESTS_SUPPORT_SIGNALRECORD_H

#include "core/customsignal.h"

// A signal record as the module hands it to the sender, without samples.
inline CustomSignal signalRecord(int shape, double amplitude, double frequency, double offset = 0.0,
                                 int channel = 1)
{
    CustomSignal s;
    s.channel = channel;
    s.shape = shape;
    s.amplitude = amplitude;
    s.frequency = frequency;
    s.offset = offset;
    return s;
}

#endif // TERVANE_TESTS_SUPPORT_SIGNALRECORD_H
