// The compiled part of `import tervane`: the headless core's module, set-up, plan and crate list
// for the pure-Python package beside it (python/tervane/), which gives them their final shape.
// Every call that may block (the network, a zeroing, synthesis) runs without the interpreter's
// lock; waits come back to the interpreter often enough for Ctrl-C.
#include "core/cratelist.h"
#include "core/workerpool.h"
#include "messagecapture.h"
#include "scriptedmodule.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTextCodec>

#include <algorithm>
#include <csignal>
#include <pthread.h>

namespace py = pybind11;

namespace {

// A plan together with the set-up it was made of, so that start(plan) plays exactly that.
struct ScriptPlan
{
    Setup setup;
    SetupPlan plan;
};

// Rows shorter than this many frames are computed in one piece.
constexpr py::ssize_t sliceFrames = 1 << 16;

// How often a wait comes back to the interpreter to look for Ctrl-C.
constexpr int waitStepMs = 20;

std::string text(const QString& value)
{
    return value.toStdString();
}

const char* kindName(ScriptError::Kind kind)
{
    switch (kind) {
    case ScriptError::Busy:
        return "BusyError";
    case ScriptError::NotFound:
        return "NotFoundError";
    case ScriptError::ConnectionLost:
        return "ConnectionLostError";
    case ScriptError::Timeout:
        return "TimeoutError";
    case ScriptError::InvalidSetup:
        return "InvalidSetupError";
    default:
        return "Error";
    }
}

void raise(const ScriptError& error)
{
    py::object kind = py::module_::import("tervane.errors").attr(kindName(error.kind));
    py::object instance = kind(error.code, text(error.text), text(error.message));
    PyErr_SetObject(kind.ptr(), instance.ptr());
}

py::list cratesOf()
{
    std::optional<QVector<CrateList::Crate>> crates;
    {
        py::gil_scoped_release unlocked;
        crates = CrateList::discover();
    }
    if (!crates)
        throw ScriptError(ScriptError::ConnectionLost, VRD8_E_CONNECT, QString(),
                          QStringLiteral("Нет связи со службой"));
    py::list result;
    for (const CrateList::Crate& crate : *crates) {
        py::list occupied;
        for (const CrateList::Slot& slot : crate.occupied)
            occupied.append(py::make_tuple(slot.slot, slot.type));
        result.append(py::make_tuple(text(crate.serial), crate.opened, occupied));
    }
    return result;
}

py::dict channelOf(const SetupChannel& c)
{
    py::dict d;
    d["enabled"] = c.enabled;
    d["kind"] = int(c.type);
    d["range"] = int(c.range);
    d["voltage"] = c.voltage;
    d["frequency"] = c.frequency;
    d["shape"] = int(c.shape);
    d["amplitude"] = c.amplitude;
    d["custom_frequency"] = c.customFrequency;
    d["offset"] = c.offset;
    d["phase"] = c.phase;
    if (c.shape == Table) {
        // The period's source: a file's path, hash and track, or an array (no path).
        py::dict w;
        w["path"] = text(c.waveform.path);
        w["hash"] = text(c.waveform.hash);
        w["track"] = c.waveform.track;
        w["frames"] = c.waveform.frames();
        w["rate"] = c.waveform.rate;
        w["peak"] = c.waveform.peak;
        d["waveform"] = w;
    }
    return d;
}

// One place where the script's channel shapes become a set-up channel: the kinds and shapes the
// core knows, by their numbers.
SetupChannel channelFrom(const py::dict& d)
{
    SetupChannel c;
    c.enabled = d["enabled"].cast<bool>();
    c.type = VoltageType(d["kind"].cast<int>());
    c.range = OutputRange(d["range"].cast<int>());
    c.voltage = d["voltage"].cast<int>();
    c.frequency = d["frequency"].cast<double>();
    c.shape = d["shape"].cast<int>();
    c.amplitude = d["amplitude"].cast<int>();
    c.customFrequency = d["custom_frequency"].cast<double>();
    c.offset = d["offset"].cast<int>();
    c.phase = d["phase"].cast<double>();
    return c;
}

py::list planChannels(const SetupPlan& plan)
{
    py::list channels;
    const GenerationPlan& requested = plan.requested();
    for (int i = 0; i < plan.played().size(); ++i) {
        const CustomSignal& played = plan.played().at(i);
        const CustomSignal& asked = requested.records.at(i);
        py::dict c;
        c["output"] = played.channel;
        c["divider"] = requested.table.at(i).divider;
        c["shape"] = int(played.shape);
        c["requested"] = asked.frequency;
        // A level has no frequency: the fit of its two-sample pattern is no figure.
        const double fitted = played.shape == Line ? 0.0 : played.frequency;
        c["frequency"] = fitted;
        c["ppm"] = RunReport::ppm(asked.frequency, fitted);
        c["amplitude"] = played.amplitude;
        c["offset"] = played.offset;
        c["phase"] = played.phase;
        channels.append(c);
    }
    return channels;
}

// The plan's samples into out (channels x L, float64, C order) when given, else into a new array.
py::array_t<double> samplesOf(const ScriptPlan& planned, std::optional<py::array_t<double>> out)
{
    const SetupPlan& plan = planned.plan;
    const py::ssize_t rows = plan.played().size();
    const py::ssize_t length = plan.length();
    py::array_t<double> result;
    if (out) {
        result = *out;
        const bool fits = result.ndim() == 2 && result.shape(0) == rows &&
                          result.shape(1) == length && result.writeable() &&
                          (result.flags() & py::array::c_style) != 0;
        if (!fits)
            throw py::value_error("out: a writeable C-ordered float64 array of channels x L");
    } else {
        result = py::array_t<double>({rows, length});
    }
    double* data = result.mutable_data();
    {
        // Every row cut into slices, the slices spread over the pool, as the sender spreads a
        // block's frames.
        py::gil_scoped_release unlocked;
        WorkerPool& pool = WorkerPool::shared();
        const int slices = int(std::clamp<py::ssize_t>(length / sliceFrames, 1, pool.size()));
        pool.run(int(rows) * slices, [&](int task) {
            const int row = task / slices;
            const int slice = task % slices;
            const qint64 begin = length * slice / slices;
            const qint64 end = length * (slice + 1) / slices;
            plan.samples(row, data + py::ssize_t(row) * length + begin, begin, end);
        });
    }
    return result;
}

// Output for seconds (for ever when none), coming back for Ctrl-C: then stopped and 0 V, and the
// KeyboardInterrupt goes on to the script.
void waitFor(ScriptedModule& module, std::optional<double> seconds)
{
    const qint64 ms = seconds ? qint64(std::max(0.0, *seconds) * 1000.0) : -1;
    const QDeadlineTimer deadline =
        ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms, Qt::PreciseTimer);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return;
        {
            py::gil_scoped_release unlocked;
            module.pause(int(left < 0 ? waitStepMs : std::min<qint64>(left, waitStepMs)));
        }
        if (PyErr_CheckSignals() != 0) {
            py::error_already_set interrupted;
            {
                py::gil_scoped_release unlocked;
                module.interrupt();
            }
            throw interrupted;
        }
    }
}

