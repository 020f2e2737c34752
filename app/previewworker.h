#ifndef TERVANE_APP_PREVIEWWORKER_H
#define TERVANE_APP_PREVIEWWORKER_H

#include "core/setup.h"
#include "modules/patternpreview.h"

#include <QMetaType>
#include <QObject>
#include <QPolygonF>
#include <QVector>

#include <atomic>
#include <memory>

using PreviewPointer = std::shared_ptr<const PatternPreview>;
Q_DECLARE_METATYPE(PreviewPointer)

// A stretch of the pattern drawn across a number of pixel columns, in samples.
struct PreviewView
{
    double begin = 0.0;
    double end = 0.0;
    int columns = 0;
};

// Computes previews and their outlines in the preview window's own thread, so that a long pattern
// never holds up the window. Only the newest request of each kind counts: an older one still
// queued is skipped, and one being computed stops at its next block.
class PreviewWorker : public QObject
{
    Q_OBJECT

public:
    PreviewWorker();

    // Called from the window's thread before it queues a request of that serial: every older
    // request is superseded from now on.
    void supersedePatterns(quint64 serial) { newestPattern = serial; }
    void supersedeOutlines(quint64 serial) { newestOutline = serial; }
    // Everything queued or running stops (the window closes).
    void supersedeAll();

    // Both run in the worker's thread, queued there by the window.
    void computePattern(const Setup& setup, quint64 serial);
    void computeOutlines(const PreviewPointer& preview, const PreviewView& main,
                         const PreviewView& seam, quint64 serial);

signals:
    void patternReady(quint64 serial, const PreviewPointer& preview);
    void outlinesReady(quint64 serial, const QVector<QPolygonF>& main,
                       const QVector<QPolygonF>& seam);

private:
    std::atomic<quint64> newestPattern{0};
    std::atomic<quint64> newestOutline{0};
};

#endif // TERVANE_APP_PREVIEWWORKER_H
