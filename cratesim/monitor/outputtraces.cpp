/*
 * Turns the monitor's blocks of output words into a recent voltage history per channel. add()
 * starts afresh through restart() when a block does not follow on from the last, then files its
 * gaps and samples and trims the oldest. Blocks count words over all channels while traces and
 * gaps count samples of one channel, so positions are divided by the channel count.
 */
#include "outputtraces.h"

#include <algorithm>
#include <cstring>

namespace cratesim::monitor {

float wordVolts(uint32_t word, bool divider)
{
    // The same arithmetic as the service's recordings, so that both give the same floats.
    const double scale = (divider ? 1.0 : 10.0) / 32767.0;
    // The low 16 bits are a signed code: 0x7FFF gives 10 V direct or 1 V through the divider.
    return static_cast<float>(static_cast<int16_t>(word & 0xFFFFu) * scale);
}

OutputTraces::OutputTraces(size_t keepSamples) : keep(std::max<size_t>(keepSamples, 1)) {}

double OutputTraces::sampleRate() const
{
    // Divider 64 and above name no rate (a hostile service may send them): none, not inf.
    if (config.channelCount == 0 || config.frequencyDivider >= 64)
        return 0.0;
    // Channels share the word rate: divider 44 with two channels gives 2000000 / (20 * 2) = 50000
    // samples per second each.
    return 2000000.0 / ((64.0 - config.frequencyDivider) * config.channelCount);
}

void OutputTraces::restart(const protocol::MonitorBlock& block)
{
    currentGeneration = block.generation;
    config = block.config;
    tracks.assign(config.channelCount, OutputTrace());
    for (size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].output = static_cast<int>(config.channelTable[i] & 0x0Fu);
        tracks[i].divider = (config.channelTable[i] & 0x10u) != 0;
        tracks[i].firstSample = block.first / std::max<uint8_t>(config.channelCount, 1);
    }
    gapList.clear();
    expected = block.first;
}

void OutputTraces::add(const protocol::MonitorBlock& block)
{
    // The config's flags and ring mode are not compared, so a change in those alone keeps the
    // traces.
    const bool sameConfig = block.config.frequencyDivider == config.frequencyDivider &&
                            block.config.channelCount == config.channelCount &&
                            std::memcmp(block.config.channelTable, config.channelTable,
                                        sizeof config.channelTable) == 0;
    // Words lost to this monitor (it fell behind) start the traces afresh, as a new generation.
    if (block.generation != currentGeneration || !sameConfig || block.first != expected)
        restart(block);
    flags = block.flags;
    underrunCount = block.underruns;
    heldMicros = block.gapMicros;
    const unsigned channels = config.channelCount;
    if (channels == 0)
        return;
    for (const protocol::MonitorGap& gap : block.gaps)
        gapList[gap.index / channels] = gap.micros * 1e-6;
    for (uint32_t word : block.words) {
        const unsigned position = (word >> 16) & 7u;
        if (position < tracks.size())
            tracks[position].volts.push_back(wordVolts(word, tracks[position].divider));
    }
    expected = block.first + block.words.size();
    // Trimming waits until a trace exceeds twice keep, then cuts it back to keep, so the costly
    // erase at the front is rare. firstSample moves along to stay the number of volts[0].
    for (OutputTrace& trace : tracks)
        if (trace.volts.size() > 2 * keep) {
            const size_t drop = trace.volts.size() - keep;
            trace.volts.erase(trace.volts.begin(), trace.volts.begin() + std::ptrdiff_t(drop));
            trace.firstSample += drop;
        }
    if (!tracks.empty())
        while (!gapList.empty() && gapList.begin()->first + keep < tracks[0].firstSample)
            gapList.erase(gapList.begin());
}

} // namespace cratesim::monitor
