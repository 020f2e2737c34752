/*
 * Moves bytes over a non-blocking stream socket by trying the system call first and going to
 * poll() only when the kernel would have to wait. Reads are layered: readFrame uses
 * readFrameHeader, which uses readExact, which runs readSome; writeAll is writeParts with an empty
 * second part. Both directions and connect wait in pollFor, the one place where a passed deadline
 * becomes Timeout. The deadline is an absolute time handed down unchanged, so a frame's header and
 * body share one time budget. Bytes already moved stay moved, so a failure partway can leave the
 * stream in the middle of a frame.
 */
#include "link.h"

#include <cerrno>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace cratesim::transport {
namespace {

// poll() for one event until the deadline; Ok when it came.
IoStatus pollFor(int fd, short events, Deadline deadline, bool noDeadline = false)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        // Worked out anew on each round, so signals do not lengthen the wait. A passed deadline
        // gives 0, which still polls once: a socket that is ready then counts as Ok.
        const int wait = noDeadline ? -1 : remainingMs(deadline);
        const int rc = ::poll(&entry, 1, wait);
        if (rc > 0) {
            if (entry.revents & POLLNVAL)
                return IoStatus::Error;
            return IoStatus::Ok; // readable, writable, hung up or failed: the next call tells
        }
        // Zero can come before the deadline, because remainingMs caps long waits; then the rest is
        // waited for in another round.
        if (rc == 0) {
            if (!noDeadline && Clock::now() >= deadline)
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
    return Clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
}

int remainingMs(Deadline deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounding down would turn the last 0.4 ms into 0 and make pollFor spin until the deadline;
    // rounded up it sleeps 1 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // The cap, about 12.4 days, keeps the cast within int.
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

// The source is left at -1, so its destructor closes nothing.
Link::Link(Link&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

Link& Link::operator=(Link&& other) noexcept
{
    if (this != &other) {
        close();
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

IoStatus Link::connect(int socket, const sockaddr* address, socklen_t size, Deadline deadline,
                       Link& link)
{
    // Owns the socket from here on, so each failure closes it on return, while link keeps what it
    // held.
    Link connecting(socket);
    IoStatus status = IoStatus::Ok;
    if (::connect(socket, address, size) != 0) {
        // An interrupted connect goes on in the background, so it is waited for like one in
        // progress, not called again.
        if (errno != EINPROGRESS && errno != EINTR) {
            status = closedErrno(errno) ? IoStatus::Closed : IoStatus::Error;
        } else {
            status = pollFor(socket, POLLOUT, deadline);
            if (status == IoStatus::Ok) {
                // Writable only means the attempt has ended; SO_ERROR holds how.
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                if (error != 0)
                    status = closedErrno(error) ? IoStatus::Closed : IoStatus::Error;
            }
        }
    }
    if (status == IoStatus::Ok)
        link = std::move(connecting);
    return status;
}

void Link::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// The descriptor keeps its number, so isOpen() stays true until close().
void Link::shutdown()
{
    if (descriptor >= 0)
        ::shutdown(descriptor, SHUT_RDWR);
}

IoStatus Link::writeAll(const uint8_t* data, size_t size, Deadline deadline)
{
    return writeParts(data, size, nullptr, 0, deadline);
}

IoStatus Link::writeParts(const uint8_t* first, size_t firstSize, const uint8_t* second,
                          size_t secondSize, Deadline deadline)
{
    // Example: with 16 and 100 bytes, a send of 10 leaves 6 of first; a next send of 50 finishes
    // those and takes 44 of second, leaving 56 for writeAll.
    while (firstSize > 0) {
        iovec parts[2] = {{const_cast<uint8_t*>(first), firstSize},
                          {const_cast<uint8_t*>(second), secondSize}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = secondSize > 0 ? 2 : 1;
        // MSG_NOSIGNAL makes a vanished peer show as EPIPE instead of raising SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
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
            const IoStatus status = pollFor(descriptor, POLLOUT, deadline);
            if (status != IoStatus::Ok)
                return status;
            continue;
        }
        return closedErrno(errno) ? IoStatus::Closed : IoStatus::Error;
    }
    return secondSize > 0 ? writeAll(second, secondSize, deadline) : IoStatus::Ok;
}

IoStatus Link::readExact(uint8_t* data, size_t size, Deadline deadline, size_t* got)
{
    size_t done = 0;
    const IoStatus status = readSome(data, size, deadline, done);
    if (got)
        *got = done;
    return status;
}

IoStatus Link::readSome(uint8_t* data, size_t size, Deadline deadline, size_t& done)
{
    while (done < size) {
        const ssize_t n = ::recv(descriptor, data + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // Since at least one byte was asked for, 0 means the end of the stream.
        if (n == 0)
            return IoStatus::Closed;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const IoStatus status = pollFor(descriptor, POLLIN, deadline);
            if (status != IoStatus::Ok)
                return status;
            continue;
        }
        return closedErrno(errno) ? IoStatus::Closed : IoStatus::Error;
    }
    return IoStatus::Ok;
}

IoStatus Link::waitReadable(Deadline deadline, bool noDeadline)
{
    return pollFor(descriptor, POLLIN, deadline, noDeadline);
}

bool Link::peerGone() const
{
    if (descriptor < 0)
        return true;
    pollfd entry{descriptor, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    if (entry.revents & (POLLERR | POLLHUP | POLLNVAL))
        return true;
    uint8_t byte = 0;
    // POLLIN is reported for waiting data and for end of stream alike; peeking tells them apart
    // and leaves the byte for the next read.
    const ssize_t n = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return true;
    return false;
}

IoStatus Link::readFrameHeader(Deadline deadline, protocol::FrameHeader& header,
                               protocol::HeaderStatus& headerStatus, uint32_t maxBody,
                               bool* betweenFrames)
{
    uint8_t raw[protocol::kHeaderSize];
    // Reset first, so that a Timeout or Closed does not leave an earlier verdict behind.
    headerStatus = protocol::HeaderStatus::Ok;
    size_t got = 0;
    const IoStatus status = readExact(raw, sizeof raw, deadline, &got);
    // A close after, say, 3 header bytes gives false: that frame was cut off.
    if (betweenFrames)
        *betweenFrames = status == IoStatus::Closed && got == 0;
    if (status != IoStatus::Ok)
        return status;
    headerStatus = protocol::decodeHeader(raw, header);
    // Checked before readFrame sizes its buffer from this field, so a header cannot demand more
    // than maxBody bytes of memory.
    if (headerStatus == protocol::HeaderStatus::Ok && header.bodySize > maxBody)
        headerStatus = protocol::HeaderStatus::TooLarge;
    return headerStatus == protocol::HeaderStatus::Ok ? IoStatus::Ok : IoStatus::BadHeader;
}

IoStatus Link::readFrame(Deadline deadline, protocol::FrameHeader& header,
                         std::vector<uint8_t>& body, protocol::HeaderStatus& headerStatus,
                         uint32_t maxBody)
{
    const IoStatus status = readFrameHeader(deadline, header, headerStatus, maxBody);
    if (status != IoStatus::Ok)
        return status;
    // On a failed read the body keeps this full size though only part may be filled; use it only
    // after Ok.
    body.resize(header.bodySize);
    if (header.bodySize == 0)
        return IoStatus::Ok;
    return readExact(body.data(), body.size(), deadline);
}

} // namespace cratesim::transport
