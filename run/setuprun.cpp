/*
 * Plays one set-up and turns the way it ended into an exit code. prepare() reads the set-up, opens
 * the report and the module and starts the output; the event loop runs only if all of that
 * succeeds. From then on timers, a lost connection or a signal end the run through finish(), which
 * stops and closes the output and leaves the loop. Failures before the module is open return their
 * code directly.
 */
#include "setuprun.h"

#include "core/cratelist.h"
#include "core/libraryerror.h"
#include "core/modulesendervrd8.h"
#include "core/setupfile.h"
#include "vrd8api.h"

#include <QCoreApplication>
#include <QtDebug>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& text)
{
    std::fprintf(stderr, "tervane-run: %s\n", qUtf8Printable(text));
}

// Sorts the codes of a failed open(): these give exit code 3. prepare() takes VRD8_E_HARDWARE out
// first as 5, and the rest become 4.
bool isUnavailable(int rc)
{
    return rc == VRD8_E_BUSY || rc == VRD8_E_NO_CRATE || rc == VRD8_E_NO_MODULE ||
           rc == VRD8_E_CONNECT || rc == VRD8_E_ALREADY_OPENED;
}

} // namespace

SetupRun::SetupRun(const Options& options) : options(options)
{
    // Queued, so that finish() closes the output from the event loop and not inside the sender's
    // own signal.
    connect(
        &output.dataSender(), &ModuleSenderVrd8::sendingLost, this,
        [this] {
            finish(ConnectionLost, QStringLiteral("failure"),
                   QStringLiteral("Потеряна связь с модулем"));
        },
        Qt::QueuedConnection);
    connect(&progress, &QTimer::timeout, this, &SetupRun::showProgress);
    connect(&watch, &QTimer::timeout, this, &SetupRun::watchConnection);
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer); // a coarse timer ends up to 5 % early
    connect(&deadline, &QTimer::timeout, this,
            [this] { finish(Done, QStringLiteral("stop"), QStringLiteral("time")); });
}

int SetupRun::run()
{
    const int code = prepare();
    if (code != Done)
        return code;
    QCoreApplication::exec();
    return exitCode;
}

void SetupRun::stopBySignal()
{
    finish(Done, QStringLiteral("stop"), QStringLiteral("signal"));
}

int SetupRun::prepare()
{
    const SetupFile::Reading reading = SetupFile::read(options.setupPath);
    if (!reading.ok) {
        say(reading.error);
        return SetupRefused;
    }
    setup = reading.setup;
    // Nothing to play: said here, before the module is touched (its set-up would fail silently).
    if (setup.enabledCount() == 0) {
        say(QStringLiteral("Набор «%1»: не включён ни один канал").arg(options.setupPath));
        return SetupRefused;
    }
    const bool cyclic = options.cyclic.value_or(setup.mode == GenerationMode::Cyclic);
    // The resolved mode is stored back for facts(); a mode given in the options wins over the
    // file's.
    options.cyclic = cyclic;
    if (!options.reportPath.isEmpty()) {
        QString why;
        if (!report.open(options.reportPath, &why)) {
            say(QStringLiteral("отчёт «%1» не открыт: %2").arg(options.reportPath, why));
            return Usage;
        }
    }
    QString notFound;
    if (options.crate.isEmpty() && !findModule(notFound)) {
        say(notFound);
        report.write(QStringLiteral("failure"), facts(), QStringLiteral("no module"));
        return ModuleUnavailable;
    }
    const int rc = output.open(options.crate, options.slot);
    if (rc != 0) {
        report.write(QStringLiteral("failure"), facts(), QStringLiteral("open %1").arg(rc));
        if (rc == VRD8_E_HARDWARE)
            return ModuleFailed; // the module answered and refused: nothing was lost
        return isUnavailable(rc) ? ModuleUnavailable : ConnectionLost;
    }
    const int outputs = int(output.module().moduleChannelCount);
    // The output count is known only after open(): channel 6 enabled on a module with 4 outputs
    // ends as SetupRefused. The module is open by now, so finish() must close it; no event loop
    // runs yet, so exitCode carries the result back.
    if (setup.highestEnabled() > outputs) {
        say(QStringLiteral("в наборе включён канал %1, а у модуля %2 выходов")
                .arg(setup.highestEnabled())
                .arg(outputs));
        finish(SetupRefused, QStringLiteral("failure"), QStringLiteral("set-up refused"));
        return exitCode;
    }
    // start() is tried only after apply() succeeds. An output still open after a failure means the
    // module refused (5), a closed one that the connection went (4).
    if (!output.apply(setup, cyclic) || !output.start()) {
        finish(output.isOpened() ? ModuleFailed : ConnectionLost, QStringLiteral("failure"),
               QStringLiteral("start refused"));
        return exitCode;
    }
    elapsed.start();
    report.write(QStringLiteral("start"), facts());
    if (options.seconds > 0)
        deadline.start(int(options.seconds * 1000.0));
    watch.start(500);
    // The progress line overwrites itself with a carriage return, so it is shown on a terminal
    // only.
    if (isatty(STDERR_FILENO) != 0)
        progress.start(1000);
    return Done;
}

