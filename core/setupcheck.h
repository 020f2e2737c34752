#ifndef TERVANE_CORE_SETUPCHECK_H
#define TERVANE_CORE_SETUPCHECK_H

#include "core/setup.h"

#include <QStringList>

// What a set-up built outside the window (a script) holds that the window's boxes would never
// let through: each problem names the channel, the value and the limit of ChannelLimits. Checked
// before any call to the module, so that an invalid set-up changes nothing on the outputs.
class SetupCheck
{
public:
    // Every problem of setup on a module with outputs outputs (0: any module); empty when the
    // set-up can be played.
    static QStringList problems(const Setup& setup, int outputs = 0);
};

#endif // TERVANE_CORE_SETUPCHECK_H
