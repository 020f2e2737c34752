// Bounds-checked little-endian reading from a byte range. Every read past the end fails and
// leaves the reader failed, so a decoder checks ok() once at the end.
#ifndef TERVANE_CRATESIM_PROTOCOL_BYTEREADER_H
#define TERVANE_CRATESIM_PROTOCOL_BYTEREADER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace cratesim::protocol {

class ByteReader
{
public:
    ByteReader(const uint8_t* bytes, size_t size) : data(bytes), size(size) {}

    bool u8(uint8_t& value);
    bool u16(uint16_t& value);
    bool u32(uint32_t& value);
    bool i32(int32_t& value);
    bool f32(float& value);
    // count little-endian words into values.
    bool u32s(uint32_t* values, size_t count);
    // A 0-terminated text in a fixed field of fieldSize bytes; fails without a terminator.
    bool text(std::string& value, size_t fieldSize);
    // Points at count bytes in place and skips them.
    bool span(const uint8_t*& bytes, size_t count);

    bool ok() const { return !failed; }
    size_t remaining() const { return failed ? 0 : size - position; }
    // True when every byte was read and nothing failed.
    bool atEnd() const { return !failed && position == size; }

private:
    bool take(size_t count);

    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool failed = false;
};

} // namespace cratesim::protocol

#endif // TERVANE_CRATESIM_PROTOCOL_BYTEREADER_H
