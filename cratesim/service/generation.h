// What one generation (DACStart until its stop, reset, close or disconnect) put out: the
// configuration, the counters and the reconstructed output voltages of every logical channel.
// The recorder turns it into the WAV file and summary.
#ifndef TERVANE_CRATESIM_SERVICE_GENERATION_H
#define TERVANE_CRATESIM_SERVICE_GENERATION_H

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace cratesim::service {

// An allocator whose vectors grow without zeroing their new elements: a data frame's words are
// read from the socket straight into the room made for them in a ring pattern.
template <typename T>
struct UnzeroedAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UnzeroedAllocator<U>;
    };
    UnzeroedAllocator() = default;
    template <typename U>
    UnzeroedAllocator(const UnzeroedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// The words of a ring pattern.
using PatternWords = std::vector<uint32_t, UnzeroedAllocator<uint32_t>>;

struct Underrun
{
    double at = 0.0;       // seconds after the start
    double duration = 0.0; // seconds the output held its last value; -1 while still dry
};

struct Generation
{
    std::string crate;
    int slot = 0;
    std::string moduleSerial;
    bool ring = false;
    int divider = 0;
    double dacFrequency = 0.0;
    uint8_t flags[3] = {0, 0, 0};
    std::vector<uint32_t> channelTable; // one entry per logical channel
    uint64_t wordsReceived = 0;
    uint64_t wordsOutput = 0;  // streaming: words the DAC consumed
    uint64_t wordsLeft = 0;    // streaming: words still in the buffer at the end
    uint64_t patternWords = 0; // ring: words the module repeated
    uint64_t underruns = 0;
    std::vector<Underrun> underrunList; // the first ones, timed
    double gapSeconds = 0.0;            // total time the output held, over all underruns
    double seconds = 0.0;               // how long the output ran
    // Wall-clock start and stop in ms since 1970 (UTC), so that a client's log of the run (a
    // tervane-run report) can be matched with its recording.
    int64_t startedMs = 0;
    int64_t stoppedMs = 0;
    // Ring mode: the words the module repeated, shared with the module rather than copied (a stop
    // answers without a copy of up to 8 MB); the recorder turns them into tracks.
    std::shared_ptr<const PatternWords> pattern;
    // Volts per logical channel: streaming, the samples as received, up to the recording cap.
    std::vector<std::vector<float>> tracks;
};

} // namespace cratesim::service

#endif // TERVANE_CRATESIM_SERVICE_GENERATION_H
