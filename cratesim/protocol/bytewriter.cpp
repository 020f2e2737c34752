/*
 * Appends values to the end of a growing byte buffer, lowest byte first, in the layout ByteReader
 * takes apart. Nothing marks where a field starts, so the reads must follow the order of these
 * calls.
 */
#include "bytewriter.h"

#include <cstring>

namespace cratesim::protocol {

void ByteWriter::u16(uint16_t value)
{
    data.push_back(static_cast<uint8_t>(value));
    data.push_back(static_cast<uint8_t>(value >> 8));
}

void ByteWriter::u32(uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        data.push_back(static_cast<uint8_t>(value >> shift));
}

void ByteWriter::u32s(const uint32_t* values, size_t count)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The wire's byte order is the host's: one bulk copy.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values);
    data.insert(data.end(), bytes, bytes + 4 * count);
#else
    const size_t at = data.size();
    // Grown once and then filled by index, so out stays valid throughout the loop.
    data.resize(at + 4 * count);
    uint8_t* out = data.data() + at;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = values[i];
        out[4 * i] = static_cast<uint8_t>(value);
        out[4 * i + 1] = static_cast<uint8_t>(value >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(value >> 16);
        out[4 * i + 3] = static_cast<uint8_t>(value >> 24);
    }
#endif
}

void ByteWriter::f32(float value)
{
    uint32_t bits = 0;
    // Copies the bit pattern, so 1.0 is written as the bytes 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    u32(bits);
}

void ByteWriter::text(const std::string& value, size_t size)
{
    // At most size - 1 characters are kept so that a 0 follows, which ByteReader::text needs: in a
    // field of 4, "abcd" becomes "abc" and one 0, and "a" is followed by three.
    const size_t used = value.size() < size ? value.size() : size - 1;
    data.insert(data.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(used));
    data.insert(data.end(), size - used, 0);
}

} // namespace cratesim::protocol
