#include "exactstream.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double unitsPerPeriod = 18446744073709551616.0; // 2^64

// A sine's run is cut into pieces this long, each started from its exact phase, so that the
// kernel's in-run steps never add up over more than a few thousand samples.
constexpr qint64 sineRun = 4096;

} // namespace

quint64 ExactStream::phaseStep(double frequency, double dacFrequency)
{
    // The ratio is below 1/2 (layOut checks it): scaled by 2^64 it is a whole number below 2^63
    // that a double holds exactly, so the only rounding is that of the ratio itself.
    const double ratio = frequency / dacFrequency;
    if (!(ratio > 0.0) || ratio >= 0.5)
        return 0;
    return quint64(std::ldexp(ratio, 64));
}

quint64 ExactStream::phaseUnits(double degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    double turns = std::fmod(degrees, 360.0) / 360.0;
    if (turns < 0.0)
        turns += 1.0;
    // 2^64 itself (a turn that rounds to a whole one) is the phase 0.
    const double units = std::round(std::ldexp(turns, 64));
    return units >= unitsPerPeriod ? 0 : quint64(units);
}

double ExactStream::periodFraction(quint64 units)
{
    return std::ldexp(double(units), -64);
}

bool ExactStream::layOut(const QList<CustomSignal>& records, double dacFrequency)
{
    failed = -1;
    for (int i = 0; i < records.size(); ++i) {
        const CustomSignal& record = records.at(i);
        if (record.shape != Line &&
            !(record.frequency > 0.0 && dacFrequency > 2.0 * record.frequency)) {
            failed = i;
            return false;
        }
    }
    sources.clear();
    sources.reserve(size_t(records.size()));
    for (const CustomSignal& record : records) {
        Source x;
        x.shape = record.shape;
        x.amplitude = record.amplitude;
        x.offset = record.offset;
        if (x.shape != Line) {
            x.step = phaseStep(record.frequency, dacFrequency);
            x.start = phaseUnits(record.phase);
        }
        // Samples per period as the step has it: the kernel's steps within a run follow the
        // phase exactly as the phase units do.
        if (x.shape == Sine)
            x.sine.emplace(unitsPerPeriod / double(x.step), x.amplitude, x.offset);
        if (x.shape == Table) {
            // Played as the pattern plays it: v · amplitude / peak + offset.
            x.table = record.waveform.values;
            x.tableScale =
                record.waveform.peak > 0.0 ? record.amplitude / record.waveform.peak : 0.0;
        }
        sources.push_back(std::move(x));
    }
    return true;
}

void ExactStream::periodValues(const Source& x, double* out, quint64 phase, qint64 count)
{
    const double a = x.amplitude;
    const double o = x.offset;
    // u is the fraction of the period, P / s of the pattern's formulas; the first half of a
    // period is u < 1/2, that is a phase below 2^63.
    constexpr quint64 half = quint64(1) << 63;
    for (qint64 i = 0; i < count; ++i) {
        const double u = periodFraction(phase);
        const bool firstHalf = phase < half;
        switch (x.shape) {
        case Triangle:
            out[i] = firstHalf ? (a + a) * u + o : (1 - u) * (a + a) + o;
            break;
        case Saw:
            out[i] = u * a + o;
            break;
        default: // Pulse
            out[i] = firstHalf ? a + o : o;
            break;
        }
        phase += x.step; // wraps round at a whole period, exactly
    }
}

// The phase falls at phase · N / 2^64 of the period's N values, taken in integers: an index and
// the remainder towards the next value (the first after the last), linear between the two.
void ExactStream::tableValues(const Source& x, double* out, quint64 phase, qint64 count)
{
    const quint64 n = quint64(x.table.size());
    const double* values = x.table.constData();
    for (qint64 i = 0; i < count; ++i) {
        // The 128-bit product of the phase and N, in two halves of 32 bits of the phase.
        const quint64 low = (phase & 0xffffffffU) * n;
        const quint64 high = (phase >> 32) * n + (low >> 32);
        const quint64 index = high >> 32;
        const quint64 rest = (high << 32) | (low & 0xffffffffU);
        const double v = values[index];
        const double value =
            rest == 0 ? v : v + (values[index + 1 == n ? 0 : index + 1] - v) * periodFraction(rest);
        out[i] = value * x.tableScale + x.offset;
        phase += x.step; // wraps round at a whole period, exactly
    }
}

void ExactStream::samples(int record, double* out, qint64 first, qint64 count) const
{
    const Source& x = sources.at(size_t(record));
    // The phase of a frame: unsigned products and sums wrap at 2^64, a whole period.
    const auto phaseAt = [&x](qint64 frame) { return x.start + quint64(frame) * x.step; };
    switch (x.shape) {
    case Sine:
        for (qint64 done = 0; done < count; done += sineRun) {
            const qint64 run = std::min(sineRun, count - done);
            x.sine->fillFrom(out + done, run,
                             periodFraction(phaseAt(first + done)) * SineKernel::sineFactor);
        }
        break;
    case Triangle:
    case Saw:
    case Pulse:
        periodValues(x, out, phaseAt(first), count);
        break;
    case Line:
        std::fill(out, out + count, x.offset);
        break;
    case Table:
        if (x.table.isEmpty())
            std::fill(out, out + count, x.offset);
        else
            tableValues(x, out, phaseAt(first), count);
        break;
    default: // no such shape: zeros
        std::fill(out, out + count, 0.0);
        break;
    }
}
