// Writes every finished generation into the recording folder: gen-NNNNNN.wav (32-bit float,
// one track per logical channel, rate dacFrequency) and gen-NNNNNN.txt (summary). Numbers
// continue after the highest one already in the folder, so names sort in generation order
// across restarts.
#ifndef TERVANE_CRATESIM_SERVICE_RECORDER_H
#define TERVANE_CRATESIM_SERVICE_RECORDER_H

#include "generation.h"

#include <mutex>
#include <string>

namespace cratesim::service {

class Recorder
{
public:
    Recorder(std::string folder, double ringSeconds);

    // Creates the folder if needed and finds the next number. False with error on failure.
    bool prepare(std::string& error);
    // Called by any client thread when a generation ends.
    void record(const Generation& generation);

private:
    std::string folder;
    double ringSeconds;
    std::mutex numberMutex; //!< guards next
    int next = 1;
};

} // namespace cratesim::service

#endif // TERVANE_CRATESIM_SERVICE_RECORDER_H
