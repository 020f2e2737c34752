/*
 * Follows a growing file and keeps the times at which matching lines were read. The constructor
 * adds the watch, skips the present content and starts a thread, in which run() waits for events
 * and readNew() takes in the added bytes. The mutex covers only seen; offset and partial belong to
 * the thread once it runs.
 */
#include "servicelogwatch.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

ServiceLogWatch::ServiceLogWatch(std::string path, std::string text)
    : path(std::move(path)), text(std::move(text))
{
    descriptor = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (descriptor < 0)
        return;
    if (inotify_add_watch(descriptor, this->path.c_str(), IN_MODIFY) < 0) {
        ::close(descriptor);
        descriptor = -1;
        return;
    }
    readNew(); // what is there already does not count
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
    }
    thread = std::thread([this] { run(); });
}

ServiceLogWatch::~ServiceLogWatch()
{
    stopping.store(true);
    // Joined before the close, since run() polls the descriptor; its 100 ms timeout lets it notice
    // the flag.
    if (thread.joinable())
        thread.join();
    if (descriptor >= 0)
        ::close(descriptor);
}

int64_t ServiceLogWatch::now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<int64_t> ServiceLogWatch::times()
{
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

void ServiceLogWatch::run()
{
    char events[4096];
    while (!stopping.load()) {
        pollfd wait{descriptor, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        // Events are drained before the file is read, so a later write raises a new one.
        // IN_NONBLOCK ends the loop when the queue is empty.
        while (::read(descriptor, events, sizeof events) > 0) {
        }
        readNew();
    }
}

void ServiceLogWatch::readNew()
{
    const int64_t at = now();
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::pread(file, buffer, sizeof buffer, offset)) > 0) {
        offset += n;
        partial.append(buffer, size_t(n));
    }
    ::close(file);
    size_t end = 0;
    // A line without its newline yet stays in partial until the rest comes.
    while ((end = partial.find('\n')) != std::string::npos) {
        if (partial.substr(0, end).find(text) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(at);
        }
        partial.erase(0, end + 1);
    }
}
