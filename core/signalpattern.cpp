#include "signalpattern.h"

#include "sinekernel.h"
#include "workerpool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Below this many samples a slice of its own costs more than it saves (handing one to a waiting
// thread of the pool takes about as long as computing a few thousand sine samples).
constexpr qint64 samplesPerThread = 1 << 15;
// A period shape's first periods are laid out until they are at least this long, so that its
// samples are made by long copies.
constexpr int copyBase = 4096;
// Periods longer than this are not laid out (a very slow streaming shape would hold hundreds of
// megabytes): their samples are computed one by one.
constexpr int longestLaidPeriod = 1 << 16;

int saturatedInt(double value)
{
    if (!(value > 0.0)) // also NaN
        return 0;
    return value >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                            : int(value);
}

// Runs work(begin, end) on contiguous slices of [0, total), on the threads of the pool. The
// slices only decide who computes an index, never what is computed there.
template <typename Work>
void forSlices(int threads, qint64 total, const Work& work)
{
    const qint64 wanted =
        std::min<qint64>(threads, (total + samplesPerThread - 1) / samplesPerThread);
    const int count = int(std::max<qint64>(1, wanted));
    if (count == 1) {
        work(0, total);
        return;
    }
    WorkerPool::shared().run(
        count, [&](int slice) { work(total * slice / count, total * (slice + 1) / count); });
}

// The period search's stop test on its own: whether one more period reaches the limit.
bool reachesLimit(qint64 k, double spp, int limit)
{
    return std::round(double(k + 1) * spp) >= limit;
}

// Four doubles, and four 64-bit and 32-bit integers, as the compiler's vector types: the same
// operations run two or four lanes at a time, whatever the instruction set.
typedef double Doubles __attribute__((vector_size(32)));
typedef long long Words __attribute__((vector_size(32)));
typedef int Ints __attribute__((vector_size(16)));
constexpr int lanes = 4;

// First k in [from, to) for which k * spp is a whole number; to if there is none. Every such
// product is below 2^31 (it stays below the limit), so a whole product is exactly one that
// survives a round trip through int, a test four lanes wide; the exact k is then found one by one.
__attribute__((always_inline)) inline qint64 wholeProductScan(double spp, qint64 from, qint64 to)
{
    constexpr int block = 256;
    qint64 k = from;
    for (; k + block <= to; k += block) {
        const double first = double(k);
        Doubles counts = {first, first + 1.0, first + 2.0, first + 3.0};
        Words whole = {0, 0, 0, 0};
        for (int j = 0; j < block; j += lanes) {
            const Doubles product = counts * spp;
            whole |=
                product == __builtin_convertvector(__builtin_convertvector(product, Ints), Doubles);
            counts += double(lanes);
        }
        if (whole[0] | whole[1] | whole[2] | whole[3])
            break;
    }
    for (; k < to; ++k) {
        const double product = double(k) * spp;
        if (product == std::round(product))
            return k;
    }
    return to;
}

qint64 wholeProductScanPortable(double spp, qint64 from, qint64 to)
{
    return wholeProductScan(spp, from, to);
}

__attribute__((target("avx2"))) qint64 wholeProductScanAvx2(double spp, qint64 from, qint64 to)
{
    return wholeProductScan(spp, from, to);
}

qint64 firstWholeProduct(double spp, qint64 from, qint64 to)
{
    return SineKernel::haveAvx2() ? wholeProductScanAvx2(spp, from, to)
                                  : wholeProductScanPortable(spp, from, to);
}

bool isPeriodShape(int shape)
{
    return shape == Triangle || shape == Saw || shape == Pulse || shape == Table;
}

