// Socket I/O of the crate service protocol with a deadline on every wait: the client libraries
// and the service read and write whole frames through these functions and never block longer
// than the deadline they pass. Sockets are non-blocking; poll() does the waiting.
#ifndef TERVANE_CRATESIM_TRANSPORT_SOCKETIO_H
#define TERVANE_CRATESIM_TRANSPORT_SOCKETIO_H

#include "protocol/frame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    Error,     // any other socket failure
    BadHeader, // readFrame: the bytes are not a frame header (see headerStatus)
};

const char* ioStatusText(IoStatus status);

// TCP_NODELAY, keepalive (so a vanished peer is noticed), non-blocking, close-on-exec.
void configureSocket(int fd);
// Connects to address (IPv4, host byte order) and port; fd is -1 unless Ok.
// Timeout when the deadline passes, Closed when the connection is refused.
IoStatus connectTcp(uint32_t address, uint16_t port, Deadline deadline, int& fd);
void closeSocket(int& fd);

IoStatus writeAll(int fd, const uint8_t* data, size_t size, Deadline deadline);
// Writes first and then second as one stream (one system call while the socket takes it), so
// that a frame's words go out from where they lie, without being copied behind its header.
IoStatus writeParts(int fd, const uint8_t* first, size_t firstSize, const uint8_t* second,
                    size_t secondSize, Deadline deadline);
IoStatus readExact(int fd, uint8_t* data, size_t size, Deadline deadline);
// Waits until the socket has something to read (or was closed); no deadline when forever.
IoStatus waitReadable(int fd, Deadline deadline, bool forever = false);
// True when the peer has closed the connection or it failed; never blocks, reads nothing.
bool peerGone(int fd);

// Reads a frame's header only, checked as readFrame does; the body is the caller's to read.
IoStatus readFrameHeader(int fd, Deadline deadline, protocol::FrameHeader& header,
                         protocol::HeaderStatus& headerStatus,
                         uint32_t maxBody = protocol::kMaxBodySize);
// Reads one whole frame: header and body. headerStatus tells why on BadHeader; a body above
// maxBody counts as a bad header (TooLarge) and is not read.
IoStatus readFrame(int fd, Deadline deadline, protocol::FrameHeader& header,
                   std::vector<uint8_t>& body, protocol::HeaderStatus& headerStatus,
                   uint32_t maxBody = protocol::kMaxBodySize);

} // namespace cratesim::transport

#endif // TERVANE_CRATESIM_TRANSPORT_SOCKETIO_H
