// libFuzzer target: the program's reader of a waveform period from one track of a WAV file, on
// any bytes and the first two tracks. Whatever it accepts is one period that may play, of a track
// the file has; whatever it refuses leaves no values and says why. Every size field of the file
// is the fuzzer's to make up: the reader must never read past the bytes.
#include "core/waveform.h"
#include "core/waveformwav.h"

#include <cmath>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    for (int track = 1; track <= 2; ++track) {
        const WaveformWav::Parsed parsed = WaveformWav::parse(bytes, track);
        if (!parsed.error.isEmpty()) {
            check(parsed.values.isEmpty() && parsed.rate == 0.0);
            continue;
        }
        check(track <= parsed.tracks);
        check(parsed.values.size() >= Waveform::shortest &&
              parsed.values.size() <= Waveform::longest);
        for (double v : parsed.values)
            check(std::fabs(v) <= Waveform::highestVolts);
        check(std::isfinite(parsed.rate) && parsed.rate >= 0.0);
    }
    return 0;
}