// Runs part(record, begin, end) over the ranges [0, size(record)) of all records, spread over
// the threads as one list.
template <typename Size, typename Part>
void forRecordRanges(int threads, int records, const Size& size, const Part& part)
{
    std::vector<qint64> start(size_t(records) + 1, 0);
    for (int i = 0; i < records; ++i)
        start[size_t(i) + 1] = start[size_t(i)] + size(i);
    forSlices(threads, start.back(), [&](qint64 begin, qint64 end) {
        for (int i = 0; i < records; ++i) {
            const qint64 from = std::max(begin, start[size_t(i)]);
            const qint64 to = std::min(end, start[size_t(i) + 1]);
            if (from < to)
                part(i, from - start[size_t(i)], to - start[size_t(i)]);
        }
    });
}
} // namespace

SignalPattern::SignalPattern(int threads)
    : threads(threads > 0 ? threads : WorkerPool::usableCores())
{
}

int SignalPattern::periodCount(double spp, int limit, int threads)
{
    // The search takes k = 1, 2, … and stops at the first k for which k * spp is whole, or for
    // which k + 1 periods would reach the limit. The second test can only turn from false to
    // true as k grows (a product of positive doubles and its rounding both grow with k), so its
    // first k is found from an estimate in a few steps; below it only wholeness decides. That
    // test is scanned, the first counts on this thread (the usual answer is small), the rest
    // on all threads, each slice giving up once a lower slice has found a whole product.
    qint64 stop = qBound<qint64>(1, qint64((limit - 0.5) / spp) - 1, limit);
    while (stop > 1 && reachesLimit(stop - 1, spp, limit))
        --stop;
    while (!reachesLimit(stop, spp, limit))
        ++stop;
    const qint64 head = std::min<qint64>(stop, 1 + samplesPerThread);
    const qint64 first = firstWholeProduct(spp, 1, head);
    if (first < head || head == stop)
        return int(first);
    std::atomic<qint64> found{stop};
    forSlices(threads, stop - head, [&](qint64 begin, qint64 end) {
        for (qint64 from = head + begin; from < head + end; from += samplesPerThread) {
            if (found.load() <= from)
                return;
            const qint64 to = std::min(head + end, from + samplesPerThread);
            const qint64 hit = firstWholeProduct(spp, from, to);
            if (hit < to) {
                qint64 known = found.load();
                while (hit < known && !found.compare_exchange_weak(known, hit)) {
                }
                return;
            }
        }
    });
    return int(found.load());
}

int SignalPattern::findCommonLength(const QVector<int>& lengths, int limit)
{
    // Every candidate that all lengths divide is a common multiple, hence a multiple of their
    // least common multiple l, and l is not below the largest length m. So the first such
    // candidate from m on is l itself when l is below the limit, and there is none below the
    // limit otherwise. l is built up step by step and given up as soon as it reaches the limit
    // (it only grows), which also keeps the products far from overflowing.
    const int largest = lengths.isEmpty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    qint64 multiple = 0;
    for (const int length : lengths) {
        if (length == 0)
            continue;
        const qint64 magnitude = std::abs(qint64(length));
        multiple = multiple == 0 ? magnitude : multiple / std::gcd(multiple, magnitude) * magnitude;
        if (multiple >= limit)
            return limit;
    }
    if (multiple == 0) // no non-zero length: every candidate qualifies
        return largest < limit ? largest : limit;
    return multiple >= largest ? int(multiple) : limit;
}

int SignalPattern::commonLengthOf(const QVector<int>& lengths, int limit)
{
    const int largest = lengths.isEmpty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    if (largest > 0 && std::all_of(lengths.begin(), lengths.end(),
                                   [largest](int length) { return largest % length == 0; }))
        return largest;
    // Doubling the largest length m finds L = m * 2^t only if every length divides it, that is
    // if the least common multiple l divides it; the first such t gives L = l (l / m is then a
    // power of two and every step before stays below l, so below the limit). When l / m is not
    // a power of two or l is not below the limit, the doubling gives up and findCommonLength
    // answers. Either way the result is l when l is below the limit; findCommonLength gives
    // exactly that, and the limit otherwise.
    return findCommonLength(lengths, limit);
}

