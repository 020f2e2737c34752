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
        const auto giveUp = std::chrono::steady_clock::now() + spin;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                changed.wait(lock, ready);
                return;
            }
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }
};

#endif // TERVANE_CORE_SHORTWAIT_H
