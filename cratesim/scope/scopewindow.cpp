/*
 * Shows the outputs of one module live, from monitor blocks that a MonitorReader collects in its
 * own thread. A timer tick in the window's thread takes the waiting blocks, adds them to `seen`
 * and, unless the picture is frozen, has redraw() build the whole picture again from `seen`. A
 * change of time base, sensitivity or trigger goes through the same redraw(), also while frozen.
 * redraw() first lets rebuildTraces() renew the curves, trigger entries and table rows when the
 * generation or the number of traces has changed. The reader reaches the window only through
 * take() and a queued status signal, so nothing here needs a lock.
 */
#include "scopewindow.h"

#include "monitorreader.h"
#include "signal/trackstats.h"

#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_text.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPen>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRefreshMs = 50;       // 20 pictures a second: a scope's pace, little CPU
constexpr double kLongestView = 1.0; // seconds: 10 divisions of the slowest time base
constexpr int kDivisionsX = 10;
constexpr int kDivisionsY = 8;
// Markers are made anew at every redraw, so a stream with many gaps must not create an unlimited
// number of them.
constexpr size_t kMaxGapMarks = 16;

// The constructor selects entry 6 by position, so an entry inserted before it shifts the default.
// The slowest entry, 100 ms, times kDivisionsX gives the 1 s of kLongestView; a slower one needs
// that constant raised as well.
const double kTimeBases[] = {10e-6, 20e-6, 50e-6, 100e-6, 200e-6, 500e-6, 1e-3,
                             2e-3,  5e-3,  10e-3, 20e-3,  50e-3,  100e-3};
// Must stay in ascending order: the automatic sensitivity takes the first step that fits and falls
// back to the last.
const double kVoltSteps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0};
const QColor kColours[] = {QColor(255, 220, 40), QColor(60, 220, 255), QColor(255, 90, 220),
                           QColor(90, 255, 110), QColor(255, 150, 40), QColor(120, 140, 255),
                           QColor(255, 90, 90),  QColor(230, 230, 230)};

// 500e-6 gives "500 мкс/дел", while 1e-3 is no longer below the limit and gives "1 мс/дел".
QString timeText(double seconds)
{
    return seconds < 1e-3 ? QString::number(seconds * 1e6) + QStringLiteral(" мкс/дел")
                          : QString::number(seconds * 1e3) + QStringLiteral(" мс/дел");
}

QString voltText(double volts)
{
    return volts < 1.0 ? QString::number(volts * 1e3) + QStringLiteral(" мВ/дел")
                       : QString::number(volts) + QStringLiteral(" В/дел");
}

QString traceName(const cratesim::monitor::OutputTrace& trace)
{
    return QStringLiteral("Выход %1 (%2)")
        .arg(trace.output)
        .arg(trace.divider ? QStringLiteral("1:10") : QStringLiteral("прямой"));
}

} // namespace

