#include "tonefrequency.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace cratesim::signal {
namespace {

// cos and sin of angle · k, k = 0 … count - 1: an exact pair every 64 entries and rotations
// between, so that a long table costs a few hundred sines, not one per entry.
void rotations(double angle, size_t count, double* cosines, double* sines)
{
    const double stepCosine = std::cos(angle), stepSine = std::sin(angle);
    for (size_t k = 0; k < count; ++k) {
        if (k % 64 == 0) {
            cosines[k] = std::cos(angle * double(k));
            sines[k] = std::sin(angle * double(k));
        } else {
            cosines[k] = cosines[k - 1] * stepCosine - sines[k - 1] * stepSine;
            sines[k] = sines[k - 1] * stepCosine + cosines[k - 1] * stepSine;
        }
    }
}

// The discrete Fourier transform of z = re + i im (a power of two long), as a spectrum of real
// values needs it, and its twiddles stage by stage: those of the stage of half-length h
// (e^(-2 pi i k / 2h), k < h) at h … 2h - 1.
struct Transform
{
    std::vector<double> re, im;
    std::vector<double> cosines, sines;
};

// n long, zero, its twiddles made: the last stage's by rotation, the others every second,
// fourth … of them.
Transform transformOf(size_t n)
{
    Transform transform{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
                        std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    std::vector<double>& cosines = transform.cosines;
    std::vector<double>& sines = transform.sines;
    const size_t last = n / 2;
    rotations(-2.0 * M_PI / double(n), last, cosines.data() + last, sines.data() + last);
    for (size_t h = last / 2; h >= 1; h /= 2)
        for (size_t k = 0; k < h; ++k) {
            cosines[h + k] = cosines[last + k * (last / h)];
            sines[h + k] = sines[last + k * (last / h)];
        }
    return transform;
}

// Element i of z (count of them, the rest zero) set at its bit-reversed place, where the
// transform wants it.
void loadBitReversed(Transform& transform, const double* even, const double* odd, size_t count)
{
    const size_t n = transform.re.size();
    for (size_t i = 0, j = 0; i < count; ++i) {
        transform.re[j] = even[i];
        transform.im[j] = odd[i];
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
    }
}

void transformInPlace(Transform& transform)
{
    const size_t n = transform.re.size();
    for (size_t half = 1; half < n; half <<= 1) {
        const double* wr = transform.cosines.data() + half;
        const double* wi = transform.sines.data() + half;
        for (size_t i = 0; i < n; i += 2 * half) {
            double* ar = transform.re.data() + i;
            double* ai = transform.im.data() + i;
            double* br = ar + half;
            double* bi = ai + half;
            for (size_t k = 0; k < half; ++k) {
                const double vr = br[k] * wr[k] - bi[k] * wi[k];
                const double vi = br[k] * wi[k] + bi[k] * wr[k];
                br[k] = ar[k] - vr;
                bi[k] = ai[k] - vi;
                ar[k] += vr;
                ai[k] += vi;
            }
        }
    }
}

// The power (squared magnitude) of bin k < n of the spectrum of the 2n real values whose even
// ones were z's real part and odd ones its imaginary part; (c, s) = e^(-2 pi i k / 2n).
double power(const Transform& transform, size_t k, double c, double s)
{
    const std::vector<double>& re = transform.re;
    const std::vector<double>& im = transform.im;
    const size_t n = re.size(), mirror = (n - k) % n;
    // Even part (Z[k] + conj Z[-k]) / 2, odd part (Z[k] - conj Z[-k]) / 2i.
    const double er = 0.5 * (re[k] + re[mirror]), ei = 0.5 * (im[k] - im[mirror]);
    const double orr = 0.5 * (im[k] + im[mirror]), oi = -0.5 * (re[k] - re[mirror]);
    const double xr = er + orr * c - oi * s;
    const double xi = ei + orr * s + oi * c;
    return xr * xr + xi * xi;
}

// Solves the 4 × 4 system m · x = v in place (partial pivoting); false when singular.
bool solve4(double m[4][4], double v[4], double x[4])
{
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c]))
                pivot = r;
        if (std::fabs(m[pivot][c]) < 1e-300)
            return false;
        // The right-hand side has to follow its row. Taking the largest pivot keeps the factors f
        // at 1 or less in size, which limits rounding errors.
        std::swap(m[c], m[pivot]);
        std::swap(v[c], v[pivot]);
        for (int r = c + 1; r < 4; ++r) {
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < 4; ++k)
                m[r][k] -= f * m[c][k];
            v[r] -= f * v[c];
        }
    }
    for (int c = 3; c >= 0; --c) {
        double sum = v[c];
        for (int k = c + 1; k < 4; ++k)
            sum -= m[c][k] * x[k];
        x[c] = sum / m[c][c];
    }
    return true;
}

