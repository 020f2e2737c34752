// libFuzzer target: what a client library does with a reply. The first input byte picks the
// request the reply is to answer (or, one past the last request, a monitor block as a monitor
// reads it), the next four its sequence number; the rest is the reply frame. A reply that decodes
// must hold only what the limits allow, exactly what its bytes say (read here again from the layout
// in docs/protocol.md), and must survive an encode-decode round trip with every field equal. The
// body is decoded from a buffer of its own exact size, so that AddressSanitizer sees a read of even
// one byte past it.
#include "protocol/frame.h"
#include "protocol/messages.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace cratesim::protocol;

namespace {

// The position in this table is what the first input byte selects, and makeseeds writes its client
// seeds with indexes from a table in the same order. Reordering or inserting here alone would make
// the seeds ask for another request than the one their frame answers.
const MessageType kRequests[] = {
    MessageType::OpenControl, MessageType::ListCrates, MessageType::OpenCrate,
    MessageType::GetModules,  MessageType::OpenModule, MessageType::CloseModule,
    MessageType::Reset,       MessageType::Config,     MessageType::Start,
    MessageType::StopRequest, MessageType::StopWait,   MessageType::Data,
    MessageType::OpenMonitor,
};
constexpr size_t kRequestCount = sizeof kRequests / sizeof kRequests[0];

// Built from single bytes, so neither the host's byte order nor the alignment of the pointer
// matters. Each byte is widened before its shift, because a top byte of 0x80 or more would not fit
// a signed int. Bytes 01 02 00 00 give 0x201.
uint32_t le32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint64_t le64(const uint8_t* at)
{
    return uint64_t(le32(at)) | uint64_t(le32(at + 4)) << 32;
}

// Aborts instead of using assert, so the checks stay active in a build with NDEBUG, and libFuzzer
// keeps the input that caused the abort.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A text field of the reply: what the decoder gave, then its terminator.
void checkText(const std::string& text, const uint8_t* field, size_t fieldSize)
{
    // The length test comes first because it keeps the terminator read inside the field. For "14"
    // the first two bytes must match and the third must be 0; bytes after the terminator are not
    // compared.
    check(text.size() < fieldSize && std::memcmp(text.data(), field, text.size()) == 0 &&
          field[text.size()] == 0);
}

bool sameReply(const Reply& a, const Reply& b)
{
    // Compares the fields of all reply kinds, whatever the kind, so a field that the reply does
    // not carry must also come out the same from both decodes.
    return a.result == b.result && a.crates == b.crates &&
           std::memcmp(a.modules, b.modules, sizeof a.modules) == 0 &&
           a.module.outputs == b.module.outputs && a.module.serial == b.module.serial &&
           a.module.version1 == b.module.version1 && a.module.version2 == b.module.version2 &&
           a.accepted == b.accepted;
}

bool sameBlock(const MonitorBlock& a, const MonitorBlock& b)
{
    // Equal sizes must be settled first, since the loop indexes b.gaps by the size of a.gaps.
    if (a.gaps.size() != b.gaps.size())
        return false;
    for (size_t i = 0; i < a.gaps.size(); ++i)
        if (a.gaps[i].index != b.gaps[i].index || a.gaps[i].micros != b.gaps[i].micros)
            return false;
    return a.generation == b.generation && a.flags == b.flags &&
           a.config.frequencyDivider == b.config.frequencyDivider &&
           a.config.channelCount == b.config.channelCount &&
           std::memcmp(a.config.channelTable, b.config.channelTable,
                       sizeof a.config.channelTable) == 0 &&
           a.underruns == b.underruns && a.gapMicros == b.gapMicros && a.first == b.first &&
           a.words == b.words;
}

// A monitor block against its own bytes, then its round trip.
void checkMonitorBlock(const FrameHeader& header, const std::vector<uint8_t>& body)
{
    MonitorBlock block;
    // A refusal is a valid outcome for arbitrary bytes; only a block that was accepted is held to
    // the rules below.
    if (decodeMonitorBlock(header, body.data(), body.size(), block) != DecodeStatus::Ok)
        return;
    // The part before the gaps: the last fixed fields are the two counts at offsets 64 and 68,
    // four bytes each. One gap and four words then make a body of 72 + 16 + 16 = 104 bytes.
    const size_t fixed = 72;
    check(header.type == (uint16_t(MessageType::MonitorBlock) | kReplyBit));
    // Must stay ahead of the reads below: it ties the decoded counts to the real body size, so
    // every offset computed from them lies inside the body.
    check(body.size() == fixed + 16 * block.gaps.size() + 4 * block.words.size());
    check(block.gaps.size() <= kMaxMonitorGaps && block.words.size() <= kMaxMonitorWords);
    const uint8_t* at = body.data();
    check(block.generation == le32(at) && block.flags == le32(at + 4) &&
          (block.flags & ~kMonitorFlags) == 0);
    check(block.config.frequencyDivider == at[8] && block.config.channelCount == at[9] &&
          block.config.channelCount <= kMaxChannels && at[10] == 0 && at[11] == 0);
    // Compares the whole table, including the entries beyond channelCount.
    for (size_t i = 0; i < kMaxChannels; ++i)
        check(block.config.channelTable[i] == le32(at + 12 + 4 * i));
    check(block.underruns == le32(at + 44) && block.gapMicros == le64(at + 48) &&
          block.first == le64(at + 56));
    check(block.gaps.size() == le32(at + 64) && block.words.size() == le32(at + 68));
    // A gap takes 16 bytes: an 8-byte index, 4 bytes of microseconds and 4 bytes that must be
    // zero.
    for (size_t i = 0; i < block.gaps.size(); ++i) {
        const uint8_t* gap = at + fixed + 16 * i;
        check(block.gaps[i].index == le64(gap) && block.gaps[i].micros == le32(gap + 8) &&
              le32(gap + 12) == 0);
    }
    // The words follow the last gap directly, so with one gap they start at 72 + 16 = 88.
    const uint8_t* words = at + fixed + 16 * block.gaps.size();
    for (size_t i = 0; i < block.words.size(); ++i)
        check(block.words[i] == le32(words + 4 * i));

    const std::vector<uint8_t> again = encodeMonitorBlock(header.sequence, block);
    FrameHeader copy;
    check(decodeHeader(again.data(), copy) == HeaderStatus::Ok && copy.type == header.type &&
          copy.sequence == header.sequence && copy.bodySize == body.size());
    const std::vector<uint8_t> againBody(again.begin() + kHeaderSize, again.end());
    MonitorBlock decoded;
    check(decodeMonitorBlock(copy, againBody.data(), againBody.size(), decoded) ==
          DecodeStatus::Ok);
    check(sameBlock(decoded, block));
    // Comparing the encoded bytes as well covers whatever sameBlock does not look at.
    check(encodeMonitorBlock(header.sequence, decoded) == again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // decodeHeader is given no length, so a whole header must be present before it is called. This
    // also keeps the subtractions of kHeaderSize below from wrapping around.
    if (size < 5 + kHeaderSize)
        return 0;
    // With 13 requests the remainder runs from 0 to 12 for a request and is 13 for a monitor
    // block; a first byte of 14 starts again at request 0.
    const size_t choice = data[0] % (kRequestCount + 1);
    const uint32_t sequence = le32(data + 1);
    data += 5;
    size -= 5;
    if (choice == kRequestCount) {
        FrameHeader header;
        if (decodeHeader(data, header) != HeaderStatus::Ok)
            return 0;
        // Takes the shorter of what the header announces and what the input holds. A truncated
        // body therefore still reaches the decoder, with a size below header.bodySize, while
        // surplus bytes are dropped.
        const size_t length =
            size - kHeaderSize < header.bodySize ? size - kHeaderSize : header.bodySize;
        checkMonitorBlock(header,
                          std::vector<uint8_t>(data + kHeaderSize, data + kHeaderSize + length));
        return 0;
    }
    const MessageType expected = kRequests[choice];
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

    // The expected sequence comes from the selector bytes and not from the frame, so this shows
    // that a reply to some other request was not accepted.
    check(header.type == (uint16_t(expected) | kReplyBit) && header.sequence == sequence);
    check(body.size() >= 4 && reply.result == int32_t(le32(body.data())));
    if (reply.result != 0) {
        // A reply with a non-zero result carries nothing after it.
        check(body.size() == 4);
    } else {
        switch (expected) {
        case MessageType::ListCrates:
            // The size test guards the read of the count at offset 4, and the last test guards the
            // loop: two crates need exactly 8 + 2 * kCrateSerialField bytes.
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
            // A module without outputs, or with more than the channel table can hold, must have
            // been refused by the decoder.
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
        case MessageType::OpenMonitor:
            check(body.size() == 8 && reply.module.outputs == body[4] &&
                  reply.module.outputs >= 1 && reply.module.outputs <= kMaxChannels);
            check(body[5] == 0 && body[6] == 0 && body[7] == 0);
            break;
        default:
            // The remaining kinds answer with the bare result, even on success.
            check(body.size() == 4);
            break;
        }
    }

    const std::vector<uint8_t> again = encodeReply(expected, sequence, reply);
    FrameHeader copy;
    // The new frame must announce the same body size as the received one, so nothing was lost or
    // added by decoding.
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