int SignalPattern::fittedPeriods(int k, double spp, int len, int commonLength)
{
    const double whole = double(k) * spp;
    if (len > 0 && whole == std::round(whole) && commonLength % len == 0)
        return std::max(k, saturatedInt(double(k) * (commonLength / len)));
    const double q = commonLength / spp;
    const double nearest = std::round(q);
    return std::max(k, saturatedInt(std::fabs(q - nearest) <= 1e-9 * q ? nearest : std::floor(q)));
}

namespace {

// count values of a period shape from the phase m / k on (m = (i k) mod L for the first), one
// loop per shape. With a whole s, P = m / k is the whole index within the period and these are
// the formulas of a period laid down sample by sample, to the bit; otherwise P / s is m / L,
// taken as one product. The first half of a period is P < s / 2, that is 2 m < L.
template <int shape, bool whole>
void fillShape(const SignalPattern::Source& x, double* out, qint64 m, qint64 count)
{
    const double a = x.amplitude;
    const double o = x.offset;
    const double k = double(x.k);
    for (qint64 i = 0; i < count; ++i) {
        const bool firstHalf = 2 * m < x.length;
        double v;
        if constexpr (whole) {
            const double p = double(m) / k;
            if constexpr (shape == Triangle)
                v = firstHalf ? ((a + a) * p) / x.s + o : (1 - p / x.s) * (a + a) + o;
            else if constexpr (shape == Saw)
                v = (p * a) / x.s + o;
            else
                v = firstHalf ? a + o : o;
        } else {
            const double u = double(m) * x.perLength; // P / s
            if constexpr (shape == Triangle)
                v = firstHalf ? (a + a) * u + o : (1 - u) * (a + a) + o;
            else if constexpr (shape == Saw)
                v = u * a + o;
            else
                v = firstHalf ? a + o : o;
        }
        out[i] = v;
        m += x.k;
        if (m >= x.length)
            m -= x.length;
    }
}

// count values of the shape Table from the phase m / L on. The phase falls at m · N / L of the
// period's N values, taken in integers: an index and the remainder towards the next value (the
// first after the last), linear between the two. With N samples per period every phase is a
// value's own, played as it is.
void fillTable(const SignalPattern::Source& x, double* out, qint64 m, qint64 count)
{
    const qint64 n = x.table.size();
    const double* values = x.table.constData();
    const double perLength = x.perLength;
    for (qint64 i = 0; i < count; ++i) {
        // m < L <= 2^27 and N <= 2^20: the product stays far within 64 bits.
        const qint64 position = m * n;
        const qint64 index = position / x.length;
        const qint64 rest = position % x.length;
        const double v = values[index];
        const double value = rest == 0 ? v
                                       : v + (values[index + 1 == n ? 0 : index + 1] - v) *
                                                 (double(rest) * perLength);
        out[i] = value * x.tableScale + x.offset;
        m += x.k;
        if (m >= x.length)
            m -= x.length;
    }
}

template <int shape>
void fillShape(const SignalPattern::Source& x, double* out, qint64 m, qint64 count)
{
    if (x.wholePeriod)
        fillShape<shape, true>(x, out, m, count);
    else
        fillShape<shape, false>(x, out, m, count);
}

} // namespace

void SignalPattern::periodValues(const Source& x, double* out, qint64 m, qint64 count)
{
    switch (x.shape) {
    case Triangle:
        fillShape<Triangle>(x, out, m, count);
        break;
    case Saw:
        fillShape<Saw>(x, out, m, count);
        break;
    case Table:
        if (x.table.isEmpty())
            std::fill(out, out + count, x.offset);
        else
            fillTable(x, out, m, count);
        break;
    default:
        fillShape<Pulse>(x, out, m, count);
        break;
    }
}

