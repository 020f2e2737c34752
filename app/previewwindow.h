#ifndef TERVANE_APP_PREVIEWWINDOW_H
#define TERVANE_APP_PREVIEWWINDOW_H

#include "core/setup.h"
#include "previewworker.h"

#include <QList>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;
class QwtPlot;
class QwtPlotCurve;

// «Предпросмотр»: what the current set-up will play, before «Старт» and without touching the
// module. The pattern is the sender's own (PatternPreview): the first periods, zoomed and panned
// along the whole pattern, and the seam where it repeats, one trace per output named as the meter
// names them, drawn as a min/max envelope per pixel column; and per output the fitted frequency,
// its error against the request and the levels at the output. It follows the controls while
// shown, reading the set-up at most every readInterval ms; everything is computed in the window's
// own worker thread, which it ends and joins when destroyed. GUI thread.
class PreviewWindow : public QWidget
{
    Q_OBJECT

public:
    // Reads the controls' set-up; false when there is none (no module).
    using SetupReader = std::function<bool(Setup&)>;

    static constexpr int readInterval = 150;  // ms from a control change to the read
    static constexpr int pollInterval = 1000; // ms between reads while nothing seems to change

    // watched: the areas whose controls make the window read the set-up again.
    PreviewWindow(SetupReader reader, const QList<QWidget*>& watched, QWidget* parent);
    ~PreviewWindow() override;

    // The preview shown; null before the first one arrives.
    PreviewPointer preview() const { return current; }
    // The set-up last read is the one shown, and the traces are drawn for the views as they are.
    bool upToDate() const;
    QwtPlot* patternPlot() const { return plot; }
    QwtPlot* seamPlot() const { return seam; }
    // The main view along the pattern, in ms from its start.
    void showRange(double fromMs, double toMs);
    void showWhole();
    void showFirstPeriods();

signals:
    // A preview, and its traces for the views, have just been drawn.
    void updated();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    QwtPlot* makePlot(const QString& name, const QString& xTitle);
    void watchControls(QWidget* host);
    void controlChanged();
    void readSetup();
    void patternArrived(quint64 serial, const PreviewPointer& arrived);
    void outlinesArrived(quint64 serial, const QVector<QPolygonF>& main,
                         const QVector<QPolygonF>& seamLines);
    void showFigures();
    void showSummary();
    void makeCurves();
    void viewChanged();
    void requestOutlines();
    double totalMs() const;
    // Samples either side of the seam.
    qint64 seamSamples() const;

    SetupReader reader;
    QLabel* summary = nullptr;
    QTableWidget* table = nullptr;
    QwtPlot* plot = nullptr;
    QwtPlot* seam = nullptr;
    QPushButton* wholeButton = nullptr;
    QPushButton* firstButton = nullptr;
    QList<QwtPlotCurve*> curves;
    QList<QwtPlotCurve*> seamCurves;

    QTimer readTimer;    // a burst of control changes makes one read
    QTimer pollTimer;    // what the watched signals miss (a request kept in the module thread)
    QTimer outlineTimer; // a burst of zoom, pan and resize steps makes one outline request
    Setup lastRead;
    bool haveRead = false;
    quint64 patternSerial = 0; // the newest pattern asked of the worker
    quint64 outlineSerial = 0; // the newest outlines asked
    quint64 drawnOutline = 0;  // the outlines drawn
    bool patternPending = false;
    PreviewPointer current;
    bool settingView = false; // the window itself is changing the main view

    QThread thread;                        // the worker's, ended and joined by the destructor
    std::unique_ptr<PreviewWorker> worker; // lives in thread
};

#endif // TERVANE_APP_PREVIEWWINDOW_H
