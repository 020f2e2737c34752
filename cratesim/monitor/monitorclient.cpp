/*
 * Connects to the crate service on this machine, asks to watch one module and hands out the blocks
 * it sends. open() drops any earlier connection, sends a single request and checks the reply;
 * next() then takes one frame per call and checks that the blocks follow on without a break. A
 * failed read or a bad block closes the link, so the caller must open() again, while a wait that
 * merely times out keeps it.
 */
#include "monitorclient.h"

#include "transport/transports.h"
#include "vrd8api.h"

#include <cstdlib>

namespace cratesim::monitor {
namespace {

constexpr int kOpenTimeoutMs = 5000;
constexpr int kFrameTimeoutMs = 3000; // the rest of a block once its first byte came
constexpr uint32_t kLocalhost = 0x7F000001u;

std::string refusal(int32_t result)
{
    switch (result) {
    case VRD8_E_NO_CRATE:
        return "no such crate";
    case VRD8_E_NO_MODULE:
        return "no VRD8 in that slot";
    case VRD8_E_ARGUMENT:
        return "slot out of range";
    case VRD8_E_PROTOCOL:
        return "protocol version not served";
    case VRD8_E_BUSY:
        return "too many monitors";
    default:
        return "refused with code " + std::to_string(result);
    }
}

} // namespace

// The whole text must be a number from 1 to 65535: 8080x, 0 and 70000 all give the fallback, as
// does an unset or empty variable.
uint16_t servicePort(uint16_t fallback)
{
    const char* text = std::getenv("VRT_SERVICE_PORT");
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : fallback;
}

MonitorClient::~MonitorClient()
{
    close();
}

// Resetting lastSequence makes the next connection expect its first block as number 1 again.
void MonitorClient::close()
{
    link.close();
    moduleOutputs = 0;
    lastSequence = 0;
}

bool MonitorClient::open(uint16_t port, const std::string& crate, int slot, std::string& error)
{
    close();
    // One deadline covers connecting, sending and the reply together, so the steps share the five
    // seconds instead of getting five each.
    const transport::Deadline deadline = transport::deadlineAfter(kOpenTimeoutMs);
    transport::IoStatus io = transport::connectTcp(kLocalhost, port, deadline, link);
    if (io != transport::IoStatus::Ok) {
        error = "cannot connect to 127.0.0.1:" + std::to_string(port) + " (" +
                transport::ioStatusText(io) + ")";
        return false;
    }
    protocol::Request request;
    request.type = protocol::MessageType::OpenMonitor;
    request.sequence = 1;
    request.slot = static_cast<uint16_t>(slot);
    request.serial = crate;
    const std::vector<uint8_t> frame = protocol::encodeRequest(request);
    io = link.writeAll(frame.data(), frame.size(), deadline);
    protocol::FrameHeader header;
    protocol::HeaderStatus headerStatus = protocol::HeaderStatus::Ok;
    if (io == transport::IoStatus::Ok)
        io = link.readFrame(deadline, header, body, headerStatus, protocol::kMaxReplyBody);
    protocol::Reply reply;
    // The reply is decoded only if the read succeeded, and it is checked against sequence 1, the
    // number sent in the request.
    if (io != transport::IoStatus::Ok ||
        protocol::decodeReply(protocol::MessageType::OpenMonitor, 1, header, body.data(),
                              body.size(), reply) != protocol::DecodeStatus::Ok) {
        error = io == transport::IoStatus::Ok ? "the service's reply is not understood"
                                              : std::string("no reply from the service (") +
                                                    transport::ioStatusText(io) + ")";
        close();
        return false;
    }
    if (reply.result != 0) {
        error = refusal(reply.result);
        close();
        return false;
    }
    moduleOutputs = reply.module.outputs;
    return true;
}

transport::IoStatus MonitorClient::next(protocol::MonitorBlock& block, int timeoutMs)
{
    if (!link.isOpen())
        return transport::IoStatus::Closed;
    // The caller's timeout covers only the wait for a frame to begin; the rest of it then gets its
    // own limit. A timeout inside the frame could leave it half read, so that one closes the
    // connection.
    transport::IoStatus io = link.waitReadable(transport::deadlineAfter(timeoutMs));
    if (io == transport::IoStatus::Timeout)
        return io; // nothing read: the stream stays whole
    protocol::FrameHeader header;
    protocol::HeaderStatus headerStatus = protocol::HeaderStatus::Ok;
    if (io == transport::IoStatus::Ok)
        io = link.readFrame(transport::deadlineAfter(kFrameTimeoutMs), header, body, headerStatus);
    if (io != transport::IoStatus::Ok) {
        close();
        return io;
    }
    // After block 7 only block 8 is accepted; a skipped or repeated number ends the connection
    // just as an undecodable block does.
    if (protocol::decodeMonitorBlock(header, body.data(), body.size(), block) !=
            protocol::DecodeStatus::Ok ||
        header.sequence != lastSequence + 1) {
        close();
        return transport::IoStatus::BadHeader;
    }
    lastSequence = header.sequence;
    return transport::IoStatus::Ok;
}

} // namespace cratesim::monitor
