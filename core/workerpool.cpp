/*
 * Shares the indexes of one run between waiting threads and the calling thread. run publishes the
 * job, its count and the next index under mutex; serve and run then both draw from them through
 * runOne, which drops the lock only while the job itself executes. For two or more jobs, turn is
 * taken before mutex and held to the end, so a second caller cannot overwrite those fields.
 */
#include "workerpool.h"

#include "shortwait.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

WorkerPool& WorkerPool::shared()
{
    static WorkerPool pool(usableCores() - 1);
    return pool;
}

int WorkerPool::usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

WorkerPool::WorkerPool(int workers) : workers(std::max(0, workers)) {}

WorkerPool::~WorkerPool()
{
    {
        // Set under the mutex, so that a worker that has just found nothing to do cannot miss the
        // wake-up before it sleeps.
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    work.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

bool WorkerPool::runOne(std::unique_lock<std::mutex>& lock)
{
    if (!job || next >= count)
        return false;
    const int index = next++;
    const std::function<void(int)>& current = *job;
    ++busy;
    lock.unlock();
    current(index);
    lock.lock();
    --busy;
    if (next >= count && busy == 0)
        done.notify_all();
    return true;
}

void WorkerPool::serve()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return ending || (job && next < count); });
        if (ending)
            return;
        runOne(lock);
    }
}

void WorkerPool::run(int jobs, const std::function<void(int)>& what)
{
    if (jobs <= 1) {
        if (jobs == 1)
            what(0);
        return;
    }
    std::lock_guard<std::mutex> mine(turn);
    std::unique_lock<std::mutex> lock(mutex);
    // Started on first use, as many as a run can use; a thread that cannot be started leaves
    // its share to the others and the caller.
    while (int(threads.size()) < std::min(workers, jobs - 1)) {
        try {
            threads.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    job = &what;
    count = jobs;
    next = 0;
    lock.unlock();
    work.notify_all();
    lock.lock();
    while (runOne(lock)) {
    }
    // The indexes can all be taken while some still run, so busy must reach 0 too: workers use
    // what by reference.
    ShortWait::until(lock, done, [this] { return next >= count && busy == 0; });
    job = nullptr;
}
