// What the measuring command takes from a recording's summary (gen-NNNNNN.txt beside the WAV):
// the name of each track as the summary gives it ("output 4 direct") and the gaps of the stream.
#ifndef TERVANE_CRATESIM_MEASURE_SUMMARYFILE_H
#define TERVANE_CRATESIM_MEASURE_SUMMARYFILE_H

#include <string>
#include <vector>

struct RecordingSummary
{
    bool found = false;
    std::vector<std::string> trackNames; // "output 4 direct", one per track
    std::string mode;                    // "ring" or "stream"
    long long underruns = 0;
    double firstGapAt = -1.0; // seconds after the start; -1 without gaps
    double gapSeconds = -1.0; // total held time; -1 when the summary does not say
};

// The summary for wavPath (its name with .txt for .wav); found stays false when there is none.
RecordingSummary readSummary(const std::string& wavPath);

#endif // TERVANE_CRATESIM_MEASURE_SUMMARYFILE_H
