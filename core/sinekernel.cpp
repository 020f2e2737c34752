#include "sinekernel.h"

#include <algorithm>
#include <cstring>

namespace {

// Four doubles and four 64-bit integers as the compiler's vector types: the same operations run
// two or four lanes at a time, whatever the instruction set.
typedef double Doubles __attribute__((vector_size(32)));
typedef long long Words __attribute__((vector_size(32)));
constexpr int lanes = 4;

// Sine and cosine of a vector of arguments 0 .. 2^28 * pi / 2, to about one unit in the last
// place: the argument is reduced by a four-part pi / 2 (each product with the quadrant number is
// exact) and the kernels of the classic fdlibm sine and cosine finish it.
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

// x becomes its sine and cosineOut its cosine (by reference: a vector this wide passed by value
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

constexpr double c = SineKernel::sineFactor;
constexpr int sineBlock = SineKernel::block;

__attribute__((always_inline)) inline void stepsLoop(SineKernel::Steps& steps, double s)
{
    const double step = c / s; // x(1)
    for (int j = 0; j < sineBlock; j += lanes) {
        Doubles t = {j * step, (j + 1) * step, (j + 2) * step, (j + 3) * step};
        std::memcpy(steps.t + j, &t, sizeof t);
        Doubles cosine;
        sineCosine(t, cosine);
        std::memcpy(steps.sine + j, &t, sizeof t);
        std::memcpy(steps.cosine + j, &cosine, sizeof cosine);
    }
}

// Within a block from P0 the argument x(P) is x(P0) + t(j) + d with j = P - P0 and d, below
// 1e-6, the rounding left over; so
//   sin x(P) = sin(x(P0) + t(j)) + cos(x(P0) + t(j)) * d   (to within d^2 / 2),
// where the sine and cosine of the sum come from those of x(P0) and t(j) by the angle-sum rule.
// Each sample costs a few products; its argument is still computed exactly as the formula has
// it, so the result stays within about 1e-15 of the formula's sine, whatever the phase.
// start is added to every argument (0 for the pattern's sine, which adds nothing then).
__attribute__((always_inline)) inline void sineLoop(const SineKernel::Steps& steps, double* out,
                                                    qint64 begin, qint64 end, double s,
                                                    double amplitude, double offset, double start)
{
    for (qint64 block = begin - begin % sineBlock; block < end; block += sineBlock) {
        const double x0 = (double(block) * c) / s + start;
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
            std::memcpy(&t, steps.t + j, sizeof t);
            std::memcpy(&ts, steps.sine + j, sizeof ts);
            std::memcpy(&tc, steps.cosine + j, sizeof tc);
            const Doubles x = (p * c) / s + start;
            const Doubles d = (x - x0) - t;
            const Doubles sine = blockSine * tc + blockCosine * ts;
            const Doubles cosine = blockCosine * tc - blockSine * ts;
            const Doubles value = (sine + cosine * d) * amplitude + offset;
            const qint64 first = std::max(from, group);
            const qint64 last = std::min(to, group + lanes);
            if (first == group && last == group + lanes)
                std::memcpy(out + (group - begin), &value, sizeof value);
            else
                for (qint64 index = first; index < last; ++index)
                    out[index - begin] = value[index - group];
        }
    }
}

void stepsPortable(SineKernel::Steps& steps, double s)
{
    stepsLoop(steps, s);
}

__attribute__((target("avx2"))) void stepsAvx2(SineKernel::Steps& steps, double s)
{
    stepsLoop(steps, s);
}

void sinePortable(const SineKernel::Steps& steps, double* out, qint64 begin, qint64 end, double s,
                  double amplitude, double offset, double start)
{
    sineLoop(steps, out, begin, end, s, amplitude, offset, start);
}

__attribute__((target("avx2"))) void sineAvx2(const SineKernel::Steps& steps, double* out,
                                              qint64 begin, qint64 end, double s, double amplitude,
                                              double offset, double start)
{
    sineLoop(steps, out, begin, end, s, amplitude, offset, start);
}

} // namespace

bool SineKernel::haveAvx2()
{
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return available;
}

SineKernel::SineKernel(double s, double amplitude, double offset, qint64 repeat)
    : s(s), amplitude(amplitude), offset(offset), repeat(repeat)
{
    if (haveAvx2())
        stepsAvx2(steps, s);
    else
        stepsPortable(steps, s);
}

void SineKernel::fill(double* out, qint64 begin, qint64 end) const
{
    if (repeat <= 0) {
        fillOnce(out, begin, end);
        return;
    }
    while (begin < end) {
        const qint64 from = begin % repeat;
        const qint64 count = std::min(end - begin, repeat - from);
        fillOnce(out, from, from + count);
        out += count;
        begin += count;
    }
}

void SineKernel::fillOnce(double* out, qint64 begin, qint64 end) const
{
    if (begin >= end)
        return;
    if (haveAvx2())
        sineAvx2(steps, out, begin, end, s, amplitude, offset, 0.0);
    else
        sinePortable(steps, out, begin, end, s, amplitude, offset, 0.0);
}

void SineKernel::fillFrom(double* out, qint64 count, double start) const
{
    if (count <= 0)
        return;
    if (haveAvx2())
        sineAvx2(steps, out, 0, count, s, amplitude, offset, start);
    else
        sinePortable(steps, out, 0, count, s, amplitude, offset, start);
}