// The module's set-up, ExactStreaming as the call gives it (the set-up's own when none).
Setup setupFor(ScriptedModule& module, std::optional<bool> exact)
{
    Setup setup = module.setup();
    setup.exactStreaming = exact.value_or(setup.exactStreaming);
    return setup;
}

// A plan plays as planned (its set-up holds the exactness it was made with).
void startWith(ScriptedModule& module, const py::object& how, std::optional<bool> exact)
{
    if (py::isinstance<ScriptPlan>(how)) {
        const ScriptPlan& planned = how.cast<const ScriptPlan&>();
        const Setup setup = planned.setup;
        const bool cyclic = planned.plan.isCyclic();
        py::gil_scoped_release unlocked;
        module.start(setup, cyclic);
        return;
    }
    const Setup setup = setupFor(module, exact);
    const bool cyclic = how.is_none() ? setup.mode == GenerationMode::Cyclic : how.cast<bool>();
    py::gil_scoped_release unlocked;
    module.start(setup, cyclic);
}

// One period as an array of volts: anything numpy converts to a 1-D float64 array.
void samplesInto(ScriptedModule& module, int n, const py::object& values, double rate,
                 std::optional<double> amplitude, double offset, int range)
{
    using Volts = py::array_t<double, py::array::c_style | py::array::forcecast>;
    Volts array = Volts::ensure(values);
    if (!array || array.ndim() != 1) {
        PyErr_Clear();
        throw ScriptError(ScriptError::InvalidSetup, 0, QString(),
                          QStringLiteral("канал %1: значения — не одномерный массив чисел").arg(n));
    }
    module.setSamples(n, array.data(), array.size(), rate, amplitude, offset, OutputRange(range));
}

// The core's worker threads, started once with the interpreter's signals blocked, as the
// sender's thread is (ScriptedModule).
void startWorkers()
{
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    WorkerPool::shared().run(WorkerPool::shared().size(), [](int) {}); // they start with a run
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Qt delivers no event, not even in the sender's own thread, without an application object: a
// script that has none (no PyQt application made before the import) gets one here, for good.
void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "tervane";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // never deleted: it lives as long as the interpreter
}

} // namespace

