/*
 * Opens the inside of one ModuleVrd8 to tests through a stored pointer, with no state of its own
 * beside it. Accessors that return a reference or pointer hand out the module's live objects, so a
 * write through them changes the module; the limits and accuracies come back as copies. The
 * helpers are plain forwarding calls that run in the caller's thread. Nothing here locks or waits,
 * so a test first lets the module thread finish its work and then looks.
 */
#ifndef TERVANE_TESTS_SUPPORT_MODULEVRD8INSPECTOR_H
#define TERVANE_TESTS_SUPPORT_MODULEVRD8INSPECTOR_H

#include "core/modulesendervrd8.h"
#include "modules/modulevrd8.h"

#include <QMap>
#include <QString>

// Test access to a ModuleVrd8's inner state: skip tokens, limits, records, the descriptor, and its
// private helpers. Helpers called from the test thread (the GUI thread) change widgets directly,
// as the module does when it runs there.
class ModuleVrd8Inspector
{
public:
    // Keeps the pointer without owning it: the module must outlive the inspector, and it must not
    // be null, since the accessors dereference it unchecked.
    explicit ModuleVrd8Inspector(ModuleVrd8* module) : m(module) {}

    // A reference to the module's own field, not a copy. Use it while the module thread is idle,
    // for example after ModuleVrd8Harness::settle has returned true.
    TVRD8& descriptor() { return m->descriptor; }
    QList<CustomSignal>& generationList() { return m->generationList; }
    std::array<CustomSignal, 8>& customSignals() { return m->customSignals; }
    ModuleSenderVrd8* sender() { return m->sender; }
    QThread& senderThread() { return m->senderThread; }
    ModuleVrd8GuiHandler* guiHandler() { return m->guiHandler; }
    QMovie* waveMovie() { return m->waveMovie; }
    int maxFrequency() const { return m->maxFrequency; }
    int focusedChannel() const { return m->focusedChannel; }
    bool enableCustomSignals() const { return m->enableCustomSignals; }
    bool enableFrequencyDividerAdjustment() const { return m->enableFrequencyDividerAdjustment; }
    int accuracyAC() const { return m->accuracyAC; }
    int accuracyDC() const { return m->accuracyDC; }
    int accuracyFreq() const { return m->accuracyFreq; }
    int editedAccuracyAC() const { return m->editedAccuracyAC; }
    int editedAccuracyDC() const { return m->editedAccuracyDC; }
    int editedAccuracyFreq() const { return m->editedAccuracyFreq; }

    // Units available on every skip token, by token name.
    QMap<QString, int> tokens() const
    {
        // The counts are read one after another, not as one atomic snapshot. A token missing from
        // this list is also missed by tokensBalanced.
        return {{QStringLiteral("allChannelsToken"), m->allChannelsToken.available()},
                {QStringLiteral("summaryTypeToken"), m->summaryTypeToken.available()},
                {QStringLiteral("summaryRangeToken"), m->summaryRangeToken.available()},
                {QStringLiteral("summaryVoltageToken"), m->summaryVoltageToken.available()},
                {QStringLiteral("summaryFrequencyToken"), m->summaryFrequencyToken.available()},
                {QStringLiteral("channelEnableToken"), m->channelEnableToken.available()},
                {QStringLiteral("channelTypeToken"), m->channelTypeToken.available()},
                {QStringLiteral("channelRangeToken"), m->channelRangeToken.available()},
                {QStringLiteral("channelVoltageToken"), m->channelVoltageToken.available()},
                {QStringLiteral("channelFrequencyToken"), m->channelFrequencyToken.available()}};
    }
    bool tokensBalanced() const
    {
        // Balanced means that every listed count is exactly 0; a single unit left on
        // summaryTypeToken, for instance, gives false.
        const QMap<QString, int> all = tokens();
        for (int units : all)
            if (units != 0)
                return false;
        return true;
    }

    // The current choice of a parameter table entry ("Канал" → "Канал 3"), empty when unset or
    // when there is no such entry.
    QString parameterChoice(const QString& entry) const
    {
        // Names are compared exactly, and the first entry with a matching name wins.
        for (const ModuleVrd8::Parameter& parameter : m->parameterTable)
            if (parameter.name == entry)
                return parameter.choice;
        return {};
    }
    int parameterCount() const { return m->parameterTable.size(); }

    // From here on the calls are direct, not queued, so the module's helper has returned by the
    // time the forwarder does.
    int rangeCode(QComboBox* box) { return m->rangeCode(box); }
    void relabelRange(QComboBox* box, VoltageType type) { m->relabelRange(box, type); }
    void syncSummaryVoltage(QSpinBox* reference) { m->syncSummaryVoltage(reference); }
    void syncSummaryFrequency(QDoubleSpinBox* reference) { m->syncSummaryFrequency(reference); }
    void syncSummaryType(QComboBox* reference) { m->syncSummaryType(reference); }
    void syncSummaryRange(QComboBox* reference) { m->syncSummaryRange(reference); }
    void syncEnabledChannels(QGroupBox* reference) { m->syncEnabledChannels(reference); }
    ChannelSettings readChannel(int channel) { return m->readChannel(channel); }
    VoltageType voltageType(QComboBox* box) { return m->voltageType(box); }
    bool setupGeneration(bool cyclic) { return m->setupGeneration(cyclic); }
    bool zeroOutputs() { return m->zeroOutputs(); }

private:
    ModuleVrd8* m;
};

#endif // TERVANE_TESTS_SUPPORT_MODULEVRD8INSPECTOR_H
