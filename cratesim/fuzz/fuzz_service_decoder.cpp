// libFuzzer target: what the service does with bytes from a client. The input is a byte
// stream cut into frames as the service reads it; every header and request is decoded. Each
// request that decodes must hold exactly what its bytes say (read here again from the layout in
// docs/protocol.md, independently of the decoder), and must survive an encode-decode round trip
// with every field equal. Each body is decoded from a buffer of its own exact size, so that
// AddressSanitizer sees a read of even one byte past it.
#include "protocol/frame.h"
#include "protocol/messages.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace cratesim::protocol;

namespace {

uint32_t le32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
uint16_t le16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameConfig(const ModuleConfig& a, const ModuleConfig& b)
{
    return a.frequencyDivider == b.frequencyDivider && a.channelCount == b.channelCount &&
           std::memcmp(a.flags, b.flags, sizeof a.flags) == 0 && a.ringMode == b.ringMode &&
           std::memcmp(a.channelTable, b.channelTable, sizeof a.channelTable) == 0;
}

bool sameRequest(const Request& a, const Request& b)
{
    return a.type == b.type && a.sequence == b.sequence && a.version == b.version &&
           a.slot == b.slot && a.serial == b.serial && sameConfig(a.config, b.config) &&
           a.timeoutMs == b.timeoutMs && a.callRemaining == b.callRemaining &&
           a.dataFlags == b.dataFlags && a.words == b.words;
}

// The service's check of a frame's words, at every vector width the processor runs, against
// the rule read word by word.
void checkWordCheck(const std::vector<uint32_t>& words, unsigned channels)
{
    bool valid = true;
    for (const uint32_t word : words)
        valid = valid && (word >> 16) < channels && (word & 0xFFFFu) != 0x8000u;
    for (const VectorWidth width : supportedVectorWidths())
        check(validDataWords(width, words.data(), words.size(), channels) == valid);
}

// The request against its own bytes.
void checkAgainstBytes(const FrameHeader& header, const uint8_t* body, size_t size,
                       const Request& request)
{
    check(uint16_t(request.type) == header.type && request.sequence == header.sequence);
    switch (request.type) {
    case MessageType::OpenControl:
        check(size == 4 && request.version == le16(body));
        break;
    case MessageType::OpenCrate:
    case MessageType::OpenModule:
    case MessageType::OpenMonitor:
        check(size == 4 + kCrateSerialField && request.version == le16(body));
        check(request.type == MessageType::OpenCrate ? le16(body + 2) == 0
                                                     : request.slot == le16(body + 2));
        check(request.serial.size() < kCrateSerialField &&
              std::memcmp(request.serial.data(), body + 4, request.serial.size()) == 0 &&
              body[4 + request.serial.size()] == 0);
        break;
    case MessageType::Config:
        check(size == 8 + 4 * kMaxChannels);
        check(request.config.frequencyDivider == body[0] && request.config.channelCount == body[1]);
        check(request.config.flags[0] == body[2] && request.config.flags[1] == body[3] &&
              request.config.flags[2] == body[4] && request.config.ringMode == body[5]);
        check(le16(body + 6) == 0);
        for (size_t i = 0; i < kMaxChannels; ++i)
            check(request.config.channelTable[i] == le32(body + 8 + 4 * i));
        break;
    case MessageType::StopWait:
        check(size == 4 && request.timeoutMs == le32(body));
        break;
    case MessageType::Data: {
        check(size >= 16 && request.timeoutMs == le32(body) &&
              request.callRemaining == le32(body + 4) && request.dataFlags == le32(body + 8));
        const uint32_t count = le32(body + 12);
        check(count <= kMaxDataWords && size == 16 + 4 * size_t(count));
        check(request.words.size() == count && request.callRemaining >= count);
        for (uint32_t i = 0; i < count; ++i)
            check(request.words[i] == le32(body + 16 + 4 * size_t(i)));
        checkWordCheck(request.words, body[12] % 8 + 1);
        break;
    }
    default:
        check(size == 0);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (size - at >= kHeaderSize) {
        FrameHeader header;
        if (decodeHeader(data + at, header) != HeaderStatus::Ok)
            return 0; // the service closes the connection here
        at += kHeaderSize;
        if (header.bodySize > size - at)
            return 0; // truncated frame
        const std::vector<uint8_t> body(data + at, data + at + header.bodySize);
        at += header.bodySize;
        Request request;
        if (decodeRequest(header, body.data(), body.size(), request) != DecodeStatus::Ok)
            continue;
        checkAgainstBytes(header, body.data(), body.size(), request);
        const std::vector<uint8_t> again = encodeRequest(request);
        check(again.size() == kHeaderSize + header.bodySize);
        FrameHeader copy;
        check(decodeHeader(again.data(), copy) == HeaderStatus::Ok &&
              copy.bodySize == header.bodySize && copy.type == header.type &&
              copy.sequence == header.sequence);
        const std::vector<uint8_t> againBody(again.begin() + kHeaderSize, again.end());
        Request decoded;
        check(decodeRequest(copy, againBody.data(), againBody.size(), decoded) == DecodeStatus::Ok);
        check(sameRequest(decoded, request));
        check(encodeRequest(decoded) == again);
    }
    return 0;
}
