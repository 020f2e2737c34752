/*
 * Reads integers, floats, texts and raw spans in sequence from memory it does not own. A read asks
 * take() whether enough bytes are left, then decodes them and moves position itself. Once take()
 * has failed, later calls to it fail too, so a decoder can run through its fields before it
 * checks.
 */
#include "bytereader.h"

#include <cstdint>
#include <cstring>

namespace cratesim::protocol {

// Compares with what is left rather than adding count to position, which could overflow. position
// never passes size, so the subtraction cannot wrap.
bool ByteReader::take(size_t count)
{
    if (failed || size - position < count) {
        failed = true;
        return false;
    }
    return true;
}

bool ByteReader::u8(uint8_t& value)
{
    if (!take(1))
        return false;
    value = data[position++];
    return true;
}

bool ByteReader::u16(uint16_t& value)
{
    if (!take(2))
        return false;
    value = static_cast<uint16_t>(data[position] | (data[position + 1] << 8));
    position += 2;
    return true;
}

bool ByteReader::u32(uint32_t& value)
{
    if (!take(4))
        return false;
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    value = static_cast<uint32_t>(data[position]) | static_cast<uint32_t>(data[position + 1]) << 8 |
            static_cast<uint32_t>(data[position + 2]) << 16 |
            static_cast<uint32_t>(data[position + 3]) << 24;
    position += 4;
    return true;
}

bool ByteReader::u32s(uint32_t* values, size_t count)
{
    // The first test keeps 4 * count from wrapping to a small number that take() would accept.
    if (count > SIZE_MAX / 4 || !take(4 * count))
        return false;
    const uint8_t* in = data + position;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The wire's byte order is the host's: one bulk copy.
    if (count > 0)
        std::memcpy(values, in, 4 * count);
#else
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<uint32_t>(in[4 * i]) | static_cast<uint32_t>(in[4 * i + 1]) << 8 |
                    static_cast<uint32_t>(in[4 * i + 2]) << 16 |
                    static_cast<uint32_t>(in[4 * i + 3]) << 24;
#endif
    position += 4 * count;
    return true;
}

bool ByteReader::i32(int32_t& value)
{
    uint32_t bits = 0;
    if (!u32(bits))
        return false;
    value = static_cast<int32_t>(bits);
    return true;
}

bool ByteReader::f32(float& value)
{
    uint32_t bits = 0;
    if (!u32(bits))
        return false;
    // The bits are copied, not converted: 0x3F800000 becomes 1.0.
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

bool ByteReader::text(std::string& value, size_t fieldSize)
{
    if (fieldSize == 0 || !take(fieldSize))
        return false;
    const uint8_t* field = data + position;
    const void* terminator = std::memchr(field, 0, fieldSize);
    if (!terminator) {
        failed = true;
        return false;
    }
    value.assign(reinterpret_cast<const char*>(field),
                 static_cast<const uint8_t*>(terminator) - field);
    // Skips the whole field, however short the text: "ab" in a field of 8 moves position by 8.
    position += fieldSize;
    return true;
}

bool ByteReader::span(const uint8_t*& bytes, size_t count)
{
    if (!take(count))
        return false;
    // Nothing is copied, so the pointer is valid only as long as the range given to the reader.
    bytes = data + position;
    position += count;
    return true;
}

} // namespace cratesim::protocol
