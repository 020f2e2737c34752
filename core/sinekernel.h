#ifndef TERVANE_CORE_SINEKERNEL_H
#define TERVANE_CORE_SINEKERNEL_H

#include <QtGlobal>

// The pattern's sine, sin((P * sineFactor) / s) * amplitude + offset at sample index P, four
// samples at a time (AVX2 where the processor has it), to within about 1e-15 of the formula
// evaluated with std::sin. A value depends only on its index, never on where a call begins, so
// a pattern computed in pieces (per transfer block, per thread) is the same word for word.
class SineKernel
{
public:
    static constexpr double sineFactor = 6.283185307179586; // 2 pi

    // s: samples per period. repeat: when above 0, a whole number of periods in samples; the
    // value of index P is then that of P mod repeat, so the samples repeat exactly, bit for
    // bit (the argument of a large index is rounded differently from its reduced one).
    SineKernel(double s, double amplitude, double offset, qint64 repeat = 0);

    // out[0 .. end - begin) = the samples of indexes [begin, end).
    void fill(double* out, qint64 begin, qint64 end) const;
    // out[0 .. count) = sin(start + (P * sineFactor) / s) * amplitude + offset for P = 0 ..
    // count - 1: a run that begins at the angle start (0 .. 2 pi) rather than at index 0, for a
    // sine whose phase is kept outside (the exact stream). count below 2^27.
    void fillFrom(double* out, qint64 count, double start) const;

    // Whether this processor runs the four-wide AVX2 path (also used by the period search).
    static bool haveAvx2();

    // Indexes are grouped in blocks of this many from 0; each block's sine and cosine are
    // computed once.
    static constexpr int block = 256;

    // The sine and cosine of the step within a block, t(j) = j * sineFactor / s rounded.
    struct Steps
    {
        alignas(32) double t[block];
        alignas(32) double sine[block];
        alignas(32) double cosine[block];
    };

private:
    void fillOnce(double* out, qint64 begin, qint64 end) const;

    double s;
    double amplitude;
    double offset;
    qint64 repeat;
    Steps steps;
};

#endif // TERVANE_CORE_SINEKERNEL_H
