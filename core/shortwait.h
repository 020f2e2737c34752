#ifndef TERVANE_CORE_SHORTWAIT_H
#define TERVANE_CORE_SHORTWAIT_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A wait for something that usually comes within microseconds (the pool's last slice, the
// pattern computed ahead): the condition is looked at, the processor yielded in between, for a
// short while before the thread sleeps on the condition variable, since a sleeping thread takes
// tens of microseconds to wake on a virtual machine, a restart's own scale.
class ShortWait
{
public:
    static constexpr std::chrono::microseconds spin{200};

    // Returns with lock held once ready() holds; lock is held on entry.
    template <typename Ready>
    static void until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                      Ready ready)
    {
        if (!spinUntil(lock, ready))
            changed.wait(lock, ready);
    }
    // Looks at ready() without a lock (it reads atomics) for up to spinning, the processor
    // yielded in between, then sleeps on changed under mutex until it holds or limit has passed:
    // whether it holds. For many threads waiting on one flag, which a lock taken at each look
    // would hold up.
    template <typename Ready>
    static bool untilFlag(std::mutex& mutex, std::condition_variable& changed,
                          std::chrono::microseconds spinning, std::chrono::milliseconds limit,
                          Ready ready)
    {
        const auto giveUp = std::chrono::steady_clock::now() + spinning;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                std::unique_lock<std::mutex> lock(mutex);
                return changed.wait_for(lock, limit, ready);
            }
            std::this_thread::yield();
        }
        return true;
    }

private:
    template <typename Ready>
    static bool spinUntil(std::unique_lock<std::mutex>& lock, Ready& ready)
    {
        const auto giveUp = std::chrono::steady_clock::now() + spin;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= giveUp)
                return false;
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
        return true;
    }
};

#endif // TERVANE_CORE_SHORTWAIT_H
