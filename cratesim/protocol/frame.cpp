/*
 * Converts a FrameHeader to its 16 little-endian bytes and back, and puts a decode failure into
 * words for messages.
 */
#include "frame.h"

#include "bytereader.h"

namespace cratesim::protocol {

void encodeHeader(const FrameHeader& header, uint8_t* out)
{
    // out is captured by reference, so each call moves it on by 4 bytes and the order of calls is
    // the wire layout.
    auto put32 = [&out](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            *out++ = static_cast<uint8_t>(value >> shift);
    };
    put32(kFrameMagic);
    put32(header.bodySize);
    put32(header.type); // and the reserved 0 above it
    put32(header.sequence);
}

HeaderStatus decodeHeader(const uint8_t* in, FrameHeader& header)
{
    ByteReader reader(in, kHeaderSize);
    uint32_t magic = 0;
    uint16_t reserved = 0;
    reader.u32(magic);
    reader.u32(header.bodySize);
    reader.u16(header.type);
    reader.u16(reserved);
    reader.u32(header.sequence);
    // All fields are read by now, so header is overwritten even on failure. Magic comes first: in
    // garbage, the size means nothing.
    if (magic != kFrameMagic)
        return HeaderStatus::BadMagic;
    if (header.bodySize > kMaxBodySize)
        return HeaderStatus::TooLarge;
    if (reserved != 0)
        return HeaderStatus::BadReserved;
    return HeaderStatus::Ok;
}

const char* headerStatusText(HeaderStatus status)
{
    switch (status) {
    case HeaderStatus::Ok:
        return "ok";
    case HeaderStatus::BadMagic:
        return "not a frame (bad magic)";
    case HeaderStatus::TooLarge:
        return "frame body above the limit";
    case HeaderStatus::BadReserved:
        return "reserved header field not zero";
    }
    return "unknown header status";
}

} // namespace cratesim::protocol
