// libFuzzer target: what a client library does with a reply. The first input byte picks the
// request the reply is to answer, the next four its sequence number; the rest is the reply
// frame. A reply that decodes must hold only what the limits allow, exactly what its bytes say
// (read here again from the layout in docs/protocol.md), and must survive an encode-decode
// round trip with every field equal. The body is decoded from a buffer of its own exact size,
// so that AddressSanitizer sees a read of even one byte past it.
#include "protocol/frame.h"
#include "protocol/messages.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace cratesim::protocol;

namespace {

const MessageType kRequests[] = {
    MessageType::OpenControl, MessageType::ListCrates, MessageType::OpenCrate,
    MessageType::GetModules,  MessageType::OpenModule, MessageType::CloseModule,
    MessageType::Reset,       MessageType::Config,     MessageType::Start,
    MessageType::StopRequest, MessageType::StopWait,   MessageType::Data,
};

uint32_t le32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A text field of the reply: what the decoder gave, then its terminator.
void checkText(const std::string& text, const uint8_t* field, size_t fieldSize)
{
    check(text.size() < fieldSize && std::memcmp(text.data(), field, text.size()) == 0 &&
          field[text.size()] == 0);
}

bool sameReply(const Reply& a, const Reply& b)
{
    return a.result == b.result && a.crates == b.crates &&
           std::memcmp(a.modules, b.modules, sizeof a.modules) == 0 &&
           a.module.outputs == b.module.outputs && a.module.serial == b.module.serial &&
           a.module.version1 == b.module.version1 && a.module.version2 == b.module.version2 &&
           a.accepted == b.accepted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 + kHeaderSize)
        return 0;
    const MessageType expected = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
    const uint32_t sequence = le32(data + 1);
    data += 5;
    size -= 5;
    FrameHeader header;
    if (decodeHeader(data, header) != HeaderStatus::Ok || header.bodySize > kMaxReplyBody)
        return 0;
    const size_t length =
        size - kHeaderSize < header.bodySize ? size - kHeaderSize : header.bodySize;
    const std::vector<uint8_t> body(data + kHeaderSize, data + kHeaderSize + length);
    Reply reply;
    if (decodeReply(expected, sequence, header, body.data(), body.size(), reply) !=
        DecodeStatus::Ok)
        return 0;

    check(header.type == (uint16_t(expected) | kReplyBit) && header.sequence == sequence);
    check(body.size() >= 4 && reply.result == int32_t(le32(body.data())));
    if (reply.result != 0) {
        check(body.size() == 4);
    } else {
        switch (expected) {
        case MessageType::ListCrates:
            check(body.size() >= 8 && reply.crates.size() == le32(&body[4]) &&
                  reply.crates.size() <= kMaxCrates &&
                  body.size() == 8 + reply.crates.size() * kCrateSerialField);
            for (size_t i = 0; i < reply.crates.size(); ++i)
                checkText(reply.crates[i], &body[8 + i * kCrateSerialField], kCrateSerialField);
            break;
        case MessageType::GetModules:
            check(body.size() == 4 + 2 * kSlots);
            for (size_t i = 0; i < kSlots; ++i)
                check(reply.modules[i] == (body[4 + 2 * i] | body[5 + 2 * i] << 8));
            break;
        case MessageType::OpenModule:
            check(body.size() == 8 + kModuleSerialField + 2 * kVersionField);
            check(reply.module.outputs == body[4] && reply.module.outputs >= 1 &&
                  reply.module.outputs <= kMaxChannels);
            check(body[5] == 0 && body[6] == 0 && body[7] == 0);
            checkText(reply.module.serial, &body[8], kModuleSerialField);
            checkText(reply.module.version1, &body[8 + kModuleSerialField], kVersionField);
            checkText(reply.module.version2, &body[8 + kModuleSerialField + kVersionField],
                      kVersionField);
            break;
        case MessageType::Data:
            check(body.size() == 8 && reply.accepted == le32(&body[4]));
            break;
        default:
            check(body.size() == 4);
            break;
        }
    }

    const std::vector<uint8_t> again = encodeReply(expected, sequence, reply);
    FrameHeader copy;
    check(decodeHeader(again.data(), copy) == HeaderStatus::Ok && copy.type == header.type &&
          copy.sequence == sequence && copy.bodySize == body.size());
    const std::vector<uint8_t> againBody(again.begin() + kHeaderSize, again.end());
    Reply decoded;
    check(decodeReply(expected, sequence, copy, againBody.data(), againBody.size(), decoded) ==
          DecodeStatus::Ok);
    check(sameReply(decoded, reply));
    check(encodeReply(expected, sequence, decoded) == again);
    return 0;
}
