// The frequency of the tone on one output, as precisely as the samples allow: the peak of the
// spectrum (Hann window, interpolated between bins) gives a first estimate, and a least-squares
// fit of a sine with offset (frequency, phase, amplitude and offset free) refines it. For a clean
// tone this is within 1e-6 of the true frequency, up to just below half the rate, where counting
// crossings fails; for other periodic signals it is the frequency of the strongest component.
#ifndef TERVANE_CRATESIM_SIGNAL_TONEFREQUENCY_H
#define TERVANE_CRATESIM_SIGNAL_TONEFREQUENCY_H

#include <cstddef>

namespace cratesim::signal {

// Hz, of track `track` of interleaved samples (frames × tracks) at rate Hz; 0 for a level that
// does not swing (less than 0.1 mV) or fewer than 16 frames. At most the first kToneFrames frames
// are used, so that a long recording costs a fraction of a second.
constexpr size_t kToneFrames = size_t(1) << 20;
double toneFrequency(const float* samples, size_t frames, size_t tracks, size_t track, double rate);

// The tone's frequency fitted over the whole track, however long, and how precisely the samples
// fix it: toneFrequency's figure refined on ever longer spans up to every frame (the phase of the
// tone over the whole recording decides, so a minute of samples resolves a few parts in 1e11 of
// a clean tone), and the standard error of that frequency from the scatter of the samples about
// the fitted sine. Both 0 when toneFrequency finds no tone.
struct PreciseTone
{
    double frequency = 0.0;  // Hz
    double resolution = 0.0; // Hz, one standard error
};
PreciseTone preciseTone(const float* samples, size_t frames, size_t tracks, size_t track,
                        double rate);

// Degrees 0 … 360, of the tone of `frequency` Hz on that track at its first frame, as the phase
// of a sine: the fit R sin(2 pi f t + phase) + C over the same frames as toneFrequency. A track
// whose tone rises through its middle at frame 0 has phase 0; one a quarter period ahead, 90.
// Negative when there is no tone (frequency not above 0, fewer than 16 frames).
double tonePhase(const float* samples, size_t frames, size_t tracks, size_t track, double rate,
                 double frequency);

} // namespace cratesim::signal

#endif // TERVANE_CRATESIM_SIGNAL_TONEFREQUENCY_H
