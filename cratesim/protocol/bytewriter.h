// Little-endian serialisation into a growing byte vector.
#ifndef TERVANE_CRATESIM_PROTOCOL_BYTEWRITER_H
#define TERVANE_CRATESIM_PROTOCOL_BYTEWRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cratesim::protocol {

class ByteWriter
{
public:
    void u8(uint8_t value) { data.push_back(value); }
    void u16(uint16_t value);
    void u32(uint32_t value);
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void f32(float value);
    // A text in a fixed field of size bytes: cut to size - 1 bytes, 0-terminated, 0-padded.
    void text(const std::string& value, size_t size);
    // count words, each little-endian.
    void u32s(const uint32_t* values, size_t count);
    void raw(const uint8_t* bytes, size_t count) { data.insert(data.end(), bytes, bytes + count); }
    void reserve(size_t count) { data.reserve(count); }

    const std::vector<uint8_t>& bytes() const { return data; }
    std::vector<uint8_t>& bytes() { return data; }

private:
    std::vector<uint8_t> data;
};

} // namespace cratesim::protocol

#endif // TERVANE_CRATESIM_PROTOCOL_BYTEWRITER_H
