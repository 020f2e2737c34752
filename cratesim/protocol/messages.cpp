/*
 * Turns requests, replies and monitor blocks into whole frames and reads them back from a header
 * and body that the caller has already separated. The encoders gather a body in a ByteWriter and
 * let frame put the header in front, except for data requests, whose prefix is built first and
 * whose words follow it. The decoders hold the body to the size its type and counts demand and
 * refuse nonzero reserved fields. They do not look into data words: validDataWords is a separate
 * pass that the caller has to run.
 */
#include "messages.h"

#include "bytereader.h"
#include "bytewriter.h"

#include <algorithm>
#include <cstring>

namespace cratesim::protocol {
namespace {

// Bytes of timeout, remaining words, flags and word count, four u32 fields in front of the words.
constexpr size_t kDataRequestFixed = 16;

// A type with kReplyBit set matches no enumerator and is refused like an unknown number.
// MonitorBlock is refused too, as it travels only from the service to a client.
bool knownRequestType(uint16_t type)
{
    switch (static_cast<MessageType>(type)) {
    case MessageType::OpenControl:
    case MessageType::ListCrates:
    case MessageType::OpenCrate:
    case MessageType::GetModules:
    case MessageType::OpenModule:
    case MessageType::CloseModule:
    case MessageType::Reset:
    case MessageType::Config:
    case MessageType::Start:
    case MessageType::StopRequest:
    case MessageType::StopWait:
    case MessageType::Data:
    case MessageType::OpenMonitor:
        return true;
    case MessageType::MonitorBlock:
        break;
    }
    return false;
}

// Leaves room for the header, fills it in from the body's size, then appends a copy of the body. A
// stop-wait body of 4 bytes becomes a frame of 20.
std::vector<uint8_t> frame(uint16_t type, uint32_t sequence, ByteWriter& body)
{
    std::vector<uint8_t> out(kHeaderSize);
    FrameHeader header;
    header.bodySize = static_cast<uint32_t>(body.bytes().size());
    header.type = type;
    header.sequence = sequence;
    encodeHeader(header, out.data());
    out.insert(out.end(), body.bytes().begin(), body.bytes().end());
    return out;
}

// A request of header's type and sequence, the rest default; the words' room is kept, since
// the next data frame needs as much again.
void freshRequest(const FrameHeader& header, Request& request)
{
    // The vector is moved out before the assignment below, which would otherwise replace it
    // together with its buffer; clear drops the words but keeps the capacity.
    std::vector<uint32_t> words = std::move(request.words);
    words.clear();
    request = Request();
    request.words = std::move(words);
    request.type = static_cast<MessageType>(header.type);
    request.sequence = header.sequence;
}

} // namespace

// The texts are literals, so the pointer stays valid and the caller frees nothing.
const char* decodeStatusText(DecodeStatus status)
{
    switch (status) {
    case DecodeStatus::Ok:
        return "ok";
    case DecodeStatus::UnknownType:
        return "unknown message type";
    case DecodeStatus::BadSize:
        return "body size does not match the message";
    case DecodeStatus::BadField:
        return "field out of range";
    case DecodeStatus::Unexpected:
        return "reply does not answer the request";
    }
    return "unknown decode status";
}

const char* messageTypeName(uint16_t type)
{
    // Clearing the reply bit gives a request and its reply the same name: 0x0017 and 0x8017 are
    // both "data".
    switch (static_cast<MessageType>(type & ~kReplyBit)) {
    case MessageType::OpenControl:
        return "open-control";
    case MessageType::ListCrates:
        return "list-crates";
    case MessageType::OpenCrate:
        return "open-crate";
    case MessageType::GetModules:
        return "get-modules";
    case MessageType::OpenModule:
        return "open-module";
    case MessageType::CloseModule:
        return "close-module";
    case MessageType::Reset:
        return "reset";
    case MessageType::Config:
        return "config";
    case MessageType::Start:
        return "start";
    case MessageType::StopRequest:
        return "stop-request";
    case MessageType::StopWait:
        return "stop-wait";
    case MessageType::Data:
        return "data";
    case MessageType::OpenMonitor:
        return "open-monitor";
    case MessageType::MonitorBlock:
        return "monitor-block";
    }
    return "unknown";
}

std::vector<uint8_t> encodeRequest(const Request& request)
{
    // Going through frame would copy the words a second time, from the body into the finished
    // frame.
    if (request.type == MessageType::Data) {
        return encodeDataRequest(request.sequence, request.timeoutMs, request.callRemaining,
                                 request.dataFlags, request.words.data(),
                                 static_cast<uint32_t>(request.words.size()));
    }
    ByteWriter body;
    switch (request.type) {
    case MessageType::OpenControl:
        body.u16(request.version);
        body.u16(0);
        break;
    case MessageType::OpenCrate:
        body.u16(request.version);
        // This 0 stands where OpenModule has its slot. decodeRequest reads the three
        // serial-carrying requests with the same code and refuses anything else here for
        // OpenCrate.
        body.u16(0);
        body.text(request.serial, kCrateSerialField);
        break;
    case MessageType::OpenModule:
    case MessageType::OpenMonitor:
        body.u16(request.version);
        body.u16(request.slot);
        body.text(request.serial, kCrateSerialField);
        break;
    case MessageType::Config:
        body.u8(request.config.frequencyDivider);
        body.u8(request.config.channelCount);
        body.u8(request.config.flags[0]);
        body.u8(request.config.flags[1]);
        body.u8(request.config.flags[2]);
        body.u8(request.config.ringMode);
        // Six single bytes and this u16 put the table at offset 8, so the body is 8 + 4 * 8 = 40
        // bytes, the exact size decodeRequest asks for.
        body.u16(0);
        for (uint32_t entry : request.config.channelTable)
            body.u32(entry);
        break;
    case MessageType::StopWait:
        body.u32(request.timeoutMs);
        break;
    // The remaining requests are told by their type alone and have an empty body.
    default:
        break;
    }
    return frame(static_cast<uint16_t>(request.type), request.sequence, body);
}

std::vector<uint8_t> encodeDataRequest(uint32_t sequence, uint32_t timeoutMs,
                                       uint32_t callRemaining, uint32_t flags,
                                       const uint32_t* words, uint32_t count)
{
    std::vector<uint8_t> out(kDataPrefixSize);
    encodeDataPrefix(sequence, timeoutMs, callRemaining, flags, count, out.data());
    // The finished prefix becomes the start of the writer's buffer, so the words land right behind
    // it. Two words give 32 + 8 = 40 bytes.
    ByteWriter body;
    body.bytes().swap(out);
    body.u32s(words, count);
    // bytes() returns a reference, so without the move the whole frame would be copied on return.
    return std::move(body.bytes());
}

// Writes kDataPrefixSize bytes to out, which must have room for them. The body size in the header
// already includes the words, so the sender must follow with exactly 4 * count bytes, or the
// receiver takes later bytes for the rest of this frame. For 3 words the size is 16 + 12 = 28.
void encodeDataPrefix(uint32_t sequence, uint32_t timeoutMs, uint32_t callRemaining, uint32_t flags,
                      uint32_t count, uint8_t* out)
{
    FrameHeader header;
    header.bodySize = static_cast<uint32_t>(kDataRequestFixed + 4 * size_t(count));
    header.type = static_cast<uint16_t>(MessageType::Data);
    header.sequence = sequence;
    encodeHeader(header, out);
    ByteWriter fixed;
    fixed.reserve(kDataRequestFixed);
    fixed.u32(timeoutMs);
    fixed.u32(callRemaining);
    fixed.u32(flags);
    fixed.u32(count);
    std::memcpy(out + kHeaderSize, fixed.bytes().data(), kDataRequestFixed);
}

namespace {

// Bits 16..31 hold the table position with zeros above it: below channels when valid. Two vectors
// of bytes / 4 words per round; the words past the last whole round are left to the caller.
template <int bytes>
struct WordVector;
// The specialisations have 4, 8 and 16 lanes. The primary template has no definition, so any other
// width fails to compile.
template <>
struct WordVector<16>
{
    typedef uint32_t Type __attribute__((vector_size(16)));
};
template <>
struct WordVector<32>
{
    typedef uint32_t Type __attribute__((vector_size(32)));
};
template <>
struct WordVector<64>
{
    typedef uint32_t Type __attribute__((vector_size(64)));
};

// Returns nonzero when a word in the whole rounds is bad, and sets checked to the number of words
// those rounds covered. Forced inlining matters: the body is then compiled with the target
// attribute of the wrapper around it, and so with that wrapper's instructions.
template <int bytes>
__attribute__((always_inline)) inline uint32_t badBits(const uint32_t* words, size_t count,
                                                       unsigned channels, size_t& checked)
{
    using Words = typename WordVector<bytes>::Type;
    constexpr int lanes = bytes / 4;
    Words limit, low, excluded, bad;
    for (int k = 0; k < lanes; ++k) {
        limit[k] = channels;
        low[k] = 0xFFFFu;
        excluded[k] = 0x8000u;
        bad[k] = 0;
    }
    size_t i = 0;
    // A round takes two vectors. With 16 lanes that is 32 words, so of 100 words three rounds
    // cover 96 and checked becomes 96; with fewer than 32 words the loop does not run and checked
    // is 0.
    for (; i + 2 * lanes <= count; i += 2 * lanes) {
        Words a, b;
        // words is only sure to be aligned for uint32_t, and memcpy loads a vector from there
        // without asking for more.
        std::memcpy(&a, words + i, sizeof a);
        std::memcpy(&b, words + i + lanes, sizeof b);
        // A lane compares to all ones or to 0, so failures pile up in bad without a branch. With 4
        // channels, 0x00040001 fails the first test (position 4) and 0x00018000 the second (code
        // -32768). As long as channels is at most 8, a set bit among 19..31 makes the shifted
        // value 8 or more, so the first test covers those bits too.
        bad |= Words((a >> 16) >= limit) | Words((a & low) == excluded) |
               Words((b >> 16) >= limit) | Words((b & low) == excluded);
    }
    checked = i;
    uint32_t any = 0;
    for (int k = 0; k < lanes; ++k)
        any |= bad[k];
    return any;
}

// SSE2 is part of every x86-64 processor, so this wrapper needs no target attribute.
uint32_t badBitsSse2(const uint32_t* words, size_t count, unsigned channels, size_t& checked)
{
    return badBits<16>(words, count, channels, checked);
}

// Must run only where the processor has AVX2; elsewhere its instructions are illegal and end the
// process.
__attribute__((target("avx2"))) uint32_t badBitsAvx2(const uint32_t* words, size_t count,
                                                     unsigned channels, size_t& checked)
{
    return badBits<32>(words, count, channels, checked);
}

// The 32-bit shifts and compares of badBits are in the AVX-512 foundation set, which is why
// avx512f is the one feature named here and tested in widestVectorWidth.
__attribute__((target("avx512f"))) uint32_t badBitsAvx512(const uint32_t* words, size_t count,
                                                          unsigned channels, size_t& checked)
{
    return badBits<64>(words, count, channels, checked);
}

} // namespace

// The result does not depend on width, since the vector rounds and the plain loop apply the same
// two tests. No words at all count as valid; with channels 0 any word is bad.
bool validDataWords(VectorWidth width, const uint32_t* words, size_t count, unsigned channels)
{
    size_t checked = 0;
    uint32_t bad = 0;
    switch (width) {
    case VectorWidth::Avx512:
        bad = badBitsAvx512(words, count, channels, checked);
        break;
    case VectorWidth::Avx2:
        bad = badBitsAvx2(words, count, channels, checked);
        break;
    case VectorWidth::Sse2:
        bad = badBitsSse2(words, count, channels, checked);
        break;
    }
    // Takes the words after the last whole round, at most 31 of them at the widest width and 7
    // with SSE2.
    for (size_t i = checked; i < count; ++i)
        bad |= uint32_t((words[i] >> 16) >= channels) | uint32_t((words[i] & 0xFFFFu) == 0x8000u);
    return bad == 0;
}

bool validDataWords(const uint32_t* words, size_t count, unsigned channels)
{
    return validDataWords(widestVectorWidth(), words, count, channels);
}

// The result goes first, and the fields of the type follow only when it is 0. An error reply
// therefore has a body of 4 bytes whatever its type.
std::vector<uint8_t> encodeReply(MessageType type, uint32_t sequence, const Reply& reply)
{
    ByteWriter body;
    body.i32(reply.result);
    if (reply.result == 0) {
        switch (type) {
        case MessageType::ListCrates: {
            // Cut to the limit because decodeReply refuses a larger count. Of 20 crates the first
            // 16 are sent, in a body of 8 + 16 * 16 = 264 bytes, which is kMaxReplyBody.
            const size_t count =
                reply.crates.size() < kMaxCrates ? reply.crates.size() : kMaxCrates;
            body.u32(static_cast<uint32_t>(count));
            for (size_t i = 0; i < count; ++i)
                body.text(reply.crates[i], kCrateSerialField);
            break;
        }
        case MessageType::GetModules:
            for (uint16_t code : reply.modules)
                body.u16(code);
            break;
        case MessageType::OpenModule:
            body.u8(reply.module.outputs);
            body.u8(0);
            body.u16(0);
            body.text(reply.module.serial, kModuleSerialField);
            body.text(reply.module.version1, kVersionField);
            body.text(reply.module.version2, kVersionField);
            break;
        case MessageType::Data:
            body.u32(reply.accepted);
            break;
        case MessageType::OpenMonitor:
            body.u8(reply.module.outputs);
            body.u8(0);
            body.u16(0);
            break;
        default:
            break;
        }
    }
    return frame(static_cast<uint16_t>(static_cast<uint16_t>(type) | kReplyBit), sequence, body);
}

// fixed is not read until the header's body size has proved to be at least 16, so it may be null
// for a shorter body.
DecodeStatus decodeDataHead(const FrameHeader& header, const uint8_t* fixed, Request& request)
{
    if (header.type != static_cast<uint16_t>(MessageType::Data))
        return DecodeStatus::UnknownType;
    // From here on request carries the type and sequence of this frame and no words, also when a
    // check below fails.
    freshRequest(header, request);
    const size_t size = header.bodySize;
    if (size < kDataRequestFixed)
        return DecodeStatus::BadSize;
    ByteReader reader(fixed, kDataRequestFixed);
    uint32_t count = 0;
    reader.u32(request.timeoutMs);
    reader.u32(request.callRemaining);
    reader.u32(request.dataFlags);
    reader.u32(count);
    // The count has to account for the whole body: 3 words need exactly 28 bytes. The limit also
    // bounds the resize below.
    if (count > kMaxDataWords || size != kDataRequestFixed + 4 * size_t(count))
        return DecodeStatus::BadSize;
    // callRemaining includes this frame's own words, so it equals count in the last frame of a
    // call and can never be smaller.
    if (request.callRemaining < count || (request.dataFlags & ~kDataFirstOfCall) != 0)
        return DecodeStatus::BadField;
    // Sets the size only; the words are zero until the caller fills them from the body.
    request.words.resize(count);
    return DecodeStatus::Ok;
}

// An unknown type leaves request as it was. After any other failure it may be partly filled, so
// its fields count only on Ok.
DecodeStatus decodeRequest(const FrameHeader& header, const uint8_t* body, size_t size,
                           Request& request)
{
    if (!knownRequestType(header.type))
        return DecodeStatus::UnknownType;
    if (header.type == static_cast<uint16_t>(MessageType::Data)) {
        FrameHeader sized = header;
        // The data head is checked against the bytes at hand, not the header's claim. Without the
        // min, a size of 2^32 + 16 would wrap to 16 and pass for an empty data frame; UINT32_MAX
        // is far above the limit and fails.
        sized.bodySize = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
        const DecodeStatus status = size < kDataRequestFixed
                                        ? decodeDataHead(sized, nullptr, request)
                                        : decodeDataHead(sized, body, request);
        // A data frame without words is accepted and has nothing left to read.
        if (status == DecodeStatus::Ok && !request.words.empty())
            ByteReader(body + kDataRequestFixed, size - kDataRequestFixed)
                .u32s(request.words.data(), request.words.size());
        return status;
    }
    freshRequest(header, request);
    ByteReader reader(body, size);
    uint16_t reserved16 = 0;
    // Each case compares the size before it reads, so the numbers are sure to be there and their
    // reads go unchecked. A text can still fail within a body of the right size.
    switch (request.type) {
    case MessageType::OpenControl:
        if (size != 4)
            return DecodeStatus::BadSize;
        reader.u16(request.version);
        reader.u16(reserved16);
        break;
    case MessageType::OpenCrate:
    case MessageType::OpenModule:
    case MessageType::OpenMonitor:
        if (size != 4 + kCrateSerialField)
            return DecodeStatus::BadSize;
        reader.u16(request.version);
        reader.u16(request.slot);
        if (!reader.text(request.serial, kCrateSerialField))
            return DecodeStatus::BadField;
        // OpenCrate has no slot, so what was read there is treated as reserved and tested with the
        // others below.
        if (request.type == MessageType::OpenCrate)
            reserved16 = request.slot;
        break;
    case MessageType::Config:
        if (size != 8 + 4 * kMaxChannels)
            return DecodeStatus::BadSize;
        reader.u8(request.config.frequencyDivider);
        reader.u8(request.config.channelCount);
        reader.u8(request.config.flags[0]);
        reader.u8(request.config.flags[1]);
        reader.u8(request.config.flags[2]);
        reader.u8(request.config.ringMode);
        reader.u16(reserved16);
        for (uint32_t& entry : request.config.channelTable)
            reader.u32(entry);
        break;
    case MessageType::StopWait:
        if (size != 4)
            return DecodeStatus::BadSize;
        reader.u32(request.timeoutMs);
        break;
    default:
        if (size != 0)
            return DecodeStatus::BadSize;
        break;
    }
    if (!reader.atEnd())
        return DecodeStatus::BadSize;
    if (reserved16 != 0)
        return DecodeStatus::BadField;
    return DecodeStatus::Ok;
}

// A frame with another type or sequence is turned down before reply is touched. Otherwise reply
// starts from its defaults, so nothing of an earlier reply remains in it.
DecodeStatus decodeReply(MessageType expected, uint32_t sequence, const FrameHeader& header,
                         const uint8_t* body, size_t size, Reply& reply)
{
    if (header.type != (static_cast<uint16_t>(expected) | kReplyBit) || header.sequence != sequence)
        return DecodeStatus::Unexpected;
    reply = Reply();
    ByteReader reader(body, size);
    if (!reader.i32(reply.result))
        return DecodeStatus::BadSize;
    // An error reply ends after its result; further bytes make it BadSize.
    if (reply.result != 0)
        return reader.atEnd() ? DecodeStatus::Ok : DecodeStatus::BadSize;
    uint16_t reserved16 = 0;
    uint8_t reserved8 = 0;
    switch (expected) {
    case MessageType::ListCrates: {
        uint32_t count = 0;
        if (!reader.u32(count))
            return DecodeStatus::BadSize;
        // Checked before the count is used in the size and the resize. Three crates need 8 + 3 *
        // 16 = 56 bytes.
        if (count > kMaxCrates)
            return DecodeStatus::BadField;
        if (size != 8 + count * kCrateSerialField)
            return DecodeStatus::BadSize;
        reply.crates.resize(count);
        for (std::string& serial : reply.crates)
            if (!reader.text(serial, kCrateSerialField))
                return DecodeStatus::BadField;
        break;
    }
    case MessageType::GetModules:
        if (size != 4 + 2 * kSlots)
            return DecodeStatus::BadSize;
        for (uint16_t& code : reply.modules)
            reader.u16(code);
        break;
    case MessageType::OpenModule:
        if (size != 8 + kModuleSerialField + 2 * kVersionField)
            return DecodeStatus::BadSize;
        reader.u8(reply.module.outputs);
        reader.u8(reserved8);
        reader.u16(reserved16);
        if (!reader.text(reply.module.serial, kModuleSerialField) ||
            !reader.text(reply.module.version1, kVersionField) ||
            !reader.text(reply.module.version2, kVersionField))
            return DecodeStatus::BadField;
        // A module must report 1 to 8 outputs, so a caller can use the number as a channel limit
        // after Ok.
        if (reply.module.outputs < 1 || reply.module.outputs > kMaxChannels)
            return DecodeStatus::BadField;
        break;
    case MessageType::Data:
        if (size != 8)
            return DecodeStatus::BadSize;
        reader.u32(reply.accepted);
        break;
    case MessageType::OpenMonitor:
        if (size != 8)
            return DecodeStatus::BadSize;
        reader.u8(reply.module.outputs);
        reader.u8(reserved8);
        reader.u16(reserved16);
        if (reply.module.outputs == 0 || reply.module.outputs > kMaxChannels)
            return DecodeStatus::BadField;
        break;
    // These replies are the result alone; the atEnd test below refuses anything after it.
    default:
        break;
    }
    if (!reader.atEnd())
        return DecodeStatus::BadSize;
    if (reserved8 != 0 || reserved16 != 0)
        return DecodeStatus::BadField;
    return DecodeStatus::Ok;
}

namespace {

// In wire order: generation, flags, one word of divider, channel count and reserved u16, channel
// table, underruns, gapMicros, first, gap count and word count. That makes 72 bytes and must
// change together with the encoder and decoder below.
constexpr size_t kMonitorBlockFixed = 4 + 4 + 4 + 4 * kMaxChannels + 4 + 8 + 8 + 4 + 4;
// A u64 index, the u32 micros and a reserved u32.
constexpr size_t kMonitorGapSize = 16;

// Low half first, so the eight bytes as a whole are little-endian: 0x0000000100000002 is written
// as 02 00 00 00 01 00 00 00.
void u64(ByteWriter& body, uint64_t value)
{
    body.u32(static_cast<uint32_t>(value));
    body.u32(static_cast<uint32_t>(value >> 32));
}

void u64(ByteReader& reader, uint64_t& value)
{
    uint32_t low = 0;
    uint32_t high = 0;
    reader.u32(low);
    reader.u32(high);
    // high is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    value = uint64_t(high) << 32 | low;
}

} // namespace

// Does not check the limits: with more than kMaxMonitorGaps gaps or kMaxMonitorWords words,
// decodeMonitorBlock answers BadSize. A block at both limits has 72 + 16 * 64 + 4 * 32768 = 132168
// bytes, about half of kMaxBodySize.
std::vector<uint8_t> encodeMonitorBlock(uint32_t sequence, const MonitorBlock& block)
{
    ByteWriter body;
    body.reserve(kMonitorBlockFixed + kMonitorGapSize * block.gaps.size() + 4 * block.words.size());
    body.u32(block.generation);
    body.u32(block.flags);
    body.u8(block.config.frequencyDivider);
    body.u8(block.config.channelCount);
    body.u16(0);
    for (uint32_t entry : block.config.channelTable)
        body.u32(entry);
    body.u32(block.underruns);
    u64(body, block.gapMicros);
    u64(body, block.first);
    // Both counts stand before the lists, so the decoder can check the full size before it
    // allocates.
    body.u32(static_cast<uint32_t>(block.gaps.size()));
    body.u32(static_cast<uint32_t>(block.words.size()));
    for (const MonitorGap& gap : block.gaps) {
        u64(body, gap.index);
        body.u32(gap.micros);
        body.u32(0);
    }
    body.u32s(block.words.data(), block.words.size());
    return frame(static_cast<uint16_t>(uint16_t(MessageType::MonitorBlock) | kReplyBit), sequence,
                 body);
}

// The sequence is not compared here; a caller that wants to notice a missing block has to look at
// header.sequence itself.
DecodeStatus decodeMonitorBlock(const FrameHeader& header, const uint8_t* body, size_t size,
                                MonitorBlock& block)
{
    if (header.type != (uint16_t(MessageType::MonitorBlock) | kReplyBit))
        return DecodeStatus::Unexpected;
    // Covers all reads up to and including the two counts, whose results are not looked at.
    if (size < kMonitorBlockFixed)
        return DecodeStatus::BadSize;
    block = MonitorBlock();
    ByteReader reader(body, size);
    uint16_t reserved16 = 0;
    uint32_t reserved32 = 0;
    uint32_t gapCount = 0;
    uint32_t wordCount = 0;
    reader.u32(block.generation);
    reader.u32(block.flags);
    reader.u8(block.config.frequencyDivider);
    reader.u8(block.config.channelCount);
    reader.u16(reserved16);
    for (uint32_t& entry : block.config.channelTable)
        reader.u32(entry);
    reader.u32(block.underruns);
    u64(reader, block.gapMicros);
    u64(reader, block.first);
    reader.u32(gapCount);
    reader.u32(wordCount);
    // Limits first, then the exact size: 2 gaps and 10 words need 72 + 32 + 40 = 144 bytes. Past
    // this test both lists are known to lie within the body.
    if (gapCount > kMaxMonitorGaps || wordCount > kMaxMonitorWords ||
        size != kMonitorBlockFixed + kMonitorGapSize * gapCount + 4 * size_t(wordCount))
        return DecodeStatus::BadSize;
    // Unknown flag bits are refused, so a new flag needs kMonitorFlags widened on the receiving
    // side first. A channel count of 0 is allowed.
    if (reserved16 != 0 || (block.flags & ~kMonitorFlags) != 0 ||
        block.config.channelCount > kMaxChannels)
        return DecodeStatus::BadField;
    block.gaps.resize(gapCount);
    for (MonitorGap& gap : block.gaps) {
        u64(reader, gap.index);
        reader.u32(gap.micros);
        reader.u32(reserved32);
        if (reserved32 != 0)
            return DecodeStatus::BadField;
    }
    block.words.resize(wordCount);
    reader.u32s(block.words.data(), wordCount);
    return reader.atEnd() ? DecodeStatus::Ok : DecodeStatus::BadSize;
}

} // namespace cratesim::protocol