// The sums of a least-squares fit of y = a cos(w t) + b sin(w t) + c over frames [0, span) of a
// track, t counted from the middle of the span: with the slope column (d/dw of the model at
// a, b), the 4 × 4 normal equations of a Gauss-Newton step in w; without it, the 3 × 3 of the
// linear part. The sine and cosine run by rotation from an exact pair every few thousand frames,
// and every such run is summed apart first, so that millions of frames lose no precision.
struct FitSums
{
    double normal[4][4] = {};
    double right[4] = {};
    double squares = 0.0; // of the residuals, with the slope column
};

// One run of frames [begin, end) of fitSums, the products summed in this order frame by frame:
// with columns known here, the sums stay in registers, and only the upper triangle of the
// symmetric normal matrix is summed.
template <int columns>
void sumRun(const float* samples, size_t tracks, size_t track, size_t begin, size_t end, double t,
            double w, const double* abc, FitSums& part)
{
    const double stepCosine = std::cos(w), stepSine = std::sin(w);
    double cw = std::cos(w * t), sw = std::sin(w * t);
    double normal[10] = {}, right[4] = {}, squares = 0.0;
    for (size_t i = begin; i < end; ++i, t += 1.0) {
        const double y = samples[i * tracks + track];
        double row[4] = {cw, sw, 1.0, 0.0};
        double residual = y;
        if (columns == 4) {
            row[3] = t * (-abc[0] * sw + abc[1] * cw);
            residual = y - (abc[0] * cw + abc[1] * sw + abc[2]);
            squares += residual * residual;
        }
        int entry = 0;
        for (int r = 0; r < columns; ++r) {
            right[r] += row[r] * residual;
            for (int k = r; k < columns; ++k)
                normal[entry++] += row[r] * row[k];
        }
        const double next = cw * stepCosine - sw * stepSine;
        sw = sw * stepCosine + cw * stepSine;
        cw = next;
    }
    int entry = 0;
    for (int r = 0; r < columns; ++r) {
        part.right[r] = right[r];
        for (int k = r; k < columns; ++k)
            part.normal[r][k] = part.normal[k][r] = normal[entry++];
    }
    part.squares = squares;
}

FitSums fitSums(const float* samples, size_t tracks, size_t track, size_t span, double w,
                const double* abc)
{
    constexpr size_t run = 4096;
    const double middle = 0.5 * double(span - 1);
    FitSums total;
    for (size_t begin = 0; begin < span; begin += run) {
        FitSums part;
        const size_t end = std::min(span, begin + run);
        const double t = double(begin) - middle;
        if (abc)
            sumRun<4>(samples, tracks, track, begin, end, t, w, abc, part);
        else
            sumRun<3>(samples, tracks, track, begin, end, t, w, abc, part);
        for (int r = 0; r < 4; ++r) {
            total.right[r] += part.right[r];
            for (int k = 0; k < 4; ++k)
                total.normal[r][k] += part.normal[r][k];
        }
        total.squares += part.squares;
    }
    if (!abc)
        total.normal[3][3] = 1.0; // the 3 × 3 system as a 4 × 4 one
    return total;
}

