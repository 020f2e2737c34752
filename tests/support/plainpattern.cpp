/*
 * Fits a list of signals to one shared pattern length and computes the sample values by the
 * plainest route. fit first finds a whole-sample length for each signal, then a common length, and
 * last adjusts the period counts to it; compute calls fit and fills in samples from the adjusted
 * values. If fit refuses a signal, compute passes that result on without samples. The list must
 * not be empty, because the limit is divided by its size.
 */
#include "plainpattern.h"

#include <algorithm>
#include <cmath>

// Zero lengths are skipped to avoid a modulo by zero. Lengths 4 and 6 with limit 100 give 12; a
// result equal to limit means that no smaller candidate fitted.
int PlainPattern::findCommonLength(const QVector<int>& len, int limit)
{
    const int m = *std::max_element(len.begin(), len.end());
    for (int candidate = m; candidate < limit; ++candidate) {
        bool all = true;
        for (int l : len)
            if (l != 0 && candidate % l != 0)
                all = false;
        if (all)
            return candidate;
    }
    return limit;
}

PlainPattern PlainPattern::fit(const QList<CustomSignal>& list, double dac, bool cyclic)
{
    PlainPattern p;
    const int n = list.size();
    p.spp.fill(0.0, n);
    p.len.fill(0, n);
    p.k.fill(1, n);
    // The total is shared among the signals by integer division: eight cyclic signals get 2096895
    // / 8 = 262111 samples each.
    const int J = (cyclic ? 2096895 : 134217728) / n;
    p.limit = J;
    for (int i = 0; i < n; ++i) {
        if (list[i].shape == Line) {
            p.spp[i] = 2.0;
            p.len[i] = 2;
            continue;
        }
        const double f = list[i].frequency;
        // Written as a negation so that a NaN frequency is refused too. A rate of exactly twice
        // the frequency is also refused, and failed names the signal's index.
        if (!(f > 0 && dac > 2 * f)) {
            p.ok = false;
            p.failed = i;
            return p;
        }
        p.spp[i] = dac / f;
        int k = 1;
        // Looks for the smallest k whose periods end on a whole sample, or stops before the next
        // rounded length reaches J. With dac 1000 and f 400 a period is 2.5 samples, so k becomes
        // 2 and the length 5.
        for (;;) {
            if (k * p.spp[i] == std::round(k * p.spp[i]))
                break;
            if (std::round((k + 1) * p.spp[i]) >= J)
                break;
            ++k;
        }
        p.k[i] = k;
        p.len[i] = int(std::round(k * p.spp[i]));
    }
    QVector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return p.len[a] > p.len[b]; });
    int L = p.len[order[0]];
    // Doubling is tried first, and the search from the largest length follows if it runs out of
    // room. Lengths 8 and 6 with J = 100 go 8, 16, 32, 64 without a match, then the search finds
    // 24.
    for (;;) {
        bool all = true;
        for (int i = 1; i < n; ++i)
            if (L % p.len[order[i]] != 0)
                all = false;
        if (all)
            break;
        if (2 * L < J) {
            L *= 2;
        } else {
            L = findCommonLength(p.len, J);
            break;
        }
    }
    p.length = L;
    for (int i = 0; i < n; ++i) {
        // A channel whose whole periods tile L keeps its period length exactly: L / len copies
        // of its k periods. Otherwise as many whole periods as fit, a quotient within 1e-9 of
        // a whole number counting as that number.
        const bool whole = p.k[i] * p.spp[i] == std::round(p.k[i] * p.spp[i]);
        int periods;
        if (whole && L % p.len[i] == 0) {
            periods = p.k[i] * (L / p.len[i]);
        } else {
            const double q = L / p.spp[i];
            periods =
                std::fabs(q - std::round(q)) <= 1e-9 * q ? int(std::round(q)) : int(std::floor(q));
        }
        // Keeps at least the k found above, so the divisions below have no zero divisor. With J =
        // 20 and 10.4 samples per period, L is 10 and the quotient floors to 0, but k stays 1.
        p.k[i] = std::max(p.k[i], periods);
        p.spp[i] = double(L) / p.k[i];
        p.frequencies.append(dac * p.k[i] / L);
    }
    return p;
}

PlainPattern PlainPattern::compute(const QList<CustomSignal>& list, double dac, bool cyclic)
{
    PlainPattern p = fit(list, dac, cyclic);
    if (!p.ok)
        return p;
    const int n = list.size();
    const int L = p.length;
    for (int i = 0; i < n; ++i) {
        QVector<double> v(L, 0.0);
        const double A = list[i].amplitude;
        const double O = list[i].offset;
        // This is the fitted period L / k, not dac / frequency, so the pattern holds whole periods
        // and its end joins its start.
        const double s = p.spp[i];
        // Sample i sits (i k mod L) / k samples into its period: k whole periods in L.
        const qint64 k = p.k[i];
        switch (list[i].shape) {
        case Sine:
            for (int P = 0; P < L; ++P)
                v[P] = std::sin((P * 6.283185307179586) / s) * A + O;
            break;
        case Triangle:
        case Saw:
        case Pulse:
            for (int index = 0; index < L; ++index) {
                // The product is taken in 64 bits because index times k can exceed an int. With L
                // = 10 and k = 4, index 3 gives m = 2 and P = 0.5, which is 3 less one period of
                // 2.5.
                const qint64 m = (qint64(index) * k) % L;
                const double P = double(m) / double(k);
                const bool rising = P < s / 2; // the same as 2 m < L
                // These three shapes run between O and O + A, whereas the sine swings by A to both
                // sides of O.
                double value;
                if (list[i].shape == Triangle)
                    value = rising ? ((A + A) * P) / s + O : (1 - P / s) * (A + A) + O;
                else if (list[i].shape == Saw)
                    value = (P * A) / s + O;
                else
                    value = rising ? A + O : O;
                v[index] = value;
            }
            break;
        case Line:
            for (int P = 0; P < L; ++P)
                v[P] = O;
            break;
        }
        p.samples.append(v);
    }
    return p;
}
