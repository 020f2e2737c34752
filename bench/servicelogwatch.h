#ifndef TERVANE_BENCH_SERVICELOGWATCH_H
#define TERVANE_BENCH_SERVICELOGWATCH_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Watches the simulated service's log file from a thread of its own (inotify) and notes, on the
// steady clock, when each line holding a given text arrives: the end of a restart as the
// service sees it, timed outside the program's own code.
class ServiceLogWatch
{
public:
    ServiceLogWatch(std::string path, std::string text);
    ~ServiceLogWatch(); // ends and joins the thread

    bool watching() const { return descriptor >= 0; }
    // Steady-clock nanoseconds of every matching line seen so far.
    std::vector<int64_t> times();
    static int64_t now();

private:
    void run();
    void readNew();

    const std::string path;
    const std::string text;
    int descriptor = -1; // inotify
    int64_t offset = 0;
    std::string partial;
    std::atomic<bool> stopping{false};
    std::mutex mutex; //!< guards seen
    std::vector<int64_t> seen;
    std::thread thread;
};

#endif // TERVANE_BENCH_SERVICELOGWATCH_H
