/*
 * Works out a set-up's plan in stages, each feeding the next: channel records, divider, DAC rate,
 * then either an exact stream or a common pattern. The first stage to fail sets the error and
 * returns, leaving later members at their defaults. The accessors then choose by which of the two
 * lay-outs exists.
 */
#include "setupplan.h"

#include "core/setup.h"
#include "vrd8sequence.h"

#include <cmath>

SetupPlan SetupPlan::of(const Setup& setup, bool cyclic)
{
    SetupPlan result;
    result.cyclic = cyclic;
    result.plan = Vrd8Sequence::planOf(setup);
    const int count = result.plan.table.size();
    if (count == 0) {
        result.error = QStringLiteral("ни один канал не включён");
        return result;
    }
    double tooFast = 0.0;
    result.divider =
        GenerationPlan::dividerFor(result.plan.records, setup.dividerAdjustment, &tooFast);
    if (result.divider < 0) {
        // The limit quoted is the one-channel rate at the fixed divider shared among the channels:
        // with 4, a quarter of it.
        result.error = GenerationPlan::tooFastText(
            GenerationPlan::dacFrequency(GenerationPlan::fixedDivider, 1) / count, tooFast);
        return result;
    }
    result.rate = GenerationPlan::dacFrequency(result.divider, count);
    // A copy, because the pattern's layOut overwrites frequencies while plan keeps the requested
    // ones.
    result.fitted = result.plan.records;
    if (!cyclic && setup.exactStreaming) {
        // The sender's own exact lay-out of the requests: no common pattern to search for.
        auto exact = std::make_shared<ExactStream>();
        if (!exact->layOut(result.fitted, result.rate)) {
            result.error = GenerationPlan::tooFastText(
                result.rate, result.fitted.at(exact->failedSignal()).frequency);
            return result;
        }
        result.exactStream = exact;
        result.exactLength = int(std::ceil(result.rate));
        return result;
    }
    result.pattern = std::make_shared<SignalPattern>();
    if (!result.pattern->layOut(result.fitted, result.rate, cyclic))
        result.error = GenerationPlan::tooFastText(
            result.rate, result.fitted.at(result.pattern->failedSignal()).frequency);
    return result;
}

int SetupPlan::length() const
{
    if (exactStream)
        return exactLength;
    return pattern ? pattern->length() : 0;
}

int SetupPlan::ringFrames() const
{
    if (!pattern || exactStream)
        return 0;
    // One channel with L = 1000 and 4 periods repeats after 250 frames.
    return cyclic ? pattern->repeatLength() : pattern->length();
}

void SetupPlan::samples(int record, double* out, qint64 begin, qint64 end) const
{
    // A failed lay-out has no sources to index, so out stays untouched.
    if (!ok())
        return;
    if (exactStream)
        exactStream->samples(record, out, begin, end - begin);
    else if (pattern)
        pattern->samples(record, out, begin, end);
}
