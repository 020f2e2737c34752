/*
 * Makes two passes over one track: the first finds extremes, mean and RMS, and the second needs
 * those extremes to place its thresholds and time the rising crossings.
 */
#include "trackstats.h"

#include <cmath>

namespace cratesim::signal {

TrackStats trackStats(const float* samples, size_t frames, size_t tracks, size_t track, double rate)
{
    TrackStats stats;
    if (frames == 0 || tracks == 0 || track >= tracks)
        return stats;
    double sum = 0.0, squares = 0.0;
    stats.min = stats.max = samples[track];
    for (size_t i = 0; i < frames; ++i) {
        const double v = samples[i * tracks + track];
        sum += v;
        squares += v * v;
        if (v < stats.min)
            stats.min = v;
        if (v > stats.max)
            stats.max = v;
    }
    stats.mean = sum / double(frames);
    stats.rms = std::sqrt(squares / double(frames));

    const double swing = stats.max - stats.min;
    if (swing < 1e-4 || rate <= 0.0)
        return stats;
    const double level = 0.5 * (stats.max + stats.min);
    // For a signal from -1 to 1 the level is 0 and this is -0.2, so ripple smaller than that
    // cannot count one crossing twice.
    const double armBelow = level - 0.1 * swing;
    bool armed = false;
    size_t crossings = 0;
    double first = 0.0, last = 0.0;
    double previous = samples[track];
    for (size_t i = 0; i < frames; ++i) {
        const double v = samples[i * tracks + track];
        if (v < armBelow) {
            armed = true;
        } else if (armed && v >= level && i > 0) {
            const double step = v - previous;
            // From -0.5 to 0.5 with the level at 0 the fraction is 0.5, half a sample after the
            // previous one.
            const double fraction = step > 0.0 ? (level - previous) / step : 1.0;
            const double at = double(i - 1) + fraction;
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
            armed = false;
        }
        previous = v;
    }
    // 11 crossings enclose 10 periods: spread over 1000 samples at 48000 Hz they give 480 Hz.
    if (crossings >= 2 && last > first)
        stats.frequency = double(crossings - 1) * rate / (last - first);
    return stats;
}

} // namespace cratesim::signal
