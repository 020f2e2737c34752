// libFuzzer target: the program's reader of a waveform period from CSV or plain text, on any
// bytes. Whatever it accepts is one period that may play (within the length, every value a number
// within the module's span, a rate that is a rate); whatever it refuses leaves no values and says
// why.
#include "core/waveform.h"
#include "core/waveformtext.h"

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
    const WaveformText::Parsed parsed = WaveformText::parse(bytes);
    if (!parsed.error.isEmpty()) {
        check(parsed.values.isEmpty() && parsed.rate == 0.0);
        return 0;
    }
    check(parsed.values.size() >= Waveform::shortest && parsed.values.size() <= Waveform::longest);
    for (double v : parsed.values)
        check(std::fabs(v) <= Waveform::highestVolts);
    check(std::isfinite(parsed.rate) && parsed.rate >= 0.0);
    check(Waveform::refusalOf(parsed.values.constData(), parsed.values.size(), parsed.rate)
              .isEmpty());
    return 0;
}
