/*
 * Runs one job at a time on a thread started at the first job and then kept. start() hands the job
 * over by setting busy; serve() runs it without the lock and clears busy, which lets wait() or the
 * next start() go on.
 */
#include "backgroundtask.h"

#include "shortwait.h"

#include <system_error>

BackgroundTask::~BackgroundTask()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

bool BackgroundTask::start(std::function<void()> next)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !busy; });
    if (!thread.joinable()) {
        try {
            thread = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            // When no thread can be created the job runs here, in the caller, and has finished by
            // the time false is returned.
            lock.unlock();
            next();
            return false;
        }
    }
    job = std::move(next);
    busy = true;
    lock.unlock();
    changed.notify_all();
    return true;
}

void BackgroundTask::wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    ShortWait::until(lock, changed, [this] { return !busy; });
}

void BackgroundTask::serve()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return ending || busy; });
        // Tested before ending, so a job already handed over still runs when the destructor is
        // called.
        if (busy) {
            const std::function<void()> current = std::move(job);
            lock.unlock();
            current();
            lock.lock();
            busy = false;
            changed.notify_all();
            continue;
        }
        return; // ending, nothing left to run
    }
}
