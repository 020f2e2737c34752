/*
 * Answers questions about a set-up held in memory: equality, which channels are enabled or custom,
 * and the signal record a custom channel stands for. Channel numbers run from 1 and array places
 * from 0, so channel n is read at n - 1.
 */
#include "core/setup.h"

#include <algorithm>

bool SetupChannel::operator==(const SetupChannel& other) const
{
    // Frequencies and phase are compared exactly, without a tolerance, so a difference in the last
    // bit makes two channels unequal.
    return enabled == other.enabled && type == other.type && range == other.range &&
           voltage == other.voltage && frequency == other.frequency && shape == other.shape &&
           amplitude == other.amplitude && customFrequency == other.customFrequency &&
           offset == other.offset && phase == other.phase && waveform.path == other.waveform.path &&
           waveform.hash == other.waveform.hash && waveform.track == other.waveform.track;
}

int Setup::enabledCount() const
{
    return int(std::count_if(channels.cbegin(), channels.cend(),
                             [](const SetupChannel& channel) { return channel.enabled; }));
}

// The highest number, not a count: with channels 1 and 5 enabled this gives 5, where enabledCount
// gives 2.
int Setup::highestEnabled() const
{
    int highest = 0;
    for (int n = 1; n <= channelCount; ++n)
        if (channels[size_t(n - 1)].enabled)
            highest = n;
    return highest;
}

bool Setup::usesCustom() const
{
    return std::any_of(channels.cbegin(), channels.cend(), [](const SetupChannel& channel) {
        return channel.type == VoltageType::Custom;
    });
}

CustomSignal Setup::customRecord(int n) const
{
    // n must lie in 1..channelCount; the array access does not check it.
    const SetupChannel& channel = channels[size_t(n - 1)];
    CustomSignal record;
    record.channel = n;
    record.shape = channel.shape;
    // Millivolts to volts; the divisor is a double because 1500 / 1000 in integers would give 1
    // instead of 1.5.
    record.amplitude = channel.amplitude / 1000.0;
    record.frequency = channel.customFrequency;
    record.offset = channel.offset / 1000.0;
    record.phase = channel.phase;
    record.waveform = channel.waveform;
    // Without loaded values a Table record keeps the amplitude and frequency set above.
    if (channel.shape == Table && !channel.waveform.isEmpty()) {
        // The boxes show the period's own peak and rate / frames rounded: then those play, as
        // they do in the window after loading the period.
        record.amplitude = channel.waveform.amplitudeFor(channel.amplitude);
        record.frequency = channel.waveform.frequencyFor(channel.customFrequency, accuracyFreq);
    }
    return record;
}

bool Setup::operator==(const Setup& other) const
{
    return name == other.name && mode == other.mode && accuracyFreq == other.accuracyFreq &&
           dividerAdjustment == other.dividerAdjustment && exactStreaming == other.exactStreaming &&
           channels == other.channels;
}

std::array<SetupChannel, Setup::channelCount> Setup::initialChannels()
{
    std::array<SetupChannel, channelCount> initial;
    // All other values come from SetupChannel's member defaults, so changing those changes the
    // starting state too.
    initial[0].enabled = true;
    return initial;
}
