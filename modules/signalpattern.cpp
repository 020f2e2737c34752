#include "signalpattern.h"

#include "workerpool.h"

#include <sys/mman.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Below this many samples a slice of its own costs more than it saves (handing one to a waiting
// thread of the pool takes about as long as computing a few thousand sine samples).
constexpr qint64 samplesPerThread = 1 << 15;
// A period shape's first periods are laid out until they are at least this long, so that the
// rest of the pattern is filled by long copies.
constexpr int copyBase = 4096;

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

bool haveAvx2()
{
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return available;
}

qint64 firstWholeProduct(double spp, qint64 from, qint64 to)
{
    return haveAvx2() ? wholeProductScanAvx2(spp, from, to)
                      : wholeProductScanPortable(spp, from, to);
}

// Sine and cosine of a vector of arguments 0 .. 2^28 * pi / 2, to about one unit in the last
// place: the argument is reduced by a four-part pi / 2 (each product with the quadrant number is
// exact) and the kernels of the classic fdlibm sine and cosine finish it. Written with the
// compiler's vector types so that the same operations run two or four lanes at a time.
constexpr double twoOverPi = 0x1.45f306dc9c883p-1;
constexpr double roundingShift = 0x1.8p52; // adding it rounds to an integer kept in the low bits
constexpr double piHalf1 = 0x1.921fb50000000p+0;
constexpr double piHalf2 = 0x1.110b460000000p-26;
constexpr double piHalf3 = 0x1.1a62630000000p-54;
constexpr double piHalf4 = 0x1.8a2e03707344ap-81;
constexpr double S1 = -1.66666666666666324348e-01;
constexpr double S2 = 8.33333333332248946124e-03;
constexpr double S3 = -1.98412698298579493134e-04;
constexpr double S4 = 2.75573137070700676789e-06;
constexpr double S5 = -2.50507602534068634195e-08;
constexpr double S6 = 1.58969099521155010221e-10;
constexpr double C1 = 4.16666666666666019037e-02;
constexpr double C2 = -1.38888888888741095749e-03;
constexpr double C3 = 2.48015872894767294178e-05;
constexpr double C4 = -2.75573143513906633035e-07;
constexpr double C5 = 2.08757232129817482790e-09;
constexpr double C6 = -1.13596475577881948265e-11;

// x becomes its sine and cosine its cosine (by reference: a vector this wide passed by value
// would need AVX).
__attribute__((always_inline)) inline void sineCosine(Doubles& x, Doubles& cosineOut)
{
    const Doubles shifted = x * twoOverPi + roundingShift;
    const Doubles quadrant = shifted - roundingShift;
    const Words quadrantBits = (Words)shifted;
    Doubles r = x - quadrant * piHalf1;
    r = r - quadrant * piHalf2;
    r = r - quadrant * piHalf3;
    r = r - quadrant * piHalf4;
    const Doubles z = r * r;
    const Doubles w = z * z;
    const Doubles sinePart = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
    const Doubles sine = r + (z * r) * (S1 + z * sinePart);
    const Doubles cosinePart = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    const Doubles halfZ = 0.5 * z;
    const Doubles oneLessHalfZ = 1.0 - halfZ;
    const Doubles cosine = oneLessHalfZ + (((1.0 - oneLessHalfZ) - halfZ) + z * cosinePart);
    // sin(q pi/2 + r) is sin r, cos r, -sin r, -cos r for q = 0, 1, 2, 3 (mod 4); the cosine is
    // the sine of quadrant q + 1.
    const Words odd = -(quadrantBits & 1);
    const Words sineBits = ((Words)cosine & odd) | ((Words)sine & ~odd);
    const Words cosineBits = ((Words)sine & odd) | ((Words)cosine & ~odd);
    x = (Doubles)(sineBits ^ ((quadrantBits & 2) << 62));
    cosineOut = (Doubles)(cosineBits ^ (((quadrantBits + 1) & 2) << 62));
}

