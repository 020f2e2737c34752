// libFuzzer target: what a client library does with a reply. The first input byte picks the
// request the reply is to answer, the next four its sequence number; the rest is the reply
// frame. A reply that decodes must hold only what the limits allow.
#include "protocol/frame.h"
#include "protocol/messages.h"

#include <cstdlib>

using namespace cratesim::protocol;

namespace {

const MessageType kRequests[] = {
    MessageType::OpenControl, MessageType::ListCrates, MessageType::OpenCrate,
    MessageType::GetModules,  MessageType::OpenModule, MessageType::CloseModule,
    MessageType::Reset,       MessageType::Config,     MessageType::Start,
    MessageType::StopRequest, MessageType::StopWait,   MessageType::Data,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 + kHeaderSize)
        return 0;
    const MessageType expected = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
    const uint32_t sequence = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                              uint32_t(data[4]) << 24;
    data += 5;
    size -= 5;
    FrameHeader header;
    if (decodeHeader(data, header) != HeaderStatus::Ok || header.bodySize > kMaxReplyBody)
        return 0;
    const size_t body = size - kHeaderSize < header.bodySize ? size - kHeaderSize : header.bodySize;
    Reply reply;
    if (decodeReply(expected, sequence, header, data + kHeaderSize, body, reply) !=
        DecodeStatus::Ok)
        return 0;
    if (reply.crates.size() > kMaxCrates)
        std::abort();
    for (const std::string& serial : reply.crates)
        if (serial.size() >= kCrateSerialField)
            std::abort();
    if (reply.module.serial.size() >= kModuleSerialField ||
        reply.module.version1.size() >= kVersionField ||
        reply.module.version2.size() >= kVersionField)
        std::abort();
    if (expected == MessageType::OpenModule && reply.result == 0 &&
        (reply.module.outputs < 1 || reply.module.outputs > kMaxChannels))
        std::abort();
    return 0;
}
