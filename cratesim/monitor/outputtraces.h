// What a monitor has seen of each output: the latest samples in volts, one trace per logical
// channel, with the gaps (underruns) among them. Blocks of another generation or configuration
// start the traces afresh.
#ifndef TERVANE_CRATESIM_MONITOR_OUTPUTTRACES_H
#define TERVANE_CRATESIM_MONITOR_OUTPUTTRACES_H

#include "protocol/messages.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace cratesim::monitor {

struct OutputTrace
{
    int output = 0;       // physical output 1..8
    bool divider = false; // through the 1:10 divider
    std::vector<float> volts;
    uint64_t firstSample = 0; // sample number of volts[0] in the generation
};

class OutputTraces
{
public:
    // Keeps at most about keepSamples samples per trace (the oldest go first).
    explicit OutputTraces(size_t keepSamples);

    void add(const protocol::MonitorBlock& block);

    uint32_t generation() const { return currentGeneration; }
    bool running() const { return flags & protocol::kMonitorRunning; }
    bool ring() const { return flags & protocol::kMonitorRing; }
    bool dry() const { return flags & protocol::kMonitorDry; }
    double sampleRate() const; // samples per second of each output; 0 when there is none
    uint32_t underruns() const { return underrunCount; }
    double gapSeconds() const { return heldMicros * 1e-6; }
    const std::vector<OutputTrace>& traces() const { return tracks; }
    // Gaps by the sample number before which the output held, in seconds held.
    const std::map<uint64_t, double>& gaps() const { return gapList; }

private:
    void restart(const protocol::MonitorBlock& block);

    size_t keep;
    uint32_t currentGeneration = 0;
    uint32_t flags = 0;
    protocol::ModuleConfig config;
    uint32_t underrunCount = 0;
    uint64_t heldMicros = 0;
    uint64_t expected = 0; // output word the next block should start at
    std::vector<OutputTrace> tracks;
    std::map<uint64_t, double> gapList;
};

// Volts of a word's code on a path: ±10 V direct, ±1 V through the divider, as the module does.
float wordVolts(uint32_t word, bool divider);

} // namespace cratesim::monitor

#endif // TERVANE_CRATESIM_MONITOR_OUTPUTTRACES_H
