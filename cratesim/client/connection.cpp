/*
 * Carries request and reply frames over one TCP link, which the caller holds as an opaque pointer
 * to a heap-allocated Link owned by this code. connectService fills the pointer, sendFrame and
 * receiveReply use it, and exchange runs the two in order. An I/O or decoding failure deletes the
 * link and nulls the caller's pointer, so later calls return Closed until a new connect.
 */
#include "connection.h"

#include "transport/transports.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace cratesim::client {

// VRT_SERVICE_PORT overrides the requested port only if the text is a number to its end and within
// 1 to 65535: "12000" is taken, while "80x", "0" and "70000" leave the requested port. Overflowing
// text is clamped by strtol and so fails the range test.
uint16_t servicePort(uint16_t requested)
{
    const char* text = std::getenv("VRT_SERVICE_PORT");
    if (!text || !*text)
        return requested;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 65535)
        return requested;
    return static_cast<uint16_t>(value);
}

namespace {

transport::Link* linkOf(void* connection)
{
    return static_cast<transport::Link*>(connection);
}

} // namespace

// The old value of connection is overwritten without being deleted, so a link still held there
// must be dropped first.
CallStatus connectService(uint32_t address, uint16_t port, transport::Deadline deadline,
                          void*& connection)
{
    transport::Link link;
    const transport::IoStatus status = transport::connectTcp(address, port, deadline, link);
    if (status != transport::IoStatus::Ok) {
        __atomic_store_n(&connection, nullptr, __ATOMIC_RELEASE);
        return status == transport::IoStatus::Timeout ? CallStatus::Timeout : CallStatus::Connect;
    }
    // The link moves to the heap to outlive this call. If the allocation fails, connection becomes
    // null and the result is Connect.
    transport::Link* held = new (std::nothrow) transport::Link(std::move(link));
    // The release store publishes the pointer after the Link is built, so a thread that loads it
    // with acquire sees a complete object.
    __atomic_store_n(&connection, static_cast<void*>(held), __ATOMIC_RELEASE);
    return held ? CallStatus::Ok : CallStatus::Connect;
}

bool peerGone(const void* connection)
{
    return !connection || static_cast<const transport::Link*>(connection)->peerGone();
}

void dropConnection(void*& connection)
{
    // The pointer is nulled before the delete, so a load that sees the null never gets the address
    // of the freed link. Dropping a null connection does nothing.
    transport::Link* closing = linkOf(connection);
    __atomic_store_n(&connection, nullptr, __ATOMIC_RELEASE);
    delete closing;
}

CallStatus exchange(void*& connection, const std::vector<uint8_t>& frame,
                    protocol::MessageType type, uint32_t sequence, transport::Deadline deadline,
                    protocol::Reply& reply)
{
    // The whole frame goes as the head, with an empty tail.
    return exchange(connection, frame.data(), frame.size(), nullptr, 0, type, sequence, deadline,
                    reply);
}

namespace {

CallStatus failed(void*& connection, transport::IoStatus status)
{
    // A frame may have stopped halfway, which leaves the byte stream out of step, so the link
    // can't be used again even after a timeout.
    dropConnection(connection);
    switch (status) {
    case transport::IoStatus::Timeout:
        return CallStatus::Timeout;
    case transport::IoStatus::BadHeader:
        return CallStatus::Protocol;
    default:
        return CallStatus::Closed;
    }
}

} // namespace

CallStatus sendFrame(void*& connection, const uint8_t* head, size_t headSize, const uint8_t* tail,
                     size_t tailSize, transport::Deadline deadline)
{
    if (!connection)
        return CallStatus::Closed;
    const transport::IoStatus io =
        linkOf(connection)->writeParts(head, headSize, tail, tailSize, deadline);
    return io == transport::IoStatus::Ok ? CallStatus::Ok : failed(connection, io);
}

CallStatus receiveReply(void*& connection, protocol::MessageType type, uint32_t sequence,
                        transport::Deadline deadline, protocol::Reply& reply)
{
    if (!connection)
        return CallStatus::Closed;
    protocol::FrameHeader header;
    std::vector<uint8_t> body;
    protocol::HeaderStatus headerStatus = protocol::HeaderStatus::Ok;
    const transport::IoStatus io =
        linkOf(connection)
            ->readFrame(deadline, header, body, headerStatus, protocol::kMaxReplyBody);
    if (io != transport::IoStatus::Ok)
        return failed(connection, io);
    // A reply that doesn't decode for this type and sequence also ends the connection, so that
    // later calls can't pair requests with the wrong replies.
    if (protocol::decodeReply(type, sequence, header, body.data(), body.size(), reply) !=
        protocol::DecodeStatus::Ok) {
        dropConnection(connection);
        return CallStatus::Protocol;
    }
    return CallStatus::Ok;
}

CallStatus exchange(void*& connection, const uint8_t* head, size_t headSize, const uint8_t* tail,
                    size_t tailSize, protocol::MessageType type, uint32_t sequence,
                    transport::Deadline deadline, protocol::Reply& reply)
{
    // A failed send returns at once without waiting for a reply; the same deadline is given to
    // both halves.
    const CallStatus status = sendFrame(connection, head, headSize, tail, tailSize, deadline);
    return status == CallStatus::Ok ? receiveReply(connection, type, sequence, deadline, reply)
                                    : status;
}

} // namespace cratesim::client
