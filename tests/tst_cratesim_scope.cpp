// The monitor side of the simulated crate: what a monitor reads is what the module put out (held
// against the service's recording of the same generation), monitors never disturb generation,
// and the scope window shows the outputs with readouts that match the signal.
#include "monitor/monitorclient.h"
#include "monitor/outputtraces.h"
#include "scope/scopewindow.h"
#include "support/moduledescriptor.h"
#include "support/realtime.h"
#include "support/recording.h"
#include "support/servicetestcase.h"
#include "transport/transports.h"
#include "vrtapi.h"

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using cratesim::monitor::MonitorClient;
using cratesim::monitor::OutputTraces;

namespace {

// Reads monitor blocks into traces until done() or 30 s; false if the connection ended first.
bool readUntil(MonitorClient& client, OutputTraces& traces, const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    cratesim::protocol::MonitorBlock block;
    while (!done()) {
        if (timer.elapsed() > 30000)
            return false;
        const cratesim::transport::IoStatus io = client.next(block, 100);
        if (io == cratesim::transport::IoStatus::Timeout)
            continue;
        if (io != cratesim::transport::IoStatus::Ok)
            return false;
        traces.add(block);
    }
    return true;
}

size_t shortest(const OutputTraces& traces)
{
    size_t count = traces.traces().empty() ? 0 : SIZE_MAX;
    for (const auto& trace : traces.traces())
        count = std::min(count, trace.volts.size());
    return count;
}

QList<Recording> waitForRecording(const QString& dir)
{
    QElapsedTimer timer;
    timer.start();
    while (countRecordings(dir) < 1 && timer.elapsed() < 30000)
        QTest::qWait(20);
    return readRecordings(dir);
}

// Frames of a sine per channel: channel c swings amplitude[c] around offset[c], period[c] frames.
std::vector<double> tones(int frames, const std::vector<double>& amplitude,
                          const std::vector<double>& offset, const std::vector<int>& period,
                          int from = 0)
{
    const size_t channels = amplitude.size();
    std::vector<double> volts(channels * size_t(frames));
    for (int f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c)
            volts[size_t(f) * channels + c] =
                offset[c] + amplitude[c] * std::sin(2 * M_PI * (f + from) / period[c]);
    return volts;
}

// The points of the scope's trace for that output, as drawn.
QVector<QPointF> tracePoints(QwtPlot* plot, int output)
{
    for (QwtPlotItem* item : plot->itemList(QwtPlotItem::Rtti_PlotCurve))
        if (item->title().text().startsWith(QStringLiteral("Выход %1 ").arg(output))) {
            const auto* curve = static_cast<QwtPlotCurve*>(item);
            QVector<QPointF> points;
            for (size_t i = 0; i < curve->dataSize(); ++i)
                points.append(curve->sample(int(i)));
            return points;
        }
    return {};
}

QString cell(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

class TestCratesimScope : public ServiceTestCase
{
    Q_OBJECT
private slots:
    void monitorStreamEqualsRecording_data();
    void monitorStreamEqualsRecording();
    void monitorsNeverDisturbGeneration();
    void monitorOfMissingModuleRefused();
    void monitorsNeverLockOutAProgram();
    void idleMonitorsAreClosed();
    void scopeReadoutsMatchSignal();
    void scopeShowsGaps();
    void scopeWithoutRateShowsDash();
};

void TestCratesimScope::monitorStreamEqualsRecording_data()
{
    QTest::addColumn<bool>("ring");
    QTest::newRow("ring") << true;
    QTest::newRow("stream") << false;
}

void TestCratesimScope::monitorStreamEqualsRecording()
{
    QFETCH(bool, ring);
    QVERIFY(startRecordingService(QString()));
    MonitorClient client;
    std::string error;
    QVERIFY2(client.open(service->port(), "VRT-0001", 2, error), error.c_str());
    QCOMPARE(client.outputs(), 8);

    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({4, -1, 7, -3}, 60, ring), VRD8_OK); // 125 kHz per output
    // Ring: a pattern of 250 frames; streaming: 2 s, of which about 1 s plays before the stop.
    const int frames = ring ? 250 : 250000;
    const std::vector<uint32_t> words = module.words(
        tones(frames, {7.0, 0.8, 3.0, 0.5}, {0.5, 0.0, -1.0, 0.1}, {250, 125, 50, 25}));
    QCOMPARE(module.send(words), int(words.size()));
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    OutputTraces seen(1u << 24);
    QVERIFY(readUntil(client, seen, [&] { return shortest(seen) >= 100000; }));
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 0), VRD8_OK);

    const QList<Recording> recordings = waitForRecording(records->path());
    QCOMPARE(recordings.size(), 1);
    const Recording& recorded = recordings[0];
    if (!ring && realTimeFigures())
        QCOMPARE(recorded.underruns, qint64(0));
    QCOMPARE(int(seen.traces().size()), recorded.tracks.size());
    QCOMPARE(seen.sampleRate(), recorded.dacFrequency);
    for (int t = 0; t < recorded.tracks.size(); ++t) {
        const auto& trace = seen.traces()[size_t(t)];
        QCOMPARE(trace.output, recorded.tracks[t].output);
        QCOMPARE(trace.divider, recorded.tracks[t].divider);
        QCOMPARE(trace.firstSample, uint64_t(0));
        const QVector<float>& volts = recorded.tracks[t].volts;
        const size_t compared = std::min(trace.volts.size(), size_t(volts.size()));
        QVERIFY(compared >= 100000);
        for (size_t i = 0; i < compared; ++i)
            if (trace.volts[i] != volts[int(i)])
                QFAIL(qPrintable(QString("output %1 sample %2: monitor %3 V, recording %4 V")
                                     .arg(trace.output)
                                     .arg(i)
                                     .arg(trace.volts[i])
                                     .arg(volts[int(i)])));
    }
}

