// The report of what was output, for a test log: the same JSON Lines as tervane-run's, written
// by the lifecycle when the settings file names a file. A restart (stop then start, bracketed by
// lockControls) is one line.
#include "modulevrd8.h"

#include "core/generationplan.h"

#include <QtDebug>

void ModuleVrd8::openReport(const QString& path)
{
    if (path.isEmpty() || report.isOpen())
        return;
    QString why;
    if (!report.open(path, &why))
        qWarning("Отчёт «%s» не открыт: %s", qUtf8Printable(path), qUtf8Printable(why));
}

void ModuleVrd8::keepForReport(const GenerationPlan& plan, const ChannelPanel& panel)
{
    if (!report.isOpen())
        return;
    reportedPlan = std::make_unique<GenerationPlan>(plan);
    reportedKinds.channels = Setup::initialChannels();
    for (const ChannelPanel::Channel& entry : panel.channels) {
        const int n = int(entry.settings.channel);
        if (n < 1 || n > Setup::channelCount)
            continue;
        reportedKinds.channels[size_t(n - 1)].enabled = entry.settings.enabled;
        reportedKinds.channels[size_t(n - 1)].type = entry.settings.type;
    }
}

void ModuleVrd8::reportEvent(const QString& event, const QString& message)
{
    if (!report.isOpen())
        return;
    RunReport::Output output;
    output.crate = openedCrate;
    output.slot = openedSlot;
    output.cyclic = descriptor.ringMode != 0;
    output.setup = &reportedKinds;
    output.requested = reportedPlan.get();
    output.played = &generationList;
    output.module = &descriptor;
    report.write(event, output, message);
}
