#include "connection.h"

#include <cstdlib>
#include <cstring>

namespace cratesim::client {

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

CallStatus connectService(uint32_t address, uint16_t port, transport::Deadline deadline, int& fd)
{
    int connected = -1;
    const transport::IoStatus status = transport::connectTcp(address, port, deadline, connected);
    storeFd(&fd, connected);
    if (status == transport::IoStatus::Ok)
        return CallStatus::Ok;
    return status == transport::IoStatus::Timeout ? CallStatus::Timeout : CallStatus::Connect;
}

void dropConnection(int& fd)
{
    int closing = fd;
    storeFd(&fd, -1);
    transport::closeSocket(closing);
}

CallStatus exchange(int& fd, const std::vector<uint8_t>& frame, protocol::MessageType type,
                    uint32_t sequence, transport::Deadline deadline, protocol::Reply& reply)
{
    return exchange(fd, frame.data(), frame.size(), nullptr, 0, type, sequence, deadline, reply);
}

namespace {

CallStatus failed(int& fd, transport::IoStatus status)
{
    dropConnection(fd);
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

CallStatus sendFrame(int& fd, const uint8_t* head, size_t headSize, const uint8_t* tail,
                     size_t tailSize, transport::Deadline deadline)
{
    if (fd < 0)
        return CallStatus::Closed;
    const transport::IoStatus io =
        transport::writeParts(fd, head, headSize, tail, tailSize, deadline);
    return io == transport::IoStatus::Ok ? CallStatus::Ok : failed(fd, io);
}

CallStatus receiveReply(int& fd, protocol::MessageType type, uint32_t sequence,
                        transport::Deadline deadline, protocol::Reply& reply)
{
    if (fd < 0)
        return CallStatus::Closed;
    protocol::FrameHeader header;
    std::vector<uint8_t> body;
    protocol::HeaderStatus headerStatus = protocol::HeaderStatus::Ok;
    const transport::IoStatus io =
        transport::readFrame(fd, deadline, header, body, headerStatus, protocol::kMaxReplyBody);
    if (io != transport::IoStatus::Ok)
        return failed(fd, io);
    if (protocol::decodeReply(type, sequence, header, body.data(), body.size(), reply) !=
        protocol::DecodeStatus::Ok) {
        dropConnection(fd);
        return CallStatus::Protocol;
    }
    return CallStatus::Ok;
}

CallStatus exchange(int& fd, const uint8_t* head, size_t headSize, const uint8_t* tail,
                    size_t tailSize, protocol::MessageType type, uint32_t sequence,
                    transport::Deadline deadline, protocol::Reply& reply)
{
    const CallStatus status = sendFrame(fd, head, headSize, tail, tailSize, deadline);
    return status == CallStatus::Ok ? receiveReply(fd, type, sequence, deadline, reply) : status;
}

} // namespace cratesim::client
