/*
 * Draws each track of a recording as a panel of its own, stacked top to bottom in one image, and
 * saves that as a PNG. The time window is first turned into a range of frames; the samples in it
 * then become curve points, thinned when there are more than the width can show. The panels share
 * one painter and the same time scale. The QApplication is created inside the call, so the calling
 * program must not already have one.
 */
#include "plotpicture.h"

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_renderer.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kWidth = 1400;
constexpr int kPanelHeight = 220;

} // namespace

bool writePlotPicture(const std::string& path, const cratesim::signal::WavData& wav,
                      const std::vector<std::string>& names, double from, double to,
                      std::string& error)
{
    // Offscreen: the picture is drawn the same with or without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication refers to argc and argv for as long as it lives, so they are declared before
    // it.
    int argc = 1;
    char name[] = "cratesim-measure";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    const double rate = wav.rate();
    const size_t frames = wav.frames();
    const size_t first = static_cast<size_t>(std::max(0.0, from) * rate);
    // last is one past the final frame. At 1000 Hz a window from 0.25 to 0.5 s gives first 250 and
    // last 501, so both ends are drawn.
    const size_t last =
        to < 0 ? frames : std::min(frames, static_cast<size_t>(std::ceil(to * rate)) + 1);
    // At least two frames are needed to span a time axis. The test also catches a window that
    // starts beyond the end of the recording.
    if (wav.tracks == 0 || first + 1 >= last) {
        error = "the time window holds no samples";
        return false;
    }
    const size_t count = last - first;
    const int columns = kWidth - 120;

    QImage image(kWidth, kPanelHeight * wav.tracks, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (size_t t = 0; t < wav.tracks; ++t) {
        QwtPlot plot;
        plot.setCanvasBackground(Qt::white);
        const std::string title =
            t < names.size() && !names[t].empty() ? names[t] : "track " + std::to_string(t + 1);
        plot.setTitle(QString::fromStdString(title));
        plot.setAxisTitle(QwtPlot::xBottom, "ms");
        plot.setAxisTitle(QwtPlot::yLeft, "V");
        // An attached item belongs to the plot, which deletes it, so grid and curve are not freed
        // here.
        auto* grid = new QwtPlotGrid;
        grid->setMajorPen(QPen(QColor(200, 200, 200), 0, Qt::DotLine));
        grid->attach(&plot);
        auto* curve = new QwtPlotCurve;
        curve->setPen(QPen(QColor(20, 80, 200), 1.2));
        QVector<QPointF> points;
        // Samples are interleaved: with 2 tracks and first 250, sample(0) of t = 1 is
        // wav.samples[501].
        auto sample = [&](size_t i) { return double(wav.samples[(first + i) * wav.tracks + t]); };
        // Up to 2560 samples are drawn as they are. Beyond that each of the 1280 columns gives two
        // points, so a narrow spike still shows.
        if (count <= size_t(2 * columns)) {
            for (size_t i = 0; i < count; ++i)
                points.append(QPointF((first + i) / rate * 1e3, sample(i)));
        } else {
            // More samples than pixels: the extremes of each column.
            for (int c = 0; c < columns; ++c) {
                const size_t a = count * size_t(c) / size_t(columns);
                const size_t b = std::max(a + 1, count * size_t(c + 1) / size_t(columns));
                double low = sample(a), high = low;
                for (size_t i = a; i < b; ++i) {
                    low = std::min(low, sample(i));
                    high = std::max(high, sample(i));
                }
                const double x = (first + a) / rate * 1e3;
                points.append(QPointF(x, low));
                points.append(QPointF(x, high));
            }
        }
        curve->setSamples(points);
        curve->attach(&plot);
        plot.setAxisScale(QwtPlot::xBottom, first / rate * 1e3, (last - 1) / rate * 1e3);
        plot.replot();
        QwtPlotRenderer renderer;
        renderer.render(&plot, &painter, QRectF(0, double(t) * kPanelHeight, kWidth, kPanelHeight));
    }
    painter.end();
    if (!image.save(QString::fromStdString(path), "PNG")) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