bool SignalPattern::layOut(QList<CustomSignal>& records, double dacFrequency, bool cyclic)
{
    const int n = records.size();
    failed = -1;
    commonLength = 0;
    repeat = 0;
    sources.clear();
    spp.fill(0.0, n);
    len.fill(0, n);
    k.fill(1, n);
    if (n == 0)
        return true;
    limit = (cyclic ? cyclicLimit : streamingLimit) / n;

    for (int i = 0; i < n; ++i) {
        const CustomSignal& record = records.at(i);
        if (record.shape == Line) {
            spp[i] = 2.0; // a constant level: a period of two equal samples
            len[i] = 2;
            continue;
        }
        const double f = record.frequency;
        if (!(f > 0.0 && dacFrequency > 2.0 * f)) {
            failed = i;
            return false;
        }
        spp[i] = dacFrequency / f;
        // A period of N values at rate / N Hz played at that rate is N samples: dac / (dac / N)
        // may miss N by a rounding step, which would cost the whole period its fit.
        if (record.shape == Table && std::fabs(spp[i] - std::round(spp[i])) <= 1e-9 * spp[i])
            spp[i] = std::round(spp[i]);
        k[i] = periodCount(spp[i], limit, threads);
        len[i] = saturatedInt(std::round(k[i] * spp[i]));
    }

    commonLength = commonLengthOf(len, limit);

    for (int i = 0; i < n; ++i) {
        k[i] = fittedPeriods(k[i], spp[i], len[i], commonLength);
        spp[i] = double(commonLength) / k[i];
        // dac × k / L rather than dac / spp: exactly the typed value when k periods tile L.
        records[i].frequency = dacFrequency * k[i] / commonLength;
    }
    sources.reserve(size_t(n));
    // Only a cyclic pattern is cut short (a stream keeps its blocks and its values); every
    // record's repeat length divides L, so their least common multiple does too.
    repeat = cyclic ? 1 : commonLength;
    for (int i = 0; i < n; ++i) {
        const int own = cyclic ? repeatOf(records.at(i).shape, k[i]) : commonLength;
        sources.push_back(sourceOf(records.at(i), k[i], own < commonLength ? own : 0));
        repeat = int(qint64(repeat) / std::gcd(repeat, own) * own);
    }
    return true;
}

int SignalPattern::repeatOf(int shape, int periods) const
{
    const int whole = commonLength;
    if (shape == Line || whole <= 0)
        return 1;
    // Every shape takes sample i from its phase (i * k) mod L (the sine's kernel reduces its
    // index the same way): the values repeat after L / gcd(k, L) samples.
    return whole / std::gcd(whole, std::max(1, periods));
}

namespace {

// The inverse of a modulo m, a and m coprime, 0 <= a < m.
qint64 inverseModulo(qint64 a, qint64 m)
{
    qint64 r0 = m, r1 = a, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const qint64 q = r0 / r1;
        r0 = std::exchange(r1, r0 - q * r1);
        t0 = std::exchange(t1, t0 - q * t1);
    }
    return t0 < 0 ? t0 + m : t0;
}

} // namespace

qint64 SignalPattern::phaseShift(double phase, qint64 k, qint64 length)
{
    if (!std::isfinite(phase) || k <= 0 || length <= 1)
        return 0;
    // Sample i stands at phase ((i * k) mod L) / L = ((i * k / g) mod r) / r: the offset j with
    // j * (k / g) = step (mod r) moves every sample by step / r of a period.
    const qint64 g = std::gcd(k, length);
    const qint64 run = length / g;
    // Any number of whole turns, either way, is the same phase.
    qint64 step = std::llround(std::fmod(phase, 360.0) / 360.0 * double(run)) % run;
    if (step < 0)
        step += run;
    if (step == 0)
        return 0;
    const qint64 kg = (k / g) % run;
    // step < r and the inverse < r, both below 2^27: the product stays far within 64 bits.
    return step * inverseModulo(kg, run) % run;
}

