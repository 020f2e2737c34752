// One simulated VRD8 in a crate slot: who holds it open, its configuration, its buffer and the
// DAC that consumes it, the faults it injects, and the generation being recorded.
//
// The DAC model: in ring mode the module repeats exactly the words it held at DACStart; in
// streaming mode it consumes channelCount × dacFrequency words per second of real time from a
// buffer of kBufferWords words (worked out lazily from the clock whenever the module is asked),
// and a buffer that runs dry is an underrun: the output holds its last value until words come.
//
// Threads: the session thread of the client that holds the module calls it; the server's
// shutdown calls shutdown() from the main thread. Every member below is guarded by mutex.
#ifndef TERVANE_CRATESIM_SERVICE_DACMODULE_H
#define TERVANE_CRATESIM_SERVICE_DACMODULE_H

#include "generation.h"
#include "protocol/messages.h"
#include "setup.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cratesim::service {

class Recorder;

class DacModule
{
public:
    static constexpr uint64_t kBufferWords = 2097152;
    // How often a wait looks whether its client is still there.
    static constexpr std::chrono::milliseconds kPeerCheck{100};

    DacModule(std::string crate, SlotSetup setup, const ServiceSetup& service, Recorder* recorder);

    const SlotSetup& slotSetup() const { return setup; }
    const std::string& name() const { return label; }

    // Results are 0 or a VRD8_E_* code.
    int open(int client);
    // Close by the client that holds it. A VRD8_E_HARDWARE fault keeps it open; any other
    // result releases it.
    int close(int client);
    // The client went away: stop and release without faults.
    void release(int client);
    int reset();
    int config(const protocol::ModuleConfig& config);
    int start();
    int stopRequest();
    // The waits below also end as soon as peerGone() says the client hung up, so that a module
    // is not held for a time-out nobody waits for any more.
    using PeerGone = std::function<bool()>;
    int stopWait(uint32_t timeoutMs, const PeerGone& peerGone);
    // Ring mode: where the words of the data frame whose fixed fields request holds are to be
    // read, straight into the pattern behind the words it holds (room made for the whole call at
    // its first frame), so that they are never copied; nullptr when they are read into the
    // request instead (streaming, or a frame that takes nothing). The next data() call takes the
    // words from there, or gives their room back.
    uint32_t* ringRoom(const protocol::Request& request);
    // Takes the words of one data frame, waiting up to its time-out for room when streaming.
    // drop: the connection is to be closed now, without a reply. A ring-mode frame with an
    // invalid word refuses its whole call: the pattern keeps nothing of it.
    int data(const protocol::Request& request, uint32_t& accepted, bool& drop,
             const PeerGone& peerGone);
    // Brings the DAC model up to now, so that an underrun is logged when it happens rather than
    // at the next request. Called by the server a few times a second.
    void tick();
    // The service is stopping: ends every wait at once.
    void shutdown();

    // A monitor's place in the output: the generation it follows and its next output word.
    struct MonitorCursor
    {
        bool joined = false; // has followed a generation before
        uint32_t generation = 0;
        uint64_t next = 0;
    };
    // What the output played since the cursor, at most kMaxMonitorWords words, and moves the
    // cursor on. Never waits and never changes what the module puts out.
    void look(MonitorCursor& cursor, protocol::MonitorBlock& block);

private:
    using Clock = std::chrono::steady_clock;

    int takeFault(FaultOperation operation);
    void clearConfiguration();
    void freshGeneration();
    void advance(Clock::time_point now);
    void endGeneration(Clock::time_point now, const char* why);
    void recordWords(const uint32_t* words, size_t count);
    void keepForMonitors(const uint32_t* words, size_t count);
    void gapBegins(double at);
    void gapEnds(double now);
    void newMonitorGeneration();
    // data() with the mutex held, the frame's words at words.
    int takeData(std::unique_lock<std::mutex>& lock, const protocol::Request& request,
                 const uint32_t* words, uint32_t& accepted, bool& drop, const PeerGone& peerGone);
    // Makes the pattern this session's own, with room for words more (up to the buffer).
    void ownPattern(uint64_t words);
    // Ring mode: the running call is refused; the pattern goes back to its words before it.
    void refuseCall();
    void logModule(const std::string& text) const;
    // Ends what monitors may read of the last generation and empties the held words, keeping
    // their room.
    void clearPattern();

    const std::string crate;
    const SlotSetup setup;
    const std::string label;
    Recorder* const recorder;
    const double streamSeconds; // of samples kept per track of a streaming generation

    std::mutex mutex;
    std::condition_variable changed; //!< a wait for room or for a stop re-checks
    bool stopping = false;
    int owner = 0; // client id, 0 while not open
    Faults faults;
    uint64_t receivedSinceOpen = 0;
    uint64_t acceptedThisCall = 0;
    // The VRD8_Send call of the last data frame: when its time-out ends, and whether a frame of
    // it was not taken whole, so that frames the client sent ahead take nothing.
    Clock::time_point callEnd;
    bool callCut = false;

    bool configured = false;
    protocol::ModuleConfig settings; // the configuration accepted last
    double dacFrequency = 0.0;
    double wordRate = 0.0; // words per second the DAC consumes

    // Ring mode: the words the module holds, and those of the running (or last) generation.
    // A start shares the held words instead of copying them (8 MB at most per restart); words
    // that arrive while they are shared go to a copy of their own.
    std::shared_ptr<PatternWords> pattern = std::make_shared<PatternWords>();
    std::shared_ptr<const PatternWords> playing;
    // The room of earlier words a recording may still share, taken back by clearPattern once
    // nothing else holds it.
    std::shared_ptr<PatternWords> spare;
    // The pattern's words before the running call, to go back to when the call is refused.
    uint64_t callStart = 0;
    // Where the words of the frame being taken go in the pattern; roomOffered while ringRoom
    // has made their room there and data() has not yet taken them.
    bool roomOffered = false;
    uint64_t frameStart = 0;
    uint64_t buffered = 0; // streaming: words in the buffer

    bool running = false;
    Clock::time_point startedAt;
    Clock::time_point lastAdvance;
    double carry = 0.0; // fraction of a word due but not yet consumed
    bool dry = false;   // streaming: buffer ran out, output holds its last value
    double dryAt = 0.0; // seconds after the start when it ran out
    Generation current;

    // For monitors. Streaming: every word received since the configuration, the last
    // kHistoryWords of them kept, so that a monitor reads the output after the DAC took it.
    static constexpr uint64_t kHistoryWords = 2 * kBufferWords;
    struct GapMark
    {
        uint64_t index;  // output word of the generation before which the output held
        double at;       // seconds after the start
        double duration; // -1 while still dry
    };
    std::vector<uint32_t> history;
    uint64_t receivedTotal = 0;  // words received since the configuration
    uint64_t generationBase = 0; // received word that the generation put out first
    uint32_t monitorGeneration = 0;
    uint64_t endedWords = 0;      // output words of the generation that ended, until a new one
    std::deque<GapMark> gapMarks; // the generation's latest gaps
};

} // namespace cratesim::service

#endif // TERVANE_CRATESIM_SERVICE_DACMODULE_H
