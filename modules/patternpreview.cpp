/*
 * Turns a set-up into the traces, figures and plot points of what it will play. compute plans,
 * picks the divider and rate, lays out the pattern and fills one Trace per channel; figures then
 * reads every trace once for its minimum, maximum, mean and rms. Both figures and outline fetch
 * samples through levels, which picks the exact stream or the repeating pattern and clips the
 * result to the output's range. So levels gives nothing useful until the layout and the traces are
 * in place.
 */
#include "patternpreview.h"

#include "core/outputcheck.h"
#include "core/vrd8sequence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Figures and outlines are computed this many samples at a time.
constexpr qint64 block = 4096;

} // namespace

QString PatternPreview::traceName(int output, bool divider)
{
    return QStringLiteral("Выход %1 (%2)")
        .arg(output)
        .arg(divider ? QStringLiteral("1:10") : QStringLiteral("прямой"));
}

// Holds a voltage at the nearer end of the symmetric range: were the limit 10 V, 12 would become
// 10 and -12 would become -10.
double PatternPreview::clippedLevel(double volts, bool divider)
{
    const double limit = OutputCheck::rangeLimit(divider);
    return std::max(-limit, std::min(limit, volts));
}

PatternPreview PatternPreview::compute(const Setup& setup, const std::function<bool()>& stop)
{
    PatternPreview preview;
    preview.cyclicMode = setup.mode == GenerationMode::Cyclic;
    // The plan a start of this set-up makes, in the window and in tervane-run alike.
    const GenerationPlan plan = Vrd8Sequence::planOf(setup);
    // Each early return from here on leaves a problem text, no traces and finished false, so ok()
    // and complete() are both false.
    if (!plan.problems.isEmpty()) {
        preview.problem = plan.problems.join(QStringLiteral("; "));
        return preview;
    }
    if (plan.table.isEmpty()) {
        preview.problem = QStringLiteral("Ни один канал не включён: ничего не играет");
        return preview;
    }
    const int n = plan.records.size();
    // Without the adjustment chosenDivider keeps its fixed default. A negative result means that
    // no divider serves the records, and tooFast then goes into the message.
    if (setup.dividerAdjustment) {
        double tooFast = 0.0;
        preview.chosenDivider = GenerationPlan::frequencyDivider(plan.records, &tooFast);
        if (preview.chosenDivider < 0) {
            preview.problem = GenerationPlan::tooFastText(
                GenerationPlan::dacFrequency(GenerationPlan::fixedDivider, 1) / n, tooFast);
            return preview;
        }
    }
    preview.rate = GenerationPlan::dacFrequency(preview.chosenDivider, n);

    // The sender's own lay-out: it overwrites the frequencies with the fitted ones.
    QList<CustomSignal> played = plan.records;
    if (!preview.pattern.layOut(played, preview.rate, preview.cyclicMode)) {
        preview.problem = GenerationPlan::tooFastText(
            preview.rate, played.at(preview.pattern.failedSignal()).frequency);
        return preview;
    }
    // An exact stream plays the requests; the pattern's length stays the span of the figures.
    preview.exactFrequency = !preview.cyclicMode && setup.exactStreaming &&
                             preview.exact.layOut(plan.records, preview.rate);
    // Table, records and played run in parallel, and traces are appended in the same order, so a
    // trace's index is also its signal's index in pattern and exact.
    for (int i = 0; i < n; ++i) {
        Trace trace;
        trace.output = plan.table.at(i).channel;
        trace.divider = plan.table.at(i).divider;
        trace.name = traceName(trace.output, trace.divider);
        trace.shape = played.at(i).shape;
        if (trace.shape != Line) {
            // Read from the plan, because the layout has already replaced the frequency in played.
            trace.requested = plan.records.at(i).frequency;
            trace.fitted = played.at(i).frequency;
            trace.periods = preview.pattern.periodCounts().at(i);
            trace.periodSamples = preview.pattern.periodLengths().at(i);
            if (preview.exactFrequency) {
                trace.fitted = trace.requested;
                trace.periods = 0; // no common length to count periods in
                // May be fractional: a rate of 1000 Hz and a request of 300 Hz give 3.33 samples.
                trace.periodSamples = preview.rate / trace.requested;
            }
        }
        // Asked of the record itself: minimum and maximum are taken after clipping, so they could
        // not show that the range was left.
        trace.clipped = OutputCheck::clipOf(played.at(i), trace.divider) != OutputCheck::Within;
        preview.outputs.append(trace);
    }
    preview.finished = preview.figures(stop);
    return preview;
}

