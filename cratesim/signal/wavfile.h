// 32-bit float WAV files: what the service records and the measuring command reads.
// Samples are interleaved, one track per logical channel.
#ifndef TERVANE_CRATESIM_SIGNAL_WAVFILE_H
#define TERVANE_CRATESIM_SIGNAL_WAVFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace cratesim::signal {

struct WavData
{
    uint16_t tracks = 0;
    uint32_t sampleRate = 0;
    std::vector<float> samples; // frames × tracks, interleaved
    size_t frames() const { return tracks ? samples.size() / tracks : 0; }
};

// Writes format 3 (IEEE float), 32 bits, with a fact chunk. False with error set on failure.
bool writeWav(const std::string& path, const WavData& data, std::string& error);
// Reads such a file (format 3, or extensible with the float sub-format).
bool readWav(const std::string& path, WavData& data, std::string& error);

} // namespace cratesim::signal

#endif // TERVANE_CRATESIM_SIGNAL_WAVFILE_H
