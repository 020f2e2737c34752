/*
 * Wraps a client library descriptor so that a test can open, configure, convert and send in a few
 * calls. Each step works on the same d: configure() fills its fields before the library reads
 * them, words() turns volts into the data that send() passes on. Library result codes are returned
 * as they come, except in words().
 */
#ifndef TERVANE_TESTS_SUPPORT_MODULEDESCRIPTOR_H
#define TERVANE_TESTS_SUPPORT_MODULEDESCRIPTOR_H

#include "vrd8api.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

// One VRD8 descriptor of the client library, driven directly; closed at the end of the test.
struct ModuleDescriptor
{
    static constexpr uint32_t localhost = 0x7F000001;
    static constexpr uint16_t programPort = 11111; // replaced by VRT_SERVICE_PORT

    TVRD8 d;
    ModuleDescriptor() { VRD8_Init(&d); }
    ~ModuleDescriptor()
    {
        // Zero is the opened case here, so a descriptor that is not open is not closed.
        if (VRD8_IsOpened(&d) == 0)
            VRD8_Close(&d);
    }
    // A copy would close the same descriptor a second time.
    ModuleDescriptor(const ModuleDescriptor&) = delete;
    ModuleDescriptor& operator=(const ModuleDescriptor&) = delete;

    int open(const char* crate = "VRT-0001", int slot = 2)
    {
        return VRD8_Open(&d, localhost, programPort, crate, slot);
    }
    // Channel table entries: output number, negative for the divider path.
    int configure(std::vector<int> outputs, int divider = 60, bool ring = true)
    {
        // {1, -2} makes entry 0 output 1 and entry 1 output 2 by the divider path. The list must
        // fit channelTable.
        for (size_t i = 0; i < outputs.size(); ++i)
            d.channelTable[i] = VRD8_CreateLChannel(std::abs(outputs[i]), outputs[i] < 0);
        d.channelCount = static_cast<uint8_t>(outputs.size());
        d.frequencyDivider = static_cast<uint8_t>(divider);
        d.configFlag1 = 1;
        d.configFlag2 = d.configFlag3 = 0;
        d.ringMode = ring ? 1 : 0;
        return VRD8_Config(&d);
    }
    std::vector<uint32_t> words(const std::vector<double>& volts)
    {
        std::vector<uint32_t> out(volts.size());
        // A failed conversion yields an empty vector, the same as empty input does.
        if (VRD8_ProcessData(&d, volts.data(), out.data(), int(out.size()), 1) != VRD8_OK)
            out.clear();
        return out;
    }
    int send(const std::vector<uint32_t>& words, int timeoutMs = 1000)
    {
        return VRD8_Send(&d, words.data(), int(words.size()), timeoutMs);
    }

    // n interleaved frames of channels sines, channel c with period 100 × (c + 1) frames.
    static std::vector<double> sines(int channels, int frames, double amplitude, int offset = 0)
    {
        std::vector<double> volts(size_t(channels) * frames);
        // With 2 channels, frame 25 fills indexes 50 and 51: channel 0 is at its peak, channel 1
        // at about 0.707 of it. Passing the frames already made as offset continues the waves
        // without a jump.
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                volts[size_t(f) * channels + c] =
                    amplitude * std::sin(2 * M_PI * (f + offset) / (100.0 * (c + 1)));
        return volts;
    }
};

#endif // TERVANE_TESTS_SUPPORT_MODULEDESCRIPTOR_H