// The first estimate of the tone, radians per frame: the strongest bin of the Hann-windowed
// spectrum of frames [0, n) zero-padded to size (twice the length or more), interpolated on the
// logarithm of its neighbours (a Gaussian fit of the peak). The transform is of the real values
// as a complex sequence of half the length (even frames real, odd ones imaginary), half the work.
double firstEstimate(const float* samples, size_t n, size_t tracks, size_t track, double mean,
                     size_t size)
{
    const size_t half = size / 2, pairs = (n + 1) / 2;
    std::vector<double> even(pairs, 0.0), odd(pairs, 0.0);
    // The window's cosine runs by rotation, from an exact value every few thousand frames.
    constexpr size_t run = 4096;
    const double angle = 2.0 * M_PI / double(n);
    const double stepCosine = std::cos(angle), stepSine = std::sin(angle);
    double c = 1.0, s = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (i % run == 0) {
            c = std::cos(angle * double(i));
            s = std::sin(angle * double(i));
        }
        (i % 2 ? odd : even)[i / 2] = (samples[i * tracks + track] - mean) * (0.5 - 0.5 * c);
        const double next = c * stepCosine - s * stepSine;
        s = s * stepCosine + c * stepSine;
        c = next;
    }
    Transform transform = transformOf(half);
    loadBitReversed(transform, even.data(), odd.data(), pairs);
    transformInPlace(transform);
    // Bins 1 … half - 1, their twiddles by rotation in blocks as the table's.
    constexpr size_t block = 64;
    double cosines[block], sines[block];
    const double binAngle = -2.0 * M_PI / double(size);
    rotations(binAngle, block, cosines, sines);
    size_t peak = 1;
    double highest = -1.0;
    for (size_t begin = 0; begin + 1 < half; begin += block) {
        const double c0 = std::cos(binAngle * double(begin)),
                     s0 = std::sin(binAngle * double(begin));
        for (size_t k = std::max<size_t>(begin, 1); k < begin + block && k + 1 < half; ++k) {
            const double ck = cosines[k - begin], sk = sines[k - begin];
            const double p = power(transform, k, c0 * ck - s0 * sk, s0 * ck + c0 * sk);
            if (p > highest) {
                highest = p;
                peak = k;
            }
        }
    }
    auto powerAt = [&](size_t k) {
        return power(transform, k, std::cos(binAngle * double(k)), std::sin(binAngle * double(k)));
    };
    double bin = double(peak);
    if (peak + 1 < half) {
        // Logarithms of powers, twice those of magnitudes: the ratio below is the same.
        const double before = std::log(powerAt(peak - 1) + 1e-300);
        const double at = std::log(highest + 1e-300);
        const double after = std::log(powerAt(peak + 1) + 1e-300);
        const double d = before - 2.0 * at + after;
        if (d < 0.0)
            bin += 0.5 * (before - after) / d;
    }
    return 2.0 * M_PI * bin / double(size);
}

} // namespace

