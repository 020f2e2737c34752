// One connection between a client library (or the monitor) and the crate service, whatever
// carries it: whole frames are read and written through a Link, and no call blocks longer than
// the deadline it is given. A transport (transports.h) only opens links; once open, every
// stream socket reads and writes the same way: non-blocking, with poll() doing the waiting.
#ifndef TERVANE_CRATESIM_TRANSPORT_LINK_H
#define TERVANE_CRATESIM_TRANSPORT_LINK_H

#include "protocol/frame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <vector>

namespace cratesim::transport {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

Deadline deadlineAfter(int64_t milliseconds);
// Milliseconds left until the deadline, rounded up, 0 once it has passed.
int remainingMs(Deadline deadline);

enum class IoStatus
{
    Ok,
    Timeout,
    Closed,    // the peer closed the connection (or reset it)
    Error,     // any other failure of the connection
    BadHeader, // readFrame: the bytes are not a frame header (see headerStatus)
};

const char* ioStatusText(IoStatus status);

class Link
{
public:
    Link() = default; // not connected
    // Takes over a connected, non-blocking, close-on-exec stream socket.
    explicit Link(int descriptor) : descriptor(descriptor) {}
    ~Link() { close(); }
    Link(Link&& other) noexcept;
    Link& operator=(Link&& other) noexcept;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Connects a fresh non-blocking stream socket of any family to address; the socket is closed
    // unless the result is Ok, and then held by link. Timeout when the deadline passes, Closed when
    // refused.
    static IoStatus connect(int socket, const sockaddr* address, socklen_t size, Deadline deadline,
                            Link& link);

    bool isOpen() const { return descriptor >= 0; }
    void close();
    // Ends the connection both ways but keeps it, so that a thread waiting on it in another
    // thread returns at once; close() stays the owner's.
    void shutdown();

    IoStatus writeAll(const uint8_t* data, size_t size, Deadline deadline);
    // Writes first and then second as one stream (one system call while the connection takes
    // it), so that a frame's words go out from where they lie, without being copied behind its
    // header.
    IoStatus writeParts(const uint8_t* first, size_t firstSize, const uint8_t* second,
                        size_t secondSize, Deadline deadline);
    // got, when given: how many bytes came, whatever the result.
    IoStatus readExact(uint8_t* data, size_t size, Deadline deadline, size_t* got = nullptr);
    // Waits until there is something to read (or the peer closed); no deadline when noDeadline.
    IoStatus waitReadable(Deadline deadline, bool noDeadline = false);
    // True when the peer has closed the connection or it failed; never blocks, reads nothing.
    bool peerGone() const;

    // Reads a frame's header only, checked as readFrame does; the body is the caller's to read.
    // betweenFrames, when given, tells a Closed that came before any byte of the header: the
    // peer ended the connection between frames.
    IoStatus readFrameHeader(Deadline deadline, protocol::FrameHeader& header,
                             protocol::HeaderStatus& headerStatus,
                             uint32_t maxBody = protocol::kMaxBodySize,
                             bool* betweenFrames = nullptr);
    // Reads one whole frame: header and body. headerStatus tells why on BadHeader; a body above
    // maxBody counts as a bad header (TooLarge) and is not read.
    IoStatus readFrame(Deadline deadline, protocol::FrameHeader& header, std::vector<uint8_t>& body,
                       protocol::HeaderStatus& headerStatus,
                       uint32_t maxBody = protocol::kMaxBodySize);

private:
    // readExact's loop: done counts the bytes read so far.
    IoStatus readSome(uint8_t* data, size_t size, Deadline deadline, size_t& done);

    int descriptor = -1;
};

} // namespace cratesim::transport

#endif // TERVANE_CRATESIM_TRANSPORT_LINK_H