// The size given to `seen` is 1.5 * 1.0 * 250000 = 375000; connectModule() builds its replacement
// with the same expression, so the two have to change together.
ScopeWindow::ScopeWindow(uint16_t port, const QString& crate, int slot, QWidget* parent)
    : QWidget(parent), port(port), reader(new MonitorReader(this)),
      seen(static_cast<size_t>(1.5 * kLongestView * 250000.0))
{
    setWindowTitle(QStringLiteral("Осциллограф модуля VRD8"));
    // The widgets are created without a parent; adding the controls to the window's layout below
    // makes them its children, and the window then deletes them.
    crateEdit = new QLineEdit(crate);
    crateEdit->setObjectName("crate");
    crateEdit->setMinimumWidth(90);
    slotBox = new QSpinBox;
    slotBox->setObjectName("slot");
    slotBox->setRange(1, 16);
    slotBox->setValue(slot);
    auto* connectButton = new QPushButton(QStringLiteral("Подключить"));
    timeBase = new QComboBox;
    timeBase->setObjectName("timeBase");
    for (double step : kTimeBases)
        timeBase->addItem(timeText(step), step);
    timeBase->setCurrentIndex(6); // 1 ms per division
    voltsPerDivision = new QComboBox;
    voltsPerDivision->setObjectName("voltsPerDivision");
    // The value 0.0 marks the automatic choice; redraw() treats any step that is not positive as
    // automatic.
    voltsPerDivision->addItem(QStringLiteral("авто"), 0.0);
    for (double step : kVoltSteps)
        voltsPerDivision->addItem(voltText(step), step);
    triggerSource = new QComboBox;
    triggerSource->setObjectName("triggerSource");
    // Entry 0 means no trigger, so entry i + 1 belongs to trace i here and in rebuildTraces().
    triggerSource->addItem(QStringLiteral("нет"));
    triggerSource->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    triggerLevel = new QDoubleSpinBox;
    triggerLevel->setObjectName("triggerLevel");
    triggerLevel->setRange(-10.0, 10.0);
    triggerLevel->setDecimals(3);
    triggerLevel->setSingleStep(0.1);
    triggerLevel->setSuffix(QStringLiteral(" В"));
    runStop = new QPushButton(QStringLiteral("Стоп"));
    runStop->setObjectName("runStop");
    state = new QLabel;
    state->setObjectName("state");

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Крейт")));
    controls->addWidget(crateEdit);
    controls->addWidget(new QLabel(QStringLiteral("Слот")));
    controls->addWidget(slotBox);
    controls->addWidget(connectButton);
    controls->addSpacing(16);
    controls->addWidget(new QLabel(QStringLiteral("Развёртка")));
    controls->addWidget(timeBase);
    controls->addWidget(new QLabel(QStringLiteral("Чувствительность")));
    controls->addWidget(voltsPerDivision);
    controls->addWidget(new QLabel(QStringLiteral("Запуск по фронту")));
    controls->addWidget(triggerSource);
    controls->addWidget(new QLabel(QStringLiteral("уровень")));
    controls->addWidget(triggerLevel);
    controls->addWidget(runStop);
    controls->addStretch();

    plot = new QwtPlot;
    plot->setObjectName("plot");
    plot->setCanvasBackground(QColor(20, 24, 28));
    plot->setAxisTitle(QwtPlot::xBottom, QStringLiteral("Время, мс"));
    plot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("Напряжение, В"));
    plot->insertLegend(new QwtLegend, QwtPlot::RightLegend);
    plot->setMinimumSize(640, 360);
    auto* grid = new QwtPlotGrid;
    grid->setMajorPen(QPen(QColor(80, 90, 100), 0, Qt::DotLine));
    grid->attach(plot);

    readouts = new QTableWidget(0, 7);
    readouts->setObjectName("readouts");
    readouts->setHorizontalHeaderLabels({QStringLiteral("Выход"), QStringLiteral("Путь"),
                                         QStringLiteral("RMS, В"), QStringLiteral("Среднее, В"),
                                         QStringLiteral("Мин, В"), QStringLiteral("Макс, В"),
                                         QStringLiteral("Частота, Гц")});
    readouts->verticalHeader()->hide();
    readouts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    readouts->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    readouts->setMaximumHeight(220);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(state);
    layout->addWidget(plot, 1);
    layout->addWidget(readouts);

    // Signals are connected only after the boxes are filled and every widget that redraw() uses
    // exists; filling them earlier connected would redraw into pointers not yet set.
    connect(connectButton, &QPushButton::clicked, this, &ScopeWindow::connectModule);
    connect(runStop, &QPushButton::clicked, this, [this] {
        frozen = !frozen;
        runStop->setText(frozen ? QStringLiteral("Пуск") : QStringLiteral("Стоп"));
        // Going on shows the present at once instead of at the next timer tick.
        if (!frozen)
            redraw();
    });
    for (QComboBox* box : {timeBase, voltsPerDivision, triggerSource})
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &ScopeWindow::redraw);
    connect(triggerLevel, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &ScopeWindow::redraw);
    // The signal comes from the reader's thread; the queued connection makes onStatus() run in the
    // window's thread, where `connection` may be changed without a lock.
    connect(reader, &MonitorReader::status, this, &ScopeWindow::onStatus, Qt::QueuedConnection);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &ScopeWindow::refresh);
    timer->start(kRefreshMs);
    connectModule();
}

ScopeWindow::~ScopeWindow()
{
    reader->stop(); // joined before the window's members go
}

