#ifndef TERVANE_CORE_CUSTOMSIGNAL_H
#define TERVANE_CORE_CUSTOMSIGNAL_H

#include "core/waveform.h"

#include <QVector>
#include <cstdint>

// Wave form of a signal; the value is the position of its item in comboBoxCustomShape.
enum SignalShape : int32_t
{
    Sine = 0,
    Triangle = 1,
    Saw = 2,
    Pulse = 3,
    Line = 4,  // a constant level at the offset
    Table = 5, // one period of samples: a file's or an array's (the record's waveform)
};

// The items of comboBoxMode, in order.
enum class GenerationMode
{
    Cyclic = 0, // "Циклический автогенератор": loaded once, repeated by the module
    Streaming = 1, // "Потоковый": sent block by block while output runs
};

// One signal on one output. Copied by value, samples included.
struct CustomSignal
{
    int32_t channel = 0;     // physical output 1..8
    int32_t shape = Sine;    // SignalShape
    double amplitude = 0.0;  // V: sine peak around the offset; height above it otherwise
    double frequency = 0.0;  // Hz: requested, replaced by the fitted frequency when sent
    double offset = 0.0;     // V: added to every sample; the level itself for Line
    double phase = 0.0;      // degrees 0 .. 359.9: where the period stands at the first sample
    QVector<double> samples; // V: the common pattern, filled by ModuleSenderVrd8
    Waveform waveform;       // the period of the shape Table; empty for the others
};

#endif // TERVANE_CORE_CUSTOMSIGNAL_H
