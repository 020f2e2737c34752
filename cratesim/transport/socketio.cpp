/*
 * Offers frame I/O as free functions over a plain descriptor that the caller owns and closes with
 * closeSocket. connectTcp yields a configured non-blocking socket; the reads and writes depend on
 * that, since they learn from EAGAIN when to wait in pollFor. Frames are read header first, then a
 * body of the size it gives, and both steps share one deadline. System errors reach the caller as
 * IoStatus, with closedErrno choosing between Closed and Error.
 */
#include "socketio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace cratesim::transport {
namespace {

// poll() for one event until the deadline; Ok when it came.
IoStatus pollFor(int fd, short events, Deadline deadline, bool forever = false)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int wait = forever ? -1 : remainingMs(deadline);
        const int rc = ::poll(&entry, 1, wait);
        if (rc > 0) {
            // POLLNVAL means that fd is not an open descriptor, so this is reported at once rather
            // than left to the next call.
            if (entry.revents & POLLNVAL)
                return IoStatus::Error;
            return IoStatus::Ok; // readable, writable, hung up or failed: the next call tells
        }
        if (rc == 0) {
            if (!forever && Clock::now() >= deadline)
                return IoStatus::Timeout;
            continue;
        }
        if (errno != EINTR)
            return IoStatus::Error;
    }
}

bool closedErrno(int error)
{
    return error == ECONNRESET || error == EPIPE || error == ECONNREFUSED || error == ENOTCONN ||
           error == ECONNABORTED;
}

} // namespace

Deadline deadlineAfter(int64_t milliseconds)
{
    // A negative time counts as 0, giving a deadline that has already come: work that is ready
    // still gets done, and a wait only looks once without sleeping.
    return Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
}

int remainingMs(Deadline deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap keeps the value within int; pollFor goes round again when it expires before the
    // deadline.
    return ms > 0x3fffffff ? 0x3fffffff : static_cast<int>(ms);
}

const char* ioStatusText(IoStatus status)
{
    switch (status) {
    case IoStatus::Ok:
        return "ok";
    case IoStatus::Timeout:
        return "timed out";
    case IoStatus::Closed:
        return "connection closed";
    case IoStatus::Error:
        return "socket error";
    case IoStatus::BadHeader:
        return "bad frame header";
    }
    return "unknown";
}

void configureSocket(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // A silent peer is given up after about 25 seconds: 10 idle, then 3 unanswered probes 5
    // seconds apart.
    const int idle = 10, interval = 5, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

IoStatus connectTcp(uint32_t address, uint16_t port, Deadline deadline, int& fd)
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return IoStatus::Error;
    // Must come before connect: only a non-blocking socket returns EINPROGRESS and lets the
    // deadline bound the attempt.
    configureSocket(fd);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    IoStatus status = IoStatus::Ok;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            status = closedErrno(errno) ? IoStatus::Closed : IoStatus::Error;
        } else {
            // The kernel reports a finished attempt, good or bad, as writable, so the outcome has
            // to be fetched with SO_ERROR.
            status = pollFor(fd, POLLOUT, deadline);
            if (status == IoStatus::Ok) {
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                if (error != 0)
                    status = closedErrno(error) ? IoStatus::Closed : IoStatus::Error;
            }
        }
    }
    if (status != IoStatus::Ok)
        closeSocket(fd);
    return status;
}

// Takes fd by reference and sets it to -1, so a second call does nothing and cannot close a number
// since given to another file.
void closeSocket(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

IoStatus writeAll(int fd, const uint8_t* data, size_t size, Deadline deadline)
{
    return writeParts(fd, data, size, nullptr, 0, deadline);
}

IoStatus writeParts(int fd, const uint8_t* first, size_t firstSize, const uint8_t* second,
                    size_t secondSize, Deadline deadline)
{
    // A send that ends inside first moves it forward and tries both parts again. One that reaches
    // beyond it has also sent done - firstSize bytes of second: 40 sent with firstSize 16 means
    // that 24 of second are gone.
    while (firstSize > 0) {
        iovec parts[2] = {{const_cast<uint8_t*>(first), firstSize},
                          {const_cast<uint8_t*>(second), secondSize}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = secondSize > 0 ? 2 : 1;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n > 0) {
            const size_t done = static_cast<size_t>(n);
            if (done < firstSize) {
                first += done;
                firstSize -= done;
                continue;
            }
            second += done - firstSize;
            secondSize -= done - firstSize;
            firstSize = 0;
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const IoStatus status = pollFor(fd, POLLOUT, deadline);
            if (status != IoStatus::Ok)
                return status;
            continue;
        }
        return closedErrno(errno) ? IoStatus::Closed : IoStatus::Error;
    }
    // What is left of second becomes the first part of one more call, which has no second part and
    // so goes no deeper.
    return secondSize > 0 ? writeAll(fd, second, secondSize, deadline) : IoStatus::Ok;
}

IoStatus readExact(int fd, uint8_t* data, size_t size, Deadline deadline)
{
    // done survives the waits, so a frame arriving in pieces is gathered in place; a size of 0
    // returns Ok without touching the socket.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, data + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return IoStatus::Closed;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const IoStatus status = pollFor(fd, POLLIN, deadline);
            if (status != IoStatus::Ok)
                return status;
            continue;
        }
        return closedErrno(errno) ? IoStatus::Closed : IoStatus::Error;
    }
    return IoStatus::Ok;
}

IoStatus waitReadable(int fd, Deadline deadline, bool forever)
{
    return pollFor(fd, POLLIN, deadline, forever);
}

bool peerGone(int fd)
{
    if (fd < 0)
        return true;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL))
        return true;
    uint8_t byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return true;
    return false;
}

IoStatus readFrameHeader(int fd, Deadline deadline, protocol::FrameHeader& header,
                         protocol::HeaderStatus& headerStatus, uint32_t maxBody)
{
    uint8_t raw[protocol::kHeaderSize];
    headerStatus = protocol::HeaderStatus::Ok;
    const IoStatus status = readExact(fd, raw, sizeof raw, deadline);
    if (status != IoStatus::Ok)
        return status;
    headerStatus = protocol::decodeHeader(raw, header);
    // A body of exactly maxBody passes. On TooLarge the body stays unread in the stream, so the
    // next bytes are not a header.
    if (headerStatus == protocol::HeaderStatus::Ok && header.bodySize > maxBody)
        headerStatus = protocol::HeaderStatus::TooLarge;
    return headerStatus == protocol::HeaderStatus::Ok ? IoStatus::Ok : IoStatus::BadHeader;
}

IoStatus readFrame(int fd, Deadline deadline, protocol::FrameHeader& header,
                   std::vector<uint8_t>& body, protocol::HeaderStatus& headerStatus,
                   uint32_t maxBody)
{
    const IoStatus status = readFrameHeader(fd, deadline, header, headerStatus, maxBody);
    if (status != IoStatus::Ok)
        return status;
    // If the read below fails, body keeps its full size though only part was received, so its
    // content counts only on Ok.
    body.resize(header.bodySize);
    if (header.bodySize == 0)
        return IoStatus::Ok;
    return readExact(fd, body.data(), body.size(), deadline);
}

} // namespace cratesim::transport
