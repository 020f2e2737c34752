#ifndef TERVANE_CORE_SETUP_H
#define TERVANE_CORE_SETUP_H

#include "core/channelsettings.h"
#include "core/customsignal.h"
#include "core/waveform.h"

#include <QString>

#include <array>

// One channel of a set-up: what the user typed into its panel and its custom signal record.
// Frequencies are requests, never the fitted values that played.
struct SetupChannel
{
    bool enabled = false;
    VoltageType type = VoltageType::AC;        // AC, DC or Custom
    OutputRange range = OutputRange::OneToTen; // OneToTen or OneToOne
    int voltage = 0;                           // mV: RMS (AC) or level (DC)
    double frequency = 1.0;                    // Hz, requested (AC)
    int32_t shape = Sine;                      // SignalShape of the custom record
    int amplitude = 0;                         // mV, as the custom amplitude box takes it
    double customFrequency = 1.0;              // Hz, requested
    int offset = 0;                            // mV, as the custom offset box takes it
    double phase = 0.0;                        // degrees, as the custom phase box takes it
    // The shape Table's period: its file's path, the SHA-256 (hex) of the content when it was
    // chosen and its WAV track (1-based; 0 for a text file), as the set-up file holds them; and
    // the values when the set-up is read from the window (a set-up read from a file holds none,
    // they are read from the file when it plays). Set-ups compare the file, not the values.
    Waveform waveform{};

    bool operator==(const SetupChannel& other) const;
    bool operator!=(const SetupChannel& other) const { return !(*this == other); }
};

// A whole module set-up, as a set-up file holds it: the eight channels, the mode and the module
// options that change the output. The defaults are the program's own state at start.
struct Setup
{
    static constexpr int formatVersion = 1;
    static constexpr int channelCount = 8;

    QString name;
    GenerationMode mode = GenerationMode::Cyclic;
    int accuracyFreq = 3;           // decimals of every frequency box
    bool dividerAdjustment = false; // EnableFrequencyDividerAdjustment
    // ExactStreaming: a stream plays every channel at exactly its frequency, without a common
    // pattern (nothing in cyclic mode).
    bool exactStreaming = false;
    std::array<SetupChannel, channelCount> channels = initialChannels(); // channel n at n - 1

    int enabledCount() const;
    // The highest enabled channel number; 0 with none enabled.
    int highestEnabled() const;
    // A channel, enabled or not, is custom: a window without custom signals can show none of
    // them (its kind box has no such item, and a later tick of the channel would play nothing).
    bool usesCustom() const;
    // Channel n's custom record as the module keeps it: volts, the requested frequency, the
    // channel's waveform as the set-up holds it (with its values: its own peak and rate / frames
    // while the boxes show them rounded, as the window plays a loaded period).
    CustomSignal customRecord(int n) const;

    bool operator==(const Setup& other) const;
    bool operator!=(const Setup& other) const { return !(*this == other); }

    // Channel 1 enabled, the others not; every one AC on the low range at 0 mV and 1 Hz.
    static std::array<SetupChannel, channelCount> initialChannels();
};

#endif // TERVANE_CORE_SETUP_H