// The trigger list knows an output only after its trace has arrived, so the wish is also kept in
// wantedTrigger, which rebuildTraces() looks up whenever it fills the list again.
void ScopeWindow::setTrigger(int output, double level)
{
    wantedTrigger = output;
    triggerLevel->setValue(level);
    // findText() compares whole entries by default, so "Выход 1" does not find "Выход 10". It
    // returns -1 for an output not listed yet.
    const int index = triggerSource->findText(QStringLiteral("Выход %1").arg(output));
    if (index >= 0)
        triggerSource->setCurrentIndex(index);
}

// Replacing `seen` drops everything drawn from the previous connection, so the new module's words
// never join the old traces. The text set here stands until onStatus() replaces it.
void ScopeWindow::connectModule()
{
    connection =
        QStringLiteral("подключение к %1, слот %2…").arg(crateEdit->text()).arg(slotBox->value());
    seen = cratesim::monitor::OutputTraces(static_cast<size_t>(1.5 * kLongestView * 250000.0));
    reader->start(port, crateEdit->text(), slotBox->value());
}

// Only the text is stored; it becomes visible at the next redraw().
void ScopeWindow::onStatus(int outputs, const QString& text)
{
    connection = outputs > 0 ? QStringLiteral("%1, слот %2: модуль на %3 выходов")
                                   .arg(crateEdit->text())
                                   .arg(slotBox->value())
                                   .arg(outputs)
                             : QStringLiteral("нет связи: %1").arg(text);
}

double ScopeWindow::secondsPerDivision() const
{
    return timeBase->currentData().toDouble();
}

void ScopeWindow::refresh()
{
    // Blocks are taken even while frozen, so that Пуск shows the present at once.
    for (const cratesim::protocol::MonitorBlock& block : reader->take())
        seen.add(block);
    if (!frozen)
        redraw();
}

// Keeps three lists in step with the traces: curve i, table row i and trigger entry i + 1 all
// belong to trace i, and redraw() relies on this when it indexes them.
void ScopeWindow::rebuildTraces()
{
    for (QwtPlotCurve* curve : curves) {
        curve->detach();
        delete curve;
    }
    curves.clear();
    // Remembered as text, because clear() loses the selection and the same output may stand at
    // another position afterwards.
    const QString chosen = triggerSource->currentText();
    // Clearing and filling the box changes its current index. Unblocked, each change would call
    // redraw(), which would find the generation still unrecorded and start this rebuild again from
    // inside itself.
    triggerSource->blockSignals(true);
    triggerSource->clear();
    triggerSource->addItem(QStringLiteral("нет"));
    const auto& traces = seen.traces();
    for (size_t i = 0; i < traces.size(); ++i) {
        auto* curve = new QwtPlotCurve(traceName(traces[i]));
        // A cosmetic pen of one pixel: drawn on the fast path, a fraction of a wide pen's cost.
        QPen pen(kColours[i % 8], 1);
        pen.setCosmetic(true);
        curve->setPen(pen);
        curve->setRenderHint(QwtPlotItem::RenderAntialiased, false);
        curve->attach(plot);
        curves.push_back(curve);
        triggerSource->addItem(QStringLiteral("Выход %1").arg(traces[i].output));
    }
    // Both -1 (the output is gone) and 0 ("нет") let the output asked for through setTrigger()
    // take its turn. After setTrigger(3, …) before any data, the old text is "нет", the result 0,
    // and "Выход 3" is selected as soon as it is listed. If neither is found, entry 0 stays
    // selected.
    int again = triggerSource->findText(chosen);
    if (again <= 0 && wantedTrigger > 0)
        again = triggerSource->findText(QStringLiteral("Выход %1").arg(wantedTrigger));
    triggerSource->setCurrentIndex(again >= 0 ? again : 0);
    triggerSource->blockSignals(false);
    readouts->setRowCount(static_cast<int>(traces.size()));
    // Recorded last: these two values tell redraw() that the lists are up to date.
    shownGeneration = seen.generation();
    shownTraces = static_cast<int>(traces.size());
}

