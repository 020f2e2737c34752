// Writes every finished generation into the recording folder: gen-NNNNNN.wav (32-bit float,
// one track per logical channel, rate dacFrequency) and gen-NNNNNN.txt (summary). Numbers
// continue after the highest one already in the folder, so names sort in generation order
// across restarts. The files are written by the recorder's own thread, so that a stop or close
// is answered at once however long the recording is.
//
// What waits for that thread is bounded: kMaxQueuedBytes covers the queued generations and the
// one being written, with the WAV samples each will need. A generation that does not fit is
// dropped with a log line (a client looping start/stop must not grow the service until it
// dies), and the next summary written counts it; so does one whose writing failed. Files are
// created new under a .part name, never through a link, and moved into place without
// replacing anything; a failed recording leaves no file behind. With a keep bound, only the
// newest recordings stay, so that a long session does not fill the disk.
//
// A ring load's summary figures (extremes, mean, RMS, the fitted frequency of every track) are
// kept for the last few loads: a restart that loads the same words again, in the same channel
// table and at the same rate, is not analysed again.
#ifndef TERVANE_CRATESIM_SERVICE_RECORDER_H
#define TERVANE_CRATESIM_SERVICE_RECORDER_H

#include "generation.h"
#include "signal/trackstats.h"
#include "signal/wavfile.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace cratesim::service {

class Recorder
{
public:
    // keep: recordings kept in the folder (the newest, older ones deleted); 0 keeps all.
    Recorder(std::string folder, double ringSeconds, int keep = 0);
    ~Recorder(); // finish()

    static constexpr size_t kMaxQueuedBytes = size_t(256) << 20;
    // A generation ends with a stop, and a restart (reset, configuration, the words, the start)
    // follows within milliseconds: the recorder leaves the newest generation alone for this long,
    // so that its work (the words turned into volts, the files written, even at nice 10) does not
    // take the processor the restart needs on a two-processor machine. A generation that has
    // others queued after it, or a stopping service, is recorded at once.
    static constexpr int kRestartMs = 50;

    // Creates the folder if needed, checks that files can be created in it, finds the next
    // number and starts the writing thread. False with error on failure.
    bool prepare(std::string& error);
    // Called by any client thread when a generation ends: numbers it and queues it.
    void record(Generation generation);
    // Writes what is queued and ends the writing thread.
    void finish();

private:
    struct Job
    {
        int number = 0;
        size_t cost = 0;      // bytes counted against kMaxQueuedBytes until it is written
        bool tracked = false; // its tracks made (ring mode: the words turned into volts)
        uint64_t load = 0;    // ring mode: the hash of the words loaded and how they play
        Generation generation;
        std::chrono::steady_clock::time_point queuedAt;
    };

    // The figures of every track of one ring load, as the summary gives them.
    struct Analysis
    {
        uint64_t load = 0;
        size_t frames = 0;
        std::vector<signal::TrackStats> tracks;
    };

    void work();
    // Turns each queued ring generation's words into tracks as soon as it is queued, so that
    // the module takes their room back without waiting for the analyses queued before it.
    void track();
    // False when the recording could not be written (logged, nothing left on disk).
    bool write(int number, const Generation& generation, uint64_t load, int droppedBefore);
    // The summary's figures of each track, of a ring load analysed before when it is one of the
    // last few (a restart that loads the same words again), else measured now. Worker only.
    std::vector<signal::TrackStats> analysis(const Generation& generation, uint64_t load,
                                             const signal::WavData& wav);
    void dropped(const std::string& why); // mutex held
    // Deletes the oldest recordings beyond `keep`, both files of each.
    void prune();

    const std::string folder;
    const double ringSeconds;
    const int keep;
    std::mutex mutex;             //!< guards next, queue, queuedBytes, droppedCount, finishing
    std::condition_variable wake; //!< queue, a job's tracks or finishing changed
    int next = 1;
    std::deque<Job> queue;
    size_t queuedBytes = 0;
    int droppedCount = 0; // since the last summary written
    bool finishing = false;
    std::deque<Analysis> analyses; // the newest first; the writing thread's own
    std::thread worker;            // runs work()
    std::thread tracker;           // runs track()
};

} // namespace cratesim::service

#endif // TERVANE_CRATESIM_SERVICE_RECORDER_H