SignalPattern::Source SignalPattern::sourceOf(const CustomSignal& record, int periods,
                                              int sineRepeat) const
{
    Source x;
    x.shape = record.shape;
    x.k = std::max(1, periods);
    x.length = std::max(1, commonLength);
    x.s = double(commonLength) / x.k;
    x.wholePeriod = x.length % x.k == 0;
    x.perLength = 1.0 / double(x.length);
    x.amplitude = record.amplitude;
    x.offset = record.offset;
    if (x.shape != Line)
        x.shift = phaseShift(record.phase, x.k, x.length);
    if (x.shape == Sine)
        x.sine.emplace(x.s, record.amplitude, record.offset, sineRepeat);
    if (x.shape == Table) {
        x.table = record.waveform.values;
        // A period of zeros plays its offset.
        x.tableScale = record.waveform.peak > 0.0 ? record.amplitude / record.waveform.peak : 0.0;
    }
    // A period shape's phases repeat after L / gcd(k, L) samples (s when s is whole): that run,
    // repeated up to copyBase samples, is laid out to copy from when it is not too long.
    const qint64 run = x.length / std::gcd(x.k, x.length);
    if (isPeriodShape(x.shape) && run <= longestLaidPeriod) {
        const qint64 laid = std::min<qint64>(x.length, run * ((copyBase + run - 1) / run));
        x.periods.resize(size_t(laid));
        periodValues(x, x.periods.data(), 0, run);
        for (qint64 i = run; i < laid; ++i)
            x.periods[size_t(i)] = x.periods[size_t(i - run)];
    }
    return x;
}

void SignalPattern::samples(int record, double* out, qint64 begin, qint64 end) const
{
    const Source& x = sources.at(size_t(record));
    if (x.shift == 0) {
        unshiftedSamples(x, out, begin, end);
        return;
    }
    // The shifted indexes run to L and on from 0: every shape's values repeat after L.
    qint64 from = begin + x.shift;
    if (from >= x.length)
        from -= x.length;
    while (begin < end) {
        const qint64 count = std::min(end - begin, x.length - from);
        unshiftedSamples(x, out, from, from + count);
        out += count;
        begin += count;
        from = 0;
    }
}

void SignalPattern::unshiftedSamples(const Source& x, double* out, qint64 begin, qint64 end)
{
    switch (x.shape) {
    case Sine:
        x.sine->fill(out, begin, end);
        break;
    case Line:
        std::fill(out, out + (end - begin), x.offset);
        break;
    case Triangle:
    case Saw:
    case Pulse:
    case Table:
        if (!x.periods.empty()) {
            // The laid-out run of phases: index i repeats i mod its length.
            const qint64 period = qint64(x.periods.size());
            for (qint64 index = begin; index < end;) {
                const qint64 from = index % period;
                const qint64 count = std::min<qint64>(period - from, end - index);
                std::memcpy(out, x.periods.data() + from, size_t(count) * sizeof(double));
                out += count;
                index += count;
            }
        } else {
            // k and L are below 2^27: the product stays far within 64 bits.
            periodValues(x, out, (begin % x.length) * x.k % x.length, end - begin);
        }
        break;
    default: // no such shape: zeros
        std::fill(out, out + (end - begin), 0.0);
        break;
    }
}

bool SignalPattern::build(QList<CustomSignal>& records, double dacFrequency, bool cyclic)
{
    if (!layOut(records, dacFrequency, cyclic))
        return false;
    const int length = commonLength;
    // A table of the right length that nothing else shares is written over in place: a restart
    // that changes a voltage touches no new memory. The others go first, so that old and new
    // are never held together.
    std::vector<double*> tables(size_t(records.size()), nullptr);
    for (int i = 0; i < records.size(); ++i) {
        QVector<double>& table = records[i].samples;
        if (table.size() != length || !table.isDetached())
            table = QVector<double>();
    }
    for (int i = 0; i < records.size(); ++i) {
        QVector<double>& table = records[i].samples;
        table.resize(length);
        tables[size_t(i)] = table.data();
    }
    forRecordRanges(
        threads, records.size(), [length](int) { return qint64(length); },
        [&](int i, qint64 begin, qint64 end) {
            samples(i, tables[size_t(i)] + begin, begin, end);
        });
    return true;
}
