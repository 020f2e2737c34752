/*
 * Saves interleaved float samples as a 32-bit float WAV file and loads such files back. The writer
 * builds the header in memory from the sample count, then creates the file and appends the
 * samples; the reader takes the whole file into memory and walks its chunks up to the first data
 * chunk. Both sides know an extra rate chunk, which carries the sample rate as a double beside the
 * whole number in the format chunk. Failures return false with a message in error.
 */
#include "wavfile.h"

#include "protocol/bytereader.h"
#include "protocol/bytewriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>

namespace cratesim::signal {
namespace {

constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// Nothing we write comes near this; it keeps a damaged size field from allocating the disk.
constexpr uint64_t kMaxDataBytes = 1ull << 32;

// Closes the file on every early return. The result of fclose is dropped here, so writeWav closes
// by hand where that result matters.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

bool writeWav(const std::string& path, const WavData& data, std::string& error)
{
    // The zero test must come first, since a remainder by 0 is undefined. An empty recording
    // passes and gives a data chunk of length 0.
    if (data.tracks == 0 || data.samples.size() % data.tracks != 0) {
        error = "no tracks or a partial frame";
        return false;
    }
    const uint64_t dataBytes = uint64_t(data.samples.size()) * 4;
    // The header's sizes are 32-bit. At 4 bytes a sample the largest length that passes is 2^32 -
    // 68, and the RIFF size below, 66 more, still fits.
    if (dataBytes + 64 >= kMaxDataBytes) {
        error = "recording too large for a WAV file";
        return false;
    }
    protocol::ByteWriter header;
    header.raw(reinterpret_cast<const uint8_t*>("RIFF"), 4);
    // Counts everything after this field: the WAVE tag, the fmt, fact and rate chunks with their
    // 8-byte headers, the data header and the samples. A chunk added or resized below must change
    // this sum too.
    header.u32(static_cast<uint32_t>(4 + (8 + 18) + (8 + 4) + (8 + 8) + 8 + dataBytes));
    header.raw(reinterpret_cast<const uint8_t*>("WAVEfmt "), 8);
    header.u32(18);
    header.u16(kFormatFloat);
    header.u16(data.tracks);
    header.u32(data.sampleRate);
    header.u32(data.sampleRate * 4u * data.tracks);
    header.u16(static_cast<uint16_t>(4 * data.tracks));
    header.u16(32);
    header.u16(0);
    header.raw(reinterpret_cast<const uint8_t*>("fact"), 4);
    header.u32(4);
    header.u32(static_cast<uint32_t>(data.frames()));
    header.raw(reinterpret_cast<const uint8_t*>("rate"), 4);
    header.u32(8);
    uint64_t rateBits = 0;
    const double rate = data.rate();
    // The double's bits go out as two 32-bit halves, low half first; readWav joins them in that
    // order.
    std::memcpy(&rateBits, &rate, sizeof rateBits);
    header.u32(static_cast<uint32_t>(rateBits));
    header.u32(static_cast<uint32_t>(rateBits >> 32));
    header.raw(reinterpret_cast<const uint8_t*>("data"), 4);
    header.u32(static_cast<uint32_t>(dataBytes));

    // New only, never through a link: the folder may be one anyone can write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    File file(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
    // When fdopen fails, no File owns the descriptor, so it is closed by hand, after errno has
    // gone into the message.
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const auto& head = header.bytes();
    bool written = std::fwrite(head.data(), 1, head.size(), file.get()) == head.size();
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The file's byte order is the host's: the samples go as they are, without a copy.
    static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "32-bit floats");
    written = written && std::fwrite(data.samples.data(), sizeof(float), data.samples.size(),
                                     file.get()) == data.samples.size();
#else
    // In slices, so that a long recording is not held twice in memory.
    constexpr size_t kSlice = 65536;
    for (size_t at = 0; written && at < data.samples.size(); at += kSlice) {
        const size_t count = std::min(kSlice, data.samples.size() - at);
        protocol::ByteWriter slice;
        slice.reserve(4 * count);
        for (size_t i = 0; i < count; ++i)
            slice.f32(data.samples[at + i]);
        written = std::fwrite(slice.bytes().data(), 1, slice.bytes().size(), file.get()) ==
                  slice.bytes().size();
    }
#endif
    if (!written || std::fflush(file.get()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Closing can still report a write error, so its result counts. release() keeps the deleter
    // from closing the file a second time.
    if (std::fclose(file.release()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool readWav(const std::string& path, WavData& data, std::string& error)
{
    // Cleared first, so that a file without a rate chunk does not keep the figure of an earlier
    // read.
    data.exactRate = 0.0;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > kMaxDataBytes) {
            error = path + ": file too large";
            return false;
        }
    }
    protocol::ByteReader reader(bytes.data(), bytes.size());
    const uint8_t* tag = nullptr;
    uint32_t riffSize = 0;
    // The RIFF size is read only to step over it; the walk below is bounded by the bytes actually
    // read.
    if (!reader.span(tag, 4) || std::memcmp(tag, "RIFF", 4) != 0 || !reader.u32(riffSize) ||
        !reader.span(tag, 4) || std::memcmp(tag, "WAVE", 4) != 0) {
        error = path + ": not a WAV file";
        return false;
    }
    bool haveFormat = false;
    uint16_t format = 0, tracks = 0, bits = 0;
    uint32_t rate = 0;
    // A chunk header takes 8 bytes, so the two reads below cannot run short; a shorter tail is
    // ignored.
    while (reader.remaining() >= 8) {
        uint32_t size = 0;
        reader.span(tag, 4);
        reader.u32(size);
        const uint8_t* chunk = nullptr;
        if (!reader.span(chunk, size)) {
            error = path + ": chunk runs past the end of the file";
            return false;
        }
        // Chunks start at even offsets, and the pad byte is not counted in size. It may be absent
        // at the end of the file. It gets its own pointer because tag is still compared below.
        if (size % 2 == 1 && reader.remaining() > 0) {
            const uint8_t* pad = nullptr;
            reader.span(pad, 1);
        }
        if (std::memcmp(tag, "fmt ", 4) == 0) {
            protocol::ByteReader fmt(chunk, size);
            uint32_t byteRate = 0;
            uint16_t blockAlign = 0;
            fmt.u16(format);
            fmt.u16(tracks);
            fmt.u32(rate);
            fmt.u32(byteRate);
            fmt.u16(blockAlign);
            fmt.u16(bits);
            // One check covers the six reads above, 16 bytes together.
            if (!fmt.ok()) {
                error = path + ": short format chunk";
                return false;
            }
            // The extensible form keeps the real format code in the first two bytes of its
            // sub-format, after the extension size, valid bits and channel mask.
            if (format == kFormatExtensible) {
                uint16_t extra = 0, valid = 0, subFormat = 0;
                uint32_t mask = 0;
                fmt.u16(extra);
                fmt.u16(valid);
                fmt.u32(mask);
                fmt.u16(subFormat);
                if (!fmt.ok()) {
                    error = path + ": short extensible format chunk";
                    return false;
                }
                format = subFormat;
            }
            haveFormat = true;
        } else if (std::memcmp(tag, "rate", 4) == 0 && size == 8) {
            protocol::ByteReader exact(chunk, size);
            uint32_t low = 0, high = 0;
            exact.u32(low);
            exact.u32(high);
            const uint64_t bits = uint64_t(high) << 32 | low;
            double value = 0.0;
            std::memcpy(&value, &bits, sizeof value);
            // NaN fails both comparisons, so a damaged value leaves exactRate as it was.
            if (value > 0.0 && value < 1e9)
                data.exactRate = value;
        } else if (std::memcmp(tag, "data", 4) == 0) {
            if (!haveFormat) {
                error = path + ": data before the format chunk";
                return false;
            }
            // Refusing 0 tracks here also keeps the remainder below from dividing by 0.
            if (format != kFormatFloat || bits != 32 || tracks == 0) {
                error = path + ": not 32-bit float samples";
                return false;
            }
            // Drops a partial last frame: with 2 tracks a frame is 8 bytes, so a 20-byte chunk
            // gives 16 bytes, 4 samples.
            protocol::ByteReader samples(chunk, size - size % (4u * tracks));
            data.tracks = tracks;
            data.sampleRate = rate;
            data.samples.resize(samples.remaining() / 4);
            for (float& sample : data.samples)
                samples.f32(sample);
            return true;
        }
    }
    error = path + ": no data chunk";
    return false;
}

} // namespace cratesim::signal
