#ifndef TERVANE_CORE_WORKERPOOL_H
#define TERVANE_CORE_WORKERPOOL_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads kept for the pattern computation, so that a restart does not start and join a thread
// per slice (on a virtual machine a start costs about as long as the slice it would compute).
// The threads start with the first run and are joined when the program ends.
class WorkerPool
{
public:
    // The program's pool: one thread per core besides the caller's.
    static WorkerPool& shared();
    // Cores this process may run on (its affinity, as taskset sets it), at least 1.
    static int usableCores();

    explicit WorkerPool(int workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs job(0) … job(count - 1) and returns when all have returned, on the pool's threads and
    // the caller's, each index once, in no fixed order. One run at a time; another caller waits
    // for its turn. A job must not call run itself.
    void run(int count, const std::function<void(int)>& job);
    // Threads a run can keep busy: the pool's and the caller's.
    int size() const { return workers + 1; }

private:
    void serve();
    // Takes the next index of the current run, if any, and runs it; false when none was left.
    // Called with lock held; returns with it held.
    bool runOne(std::unique_lock<std::mutex>& lock);

    const int workers;
    std::mutex turn;              //!< one run at a time
    std::mutex mutex;             //!< guards everything below
    std::condition_variable work; //!< a run began, or the pool is ending
    std::condition_variable done; //!< the last index of a run returned
    const std::function<void(int)>* job = nullptr;
    int count = 0;
    int next = 0;
    int busy = 0;
    bool ending = false;
    std::vector<std::thread> threads;
};

#endif // TERVANE_CORE_WORKERPOOL_H
