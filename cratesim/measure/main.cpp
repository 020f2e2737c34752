// cratesim-measure FILE.wav: the figures of every track of a recording, like a multimeter on
// each output. The method is the one the service uses for its summaries (trackstats.h).
#include "signal/trackstats.h"
#include "signal/wavfile.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fputs("usage: cratesim-measure FILE.wav\n"
                   "Prints per track: min, max, mean and RMS in volts, frequency in Hz.\n",
                   argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    cratesim::signal::WavData wav;
    std::string error;
    if (!cratesim::signal::readWav(argv[1], wav, error)) {
        std::fprintf(stderr, "cratesim-measure: %s\n", error.c_str());
        return 1;
    }
    std::printf("file %s\nrate %.6f\ntracks %u\nframes %zu\n", argv[1], wav.rate(), wav.tracks,
                wav.frames());
    for (size_t t = 0; t < wav.tracks; ++t) {
        const cratesim::signal::TrackStats stats = cratesim::signal::trackStats(
            wav.samples.data(), wav.frames(), wav.tracks, t, wav.rate());
        std::printf("track %zu min %.6f max %.6f mean %.6f rms %.6f frequency %.6f\n", t + 1,
                    stats.min, stats.max, stats.mean, stats.rms, stats.frequency);
    }
    return 0;
}
