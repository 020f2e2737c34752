#include "tonefrequency.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace cratesim::signal {
namespace {

using Complex = std::complex<double>;

void fft(std::vector<Complex>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * M_PI / double(length);
        const Complex step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length) {
            Complex w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const Complex u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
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

FitSums fitSums(const float* samples, size_t tracks, size_t track, size_t span, double w,
                const double* abc)
{
    constexpr size_t run = 4096;
    const double middle = 0.5 * double(span - 1);
    const double stepCosine = std::cos(w), stepSine = std::sin(w);
    const int columns = abc ? 4 : 3;
    FitSums total;
    for (size_t begin = 0; begin < span; begin += run) {
        FitSums part;
        const size_t end = std::min(span, begin + run);
        double t = double(begin) - middle;
        double cw = std::cos(w * t), sw = std::sin(w * t);
        for (size_t i = begin; i < end; ++i, t += 1.0) {
            const double y = samples[i * tracks + track];
            double row[4] = {cw, sw, 1.0, 0.0};
            double residual = y;
            if (abc) {
                row[3] = t * (-abc[0] * sw + abc[1] * cw);
                residual = y - (abc[0] * cw + abc[1] * sw + abc[2]);
                part.squares += residual * residual;
            }
            for (int r = 0; r < columns; ++r) {
                part.right[r] += row[r] * residual;
                for (int k = 0; k < columns; ++k)
                    part.normal[r][k] += row[r] * row[k];
            }
            const double next = cw * stepCosine - sw * stepSine;
            sw = sw * stepCosine + cw * stepSine;
            cw = next;
        }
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
    std::vector<double> y(n);
    double low = samples[track], high = samples[track], mean = 0.0;
    for (size_t i = 0; i < n; ++i) {
        y[i] = samples[i * tracks + track];
        low = std::min(low, y[i]);
        high = std::max(high, y[i]);
        mean += y[i];
    }
    mean /= double(n);
    if (high - low < 1e-4)
        return 0.0;

    // First estimate: the strongest bin of the windowed spectrum, zero-padded to twice the
    // length, interpolated on the logarithm of its neighbours (a Gaussian fit of the peak).
    size_t size = 1;
    while (size < 2 * n)
        size <<= 1;
    std::vector<Complex> spectrum(size);
    for (size_t i = 0; i < n; ++i)
        spectrum[i] = (y[i] - mean) * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n)));
    fft(spectrum);
    size_t peak = 1;
    for (size_t k = 2; k + 1 < size / 2; ++k)
        if (std::norm(spectrum[k]) > std::norm(spectrum[peak]))
            peak = k;
    double bin = double(peak);
    if (peak + 1 < size / 2) {
        const double a = std::log(std::abs(spectrum[peak - 1]) + 1e-300);
        const double b = std::log(std::abs(spectrum[peak]) + 1e-300);
        const double c = std::log(std::abs(spectrum[peak + 1]) + 1e-300);
        const double d = a - 2.0 * b + c;
        if (d < 0.0)
            bin += 0.5 * (a - c) / d;
    }
    double w = 2.0 * M_PI * bin / double(size); // radians per sample

    // Refinement: Gauss-Newton on y = A cos(w t) + B sin(w t) + C, time centred on the middle.
    const double middle = 0.5 * double(n - 1);
    for (int iteration = 0; iteration < 30; ++iteration) {
        // The linear part first, for the present w.
        double m[4][4] = {}, v[4] = {}, x[4] = {};
        double p3[3][3] = {}, q3[3] = {};
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) - middle;
            const double basis[3] = {std::cos(w * t), std::sin(w * t), 1.0};
            for (int r = 0; r < 3; ++r) {
                q3[r] += basis[r] * y[i];
                for (int k = 0; k < 3; ++k)
                    p3[r][k] += basis[r] * basis[k];
            }
        }
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                m[r][k] = (r < 3 && k < 3) ? p3[r][k] : (r == k ? 1.0 : 0.0);
        for (int r = 0; r < 3; ++r)
            v[r] = q3[r];
        v[3] = 0.0;
        if (!solve4(m, v, x))
            break;
        const double a = x[0], b = x[1], c = x[2];
        // Then the step in w with all four free.
        double n4[4][4] = {}, r4[4] = {}, step[4] = {};
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) - middle;
            const double cw = std::cos(w * t), sw = std::sin(w * t);
            const double row[4] = {cw, sw, 1.0, t * (-a * sw + b * cw)};
            const double residual = y[i] - (a * cw + b * sw + c);
            for (int r = 0; r < 4; ++r) {
                r4[r] += row[r] * residual;
                for (int k = 0; k < 4; ++k)
                    n4[r][k] += row[r] * row[k];
            }
        }
        if (!solve4(n4, r4, step))
            break;
        // Never further than a bin of the spectrum: a poor start must not run away.
        const double limit = 2.0 * M_PI / double(size);
        const double dw = std::clamp(step[3], -limit, limit);
        w = std::clamp(w + dw, 1e-9, M_PI);
        if (std::fabs(dw) < 1e-13 * w)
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
