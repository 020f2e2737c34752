// Frame layer of the crate service protocol: a fixed header in front of every message.
// Transport-independent: it turns bytes into headers and back, nothing else.
#ifndef TERVANE_CRATESIM_PROTOCOL_FRAME_H
#define TERVANE_CRATESIM_PROTOCOL_FRAME_H

#include <cstddef>
#include <cstdint>

namespace cratesim::protocol {

// "VRTS" in the first four bytes of every frame: garbage is recognised at once.
constexpr uint32_t kFrameMagic = 0x53545256u;
constexpr size_t kHeaderSize = 16;
// Most data words one frame carries; VRD8_Send splits larger calls.
constexpr uint32_t kMaxDataWords = 65536;
// Largest body of any frame: a data request with kMaxDataWords words.
constexpr uint32_t kMaxBodySize = 16 + 4 * kMaxDataWords;

struct FrameHeader
{
    uint32_t bodySize = 0; // bytes after the header
    uint16_t type = 0;     // MessageType, with kReplyBit on replies
    uint32_t sequence = 0; // chosen by the client, echoed in the reply
};

enum class HeaderStatus
{
    Ok,
    BadMagic,
    TooLarge,
    BadReserved,
};

// Writes the kHeaderSize bytes of a header.
void encodeHeader(const FrameHeader& header, uint8_t* out);
// Reads kHeaderSize bytes; anything but Ok means the stream cannot be trusted any more.
HeaderStatus decodeHeader(const uint8_t* in, FrameHeader& header);
const char* headerStatusText(HeaderStatus status);

} // namespace cratesim::protocol

#endif // TERVANE_CRATESIM_PROTOCOL_FRAME_H