void TestCratesimScope::monitorsNeverDisturbGeneration()
{
    if (!realTimeFigures())
        QSKIP("underrun counts say nothing under a sanitizer");
    QVERIFY(startRecordingService(QString()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    // The highest rate: eight outputs, 500,000 words/s.
    QCOMPARE(module.configure({1, 2, 3, 4, 5, 6, 7, 8}, 60, false), VRD8_OK);
    const std::vector<double> amplitude(8, 5.0), offset(8, 0.0);
    const std::vector<int> period = {10, 20, 30, 40, 50, 60, 70, 80};
    // 2 s before the start, then 4 s more that wait for room in the 4 s buffer.
    const std::vector<uint32_t> first = module.words(tones(125000, amplitude, offset, period));
    const std::vector<uint32_t> second =
        module.words(tones(250000, amplitude, offset, period, 125000));

    // One monitor that never reads (it stalls), one that reads all along, and monitors that
    // come and go, all through the generation.
    std::string error;
    MonitorClient stalled;
    QVERIFY2(stalled.open(service->port(), "VRT-0001", 2, error), error.c_str());
    MonitorClient reading;
    QVERIFY2(reading.open(service->port(), "VRT-0001", 2, error), error.c_str());
    std::atomic<bool> done{false};
    std::atomic<int> visits{0};
    OutputTraces seen(1u << 20);
    bool readToTheEnd = false;
    const uint16_t port = service->port();
    struct Joined
    {
        std::atomic<bool>& done;
        std::vector<std::thread> threads;
        ~Joined()
        {
            done = true;
            for (std::thread& thread : threads)
                thread.join();
        }
    } joined{done, {}};
    joined.threads.emplace_back([&] {
        while (!done) {
            MonitorClient visitor;
            std::string why;
            if (visitor.open(port, "VRT-0001", 2, why)) {
                cratesim::protocol::MonitorBlock block;
                visitor.next(block, 50);
                ++visits;
            }
        }
    });
    joined.threads.emplace_back(
        [&] { readToTheEnd = readUntil(reading, seen, [&] { return done.load(); }); });
    QCOMPARE(module.send(first), int(first.size()));
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    QCOMPARE(module.send(second, 10000), int(second.size()));
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
    QCOMPARE(VRD8_DACStopResponseWait(&module.d, 0), VRD8_OK);
    done = true;
    for (std::thread& thread : joined.threads)
        thread.join();
    joined.threads.clear();

    QVERIFY(readToTheEnd);
    QVERIFY(visits > 10);
    QCOMPARE(seen.underruns(), 0u);
    QCOMPARE(seen.traces()[0].firstSample, uint64_t(0)); // the reading monitor lost nothing
    QVERIFY(shortest(seen) >= 100000);                   // of about 2 s played
    const QList<Recording> recordings = waitForRecording(records->path());
    QCOMPARE(recordings.size(), 1);
    QCOMPARE(recordings[0].underruns, qint64(0));
    QCOMPARE(recordings[0].wordsReceived, qint64(first.size() + second.size()));
    QVERIFY(visits > 10);
    QCOMPARE(seen.underruns(), 0u);
    QVERIFY(!service->log().contains("underrun at"));
}

void TestCratesimScope::monitorOfMissingModuleRefused()
{
    QVERIFY(startRecordingService(QString()));
    MonitorClient client;
    std::string error;
    QVERIFY(!client.open(service->port(), "VRT-0001", 3, error));
    QCOMPARE(QString::fromStdString(error), QString("no VRD8 in that slot"));
    QVERIFY(!client.open(service->port(), "VRT-0009", 2, error));
    QCOMPARE(QString::fromStdString(error), QString("no such crate"));
    // A monitor does not hold the module: the program opens it while one watches.
    QVERIFY2(client.open(service->port(), "VRT-0001", 2, error), error.c_str());
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
}

// Monitors have places of their own: more than the service has for clients, all idle, and a
// program still opens its module and its control connection.
void TestCratesimScope::monitorsNeverLockOutAProgram()
{
    QVERIFY(startRecordingService(QString()));
    constexpr int kMonitors = 300; // above the 256 clients the service serves at once
    std::vector<std::unique_ptr<MonitorClient>> monitors;
    int admitted = 0, refused = 0;
    for (int i = 0; i < kMonitors; ++i) {
        auto client = std::make_unique<MonitorClient>();
        std::string error;
        if (client->open(service->port(), "VRT-0001", 5, error))
            ++admitted;
        else if (error == "too many monitors")
            ++refused;
        else
            QFAIL(error.c_str());
        monitors.push_back(std::move(client));
    }
    QCOMPARE(admitted, 64);
    QCOMPARE(refused, kMonitors - 64);
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    TVRT control;
    VRT_Init(&control);
    QCOMPARE(VRT_OpenSvcControl(&control, 0x7F000001, 11111), VRT_OK);
    VRT_Close(&control);
    // The admitted monitors still watch.
    cratesim::protocol::MonitorBlock block;
    QCOMPARE(monitors.front()->next(block, 5000), cratesim::transport::IoStatus::Ok);
}

// A monitor whose module plays nothing is closed after the monitors' idle time; one whose module
// plays keeps watching.
void TestCratesimScope::idleMonitorsAreClosed()
{
    QVERIFY(startRecordingService(QStringLiteral("[service]\nmonitor-idle-timeout-ms = 300\n"
                                                 "[crate VRT-0001]\n[slot 2]\n[slot 5]\n")));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({1}, 60, true), VRD8_OK);
    QCOMPARE(module.send(module.words(ModuleDescriptor::sines(1, 500, 1.0))), 500);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    MonitorClient idle, watching;
    std::string error;
    QVERIFY2(idle.open(service->port(), "VRT-0001", 5, error), error.c_str());
    QVERIFY2(watching.open(service->port(), "VRT-0001", 2, error), error.c_str());
    QElapsedTimer clock;
    clock.start();
    cratesim::protocol::MonitorBlock block;
    cratesim::transport::IoStatus io = cratesim::transport::IoStatus::Ok;
    while (io == cratesim::transport::IoStatus::Ok ||
           io == cratesim::transport::IoStatus::Timeout) {
        QVERIFY2(clock.elapsed() < 20000, "the idle monitor was not closed");
        io = idle.next(block, 100);
        // The other one reads along, so that its connection stays sound.
        while (watching.next(block, 0) == cratesim::transport::IoStatus::Ok) {
        }
    }
    QVERIFY(clock.elapsed() >= 250);
    QTRY_VERIFY(service->log().contains("monitor idle for 300 ms (nothing played): closing"));
    QVERIFY(watching.isOpen());
    QCOMPARE(watching.next(block, 5000), cratesim::transport::IoStatus::Ok);
    QVERIFY(block.flags & cratesim::protocol::kMonitorRunning);
}

void TestCratesimScope::scopeReadoutsMatchSignal()
{
    QVERIFY(startRecordingService(QString()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({6, -2}, 60, true), VRD8_OK); // 250 kHz per output
    // 2,500 Hz and 5,000 Hz: whole periods in the 1 ms per division view.
    const std::vector<double> amplitude = {4.0, 0.6}, offset = {1.0, -0.2};
    const std::vector<int> period = {100, 50};
    QCOMPARE(module.send(module.words(tones(100, amplitude, offset, period))), 200);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);

    ScopeWindow window(service->port(), "VRT-0001", 2);
    window.show();
    auto* table = window.findChild<QTableWidget*>("readouts");
    QVERIFY(table);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!cell(table, 1, 6).isEmpty(), 20000);
    const int outputs[] = {6, 2};
    const char* paths[] = {"прямой", "1:10"};
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(cell(table, row, 0), QString::number(outputs[row]));
        QCOMPARE(cell(table, row, 1), QString::fromUtf8(paths[row]));
        const double rms =
            std::sqrt(offset[row] * offset[row] + amplitude[row] * amplitude[row] / 2);
        const double frequency = 250000.0 / period[row];
        QVERIFY2(std::fabs(cell(table, row, 2).toDouble() - rms) < 0.01 * rms,
                 qPrintable(cell(table, row, 2)));
        QVERIFY2(std::fabs(cell(table, row, 3).toDouble() - offset[row]) < 0.01,
                 qPrintable(cell(table, row, 3)));
        QVERIFY2(std::fabs(cell(table, row, 4).toDouble() - (offset[row] - amplitude[row])) < 0.01,
                 qPrintable(cell(table, row, 4)));
        QVERIFY2(std::fabs(cell(table, row, 5).toDouble() - (offset[row] + amplitude[row])) < 0.01,
                 qPrintable(cell(table, row, 5)));
        QVERIFY2(std::fabs(cell(table, row, 6).toDouble() - frequency) < 1e-3 * frequency,
                 qPrintable(cell(table, row, 6)));
    }
    auto* state = window.findChild<QLabel*>("state");
    QVERIFY(state->text().contains(QString::fromUtf8("кольцо")));
    QVERIFY(state->text().contains(QString::fromUtf8("идёт генерация")));

    // "авто": the smallest step of 1-2-5 that holds 5 V in four divisions, 2 V.
    auto* plot = window.findChild<QwtPlot*>("plot");
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 8.0);
    // Triggered on output 6 rising through 3 V: every picture starts there.
    auto* source = window.findChild<QComboBox*>("triggerSource");
    source->setCurrentIndex(source->findText(QString::fromUtf8("Выход 6")));
    window.findChild<QDoubleSpinBox*>("triggerLevel")->setValue(3.0);
    QSignalSpy refreshes(window.findChild<QTimer*>(), &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(!tracePoints(plot, 6).isEmpty(), 20000);
    const QVector<QPointF> points = tracePoints(plot, 6);
    // The first two points straddle the level at time 0: the samples around the crossing, or
    // the extremes of the first pixel column where there are more samples than pixels.
    QVERIFY2(points[0].x() <= 0.0 && points[0].x() > -0.01,
             qPrintable(QString::number(points[0].x())));
    QVERIFY2(points[0].y() < 3.0 && points[1].y() >= 3.0,
             qPrintable(QString("%1 %2").arg(points[0].y()).arg(points[1].y())));
    QVERIFY(points[2].y() > points[1].y()); // rising
    // The periodic signal stands still from picture to picture.
    QTRY_VERIFY_WITH_TIMEOUT(refreshes.count() >= 5, 20000);
    QCOMPARE(tracePoints(plot, 6), points);
    // Untriggered the picture runs on; "Стоп" holds it still.
    source->setCurrentIndex(0);
    const QVector<QPointF> running = tracePoints(plot, 2);
    QTRY_VERIFY_WITH_TIMEOUT(tracePoints(plot, 2) != running, 20000);
    auto* runStop = window.findChild<QPushButton*>("runStop");
    runStop->click();
    QCOMPARE(runStop->text(), QString::fromUtf8("Пуск"));
    const QVector<QPointF> frozen = tracePoints(plot, 2);
    refreshes.clear();
    QTRY_VERIFY_WITH_TIMEOUT(refreshes.count() >= 5, 20000);
    QCOMPARE(tracePoints(plot, 2), frozen);
    runStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(tracePoints(plot, 2) != frozen, 20000);
}

