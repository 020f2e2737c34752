#ifndef TERVANE_CORE_CHANNELLIMITS_H
#define TERVANE_CORE_CHANNELLIMITS_H

#include "core/channelsettings.h"

// The one home of the channel limits: what each voltage, frequency and custom control accepts,
// and the summary panel's mixed markers. The widgets take their limits from here, the set-up
// file's reader checks against the same table, and the plan relies on what they let through.
// All voltages in mV, frequencies in Hz.
class ChannelLimits
{
public:
    struct Span
    {
        int minimum = 0;
        int maximum = 0;
        bool holds(int value) const { return value >= minimum && value <= maximum; }
    };

    // The largest RMS value (AC) or level (DC) of each range.
    static constexpr int lowAcMaximum = 700;
    static constexpr int highAcMaximum = 7000;
    static constexpr int lowDcMaximum = 1000;
    static constexpr int highDcMaximum = 10000;
    // An AC voltage is an RMS value from 0; a DC level goes down to -10 V on either range.
    static constexpr int acMinimum = 0;
    static constexpr int dcMinimum = -10000;
    // The summary voltage's mixed marker lies one below the channels' minimum.
    static constexpr int acMixedMarker = acMinimum - 1;
    static constexpr int dcMixedMarker = dcMinimum - 1;
    // Frequencies: the channel and custom boxes start at 1 Hz; the summary's 0 is its marker.
    static constexpr double lowestFrequency = 1.0;
    static constexpr double mixedFrequency = 0.0;
    // The custom signal controls.
    static constexpr Span customAmplitude{0, 10000};
    static constexpr Span customOffset{-10000, 10000};
    // The custom phase box: degrees with one decimal, below a whole turn.
    static constexpr double lowestPhase = 0.0;
    static constexpr double highestPhase = 359.9;
    static constexpr int phaseDecimals = 1;

    // The largest voltage of a channel of that type on that range; 0 when either names none
    // (the caller then leaves the maximum as it is).
    static constexpr int voltageMaximum(VoltageType type, OutputRange range)
    {
        const bool ac = type == VoltageType::AC;
        if ((!ac && type != VoltageType::DC) || range == OutputRange::None)
            return 0;
        if (range == OutputRange::OneToTen)
            return ac ? lowAcMaximum : lowDcMaximum;
        return ac ? highAcMaximum : highDcMaximum;
    }

    // The smallest voltage of a channel box of that type (AC or DC).
    static constexpr int voltageMinimum(VoltageType type)
    {
        return type == VoltageType::AC ? acMinimum : dcMinimum;
    }

    // What a channel's voltage box accepts with that type and range (AC or DC, a known range).
    static constexpr Span channelVoltage(VoltageType type, OutputRange range)
    {
        return {voltageMinimum(type), voltageMaximum(type, range)};
    }

    // The summary voltage's marker for that type (AC or DC).
    static constexpr int mixedMarker(VoltageType type)
    {
        return type == VoltageType::AC ? acMixedMarker : dcMixedMarker;
    }

    // A custom channel's own voltage box is disabled and keeps whatever it held: anything a
    // voltage box of either type may hold.
    static constexpr Span anyVoltage{dcMinimum, highDcMaximum};

    // The highest frequency of every frequency box with that many channels enabled.
    static constexpr int frequencyMaximum(int enabledChannels)
    {
        return maxFrequencyFor(enabledChannels);
    }
};

#endif // TERVANE_CORE_CHANNELLIMITS_H