PYBIND11_MODULE(_tervane, m)
{
    m.doc() = "The compiled core of the tervane package: use `import tervane`.";
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    MessageCapture::install();
    startWorkers();
    ensureApplication();
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer)
                std::rethrow_exception(pointer);
        } catch (const ScriptError& error) {
            raise(error);
        }
    });

    m.def("crates", &cratesOf);
    m.attr("VRD8_TYPE") = CrateList::vrd8TypeCode;
    m.attr("version") = TERVANE_VERSION;

    py::class_<ScriptPlan>(m, "Plan")
        .def_property_readonly("cyclic", [](const ScriptPlan& p) { return p.plan.isCyclic(); })
        .def_property_readonly("exact", [](const ScriptPlan& p) { return p.plan.isExact(); })
        .def_property_readonly("divider",
                               [](const ScriptPlan& p) { return p.plan.frequencyDivider(); })
        .def_property_readonly("dac_rate",
                               [](const ScriptPlan& p) { return p.plan.dacFrequency(); })
        .def_property_readonly("length", [](const ScriptPlan& p) { return p.plan.length(); })
        .def_property_readonly("ring_frames",
                               [](const ScriptPlan& p) { return p.plan.ringFrames(); })
        .def_property_readonly("channels", [](const ScriptPlan& p) { return planChannels(p.plan); })
        .def("samples", &samplesOf, py::arg("out") = py::none());

    py::class_<ScriptedModule>(m, "Module")
        .def(py::init<>())
        .def("open",
             [](ScriptedModule& module, const std::string& crate, int slot,
                const std::string& report) {
                 py::gil_scoped_release unlocked;
                 module.open(QString::fromStdString(crate), slot, QString::fromStdString(report));
             })
        .def("close", &ScriptedModule::close, py::call_guard<py::gil_scoped_release>())
        .def_property_readonly("is_open", &ScriptedModule::isOpen)
        .def_property_readonly("running", &ScriptedModule::isRunning)
        .def_property_readonly("crate", [](const ScriptedModule& x) { return text(x.crate()); })
        .def_property_readonly("slot", &ScriptedModule::slot)
        .def_property_readonly("serial", [](const ScriptedModule& x) { return text(x.serial()); })
        .def_property_readonly("firmware",
                               [](const ScriptedModule& x) { return text(x.firmware()); })
        .def_property_readonly("outputs", &ScriptedModule::outputs)
        .def("get_channel",
             [](ScriptedModule& x, int n) {
                 if (n < 1 || n > Setup::channelCount)
                     throw py::index_error("channel 1..8");
                 return channelOf(x.setup().channels[size_t(n - 1)]);
             })
        .def("set_channel",
             [](ScriptedModule& x, int n, const py::dict& d) {
                 SetupChannel c = channelFrom(d);
                 // The period stays with its shape; another shape drops it.
                 if (c.shape == Table && n >= 1 && n <= Setup::channelCount)
                     c.waveform = x.setup().channels[size_t(n - 1)].waveform;
                 x.setChannel(n, c);
             })
        .def("set_samples", &samplesInto)
        .def("load_waveform",
             [](ScriptedModule& x, int n, const std::string& path, int track,
                std::optional<double> amplitude, double offset, int range) {
                 x.loadWaveform(n, QString::fromStdString(path), track, amplitude, offset,
                                OutputRange(range));
             })
        .def_property(
            "name", [](ScriptedModule& x) { return text(x.setup().name); },
            [](ScriptedModule& x, const std::string& v) {
                x.setup().name = QString::fromStdString(v);
            })
        .def_property(
            "cyclic", [](ScriptedModule& x) { return x.setup().mode == GenerationMode::Cyclic; },
            [](ScriptedModule& x, bool v) {
                x.setup().mode = v ? GenerationMode::Cyclic : GenerationMode::Streaming;
            })
        .def_property(
            "divider_adjustment", [](ScriptedModule& x) { return x.setup().dividerAdjustment; },
            [](ScriptedModule& x, bool v) { x.setup().dividerAdjustment = v; })
        .def_property(
            "exact_streaming", [](ScriptedModule& x) { return x.setup().exactStreaming; },
            [](ScriptedModule& x, bool v) { x.setup().exactStreaming = v; })
        .def_property(
            "accuracy_freq", [](ScriptedModule& x) { return x.setup().accuracyFreq; },
            [](ScriptedModule& x, int v) {
                if (v < 0 || v > 6)
                    throw ScriptError(ScriptError::InvalidSetup, 0, QString(),
                                      QStringLiteral("AccuracyFreq %1 вне пределов 0…6").arg(v));
                x.setup().accuracyFreq = v;
            })
        .def("load", [](ScriptedModule& x,
                        const std::string& path) { x.load(QString::fromStdString(path)); })
        .def("save", [](ScriptedModule& x,
                        const std::string& path) { x.save(QString::fromStdString(path)); })
        .def("check", &ScriptedModule::check)
        .def(
            "plan",
            [](ScriptedModule& x, std::optional<bool> cyclic, std::optional<bool> exact) {
                x.check();
                ScriptPlan planned{setupFor(x, exact), SetupPlan()};
                const bool ring = cyclic.value_or(planned.setup.mode == GenerationMode::Cyclic);
                // A streaming pattern's layout may search long for its common length.
                py::gil_scoped_release unlocked;
                planned.plan = ScriptedModule::plan(planned.setup, ring);
                return planned;
            },
            py::arg("cyclic") = py::none(), py::arg("exact") = py::none())
        .def("start", &startWith, py::arg("how") = py::none(), py::arg("exact") = py::none())
        .def("stop", &ScriptedModule::stop, py::call_guard<py::gil_scoped_release>())
        .def("interrupt", &ScriptedModule::interrupt, py::call_guard<py::gil_scoped_release>())
        .def("wait", &waitFor, py::arg("seconds") = py::none());
}
