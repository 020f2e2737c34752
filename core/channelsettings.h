#ifndef TERVANE_CORE_CHANNELSETTINGS_H
#define TERVANE_CORE_CHANNELSETTINGS_H

#include <cstdint>

// Output kind of a channel, recognised by the text of the type box's current item.
enum class VoltageType
{
    None = -1, // no current item, or a text not listed
    AC = 0,    // "AC": sine, voltage is its RMS value
    DC = 1,    // "DC": constant level
    Custom = 2 // "Особый": the channel's custom signal
};

// Output range of a channel; the code is what rangeCode returns.
enum class OutputRange
{
    None = 0,     // no current item, or a text not listed
    OneToOne = 1, // "7 В" / "10 В": direct output
    OneToTen = 2  // "0.7 В" / "1 В": through the 1:10 divider
};

// One channel's settings as its controls show them.
struct ChannelSettings
{
    uint32_t channel = 0; // 1..8
    bool enabled = false;
    VoltageType type = VoltageType::None;
    OutputRange range = OutputRange::None;
    int32_t voltage = 0;    // mV: DC level or AC RMS value
    double frequency = 0.0; // Hz, AC only
};

// Highest frequency (Hz) a channel may be set to with at most one channel enabled.
constexpr int highestChannelFrequency = 249999;

// Highest channel frequency by the number of enabled channels: the DAC rate is shared.
constexpr int maxFrequencyFor(int enabledChannels)
{
    if (enabledChannels <= 1)
        return highestChannelFrequency;
    if (enabledChannels == 2)
        return 124999;
    if (enabledChannels <= 4)
        return 62499;
    return 31249;
}

#endif // TERVANE_CORE_CHANNELSETTINGS_H
