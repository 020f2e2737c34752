// Writes every finished generation into the recording folder: gen-NNNNNN.wav (32-bit float,
// one track per logical channel, rate dacFrequency) and gen-NNNNNN.txt (summary). Numbers
// continue after the highest one already in the folder, so names sort in generation order
// across restarts. The files are written by the recorder's own thread, so that a stop or close
// is answered at once however long the recording is.
#ifndef TERVANE_CRATESIM_SERVICE_RECORDER_H
#define TERVANE_CRATESIM_SERVICE_RECORDER_H

#include "generation.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace cratesim::service {

class Recorder
{
public:
    Recorder(std::string folder, double ringSeconds);
    ~Recorder(); // finish()

    // Creates the folder if needed, finds the next number and starts the writing thread. False
    // with error on failure.
    bool prepare(std::string& error);
    // Called by any client thread when a generation ends: numbers it and queues it.
    void record(Generation generation);
    // Writes what is queued and ends the writing thread.
    void finish();

private:
    void work();
    void write(int number, const Generation& generation);

    const std::string folder;
    const double ringSeconds;
    std::mutex mutex;             //!< guards next, queue and finishing
    std::condition_variable wake; //!< queue or finishing changed
    int next = 1;
    std::deque<std::pair<int, Generation>> queue;
    bool finishing = false;
    std::thread worker; // runs work()
};

} // namespace cratesim::service

#endif // TERVANE_CRATESIM_SERVICE_RECORDER_H
