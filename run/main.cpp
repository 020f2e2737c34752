// tervane-run SETUP [--crate SERIAL] [--slot N] [--mode cyclic|stream] [--seconds N]
// [--report FILE]: plays a set-up file on a VRD8 without the window, through the same core.
#include "app/signalwatcher.h"
#include "setuprun.h"
#include "vrtapi.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextCodec>

#include <cstdio>

namespace {

// Debug is the only type dropped; information, warnings and errors all go to the error stream,
// which leaves standard output to the help and version texts.
void messageToStandardError(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg)
        return; // the program's debug messages are dropped
    std::fprintf(stderr, "tervane-run: %s\n", qUtf8Printable(text));
}

// Prints the reason and gives back the exit code, so that main() can refuse a bad command line in
// one return statement.
int usageError(const QString& text)
{
    std::fprintf(stderr, "tervane-run: %s\nСправка: tervane-run --help\n", qUtf8Printable(text));
    return SetupRun::Usage;
}

} // namespace

// Checks the whole command line before a SetupRun exists, so a mistyped option ends with the usage
// code and nothing is played. The exit codes all come from SetupRun, whether returned here or by
// run().
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tervane-run"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TERVANE_VERSION));
    // Changes how Qt converts local 8-bit text. The messages printed in this file are not
    // affected, since they are converted with qUtf8Printable.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
    qInstallMessageHandler(messageToStandardError);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Воспроизводит набор (docs/setups.md) на модуле VRD8 без окна программы и по окончании\n"
        "(время вышло, Ctrl-C, SIGTERM, SIGHUP) останавливает вывод и выставляет 0 В.\n"
        "Коды выхода: 0 готово, 1 набор не принят, 2 неверный вызов, 3 модуль не найден или\n"
        "занят, 4 потеряна связь, 5 модуль отказал."));
    // The program's own texts, in the program's language; no Qt options to list.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("показать эту справку и выйти"));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("показать версию программы и выйти"));
    // Added as ordinary options, so the parser does not act on them by itself; main() has to test
    // for both below.
    parser.addOptions({help, version});
    parser.addPositionalArgument(QStringLiteral("SETUP"), QStringLiteral("файл набора (.tvs)"));
    const QCommandLineOption crate(QStringLiteral("crate"),
                                   QStringLiteral("серийный номер крейта (по умолчанию первый "
                                                  "крейт с модулем VRD8)"),
                                   QStringLiteral("SERIAL"));
    const QCommandLineOption slot(QStringLiteral("slot"), QStringLiteral("слот модуля"),
                                  QStringLiteral("N"));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("cyclic или stream (по умолчанию из набора)"),
                                  QStringLiteral("MODE"));
    const QCommandLineOption seconds(
        QStringLiteral("seconds"),
        QStringLiteral("время вывода в секундах (по умолчанию до Ctrl-C или SIGTERM)"),
        QStringLiteral("N"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("дописывать отчёт JSON Lines в FILE"),
                                    QStringLiteral("FILE"));
    parser.addOptions({crate, slot, mode, seconds, report});
    // parse() only reports an error, whereas process() would print its own message and end the
    // program with its own exit code.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    // Help and version are answered before the set-up file is required, so both work without one.
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return SetupRun::Done;
    }
    if (parser.isSet(version)) {
        std::printf("tervane-run %s\n", TERVANE_VERSION);
        return SetupRun::Done;
    }
    if (parser.positionalArguments().size() != 1)
        return usageError(QStringLiteral("нужен ровно один файл набора"));

    SetupRun::Options options;
    options.setupPath = parser.positionalArguments().constFirst();
    options.crate = parser.value(crate);
    if (parser.isSet(slot)) {
        bool ok = false;
        options.slot = parser.value(slot).toInt(&ok);
        // Text that is no whole number clears ok, and 0 or a number above VRT_MAX_SLOTS fails the
        // range.
        if (!ok || options.slot < 1 || options.slot > VRT_MAX_SLOTS)
            return usageError(
                QStringLiteral("--slot: ожидается номер слота от 1 до %1").arg(VRT_MAX_SLOTS));
    }
    // Refuses one option without the other. With only --crate the sides are false and true, which
    // differ; with both they are false and false, with neither true and true, and both of these
    // pass.
    if (options.crate.isEmpty() != !parser.isSet(slot))
        return usageError(QStringLiteral("--crate и --slot задаются вместе"));
    if (parser.isSet(mode)) {
        const QString value = parser.value(mode);
        // The comparison is exact, so Cyclic with a capital is refused.
        if (value != QLatin1String("cyclic") && value != QLatin1String("stream"))
            return usageError(QStringLiteral("--mode: ожидается cyclic или stream"));
        options.cyclic = value == QLatin1String("cyclic");
    }
    if (parser.isSet(seconds)) {
        bool ok = false;
        options.seconds = parser.value(seconds).toDouble(&ok);
        if (!ok || !(options.seconds > 0) || options.seconds > 2000000.0)
            return usageError(QStringLiteral("--seconds: ожидается число секунд больше 0"));
    }
    options.reportPath = parser.value(report);

    // Declared first, so that its time limit covers the whole end, destructors included.
    SignalWatcher signalWatcher;
    SetupRun run(options);
    // Connected before run() begins, so that a request arriving during the output finds its
    // handler. The lambda refers to run, which lives until main() returns.
    signalWatcher.onShutdownRequest(&run, [&run] { run.stopBySignal(); });
    return run.run();
}
