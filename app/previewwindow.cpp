/*
 * Shows what the current set-up will play, as figures per output and two plots, with the heavy
 * computing left to a worker thread. Control changes, a poll and the window's showing lead to
 * readSetup(), which sends a changed set-up to the worker; patternArrived() fills the summary, the
 * table and empty curves, then requestOutlines() asks for traces fitted to the visible ranges and
 * canvas widths, and outlinesArrived() draws them. Both round trips carry serial numbers, and an
 * answer whose serial is not the newest is dropped. Zoom, pan and resize repeat only the second
 * trip. The curves must be made before the outlines are requested, because the two are matched by
 * position.
 */
#include "previewwindow.h"

#include "controlwatch.h"

#include "core/outputcheck.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_layout.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_panner.h>
#include <qwt_scale_draw.h>
#include <qwt_scale_widget.h>

#include <algorithm>
#include <cmath>

namespace {

// One colour per output, the same wherever the output appears.
const QColor outputColours[] = {QColor(200, 30, 30),  QColor(20, 90, 200), QColor(20, 140, 40),
                                QColor(170, 60, 190), QColor(220, 120, 0), QColor(0, 150, 160),
                                QColor(120, 80, 30),  QColor(60, 60, 60)};

constexpr int outlineInterval = 30; // ms from a zoom, pan or resize step to the new outline
// The seam shows two periods of the slowest channel either side, within these bounds.
constexpr qint64 fewestSeamSamples = 50;
constexpr qint64 mostSeamSamples = 5000;
// The first view: three periods of the slowest channel.
constexpr double firstPeriods = 3.0;

// The order must match the header labels in buildForm(). showFigures() also relies on the four
// voltage columns coming last, since it marks clipped outputs from MinimumColumn onwards.
enum Column
{
    OutputColumn,
    ShapeColumn,
    RequestedColumn,
    PlayedColumn,
    DeviationColumn,
    PeriodsColumn,
    MinimumColumn,
    MaximumColumn,
    MeanColumn,
    RmsColumn,
    ColumnCount
};

// Replaces every dot, so it is meant for a bare number and not for a sentence containing one.
QString decimalComma(QString text)
{
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString volts(double value)
{
    QString text = QString::number(value, 'f', 4);
    // A tiny negative value rounds to a negative zero: -0.00003 gives "-0.0000", which loses its
    // sign here and is shown as "0,0000".
    if (text == QLatin1String("-0.0000"))
        text.remove(0, 1);
    return decimalComma(text);
}

QString hertz(double value)
{
    return decimalComma(QString::number(value, 'f', 6));
}

// Line and any value without a case of its own read as a constant level.
QString shapeName(int shape)
{
    switch (shape) {
    case Sine:
        return QStringLiteral("синус");
    case Triangle:
        return QStringLiteral("треугольник");
    case Saw:
        return QStringLiteral("пила");
    case Pulse:
        return QStringLiteral("импульс");
    case Table:
        return QStringLiteral("из файла");
    default:
        return QStringLiteral("уровень");
    }
}

// Scale labels as the window writes numbers: a decimal comma and no group separator ("1,000"
// would read as one).
class CommaScaleDraw : public QwtScaleDraw
{
public:
    QwtText label(double value) const override
    {
        // Up to ten significant digits without trailing zeros: 1000.5 is labelled "1000,5".
        return decimalComma(QString::number(value, 'g', 10));
    }
};

QColor colourOf(int output)
{
    // Outputs count from 1, and there are eight colours: output 1 takes the first, output 8 the
    // last and output 9 the first again. Zero or a negative number is raised to index 0 before the
    // cast to an unsigned type, which would otherwise turn it into a huge index.
    return outputColours[size_t(std::max(0, output - 1)) %
                         (sizeof outputColours / sizeof *outputColours)];
}

} // namespace

// Inside this body the name reader means the parameter, already moved from; code added here that
// needs the function must use this->reader.
PreviewWindow::PreviewWindow(SetupReader reader, const QList<QWidget*>& watched, QWidget* parent)
    : QWidget(parent, Qt::Window), reader(std::move(reader)), worker(new PreviewWorker)
{
    setObjectName(QStringLiteral("previewWindow"));
    setWindowTitle(QStringLiteral("Предпросмотр: что будет играть"));
    // The widgets must exist before the parent's events are filtered below, because eventFilter()
    // uses plot and seam for every resize event it gets.
    buildForm();

    // The worker has no parent, as moveToThread() requires, so the unique_ptr owns it. Signals it
    // emits from its thread are queued to this window's thread, so patternArrived() and
    // outlinesArrived() can touch widgets.
    worker->moveToThread(&thread);
    connect(worker.get(), &PreviewWorker::patternReady, this, &PreviewWindow::patternArrived);
    connect(worker.get(), &PreviewWorker::outlinesReady, this, &PreviewWindow::outlinesArrived);
    thread.setObjectName(QStringLiteral("preview"));
    thread.start();

    readTimer.setSingleShot(true);
    readTimer.setInterval(readInterval);
    connect(&readTimer, &QTimer::timeout, this, &PreviewWindow::readSetup);
    pollTimer.setInterval(pollInterval);
    connect(&pollTimer, &QTimer::timeout, this, &PreviewWindow::readSetup);
    outlineTimer.setSingleShot(true);
    outlineTimer.setInterval(outlineInterval);
    connect(&outlineTimer, &QTimer::timeout, this, &PreviewWindow::requestOutlines);
    for (QWidget* host : watched)
        watchControls(host);
    // The program's window closing ends the module: the preview stops reading before that.
    if (parent != nullptr)
        parent->installEventFilter(this);
    resize(1000, 820);
}

PreviewWindow::~PreviewWindow()
{
    // A long pattern stops at its next block; results still queued here die with the window.
    worker->supersedeAll();
    // quit() takes effect once the call in progress returns, and wait() blocks until then. Only
    // after that may the members go: the worker is destroyed first, being declared last, and by
    // then nothing runs in its thread.
    thread.quit();
    thread.wait();
}

void PreviewWindow::buildForm()
{
    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("labelSummary"));
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    table = new QTableWidget(0, ColumnCount, this);
    table->setObjectName(QStringLiteral("tableFigures"));
    table->setHorizontalHeaderLabels({QStringLiteral("Выход"), QStringLiteral("Сигнал"),
                                      QStringLiteral("Запрошено, Гц"), QStringLiteral("Играет, Гц"),
                                      QStringLiteral("Отклонение"), QStringLiteral("Периодов"),
                                      QStringLiteral("Мин, В"), QStringLiteral("Макс, В"),
                                      QStringLiteral("Среднее, В"), QStringLiteral("СКЗ, В")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    plot = makePlot(QStringLiteral("plotPattern"), QStringLiteral("мс от начала набора"));
    plot->insertLegend(new QwtLegend, QwtPlot::BottomLegend);
    // The panner and the magnifier change the axis scale themselves, without going through
    // showRange(). The scale widget's signal connected below is how the window learns of it and
    // brings the view back within the pattern. Both leave the voltage axis alone, so the range set
    // by makeCurves() stays.
    auto* panner = new QwtPlotPanner(plot->canvas());
    panner->setOrientations(Qt::Horizontal);
    auto* magnifier = new QwtPlotMagnifier(plot->canvas());
    magnifier->setAxisEnabled(QwtPlot::yLeft, false);
    connect(plot->axisWidget(QwtPlot::xBottom), &QwtScaleWidget::scaleDivChanged, this,
            &PreviewWindow::viewChanged);

    // This plot gets no panner or magnifier: its time scale is set by requestOutlines() alone.
    seam = makePlot(QStringLiteral("plotSeam"), QStringLiteral("мс от повтора набора"));
    seam->setTitle(QStringLiteral("Стык: последние отсчёты набора, затем первые"));
    // Zero is the repeat because outlinesArrived() subtracts the pattern's length from the seam's
    // sample positions. Once attached, the marker belongs to the plot.
    auto* repeat = new QwtPlotMarker;
    repeat->setLineStyle(QwtPlotMarker::VLine);
    repeat->setLinePen(Qt::black, 1, Qt::DashLine);
    repeat->setXValue(0.0);
    repeat->setLabel(QwtText(QStringLiteral("повтор")));
    repeat->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    repeat->attach(seam);

    wholeButton = new QPushButton(QStringLiteral("Весь набор"), this);
    wholeButton->setObjectName(QStringLiteral("pushButtonWhole"));
    connect(wholeButton, &QPushButton::clicked, this, &PreviewWindow::showWhole);
    firstButton = new QPushButton(QStringLiteral("Первые периоды"), this);
    firstButton->setObjectName(QStringLiteral("pushButtonFirstPeriods"));
    connect(firstButton, &QPushButton::clicked, this, &PreviewWindow::showFirstPeriods);
    auto* hint = new QLabel(
        QStringLiteral("Колесо мыши: масштаб по времени; левая кнопка: сдвиг вдоль набора"), this);
    hint->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(firstButton);
    buttons->addWidget(wholeButton);
    buttons->addWidget(hint, 1);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(table);
    splitter->addWidget(plot);
    splitter->addWidget(seam);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setStretchFactor(2, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addLayout(buttons);
    layout->addWidget(splitter, 1);
}

QwtPlot* PreviewWindow::makePlot(const QString& name, const QString& xTitle)
{
    auto* made = new QwtPlot(this);
    made->setObjectName(name);
    made->setCanvasBackground(Qt::white);
    made->setAxisTitle(QwtPlot::xBottom, xTitle);
    // Each axis takes ownership of its scale draw, so the two axes cannot share one object.
    made->setAxisScaleDraw(QwtPlot::xBottom, new CommaScaleDraw);
    made->setAxisScaleDraw(QwtPlot::yLeft, new CommaScaleDraw);
    made->setAxisTitle(QwtPlot::yLeft, QStringLiteral("В"));
    // The scale spans the canvas exactly: one pixel column is one column of the envelope.
    made->plotLayout()->setCanvasMargin(0);
    made->plotLayout()->setAlignCanvasToScales(true);
    // Lets eventFilter() see the canvas change size, which changes the number of pixel columns an
    // outline needs.
    made->canvas()->installEventFilter(this);
    // Below the plot's own hint, so that the window fits a laptop's screen.
    made->setMinimumSize(300, 160);
    auto* grid = new QwtPlotGrid;
    grid->setPen(QColor(225, 225, 225), 0.0, Qt::SolidLine);
    grid->attach(made);
    return made;
}

void PreviewWindow::watchControls(QWidget* host)
{
    ControlWatch::watch(host, this, [this] { controlChanged(); });
}

// Changes while hidden are ignored, because showEvent() reads the set-up anyway. While shown, a
// running timer is left alone: changes at 0, 50 and 140 ms share the read at 150 ms, and one at
// 160 ms starts the next wait.
void PreviewWindow::controlChanged()
{
    // Throttled, not put off: a stream of changes still shows every readInterval ms.
    if (isVisible() && !readTimer.isActive())
        readTimer.start();
}

void PreviewWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    pollTimer.start();
    readSetup();
}

// With both timers stopped the reader is not called while the window is hidden. A pattern already
// requested may still arrive and be drawn.
void PreviewWindow::hideEvent(QHideEvent* event)
{
    pollTimer.stop();
    readTimer.stop();
    QWidget::hideEvent(event);
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the parent handles its close event, so the preview is hidden and its
    // timers are stopped by the time the parent acts on it.
    if (watched == parentWidget() && event->type() == QEvent::Close)
        hide();
    if (event->type() == QEvent::Resize && (watched == plot->canvas() || watched == seam->canvas()))
        outlineTimer.start();
    // Passing the event to the base class lets it go on to its receiver; the filter only observes.
    return QWidget::eventFilter(watched, event);
}

// Each term covers one stage between a control change and the finished drawing: a set-up read, its
// pattern received, no read or outline request waiting on a timer, and the newest outlines drawn.
// A pattern with a problem also counts, since patternArrived() then sets drawnOutline itself.
bool PreviewWindow::upToDate() const
{
    return haveRead && !patternPending && !readTimer.isActive() && !outlineTimer.isActive() &&
           drawnOutline == outlineSerial;
}

void PreviewWindow::readSetup()
{
    Setup setup;
    if (!reader || !reader(setup)) {
        summary->setText(QStringLiteral("Нет модуля: нечего показать"));
        return;
    }
    if (haveRead && setup == lastRead)
        return;
    lastRead = setup;
    haveRead = true;
    patternPending = true;
    const quint64 serial = ++patternSerial;
    // Called directly from this thread, not queued: a queued call would run only after the
    // outdated computation it is meant to cut short.
    worker->supersedePatterns(serial);
    PreviewWorker* target = worker.get();
    // The job runs in the worker's thread and holds its own copy of the set-up. The plain pointer
    // stays valid because the destructor joins the thread before the worker is destroyed.
    QMetaObject::invokeMethod(
        target, [target, setup, serial] { target->computePattern(setup, serial); },
        Qt::QueuedConnection);
}

void PreviewWindow::patternArrived(quint64 serial, const PreviewPointer& arrived)
{
    // If patterns 4 and 5 were requested, the arrival of 4 is ignored and patternPending stays
    // true until 5 comes.
    if (serial != patternSerial || !arrived)
        return;
    // Compared before current is replaced. Length and frequency must both match for a range in ms
    // to mean the same stretch of samples.
    const bool sameLength = current && current->ok() && arrived->ok() &&
                            current->length() == arrived->length() &&
                            current->dacFrequency() == arrived->dacFrequency();
    current = arrived;
    patternPending = false;
    showSummary();
    showFigures();
    makeCurves();
    if (!current->ok()) {
        // The new serial also makes outlines still on their way for the previous pattern arrive as
        // outdated.
        ++outlineSerial; // nothing to draw: the old traces are gone
        drawnOutline = outlineSerial;
        plot->replot();
        seam->replot();
        emit updated();
        return;
    }
    if (sameLength)
        viewChanged(); // the same pattern length: the view the user chose stays
    else
        showFirstPeriods();
    // Setting the view has just started the timer; the outlines are requested at once instead, so
    // the empty new curves are filled without that delay.
    outlineTimer.stop();
    requestOutlines();
}

void PreviewWindow::showSummary()
{
    if (!current->ok()) {
        summary->setText(current->problemText());
        return;
    }
    if (current->exactStream()) {
        summary->setText(
            QStringLiteral("Потоковый, точная частота; %1 Гц на канал (делитель %2); каждый канал "
                           "играет ровно заданную частоту от своей фазы, ничто не повторяется.")
                .arg(decimalComma(QString::number(current->dacFrequency(), 'f', 3)))
                .arg(current->divider()));
        return;
    }
    const QString mode = current->cyclic() ? QStringLiteral("Циклический автогенератор")
                                           : QStringLiteral("Потоковый");
    // The first arg() call fills %1 and %2 together; each later call fills the lowest marker left,
    // so the calls must stay in the order of the numbers.
    summary->setText(QStringLiteral("%1; %2 Гц на канал (делитель %3); L = %4 отсчётов на канал, "
                                    "%5 с, затем набор повторяется.")
                         .arg(mode, decimalComma(QString::number(current->dacFrequency(), 'f', 3)))
                         .arg(current->divider())
                         .arg(current->length())
                         .arg(decimalComma(QString::number(current->seconds(), 'f', 6))));
}

void PreviewWindow::showFigures()
{
    const QVector<PatternPreview::Trace>& traces = current->traces();
    table->setRowCount(traces.size());
    for (int row = 0; row < traces.size(); ++row) {
        const PatternPreview::Trace& trace = traces.at(row);
        // A constant level has no frequency, so its frequency cells show a dash. The period count
        // is also a dash for an exact stream, which has no repeating pattern to count periods in.
        const bool level = trace.shape == Line;
        QVector<QString> cells(ColumnCount);
        cells[OutputColumn] = trace.name;
        cells[ShapeColumn] = shapeName(trace.shape);
        cells[RequestedColumn] = level ? QStringLiteral("—") : hertz(trace.requested);
        cells[PlayedColumn] = level ? QStringLiteral("—") : hertz(trace.fitted);
        cells[DeviationColumn] =
            level ? QStringLiteral("—") : OutputCheck::deviationText(trace.requested, trace.fitted);
        cells[PeriodsColumn] =
            level || current->exactStream() ? QStringLiteral("—") : QString::number(trace.periods);
        cells[MinimumColumn] = volts(trace.minimum);
        cells[MaximumColumn] = volts(trace.maximum);
        cells[MeanColumn] = volts(trace.mean);
        cells[RmsColumn] = volts(trace.rms);
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(cells.at(column));
            if (column == OutputColumn)
                item->setForeground(colourOf(trace.output));
            if (column >= MinimumColumn && trace.clipped)
                item->setToolTip(QStringLiteral("срезано пределом выхода"));
            // The table takes ownership of the item and deletes the one it replaces.
            table->setItem(row, column, item);
        }
    }
    // Every output's row in sight, without a scroll bar.
    int height = table->horizontalHeader()->height() + 2 * table->frameWidth();
    for (int row = 0; row < table->rowCount(); ++row)
        height += table->rowHeight(row);
    table->setMinimumHeight(height);
}

// Makes one curve per output in each plot, in the order of the traces; outlinesArrived() pairs
// curves and outlines by that index. The new curves hold no points until then. After a failed
// pattern both lists stay empty.
void PreviewWindow::makeCurves()
{
    for (QwtPlotCurve* curve : curves + seamCurves) {
        curve->detach();
        delete curve;
    }
    curves.clear();
    seamCurves.clear();
    if (!current->ok())
        return;
    // Starting from zero keeps 0 V in sight even when every output stays above or below it.
    double low = 0.0;
    double high = 0.0;
    for (const PatternPreview::Trace& trace : current->traces()) {
        low = std::min(low, trace.minimum);
        high = std::max(high, trace.maximum);
        for (QwtPlot* target : {plot, seam}) {
            auto* curve = new QwtPlotCurve(trace.name);
            curve->setPen(colourOf(trace.output), 0.0);
            curve->setRenderHint(QwtPlotItem::RenderAntialiased, false);
            curve->setItemAttribute(QwtPlotItem::Legend, target == plot);
            curve->attach(target);
            (target == plot ? curves : seamCurves).append(curve);
        }
    }
    // Traces from -5 to 5 V get a margin of 0.5 V and a scale from -5.5 to 5.5. With every output
    // at 0 V the lower bound of 0.01 keeps the scale from having no height.
    const double margin = std::max(0.05 * (high - low), 0.01);
    for (QwtPlot* target : {plot, seam})
        target->setAxisScale(QwtPlot::yLeft, low - margin, high + margin);
}

// Zero means there is nothing to show, and showRange() then does nothing.
double PreviewWindow::totalMs() const
{
    return current && current->ok() ? current->seconds() * 1000.0 : 0.0;
}

qint64 PreviewWindow::seamSamples() const
{
    // Needs a valid current pattern. A longest period of 100 samples gives 200 either side, 10
    // gives 20 raised to 50, and 10000 gives 20000 cut to 5000. The pattern's length is applied
    // last and wins over the lower bound: a pattern of 30 samples gives 30.
    const qint64 wanted = std::clamp(qint64(std::ceil(2.0 * current->longestPeriod())),
                                     fewestSeamSamples, mostSeamSamples);
    return std::min<qint64>(wanted, current->length());
}

// A range reaching past an end is shifted, not cut: in a pattern of 1000 ms, 900 to 1200 keeps its
// width of 300 and becomes 700 to 1000.
void PreviewWindow::showRange(double fromMs, double toMs)
{
    const double total = totalMs();
    if (!(total > 0.0))
        return;
    // Never narrower than two samples, never beyond the pattern's ends.
    const double fewest = std::min(total, 2000.0 / current->dacFrequency());
    // Two samples last 2000 / frequency ms, 0.2 ms at 10000 Hz. Limiting that to the total above
    // keeps the lower bound of this clamp from exceeding the upper one when the pattern is shorter
    // than two samples.
    double width = std::clamp(toMs - fromMs, fewest, total);
    const double from = std::clamp(fromMs, 0.0, total - width);
    // Replotting with a new scale emits scaleDivChanged, which calls viewChanged() and would lead
    // back here; the flag stops that.
    settingView = true;
    plot->setAxisScale(QwtPlot::xBottom, from, from + width);
    // The axis takes over the new range only in replot(). requestOutlines() reads the range back
    // from the axis, so this must come before it.
    plot->replot();
    settingView = false;
    outlineTimer.start();
}

void PreviewWindow::showWhole()
{
    showRange(0.0, totalMs());
}

void PreviewWindow::showFirstPeriods()
{
    if (!current || !current->ok())
        return;
    // At least 16 samples and at most the whole pattern: a longest period of 100 samples gives
    // 300, which is 30 ms at 10000 Hz.
    const double samples = std::min(double(current->length()),
                                    std::max(firstPeriods * current->longestPeriod(), 16.0));
    showRange(0.0, samples * 1000.0 / current->dacFrequency());
}

void PreviewWindow::viewChanged()
{
    if (settingView || !current || !current->ok())
        return;
    // The user's zoom or pan: kept within the pattern.
    const QwtScaleDiv& shown = plot->axisScaleDiv(QwtPlot::xBottom);
    showRange(shown.lowerBound(), shown.upperBound());
}

void PreviewWindow::requestOutlines()
{
    if (!current || !current->ok())
        return;
    // Samples per millisecond: at 10000 Hz it is 10, so a view from 0 to 30 ms asks for samples 0
    // to 300.
    const double perMs = current->dacFrequency() / 1000.0;
    const QwtScaleDiv& shown = plot->axisScaleDiv(QwtPlot::xBottom);
    PreviewView main;
    main.begin = shown.lowerBound() * perMs;
    main.end = shown.upperBound() * perMs;
    // At least one column, even while the canvas has no width.
    main.columns = std::max(1, plot->canvas()->contentsRect().width());
    const qint64 side = seamSamples();
    PreviewView around;
    // Positions count on past the pattern's end: with 1000 samples and 200 either side the range
    // is 800 to 1200, where 1000 is the repeat. The axis set below shows this as -20 to 20 ms at
    // 10000 Hz.
    around.begin = double(current->length() - side);
    around.end = double(current->length() + side);
    around.columns = std::max(1, seam->canvas()->contentsRect().width());
    seam->setAxisScale(QwtPlot::xBottom, -side / perMs, side / perMs);

    const quint64 serial = ++outlineSerial;
    worker->supersedeOutlines(serial);
    PreviewWorker* target = worker.get();
    // The job carries its own copy of the pointer, since current may be replaced in this thread
    // while the worker is still computing.
    const PreviewPointer preview = current;
    QMetaObject::invokeMethod(
        target,
        [target, preview, main, around, serial] {
            target->computeOutlines(preview, main, around, serial);
        },
        Qt::QueuedConnection);
}

void PreviewWindow::outlinesArrived(quint64 serial, const QVector<QPolygonF>& main,
                                    const QVector<QPolygonF>& seamLines)
{
    // A matching serial also means that the curves belong to the same pattern, because
    // patternArrived() replaces them and requests new outlines in one go.
    if (serial != outlineSerial || !current || !current->ok())
        return;
    const double msPerSample = 1000.0 / current->dacFrequency();
    const double seamStart = double(current->length());
    for (int t = 0; t < curves.size() && t < main.size(); ++t) {
        QVector<QPointF> points;
        points.reserve(main.at(t).size());
        for (const QPointF& p : main.at(t))
            points << QPointF(p.x() * msPerSample, p.y());
        curves.at(t)->setSamples(points);
    }
    for (int t = 0; t < seamCurves.size() && t < seamLines.size(); ++t) {
        QVector<QPointF> points;
        points.reserve(seamLines.at(t).size());
        // Sample 800 of a pattern of 1000 at 10000 Hz lands at (800 - 1000) * 0.1 = -20 ms, left
        // of the repeat marker.
        for (const QPointF& p : seamLines.at(t))
            points << QPointF((p.x() - seamStart) * msPerSample, p.y());
        seamCurves.at(t)->setSamples(points);
    }
    // Recorded before updated() is emitted, so that a receiver calling upToDate() already sees
    // these outlines as drawn.
    drawnOutline = serial;
    plot->replot();
    seam->replot();
    emit updated();
}
