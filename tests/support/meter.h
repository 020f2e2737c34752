#ifndef TERVANE_TESTS_SUPPORT_METER_H
#define TERVANE_TESTS_SUPPORT_METER_H

#include "support/recording.h"

#include <QJsonArray>

// The tracks of a recording as cratesim-measure reports them (--json: min, max, mean, rms,
// frequency per track, in channel-table order); empty when the meter is not built or failed.
QJsonArray meterTracks(const Recording& run);

#endif // TERVANE_TESTS_SUPPORT_METER_H