void SetupRun::finish(int code, const QString& event, const QString& why)
{
    // One lost connection can be reported by both sendingLost and watchConnection(); the first
    // call decides the outcome and later ones do nothing.
    if (finished)
        return;
    finished = true;
    progress.stop();
    watch.stop();
    deadline.stop();
    if (progressShown)
        std::fputs("\n", stderr);
    if (code == ConnectionLost)
        say(why);
    if (output.isRunning())
        output.stop();
    report.write(event, facts(), why);
    // Every way out ends here: 0 V on every output, the module closed. A step that failed has
    // its own line, so that a rig never takes the stop for 0 V set.
    const bool lost = !output.isOpened();
    QStringList failed;
    // Only a Done run takes a new code here: time up and a failed close give 5, or 4 if the output
    // was no longer open before close(). An earlier failure keeps its code.
    if (!output.close(&failed) && code == Done)
        code = lost ? ConnectionLost : ModuleFailed;
    for (const QString& step : qAsConst(failed))
        report.write(QStringLiteral("failure"), facts(), step + QStringLiteral(" failed"));
    exitCode = code;
    QCoreApplication::exit(code);
}

bool SetupRun::findModule(QString& why)
{
    int rc = 0;
    const std::optional<QVector<CrateList::Crate>> crates = CrateList::discover(&rc);
    if (!crates) {
        why = QStringLiteral("Нет связи со службой. %1").arg(libraryError(rc));
        return false;
    }
    why = QStringLiteral("служба крейта не показала ни одного модуля VRD8");
    const std::optional<std::pair<QString, int>> first = CrateList::firstVrd8(*crates);
    if (!first)
        return false;
    // Both are replaced together, so a slot given without a crate has no effect.
    options.crate = first->first;
    options.slot = first->second;
    return true;
}

void SetupRun::showProgress()
{
    const double seconds = elapsed.elapsed() / 1000.0;
    // The two spaces at the end cover leftovers of a longer line. With 10 s asked and 3.4 s gone
    // it shows 3 and 7 left; a late tick shows 0, not a negative rest.
    QString line = QStringLiteral("\r%1 с").arg(seconds, 0, 'f', 0);
    if (options.seconds > 0)
        line += QStringLiteral(", осталось %1 с")
                    .arg(std::max(0.0, options.seconds - seconds), 0, 'f', 0);
    line += QStringLiteral(", слов отправлено: %1  ").arg(output.dataSender().streamedWords());
    std::fputs(qUtf8Printable(line), stderr);
    progressShown = true;
}

void SetupRun::watchConnection()
{
    // Cyclic output sends nothing after its start: a lost connection shows only here.
    if (!output.isOpened())
        finish(ConnectionLost, QStringLiteral("failure"),
               QStringLiteral("Потеряна связь с модулем"));
}

// The set-up is passed by address, not copied, so the result must not outlive this object.
RunReport::Output SetupRun::facts() const
{
    RunReport::Output facts;
    facts.crate = options.crate;
    facts.slot = options.slot;
    facts.setupName = setup.name;
    facts.cyclic = options.cyclic.value_or(true);
    facts.setup = &setup;
    facts.requested = &output.requested();
    facts.played = &output.played();
    facts.module = &output.module();
    return facts;
}
