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
    uint32_t sampleRate = 0; // whole Hz, as the format chunk holds it
    // The exact rate (a DAC frequency is rarely whole), in a "rate" chunk beside the format:
    // 8 bytes, an IEEE double; 0 when the file has none (then sampleRate is the rate).
    double exactRate = 0.0;
    double rate() const { return exactRate > 0.0 ? exactRate : double(sampleRate); }
    std::vector<float> samples; // frames × tracks, interleaved
    size_t frames() const { return tracks ? samples.size() / tracks : 0; }
};

// Writes format 3 (IEEE float), 32 bits, with a fact chunk and a rate chunk, into a new file:
// it fails when path exists, and never follows a link there. False with error set on failure.
bool writeWav(const std::string& path, const WavData& data, std::string& error);
// Reads such a file (format 3, or extensible with the float sub-format).
bool readWav(const std::string& path, WavData& data, std::string& error);

} // namespace cratesim::signal

#endif // TERVANE_CRATESIM_SIGNAL_WAVFILE_H
