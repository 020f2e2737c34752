/*
 * Finds the text file beside a recording and picks a few figures out of its "key = value" lines.
 * Without such a file the defaults are returned, and lines with other keys or no " = " are passed
 * over. If a key comes twice, the later usable value wins.
 */
#include "summaryfile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

RecordingSummary readSummary(const std::string& wavPath)
{
    RecordingSummary summary;
    std::string path = wavPath;
    // Only a lower-case .wav ending with something before it counts; other names return with found
    // false.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".wav") == 0)
        path.replace(path.size() - 4, 4, ".txt");
    else
        return summary;
    std::ifstream in(path);
    if (!in)
        return summary;
    summary.found = true;
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 3);
        if (key == "mode") {
            summary.mode = value;
        } else if (key == "underruns") {
            summary.underruns = std::atoll(value.c_str());
        } else if (key == "gap-seconds") {
            summary.gapSeconds = std::atof(value.c_str());
        } else if (key == "underrun 1") {
            double at = 0.0;
            if (std::sscanf(value.c_str(), "at %lf", &at) == 1)
                summary.firstGapAt = at;
        } else if (key.compare(0, 6, "track ") == 0) {
            // "track 2 = output 4 direct" fills trackNames[1]; if track 1 has not been read, its
            // name stays empty. The limit of 8 keeps a bad number from growing the list.
            const size_t track = std::strtoul(key.c_str() + 6, nullptr, 10);
            unsigned output = 0;
            char path[16] = {};
            if (track >= 1 && track <= 8 &&
                std::sscanf(value.c_str(), "output %u %15s", &output, path) == 2) {
                if (summary.trackNames.size() < track)
                    summary.trackNames.resize(track);
                summary.trackNames[track - 1] = "output " + std::to_string(output) + " " + path;
            }
        }
    }
    return summary;
}