// The pattern's sine, sin((P * sineFactor) / s) * A + O, in blocks of sineBlock samples. Within a
// block from P0 the argument x(P) is x(P0) + t(j) + d with j = P - P0, t(j) = j * x(1) rounded,
// and d, below 1e-6, the rounding left over; so
//   sin x(P) = sin(x(P0) + t(j)) + cos(x(P0) + t(j)) * d   (to within d^2 / 2),
// where the sine and cosine of the sum come from those of x(P0) and t(j) by the angle-sum rule.
// The block's sine and cosine are computed once per block, those of t(j) once per call, so each
// sample costs a few products; its argument is still computed exactly as the formula has it, so
// the result stays within about 1e-15 of the formula's sine, whatever the phase has grown to.
// Blocks start at multiples of sineBlock, so a value never depends on where a call begins.
constexpr int sineBlock = 256;

__attribute__((always_inline)) inline void sineLoop(double* out, qint64 begin, qint64 end, double s,
                                                    double amplitude, double offset)
{
    constexpr double c = SignalPattern::sineFactor;
    const double step = c / s; // x(1)
    alignas(32) double stepSine[sineBlock];
    alignas(32) double stepCosine[sineBlock];
    alignas(32) double steps[sineBlock];
    for (int j = 0; j < sineBlock; j += lanes) {
        Doubles t = {j * step, (j + 1) * step, (j + 2) * step, (j + 3) * step};
        std::memcpy(steps + j, &t, sizeof t);
        Doubles cosine;
        sineCosine(t, cosine);
        std::memcpy(stepSine + j, &t, sizeof t);
        std::memcpy(stepCosine + j, &cosine, sizeof cosine);
    }

    for (qint64 block = begin - begin % sineBlock; block < end; block += sineBlock) {
        const double x0 = (double(block) * c) / s;
        Doubles blockSine = {x0, x0, x0, x0};
        Doubles blockCosine;
        sineCosine(blockSine, blockCosine);
        const qint64 from = std::max(begin, block);
        const qint64 to = std::min(end, block + sineBlock);
        // Whole groups of four from the block start; a group that sticks out of [from, to) is
        // computed all the same and stored in part, so every lane takes the same path.
        for (qint64 group = from - (from - block) % lanes; group < to; group += lanes) {
            const int j = int(group - block);
            const double g = double(group);
            const Doubles p = {g, g + 1.0, g + 2.0, g + 3.0};
            Doubles t, ts, tc;
            std::memcpy(&t, steps + j, sizeof t);
            std::memcpy(&ts, stepSine + j, sizeof ts);
            std::memcpy(&tc, stepCosine + j, sizeof tc);
            const Doubles x = (p * c) / s;
            const Doubles d = (x - x0) - t;
            const Doubles sine = blockSine * tc + blockCosine * ts;
            const Doubles cosine = blockCosine * tc - blockSine * ts;
            const Doubles value = (sine + cosine * d) * amplitude + offset;
            const qint64 first = std::max(from, group);
            const qint64 last = std::min(to, group + lanes);
            if (first == group && last == group + lanes)
                std::memcpy(out + group, &value, sizeof value);
            else
                for (qint64 index = first; index < last; ++index)
                    out[index] = value[index - group];
        }
    }
}

void sineLoopPortable(double* out, qint64 begin, qint64 end, double s, double amplitude,
                      double offset)
{
    sineLoop(out, begin, end, s, amplitude, offset);
}

__attribute__((target("avx2"))) void sineLoopAvx2(double* out, qint64 begin, qint64 end, double s,
                                                  double amplitude, double offset)
{
    sineLoop(out, begin, end, s, amplitude, offset);
}

// One record's share of the synthesis.
struct Synthesis
{
    double* out;
    int shape;
    double s; // samples per period (fitted)
    double amplitude;
    double offset;
    int r;                // period stride
    int h;                // first index of a period's second part
    const double* source; // whole periods to copy from: a small buffer, or out itself
    int period;           // samples of source
    int done;             // samples of out already final
};

// Value of sample P of a period (P below r) of a period shape.
double periodValue(const Synthesis& x, int p)
{
    const double a = x.amplitude;
    switch (x.shape) {
    case Triangle:
        return p < x.h ? ((a + a) * p) / x.s + x.offset : (1 - p / x.s) * (a + a) + x.offset;
    case Saw:
        return (p * a) / x.s + x.offset;
    default: // Pulse
        return p < x.h ? a + x.offset : x.offset;
    }
}

