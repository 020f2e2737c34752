#ifndef TERVANE_CORE_VRD8SEQUENCE_H
#define TERVANE_CORE_VRD8SEQUENCE_H

#include "vrd8api.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>

class GenerationPlan;
class ModuleSenderVrd8;
struct CustomSignal;
struct Setup;

// The module's sequence in one home, for every front end (the window, the command line): open,
// reset, configure from a plan and hand over to the sender, zero and close. Each step reports its
// own failure with the program's texts and returns what the caller needs to decide. They run in
// the caller's thread and only while the sender is stopped: they rebuild the generation list
// without its mutex.
class Vrd8Sequence
{
public:
    // VRD8_Open at the fixed service address; its result code, a failure reported.
    static int open(TVRD8& descriptor, const QString& crateSerial, int slot);
    static bool reset(TVRD8& descriptor);
    // The plan into the generation list and the channel table, the divider (computed when
    // adjustDivider, else the fixed one), the flags and VRD8_Config, then the sender's first
    // block; exactStreaming: a stream plays every channel at exactly its frequency (nothing in
    // cyclic mode). False when the plan has no channel or a step failed (reported).
    static bool configure(TVRD8& descriptor, ModuleSenderVrd8& sender, QList<CustomSignal>& list,
                          const GenerationPlan& plan, bool adjustDivider, bool cyclic,
                          bool exactStreaming);
    // One short cyclic block of 0 V on every output of the module, started and stopped again.
    static bool zeroOutputs(TVRD8& descriptor, ModuleSenderVrd8& sender, QList<CustomSignal>& list);
    // Zeroing, then VRD8_Close whatever zeroing gave. True when both succeeded; each failure
    // reported, and named ("zero", "close") in failed when given.
    static bool zeroAndClose(TVRD8& descriptor, ModuleSenderVrd8& sender, QList<CustomSignal>& list,
                             QStringList* failed = nullptr);
    // What a set-up plays: its enabled channels as the window's panels would hold them after
    // applying it, in the panels' order, with its custom records.
    static GenerationPlan planOf(const Setup& setup);
    // The order in which the controls form (vrd8controls.ui) creates its channel groups: the
    // generation list and the channel table follow it, in the window and in planOf alike.
    static constexpr std::array<int, 8> formOrder{1, 2, 4, 5, 8, 6, 7, 3};
};

#endif // TERVANE_CORE_VRD8SEQUENCE_H
