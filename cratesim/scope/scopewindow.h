// The live scope of one simulated VRD8: a trace per output ("Выход N", direct or 1:10) in volts
// over time, with a time base, volts per division (or automatic), a rising-edge trigger on a
// chosen output at a level, run/stop, readouts per trace and a mark where the stream had a gap.
#ifndef TERVANE_CRATESIM_SCOPE_SCOPEWINDOW_H
#define TERVANE_CRATESIM_SCOPE_SCOPEWINDOW_H

#include "monitor/outputtraces.h"

#include <QWidget>

#include <vector>

class MonitorReader;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotMarker;

class ScopeWindow : public QWidget
{
    Q_OBJECT
public:
    ScopeWindow(uint16_t port, const QString& crate, int slot, QWidget* parent = nullptr);
    ~ScopeWindow() override;

    // Rising-edge trigger on that physical output at level volts, as chosen in the window once
    // the output shows; 0: none.
    void setTrigger(int output, double level);

private:
    void connectModule();
    void refresh();
    void redraw();
    void rebuildTraces();
    void onStatus(int outputs, const QString& text);
    double secondsPerDivision() const;

    const uint16_t port;
    MonitorReader* reader;
    cratesim::monitor::OutputTraces seen;
    uint32_t shownGeneration = 0;
    int shownTraces = -1;
    bool frozen = false;
    QString connection;
    int wantedTrigger = 0; // output to trigger on once it shows

    QLineEdit* crateEdit;
    QSpinBox* slotBox;
    QComboBox* timeBase;
    QComboBox* voltsPerDivision;
    QComboBox* triggerSource;
    QDoubleSpinBox* triggerLevel;
    QPushButton* runStop;
    QLabel* state;
    QwtPlot* plot;
    QTableWidget* readouts;
    QTimer* timer;
    std::vector<QwtPlotCurve*> curves;
    std::vector<QwtPlotMarker*> gapMarks;
};

#endif // TERVANE_CRATESIM_SCOPE_SCOPEWINDOW_H