PreciseTone preciseTone(const float* samples, size_t frames, size_t tracks, size_t track,
                        double rate)
{
    PreciseTone tone;
    const double first = toneFrequency(samples, frames, tracks, track, rate);
    if (!(first > 0.0))
        return tone;
    double w = 2.0 * M_PI * first / rate;
    // Each span four times the last: the figure of the shorter one is good enough that the
    // longer one's phase is off by a small part of a turn, so every step converges at once.
    size_t span = std::min(frames, kToneFrames);
    double variance = 0.0;
    for (bool last = false; !last;) {
        span = span == frames ? frames : std::min(frames, span * 4);
        last = span == frames;
        for (int iteration = 0; iteration < 8; ++iteration) {
            FitSums linear = fitSums(samples, tracks, track, span, w, nullptr);
            double abc[4] = {};
            if (!solve4(linear.normal, linear.right, abc))
                return tone;
            FitSums step = fitSums(samples, tracks, track, span, w, abc);
            double normal[4][4], unit[4] = {0.0, 0.0, 0.0, 1.0}, inverse[4] = {};
            std::copy(&step.normal[0][0], &step.normal[0][0] + 16, &normal[0][0]);
            double delta[4] = {};
            if (!solve4(step.normal, step.right, delta) || !solve4(normal, unit, inverse))
                return tone;
            // The standard error of w: the residuals' variance times the slope's diagonal
            // entry of the inverse normal matrix.
            variance = span > 4 ? step.squares / double(span - 4) * inverse[3] : 0.0;
            const double limit = 1.0 / double(span); // radians per frame: a turn over the span
            const double dw = std::clamp(delta[3], -limit, limit);
            w = std::clamp(w + dw, 1e-12, M_PI);
            if (std::fabs(dw) < 1e-15 * w)
                break;
        }
    }
    tone.frequency = w * rate / (2.0 * M_PI);
    tone.resolution = std::sqrt(std::max(0.0, variance)) * rate / (2.0 * M_PI);
    return tone;
}

double toneFrequency(const float* samples, size_t frames, size_t tracks, size_t track, double rate)
{
    const size_t n = std::min(frames, kToneFrames);
    if (n < 16 || tracks == 0 || track >= tracks || rate <= 0.0)
        return 0.0;
    double low = samples[track], high = samples[track], mean = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double y = samples[i * tracks + track];
        low = std::min(low, y);
        high = std::max(high, y);
        mean += y;
    }
    mean /= double(n);
    if (high - low < 1e-4)
        return 0.0;
    size_t size = 1;
    while (size < 2 * n)
        size <<= 1;
    double w = firstEstimate(samples, n, tracks, track, mean, size);

    // Refinement: Gauss-Newton on y = A cos(w t) + B sin(w t) + C, time centred on the middle.
    for (int iteration = 0; iteration < 30; ++iteration) {
        // The linear part first, for the present w; then the step in w with all four free.
        FitSums linear = fitSums(samples, tracks, track, n, w, nullptr);
        double abc[4] = {};
        if (!solve4(linear.normal, linear.right, abc))
            break;
        FitSums slope = fitSums(samples, tracks, track, n, w, abc);
        double step[4] = {};
        if (!solve4(slope.normal, slope.right, step))
            break;
        // Never further than a bin of the spectrum: a poor start must not run away.
        const double limit = 2.0 * M_PI / double(size);
        const double dw = std::clamp(step[3], -limit, limit);
        w = std::clamp(w + dw, 1e-9, M_PI);
        if (std::fabs(dw) < 1e-11 * w)
            break;
    }
    return w * rate / (2.0 * M_PI);
}

double tonePhase(const float* samples, size_t frames, size_t tracks, size_t track, double rate,
                 double frequency)
{
    const size_t n = std::min(frames, kToneFrames);
    if (n < 16 || tracks == 0 || track >= tracks || !(rate > 0.0) || !(frequency > 0.0))
        return -1.0;
    // y = a cos(w t) + b sin(w t) + c with t from the first frame: a = R sin(phase),
    // b = R cos(phase).
    const double w = 2.0 * M_PI * frequency / rate;
    double m[4][4] = {}, v[4] = {}, x[4] = {};
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i);
        const double basis[3] = {std::cos(w * t), std::sin(w * t), 1.0};
        const double y = samples[i * tracks + track];
        for (int r = 0; r < 3; ++r) {
            v[r] += basis[r] * y;
            for (int k = 0; k < 3; ++k)
                m[r][k] += basis[r] * basis[k];
        }
    }
    m[3][3] = 1.0;
    if (!solve4(m, v, x))
        return -1.0;
    const double degrees = std::atan2(x[0], x[1]) * 180.0 / M_PI;
    return degrees < 0.0 ? degrees + 360.0 : degrees;
}

} // namespace cratesim::signal