// Works in steps that depend on each other: status text, choice of the sample window (start,
// count, offset), curves and readouts, which also yield the peak, then the voltage axis from that
// peak, and last the gap marks placed in the same window.
void ScopeWindow::redraw()
{
    const auto& traces = seen.traces();
    if (seen.generation() != shownGeneration || shownTraces != int(traces.size()))
        rebuildTraces();
    const double rate = seen.sampleRate();
    QString text = connection;
    if (!traces.empty())
        text += QStringLiteral("; %1, %2 Гц на выход")
                    .arg(seen.ring() ? QStringLiteral("кольцо") : QStringLiteral("поток"))
                    .arg(rate > 0.0 ? QString::number(rate, 'f', 3) : QStringLiteral("-"));
    text += seen.running() ? QStringLiteral("; идёт генерация") : QStringLiteral("; остановлен");
    if (seen.underruns() > 0)
        text += QStringLiteral("; пропусков: %1, всего %2 мс")
                    .arg(seen.underruns())
                    .arg(seen.gapSeconds() * 1e3, 0, 'f', 3);
    if (seen.dry())
        text += QStringLiteral(" (выход держит уровень)");

    // The shortest trace sets the limit, so one index range is valid for every trace.
    size_t available = traces.empty() ? 0 : traces[0].volts.size();
    for (const auto& trace : traces)
        available = std::min(available, trace.volts.size());
    const double span = kDivisionsX * secondsPerDivision();
    plot->setAxisScale(QwtPlot::xBottom, 0.0, span * 1e3, secondsPerDivision() * 1e3);
    // Also the way out when there are no traces, since available is 0 then; the code below may
    // therefore read traces[0] and divide by rate.
    if (available < 2 || rate <= 0.0) {
        for (QwtPlotCurve* curve : curves)
            curve->setSamples(QVector<QPointF>());
        state->setText(text);
        plot->replot();
        return;
    }
    // One sample more than there are intervals: 10 divisions of 1 ms at 25000 Hz are 250 intervals
    // and so 251 samples.
    const size_t wanted = std::max<size_t>(2, static_cast<size_t>(std::lround(span * rate)) + 1);
    // Without a trigger the newest samples fill the screen: of 1000 samples with 251 wanted, the
    // picture starts at 749.
    size_t start = available > wanted ? available - wanted : 0;
    double offset = 0.0; // samples from `start` to the trigger moment
    const int source = triggerSource->currentIndex() - 1;
    if (source >= 0 && source < int(traces.size())) {
        const std::vector<float>& v = traces[source].volts;
        const double level = triggerLevel->value();
        // When the traces hold no more than one screen, the search starts at their last sample
        // instead, and the curve may end before the right edge.
        bool found = false;
        // The latest rising crossing that still leaves a whole screen after it.
        for (size_t i = available > wanted ? available - wanted : available - 1; i >= 1; --i)
            if (v[i - 1] < level && v[i] >= level) {
                start = i - 1;
                // Straight line between the two samples: from -0.1 V to 0.3 V a level of 0 V is
                // met at 0.1 / 0.4 = 0.25 of a sample. This moment becomes time 0, which keeps a
                // steady signal from jittering by up to one sample. The divisor is above zero
                // because v[i - 1] < level <= v[i].
                offset = (level - v[i - 1]) / (double(v[i]) - v[i - 1]);
                found = true;
                break;
            }
        if (!found)
            text += QStringLiteral("; нет запуска");
    }
    // The offset shifts the curve left by up to one sample, and the additional sample fills the
    // right edge again. At least two samples always remain, as start is at most available - 2.
    const size_t count = std::min(wanted + 1, available - start);
    // The lower bound keeps the column arithmetic sensible while the canvas is still very narrow.
    const int columns = std::max(100, plot->canvas()->width());

    double peak = 0.0;
    for (size_t t = 0; t < traces.size() && t < curves.size(); ++t) {
        const float* v = traces[t].volts.data() + start;
        QVector<QPointF> points;
        if (count <= size_t(2 * columns)) {
            points.reserve(int(count));
            for (size_t i = 0; i < count; ++i)
                points.append(QPointF((double(i) - offset) / rate * 1e3, v[i]));
        } else {
            // More samples than the screen shows: the extremes of each column, as a scope draws.
            points.reserve(2 * columns);
            for (int c = 0; c < columns; ++c) {
                // Columns share the samples by integer division, without holes or overlap: with
                // 2500 samples on 600 columns, column 0 covers 0 to 3 and column 1 covers 4 to 7.
                const size_t from = count * size_t(c) / size_t(columns);
                const size_t to = std::max(from + 1, count * size_t(c + 1) / size_t(columns));
                const auto [low, high] = std::minmax_element(v + from, v + to);
                const double x = (double(from) - offset) / rate * 1e3;
                // Both points get the same time, which draws a vertical stroke, so a spike of a
                // single sample stays visible at any time base.
                points.append(QPointF(x, *low));
                points.append(QPointF(x, *high));
            }
        }
        curves[t]->setSamples(points);

        // The readouts describe just the samples in the window, so they change with the time base
        // and the trigger.
        const cratesim::signal::TrackStats stats =
            cratesim::signal::trackStats(v, count, 1, 0, rate);
        // Largest magnitude over all traces, needed for the automatic sensitivity below.
        peak = std::max({peak, std::fabs(stats.min), std::fabs(stats.max)});
        const QStringList cells = {
            QString::number(traces[t].output),
            traces[t].divider ? QStringLiteral("1:10") : QStringLiteral("прямой"),
            QString::number(stats.rms, 'f', 4),
            QString::number(stats.mean, 'f', 4),
            QString::number(stats.min, 'f', 4),
            QString::number(stats.max, 'f', 4),
            stats.frequency > 0.0 ? QString::number(stats.frequency, 'f', 2) : QStringLiteral("—")};
        for (int column = 0; column < cells.size(); ++column) {
            // A cell's item is made once, belongs to the table from then on and only gets new text
            // at later redraws.
            QTableWidgetItem* item = readouts->item(int(t), column);
            if (!item) {
                item = new QTableWidgetItem;
                readouts->setItem(int(t), column, item);
            }
            item->setText(cells[column]);
        }
    }

    double step = voltsPerDivision->currentData().toDouble();
    if (step <= 0.0) {
        // Stays in force when even the largest step cannot hold the peak. The loop looks for the
        // smallest step whose four divisions on one side of zero hold the peak plus 5 %: for 3 V,
        // 3.15 V are needed; 0.5 V per division gives 2 V, 1 V gives 4 V, so 1 V is chosen.
        step = kVoltSteps[std::size(kVoltSteps) - 1];
        for (double candidate : kVoltSteps)
            if (candidate * kDivisionsY / 2 >= peak * 1.05) {
                step = candidate;
                break;
            }
    }
    plot->setAxisScale(QwtPlot::yLeft, -step * kDivisionsY / 2, step * kDivisionsY / 2, step);

    // The window moves over the samples with each redraw, so the marks are placed anew rather than
    // shifted.
    for (QwtPlotMarker* mark : gapMarks) {
        mark->detach();
        delete mark;
    }
    gapMarks.clear();
    // Number of the leftmost sample in the count that the gaps use too.
    const uint64_t first = traces[0].firstSample + start;
    for (const auto& [sample, held] : seen.gaps()) {
        // The lower comparison must come before the subtraction below: both numbers are unsigned,
        // and an earlier gap would wrap to a huge distance.
        if (sample < first || sample > first + count || gapMarks.size() >= kMaxGapMarks)
            continue;
        auto* mark = new QwtPlotMarker;
        mark->setLineStyle(QwtPlotMarker::VLine);
        mark->setLinePen(QPen(QColor(255, 60, 60), 2, Qt::DashLine));
        // Same conversion as for the curves, so a mark stands exactly at its sample: 100 samples
        // after the first, with an offset of 0.25 at 25000 Hz, is 99.75 / 25000 s = 3.99 ms.
        mark->setXValue((double(sample - first) - offset) / rate * 1e3);
        QwtText label(QStringLiteral("пропуск %1 мс").arg(held * 1e3, 0, 'f', 2));
        label.setColor(QColor(255, 90, 90));
        mark->setLabel(label);
        mark->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
        mark->attach(plot);
        gapMarks.push_back(mark);
    }
    // Set only here because the trigger search may still have added to the text.
    state->setText(text);
    plot->replot();
}
