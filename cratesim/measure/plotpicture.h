// The picture cratesim-measure --plot draws: every track of a recording over a time window, one
// panel per output, volts over milliseconds, drawn with Qwt offscreen into a PNG file.
#ifndef TERVANE_CRATESIM_MEASURE_PLOTPICTURE_H
#define TERVANE_CRATESIM_MEASURE_PLOTPICTURE_H

#include "signal/wavfile.h"

#include <string>
#include <vector>

// from and to in seconds (to < 0: the end). False with error set on failure.
bool writePlotPicture(const std::string& path, const cratesim::signal::WavData& wav,
                      const std::vector<std::string>& names, double from, double to,
                      std::string& error);

#endif // TERVANE_CRATESIM_MEASURE_PLOTPICTURE_H