bool isPeriodShape(int shape)
{
    return shape == Triangle || shape == Saw || shape == Pulse;
}

// Runs part(record, begin, end) over the ranges [0, size(record)) of all records, spread over
// the threads as one list.
template <typename Size, typename Part>
void forRecordRanges(int threads, const std::vector<Synthesis>& work, const Size& size,
                     const Part& part)
{
    std::vector<qint64> start(work.size() + 1, 0);
    for (size_t i = 0; i < work.size(); ++i)
        start[i + 1] = start[i] + size(work[i]);
    forSlices(threads, start.back(), [&](qint64 begin, qint64 end) {
        for (size_t i = 0; i < work.size(); ++i) {
            const qint64 from = std::max(begin, start[i]);
            const qint64 to = std::min(end, start[i + 1]);
            if (from < to)
                part(work[i], from - start[i], to - start[i]);
        }
    });
}

// A sample table's memory, not yet touched where that can be helped, and later the vector that
// owns it. QVector's own resize would zero-fill on one thread; the vector adopts an array header
// made here instead, with the size set (Qt frees it as its own, with free()).
//
// Fresh memory costs a page fault per 4 kB page on first touch, which for tables of megabytes
// outweighs the synthesis itself: a table of 1.5 MB or more is placed on 2 MB boundaries and
// asks for 2 MB pages, the last one only if at least three quarters of it are used (it is wholly
// resident once touched, so a table holds at most 512 kB more than its samples). Such a page is
// cleared by the thread that touches it first, so the header in front of the samples is written
// only after the synthesis threads have touched them. Only a hint; without such pages the table
// works the same.
class Table
{
public:
    explicit Table(int size) : size(size)
    {
        if (size <= 0)
            return;
#ifdef MADV_HUGEPAGE
        const size_t bytes = header + size_t(size) * sizeof(double);
        if (bytes >= hugePage - hugePage / 4) {
            const size_t rounded = (bytes + hugePage - 1) & ~(hugePage - 1);
            void* block = nullptr;
            if (posix_memalign(&block, hugePage, rounded) == 0) {
                const size_t advised =
                    rounded - bytes <= hugePage / 4 ? rounded : bytes & ~(hugePage - 1);
                if (advised > 0)
                    madvise(block, advised, MADV_HUGEPAGE);
                data = static_cast<QTypedArrayData<double>*>(block);
                pending = true;
                return;
            }
        }
#endif
        data = QTypedArrayData<double>::allocate(size_t(size));
        Q_CHECK_PTR(data);
        data->size = size;
    }

    double* samples() const
    {
        if (!data)
            return nullptr;
        return reinterpret_cast<double*>(reinterpret_cast<char*>(data) + header);
    }

    QVector<double> adopt()
    {
        if (!data)
            return QVector<double>();
        if (pending) {
            data->ref.atomic.storeRelaxed(1);
            data->size = size;
            data->alloc = uint(size);
            data->capacityReserved = 0;
            data->offset = qptrdiff(header);
        }
        return QVector<double>(QArrayDataPointerRef<double>{data});
    }

private:
    static constexpr size_t hugePage = size_t(1) << 21;
    // Where QArrayData::allocate puts a double array's first element.
    static constexpr size_t header =
        (sizeof(QArrayData) + alignof(double) - 1) & ~(alignof(double) - 1);

    int size;
    QTypedArrayData<double>* data = nullptr;
    bool pending = false; // header still to be written
};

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

void SignalPattern::sineSamples(double* out, qint64 begin, qint64 end, double s, double amplitude,
                                double offset)
{
    if (haveAvx2())
        sineLoopAvx2(out, begin, end, s, amplitude, offset);
    else
        sineLoopPortable(out, begin, end, s, amplitude, offset);
}

bool SignalPattern::build(QList<CustomSignal>& records, double dacFrequency, bool cyclic)
{
    const int n = records.size();
    failed = -1;
    commonLength = 0;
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
    synthesise(records);
    return true;
}

