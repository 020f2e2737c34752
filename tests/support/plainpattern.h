#ifndef TERVANE_TESTS_SUPPORT_PLAINPATTERN_H
#define TERVANE_TESTS_SUPPORT_PLAINPATTERN_H

#include "core/customsignal.h"

#include <QList>
#include <QVector>

// The rules read word for word: one k at a time, every candidate length in turn, every period
// laid down one after the other, std::sin on every sample.
struct PlainPattern
{
    bool ok = true;
    int failed = -1;
    int limit = 0;
    QVector<double> spp;
    QVector<int> len;
    QVector<int> k;
    int length = 0;
    QVector<double> frequencies;
    QVector<QVector<double>> samples;

    static PlainPattern compute(const QList<CustomSignal>& list, double dac, bool cyclic);
    // The same without the samples: lengths, period counts and fitted frequencies.
    static PlainPattern fit(const QList<CustomSignal>& list, double dac, bool cyclic);
    // The first candidate from the largest length up that every non-zero length divides, or limit.
    static int findCommonLength(const QVector<int>& len, int limit);
};

#endif // TERVANE_TESTS_SUPPORT_PLAINPATTERN_H