// When stopped, returns false with the current and later traces still at zero figures, while ok()
// stays true; only complete() tells the difference.
bool PatternPreview::figures(const std::function<bool()>& stop)
{
    const qint64 total = length();
    std::vector<double> values(static_cast<size_t>(block));
    for (int t = 0; t < outputs.size(); ++t) {
        Trace& trace = outputs[t];
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        double sum = 0.0;
        double squares = 0.0;
        for (qint64 begin = 0; begin < total; begin += block) {
            if (stop && stop())
                return false;
            // The last block may be short: 10000 samples go as 4096, 4096 and 1808.
            const qint64 end = std::min(total, begin + block);
            levels(t, values.data(), begin, end);
            for (qint64 i = 0; i < end - begin; ++i) {
                const double v = values[size_t(i)];
                low = std::min(low, v);
                high = std::max(high, v);
                sum += v;
                squares += v * v;
            }
        }
        trace.minimum = low;
        trace.maximum = high;
        trace.mean = sum / double(total);
        // The rms includes the constant part: a steady -2 V has mean -2 and rms 2.
        trace.rms = std::sqrt(squares / double(total));
    }
    return true;
}

double PatternPreview::longestPeriod() const
{
    // Constant levels keep periodSamples at 0, so a set-up of levels alone yields this floor.
    double longest = 2.0;
    for (const Trace& trace : outputs)
        longest = std::max(longest, trace.periodSamples);
    return longest;
}

void PatternPreview::levels(int trace, double* out, qint64 begin, qint64 end) const
{
    // Here out is left unwritten, so the caller's buffer keeps what it held.
    const qint64 total = length();
    if (total <= 0 || trace < 0 || trace >= outputs.size())
        return;
    const bool divider = outputs.at(trace).divider;
    if (exactFrequency) {
        // The stream runs on (and, before its start, back) without repeating.
        exact.samples(trace, out, begin, end - begin);
        for (qint64 j = 0; j < end - begin; ++j)
            out[j] = clippedLevel(out[j], divider);
        return;
    }
    double* at = out;
    for (qint64 i = begin; i < end;) {
        // The remainder of a negative number is negative in C++, hence the second step: with total
        // 1000, index -1 gives -1, then 999, while -1000 gives 0.
        const qint64 start = ((i % total) + total) % total;
        // Each run stops at the pattern's end: with total 1000, samples 900 to 1200 come as 100
        // from index 900, then 200 from index 0.
        const qint64 count = std::min(end - i, total - start);
        pattern.samples(trace, at, start, start + count);
        for (qint64 j = 0; j < count; ++j)
            at[j] = clippedLevel(at[j], divider);
        at += count;
        i += count;
    }
}

QPolygonF PatternPreview::outline(int trace, double begin, double end, int columns) const
{
    QPolygonF points;
    // Written as a negation so that a NaN edge also yields an empty outline.
    if (columns < 1 || !(end > begin) || length() <= 0)
        return points;
    const qint64 first = qint64(std::floor(begin));
    const qint64 last = qint64(std::ceil(end)); // inclusive: the line reaches the edge
    if (last - first + 1 <= columns) {
        std::vector<double> all(size_t(last - first + 1));
        // levels excludes its end, so last + 1 brings in the sample at last.
        levels(trace, all.data(), first, last + 1);
        for (qint64 i = first; i <= last; ++i)
            points << QPointF(double(i), all[size_t(i - first)]);
        return points;
    }
    // Column c covers the samples from its left edge to its right edge, both included, so that
    // neighbouring columns meet and a swing across an edge shows in both.
    const double width = (end - begin) / columns;
    std::vector<double> values(static_cast<size_t>(block));
    points.reserve(2 * columns);
    for (int c = 0; c < columns; ++c) {
        const qint64 from = qint64(std::floor(begin + c * width));
        // Inclusive, so a column narrower than one sample still reads one. With 100 columns over 0
        // to 1000, column 0 reads 0 to 10 and column 1 reads 10 to 20.
        const qint64 to = std::max(from, qint64(std::floor(begin + (c + 1) * width)));
        double low = std::numeric_limits<double>::max();
        double high = std::numeric_limits<double>::lowest();
        // A column wider than the buffer is read in several blocks, with low and high carried
        // across them.
        for (qint64 i = from; i <= to; i += block) {
            const qint64 stop = std::min(to + 1, i + block);
            levels(trace, values.data(), i, stop);
            for (qint64 j = 0; j < stop - i; ++j) {
                low = std::min(low, values[size_t(j)]);
                high = std::max(high, values[size_t(j)]);
            }
        }
        // Low then high, high then low: the line between columns joins like levels.
        const double x = begin + (c + 0.5) * width;
        if (c % 2 == 0)
            points << QPointF(x, low) << QPointF(x, high);
        else
            points << QPointF(x, high) << QPointF(x, low);
    }
    return points;
}