void SignalPattern::synthesise(QList<CustomSignal>& records) const
{
    const int length = commonLength;
    // A table of the right length that nothing else shares is written over in place: a restart
    // that changes a voltage touches no new memory. The others go first, so that old and new
    // are never held together.
    std::vector<bool> reused(size_t(records.size()), false);
    for (int i = 0; i < records.size(); ++i) {
        QVector<double>& samples = records[i].samples;
        reused[size_t(i)] = length > 0 && samples.size() == length && samples.isDetached();
        if (!reused[size_t(i)])
            samples = QVector<double>();
    }

    // Period shapes: every period at S = 0, r, 2r, … writes the same values at S + P, and a
    // value written past S + r - 1 (a pulse's extra low sample) is overwritten by the next
    // period or lies beyond L. So the pattern is the first period repeated with stride r, cut at
    // L: the first period is computed and copied on. A short period is laid out a few thousand
    // samples long in a buffer of its own, so that the table is first touched by the copying
    // threads, spread over them; a long one is computed in place, on all threads.
    std::vector<std::vector<double>> buffers;
    std::vector<Table> tables;
    std::vector<Synthesis> work;
    buffers.reserve(size_t(records.size()));
    tables.reserve(size_t(records.size()));
    work.reserve(size_t(records.size()));
    for (int i = 0; i < records.size(); ++i) {
        const CustomSignal& record = records.at(i);
        tables.emplace_back(reused[size_t(i)] ? 0 : length);
        Synthesis x;
        x.out = reused[size_t(i)] ? records[i].samples.data() : tables.back().samples();
        x.shape = record.shape;
        x.s = spp[i];
        x.amplitude = record.amplitude;
        x.offset = record.offset;
        x.r = std::max(1, saturatedInt(std::round(x.s))); // s is above 2 for these shapes
        x.h = saturatedInt(std::round(0.5 * x.s));
        x.source = nullptr;
        x.period = 0;
        x.done = 0;
        if (isPeriodShape(x.shape) && x.r <= copyBase) {
            const int laid = std::min<qint64>(length, qint64(x.r) * ((copyBase + x.r - 1) / x.r));
            buffers.emplace_back(size_t(laid));
            std::vector<double>& buffer = buffers.back();
            for (int p = 0; p < std::min(x.r, laid); ++p)
                buffer[size_t(p)] = periodValue(x, p);
            for (int p = x.r; p < laid; ++p)
                buffer[size_t(p)] = buffer[size_t(p - x.r)];
            x.source = buffer.data();
            x.period = laid;
        } else if (isPeriodShape(x.shape)) {
            x.source = x.out;
            x.period = std::min(x.r, length);
            x.done = x.period;
        }
        work.push_back(x);
    }

    forRecordRanges(
        threads, work, [](const Synthesis& x) { return qint64(x.source == x.out ? x.period : 0); },
        [](const Synthesis& x, qint64 begin, qint64 end) {
            for (qint64 p = begin; p < end; ++p)
                x.out[p] = periodValue(x, int(p));
        });

    forRecordRanges(
        threads, work, [length](const Synthesis& x) { return qint64(length - x.done); },
        [](const Synthesis& x, qint64 begin, qint64 end) {
            begin += x.done;
            end += x.done;
            switch (x.shape) {
            case Sine:
                SignalPattern::sineSamples(x.out, begin, end, x.s, x.amplitude, x.offset);
                break;
            case Line:
                std::fill(x.out + begin, x.out + end, x.offset);
                break;
            case Triangle:
            case Saw:
            case Pulse:
                // source holds whole periods: index i repeats i mod x.period.
                for (qint64 index = begin; index < end;) {
                    const qint64 from = index % x.period;
                    const qint64 count = std::min<qint64>(x.period - from, end - index);
                    std::memcpy(x.out + index, x.source + from, size_t(count) * sizeof(double));
                    index += count;
                }
                break;
            default: // no such shape: the zeros it starts with
                std::fill(x.out + begin, x.out + end, 0.0);
                break;
            }
        });

    for (int i = 0; i < records.size(); ++i)
        if (!reused[size_t(i)])
            records[i].samples = tables[size_t(i)].adopt();
}
