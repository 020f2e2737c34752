// cratesim-scope: a live scope of one VRD8 of the simulated crate service, as a monitor that
// never takes or disturbs the module.
#include "monitor/monitorclient.h"
#include "scopewindow.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("cratesim-scope");
    QApplication::setApplicationVersion(CRATESIM_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Live scope of a simulated VRD8: every output as it plays, without touching the module.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        "port", "Service port (default: VRT_SERVICE_PORT, else 11111).", "N");
    const QCommandLineOption crateOption("crate", "Crate serial (default VRT-0001).", "SERIAL",
                                         "VRT-0001");
    const QCommandLineOption slotOption("slot", "Slot 1..16 (default 2).", "N", "2");
    const QCommandLineOption triggerOption(
        "trigger", "Trigger on the rising edge of output N (default: none).", "N", "0");
    const QCommandLineOption levelOption("level", "Trigger level in volts (default 0).", "V", "0");
    parser.addOptions({portOption, crateOption, slotOption, triggerOption, levelOption});
    parser.process(application);
    // The port option has no default value of its own, so isSet decides: without it the port comes
    // from servicePort, with 11111 passed as the fallback.
    uint16_t port = cratesim::monitor::servicePort(11111);
    if (parser.isSet(portOption))
        port = static_cast<uint16_t>(parser.value(portOption).toUInt());
    // The constructor starts the reader thread and connects at once, so the application object has
    // to exist before this line. A slot that is not a number becomes 0 here, and the slot box,
    // limited to 1..16, turns it into 1.
    ScopeWindow window(port, parser.value(crateOption), parser.value(slotOption).toInt());
    // No output is listed yet; setTrigger keeps the number until the first blocks bring the
    // traces.
    window.setTrigger(parser.value(triggerOption).toInt(), parser.value(levelOption).toDouble());
    window.resize(1200, 760);
    window.show();
    return application.exec();
}
