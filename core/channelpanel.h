#ifndef TERVANE_CORE_CHANNELPANEL_H
#define TERVANE_CORE_CHANNELPANEL_H

#include "core/channelsettings.h"

#include <QVector>

// One consistent look at the channel panels of the controls form and at the summary panel, taken
// in one GUI-thread call, so that no user input lands between the reads of its parts.
struct ChannelPanel
{
    struct Channel
    {
        ChannelSettings settings;
        int typeIndex = -1;         // current index of the type box; -1 without one
        int rangeIndex = -1;        // current index of the range box; -1 without one
        int frequencyDecimals = -1; // of the frequency box; -1 without one
    };
    // Every channel group the form has, in the order the form created them.
    QVector<Channel> channels;

    struct Summary
    {
        VoltageType type = VoltageType::None;
        OutputRange range = OutputRange::None;
        int voltage = 0;        // mV, or the mixed marker
        double frequency = 0.0; // Hz, 0.0 being the mixed marker
        int allChannels = 0;    // Qt::CheckState of checkBoxChannels
    };
    Summary summary;
};

#endif // TERVANE_CORE_CHANNELPANEL_H
