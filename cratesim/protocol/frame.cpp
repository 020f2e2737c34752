#include "frame.h"

#include "bytereader.h"
#include "bytewriter.h"

namespace cratesim::protocol {

void encodeHeader(const FrameHeader& header, uint8_t* out)
{
    ByteWriter writer;
    writer.u32(kFrameMagic);
    writer.u32(header.bodySize);
    writer.u16(header.type);
    writer.u16(0);
    writer.u32(header.sequence);
    const std::vector<uint8_t>& bytes = writer.bytes();
    for (size_t i = 0; i < kHeaderSize; ++i)
        out[i] = bytes[i];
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
