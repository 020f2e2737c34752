// libFuzzer target: the program's set-up file reader on any bytes. Whatever it accepts must be a
// set-up within the channel limits, and the text written from that set-up must read back to the
// same set-up with no key missing; whatever it refuses must leave no set-up and say why.
#include "core/channellimits.h"
#include "core/setupfile.h"

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkWithinLimits(const Setup& setup)
{
    check(setup.accuracyFreq >= 0 && setup.accuracyFreq <= 6);
    const int maximum = ChannelLimits::frequencyMaximum(setup.enabledCount());
    for (const SetupChannel& channel : setup.channels) {
        check(channel.type == VoltageType::AC || channel.type == VoltageType::DC ||
              channel.type == VoltageType::Custom);
        check(channel.range == OutputRange::OneToTen || channel.range == OutputRange::OneToOne);
        const ChannelLimits::Span voltage =
            channel.type == VoltageType::Custom
                ? ChannelLimits::anyVoltage
                : ChannelLimits::channelVoltage(channel.type, channel.range);
        check(voltage.holds(channel.voltage));
        for (double frequency : {channel.frequency, channel.customFrequency})
            check(frequency >= ChannelLimits::lowestFrequency && frequency <= maximum);
        check(channel.shape >= Sine && channel.shape <= Table);
        check(channel.waveform.isEmpty()); // a file names its waveform, never holds it
        check(ChannelLimits::customAmplitude.holds(channel.amplitude));
        check(ChannelLimits::customOffset.holds(channel.offset));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const SetupFile::Reading reading = SetupFile::parse(bytes, QStringLiteral("fuzz.tvs"));
    if (!reading.ok) {
        check(!reading.error.isEmpty() && reading.setup == Setup());
        return 0;
    }
    checkWithinLimits(reading.setup);
    const SetupFile::Reading again =
        SetupFile::parse(SetupFile::text(reading.setup), QStringLiteral("fuzz.tvs"));
    check(again.ok && again.defaults.isEmpty());
    // A name of several lines is written as one.
    Setup expected = reading.setup;
    expected.name = again.setup.name;
    check(again.setup == expected);
    return 0;
}
