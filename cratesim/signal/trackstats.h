// The figures a multimeter would show for one output: extremes, mean, RMS and frequency.
#ifndef TERVANE_CRATESIM_SIGNAL_TRACKSTATS_H
#define TERVANE_CRATESIM_SIGNAL_TRACKSTATS_H

#include <cstddef>

namespace cratesim::signal {

struct TrackStats
{
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double rms = 0.0;
    double frequency = 0.0; // Hz; 0 for a level that does not swing
};

// Figures of track `track` of interleaved samples (frames × tracks) at rate Hz.
//
// Frequency: the level half-way between min and max is the reference; a rising crossing is
// counted when the signal, after being below the reference by more than a tenth of its swing,
// reaches it again. The moment of each crossing is interpolated linearly between the two
// samples around it, and the frequency is (crossings − 1) / (last crossing − first crossing).
// A swing below 0.1 mV, or fewer than two crossings, gives 0.
TrackStats trackStats(const float* samples, size_t frames, size_t tracks, size_t track,
                      double rate);

} // namespace cratesim::signal

#endif // TERVANE_CRATESIM_SIGNAL_TRACKSTATS_H
