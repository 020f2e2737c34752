/*
 * Decides by serial number which requests are still worth running. The window's thread first
 * stores a serial as the newest, then queues the request; a request whose serial differs from the
 * stored one is dropped. The pattern stage yields the preview that the outline stage takes as
 * input, and results leave as signals carrying their serial.
 */
#include "previewworker.h"

#include <limits>

PreviewWorker::PreviewWorker()
{
    // Arguments of signals queued between threads must be registered by type name.
    qRegisterMetaType<PreviewPointer>("PreviewPointer");
    qRegisterMetaType<QVector<QPolygonF>>("QVector<QPolygonF>");
}

void PreviewWorker::supersedeAll()
{
    newestPattern = std::numeric_limits<quint64>::max();
    newestOutline = std::numeric_limits<quint64>::max();
}

void PreviewWorker::computePattern(const Setup& setup, quint64 serial)
{
    if (serial != newestPattern)
        return;
    auto preview = std::make_shared<PatternPreview>(
        PatternPreview::compute(setup, [this, serial] { return serial != newestPattern; }));
    // The computation may have ended early through the callback, so its result is sent only if the
    // serial is still the newest.
    if (serial == newestPattern)
        emit patternReady(serial, preview);
}

void PreviewWorker::computeOutlines(const PreviewPointer& preview, const PreviewView& main,
                                    const PreviewView& seam, quint64 serial)
{
    if (serial != newestOutline || !preview)
        return;
    QVector<QPolygonF> mainLines;
    QVector<QPolygonF> seamLines;
    for (int t = 0; t < preview->traces().size(); ++t) {
        if (serial != newestOutline)
            return;
        mainLines.append(preview->outline(t, main.begin, main.end, main.columns));
        seamLines.append(preview->outline(t, seam.begin, seam.end, seam.columns));
    }
    emit outlinesReady(serial, mainLines, seamLines);
}