void TestCratesimScope::scopeShowsGaps()
{
    QVERIFY(startRecordingService(QString()));
    ModuleDescriptor module;
    QCOMPARE(module.open(), VRD8_OK);
    QCOMPARE(module.configure({-3, 6}, 60, false), VRD8_OK);
    ScopeWindow window(service->port(), "VRT-0001", 2);
    window.show();
    const std::vector<double> volts = ModuleDescriptor::sines(2, 10000, 0.9); // 40 ms
    QCOMPARE(module.send(module.words(volts)), 20000);
    QCOMPARE(VRD8_DACStart(&module.d), VRD8_OK);
    // The stream runs dry after 40 ms: the scope says so while the output holds its level.
    auto* state = window.findChild<QLabel*>("state");
    QTRY_VERIFY_WITH_TIMEOUT(state->text().contains(QString::fromUtf8("пропусков: 1")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(state->text().contains(QString::fromUtf8("держит уровень")), 20000);
    // 2 s more: the output plays again, and the gap has its length.
    QCOMPARE(module.send(module.words(ModuleDescriptor::sines(2, 500000, 0.9, 10000))), 1000000);
    QTRY_VERIFY_WITH_TIMEOUT(!state->text().contains(QString::fromUtf8("держит уровень")), 20000);
    QVERIFY(state->text().contains(QString::fromUtf8("пропусков: 1, всего")));
    QCOMPARE(VRD8_DACStopRequest(&module.d), VRD8_OK);
}

// A peer that takes one monitor and sends it blocks of a configuration with no rate (divider
// 64: a service of someone else's may send it): the scope says "-" where the rate goes, never
// "inf".
void TestCratesimScope::scopeWithoutRateShowsDash()
{
    using namespace cratesim;
    transport::Listener listener;
    std::string error;
    QVERIFY2(transport::listenTcp(0, listener, error), error.c_str());
    std::atomic<bool> done{false};
    std::thread peer([&] {
        transport::Link link;
        std::string name, why;
        while (!done && listener.accept(transport::deadlineAfter(100), link, name, why) !=
                            transport::IoStatus::Ok) {
        }
        std::vector<uint8_t> body;
        protocol::FrameHeader header;
        protocol::HeaderStatus status = protocol::HeaderStatus::Ok;
        if (done || link.readFrame(transport::deadlineAfter(5000), header, body, status) !=
                        transport::IoStatus::Ok)
            return;
        protocol::Reply reply;
        reply.module.outputs = 8;
        const std::vector<uint8_t> opened =
            protocol::encodeReply(protocol::MessageType::OpenMonitor, header.sequence, reply);
        link.writeAll(opened.data(), opened.size(), transport::deadlineAfter(3000));
        protocol::MonitorBlock block;
        block.generation = 1;
        block.flags = protocol::kMonitorRunning;
        block.config.frequencyDivider = 64;
        block.config.channelCount = 2;
        block.config.channelTable[0] = 1;
        block.config.channelTable[1] = 2;
        block.words = {0u, 1u << 16, 100u, (1u << 16) | 100u};
        for (uint32_t sequence = 1; !done; ++sequence) {
            const std::vector<uint8_t> frame = protocol::encodeMonitorBlock(sequence, block);
            if (link.writeAll(frame.data(), frame.size(), transport::deadlineAfter(3000)) !=
                transport::IoStatus::Ok)
                return;
            block.first += block.words.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    const auto joined = qScopeGuard([&] {
        done = true;
        peer.join();
    });
    ScopeWindow window(listener.port(), "VRT-0001", 2);
    window.show();
    auto* state = window.findChild<QLabel*>("state");
    QTRY_VERIFY_WITH_TIMEOUT(state->text().contains(QString::fromUtf8("идёт генерация")), 20000);
    QVERIFY2(state->text().contains(QString::fromUtf8("поток, - Гц на выход")),
             qPrintable(state->text()));
    QVERIFY2(!state->text().contains(QStringLiteral("inf")), qPrintable(state->text()));
}

QTEST_MAIN(TestCratesimScope)
#include "tst_cratesim_scope.moc"
