#ifndef TERVANE_CORE_BACKGROUNDTASK_H
#define TERVANE_CORE_BACKGROUNDTASK_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// One job at a time on a thread of its own, kept from one job to the next: the caller goes on at
// once (a thread started per job would hold it up about as long as a library call takes). The
// thread starts with the first job and is joined with the task.
class BackgroundTask
{
public:
    BackgroundTask() = default;
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Runs job on the task's thread, once the job before it has returned; false, with job run
    // here instead, when no thread can be had.
    bool start(std::function<void()> job);
    // Returns when the job started last has returned.
    void wait();

private:
    void serve();

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool busy = false;
    bool ending = false;
    std::thread thread;
};

#endif // TERVANE_CORE_BACKGROUNDTASK_H
