/*
 * Waits for clients with poll() on two descriptors at once: the listening socket and the read end
 * of a pipe. interrupt() writes a byte to that pipe which accept() never takes out, so the wake-up
 * is permanent. adopt sets a Listener up before use, and close() releases all three descriptors.
 */
#include "listener.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace cratesim::transport {

Listener::Listener(Listener&& other) noexcept
{
    *this = std::move(other);
}

Listener& Listener::operator=(Listener&& other) noexcept
{
    if (this != &other) {
        close();
        descriptor = std::exchange(other.descriptor, -1);
        wake[0] = std::exchange(other.wake[0], -1);
        wake[1] = std::exchange(other.wake[1], -1);
        where = std::move(other.where);
        boundPort = std::exchange(other.boundPort, 0);
        prepare = std::exchange(other.prepare, nullptr);
    }
    return *this;
}

bool Listener::adopt(int descriptor, std::string name, uint16_t port, Prepare prepare,
                     Listener& listener, std::string& error)
{
    // made owns the socket from here, so a failed pipe closes it through the destructor and leaves
    // listener as it was.
    Listener made;
    made.descriptor = descriptor;
    if (::pipe2(made.wake, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    made.where = std::move(name);
    made.boundPort = port;
    made.prepare = prepare;
    listener = std::move(made);
    return true;
}

IoStatus Listener::accept(Deadline deadline, Link& link, std::string& peer, std::string& error)
{
    // poll() ignores a descriptor of -1, so after stopListening() this still waits for the wake-up
    // or the deadline.
    pollfd entries[2] = {{descriptor, POLLIN, 0}, {wake[0], POLLIN, 0}};
    const int rc = ::poll(entries, 2, remainingMs(deadline));
    if (rc < 0 && errno != EINTR) {
        error = std::string("poll failed: ") + std::strerror(errno);
        return IoStatus::Closed;
    }
    // A wake-up wins over a waiting client, and a signal counts as Timeout too, so the caller must
    // be ready to call again.
    if (rc <= 0 || !(entries[0].revents & POLLIN) || (entries[1].revents & POLLIN))
        return IoStatus::Timeout;
    const int accepted = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) {
        // The client may have gone again between poll() and accept4(); that is no failure of the
        // listener.
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
            return IoStatus::Timeout;
        error = std::string("accept failed: ") + std::strerror(errno);
        return IoStatus::Error;
    }
    link = Link(accepted);
    peer = prepare ? prepare(accepted) : std::string();
    return IoStatus::Ok;
}

void Listener::interrupt()
{
    const char byte = 1;
    if (wake[1] >= 0)
        while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
}

void Listener::stopListening()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

void Listener::close()
{
    for (int* end : {&descriptor, &wake[0], &wake[1]}) {
        if (*end >= 0)
            ::close(*end);
        *end = -1;
    }
}

} // namespace cratesim::transport
