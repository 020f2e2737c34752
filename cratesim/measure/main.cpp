// cratesim-measure FILE.wav: the figures of every output of a recording, like a multimeter on
// each: extremes, mean and RMS as the service's summaries give them (trackstats.h), the
// frequency fitted precisely (tonefrequency.h), at the exact rate of the recording. Tracks are
// named as the summary beside the file names them ("output 4 direct"), and the gaps of a stream
// (underruns) come from it too.
#include "signal/tonefrequency.h"
#include "signal/trackstats.h"
#include "signal/wavfile.h"
#include "summaryfile.h"
#ifdef CRATESIM_MEASURE_PLOT
#include "plotpicture.h"
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: cratesim-measure FILE.wav [--json] [--plot FILE.png [--from S] [--to S]]\n"
    "Prints per output: min, max, mean and RMS in volts, frequency in Hz (fitted over the whole\n"
    "recording), the phase of its tone in degrees ahead of track 1's at the first frame, the\n"
    "frequency's resolution (one standard error) in ppm (- without a tone); and the gaps of the\n"
    "stream (underruns) from the summary beside the file.\n"
    "  --json          the same figures as one JSON object\n"
    "  --plot FILE.png a picture of every output, volts over milliseconds, one panel each\n"
    "  --from S --to S the time window of the picture, in seconds (default: all of it)\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n";

// Builds a quoted JSON string. A quote or backslash gets a backslash in front, so a"b becomes
// "a\"b"; control characters below 0x20 are dropped rather than escaped, so a tab in a name simply
// vanishes.
std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would otherwise
        // be negative, compare below 0x20 and be lost.
        if (static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out + "\"";
}

} // namespace

// Exit status is 2 for bad usage, 1 when the recording cannot be read or the picture cannot be
// made, and 0 otherwise. The figures are printed before the picture is tried, so a failed plot
// still leaves them on stdout.
int main(int argc, char** argv)
{
    std::string wavPath, plotPath;
    bool json = false;
    // A negative end stands for the end of the recording. The user cannot type one, since negative
    // seconds are refused below.
    double from = 0.0, to = -1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that takes a value matches only when another argument follows, so a trailing
        // --plot falls through to the usage error.
        const bool hasValue = i + 1 < argc;
        if (argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (argument == "--version") {
            std::puts("cratesim-measure " CRATESIM_VERSION);
            return 0;
        } else if (argument == "--json") {
            json = true;
        } else if (argument == "--plot" && hasValue) {
            plotPath = argv[++i];
        } else if ((argument == "--from" || argument == "--to") && hasValue) {
            char* end = nullptr;
            const double value = std::strtod(argv[++i], &end);
            // strtod stops at the first character it cannot use, so 1.5s leaves end on the s and
            // is refused instead of being read as 1.5.
            if (*end != '\0' || value < 0) {
                std::fprintf(stderr, "cratesim-measure: %s needs seconds, not %s\n",
                             argument.c_str(), argv[i]);
                return 2;
            }
            (argument == "--from" ? from : to) = value;
        } else if (wavPath.empty() && argument.compare(0, 2, "--") != 0) {
            // Only one file is taken: a second plain argument, like an unknown option, ends in the
            // usage error.
            wavPath = argument;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // The window needs a positive length, but only when an end was given: --from 2 --to 2 is
    // refused, while --from 2 alone runs to the end.
    if (wavPath.empty() || (to >= 0 && to <= from)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    cratesim::signal::WavData wav;
    std::string error;
    if (!cratesim::signal::readWav(wavPath, wav, error)) {
        std::fprintf(stderr, "cratesim-measure: %s\n", error.c_str());
        return 1;
    }
    // A recording without a summary is still measured: found stays false, the gap figures are left
    // out and the names stay empty.
    const RecordingSummary summary = readSummary(wavPath);
    std::vector<std::string> names(wav.tracks);
    // The summary may name fewer tracks than the WAV holds; the rest get an empty name, so names
    // always has one entry per track.
    for (size_t t = 0; t < wav.tracks; ++t)
        names[t] = t < summary.trackNames.size() ? summary.trackNames[t] : std::string();

    std::string text;
    char buffer[512];
    if (json) {
        std::snprintf(buffer, sizeof buffer, "{\"file\": %s, \"rate\": %.9f, \"frames\": %zu",
                      jsonText(wavPath).c_str(), wav.rate(), wav.frames());
        text += buffer;
        if (summary.found) {
            // A negative time means the summary does not give it, which JSON shows as null and the
            // plain text leaves out. The strings made by to_string live until the call ends, so
            // their c_str() pointers stay valid for it.
            std::snprintf(
                buffer, sizeof buffer,
                ", \"gaps\": {\"count\": %lld, \"first_at\": %s, \"total_seconds\": %s}",
                summary.underruns,
                summary.firstGapAt >= 0 ? std::to_string(summary.firstGapAt).c_str() : "null",
                summary.gapSeconds >= 0 ? std::to_string(summary.gapSeconds).c_str() : "null");
            text += buffer;
        }
        text += ", \"tracks\": [";
    } else {
        std::snprintf(buffer, sizeof buffer, "file %s\nrate %.6f\ntracks %u\nframes %zu\n",
                      wavPath.c_str(), wav.rate(), wav.tracks, wav.frames());
        text += buffer;
        if (summary.found) {
            text += "gaps " + std::to_string(summary.underruns);
            if (summary.firstGapAt >= 0) {
                std::snprintf(buffer, sizeof buffer, " first at %.6f s", summary.firstGapAt);
                text += buffer;
            }
            if (summary.gapSeconds >= 0) {
                std::snprintf(buffer, sizeof buffer, " total %.6f s", summary.gapSeconds);
                text += buffer;
            }
            text += "\n";
        }
    }
    // A negative phase means there is none. If track 1 has none, no track gets a phase, since
    // there is nothing to measure it against.
    double firstPhase = -1.0; // track 1's
    for (size_t t = 0; t < wav.tracks; ++t) {
        cratesim::signal::TrackStats stats = cratesim::signal::trackStats(
            wav.samples.data(), wav.frames(), wav.tracks, t, wav.rate());
        // The whole recording decides the frequency: its resolution is printed beside it.
        const cratesim::signal::PreciseTone tone = cratesim::signal::preciseTone(
            wav.samples.data(), wav.frames(), wav.tracks, t, wav.rate());
        // The fitted frequency replaces the one from trackStats, so the phase below and both
        // output forms rest on the same value.
        stats.frequency = tone.frequency;
        std::string resolution = json ? "null" : "-";
        if (tone.frequency > 0.0) {
            // The error in Hz becomes parts per million of the tone: 0.001 Hz at 1000 Hz prints as
            // 1. The test above keeps a zero frequency out of the division.
            std::snprintf(buffer, sizeof buffer, "%.3g", tone.resolution / tone.frequency * 1e6);
            resolution = buffer;
        }
        const double own = cratesim::signal::tonePhase(wav.samples.data(), wav.frames(), wav.tracks,
                                                       t, wav.rate(), stats.frequency);
        if (t == 0)
            firstPhase = own;
        std::string phase = json ? "null" : "-";
        if (own >= 0.0 && firstPhase >= 0.0) {
            // Adding 360 first keeps the result from going negative: 350 against a first phase of
            // 10 gives 340, and 10 against 350 gives 20. Track 1 itself comes out as 0.
            const double ahead = std::fmod(own - firstPhase + 360.0, 360.0);
            // Three decimals would round 359.9996 up to 360.000, so anything that close to a full
            // turn is printed as 0.000.
            std::snprintf(buffer, sizeof buffer, "%.3f", ahead >= 359.9995 ? 0.0 : ahead);
            phase = buffer;
        }
        if (json) {
            // The comma goes before every track but the first, which keeps the array valid. Phase
            // and resolution are inserted unquoted, as either a number or null.
            std::snprintf(buffer, sizeof buffer,
                          "%s{\"track\": %zu, \"name\": %s, \"min\": %.6f, \"max\": %.6f, "
                          "\"mean\": %.6f, \"rms\": %.6f, \"frequency\": %.12f, \"phase\": %s, "
                          "\"resolution_ppm\": %s}",
                          t ? ", " : "", t + 1, jsonText(names[t]).c_str(), stats.min, stats.max,
                          stats.mean, stats.rms, stats.frequency, phase.c_str(),
                          resolution.c_str());
        } else {
            const std::string name = names[t].empty() ? std::string() : " " + names[t];
            std::snprintf(buffer, sizeof buffer,
                          "track %zu%s min %.6f max %.6f mean %.6f rms %.6f frequency %.6f "
                          "phase %s resolution %s ppm\n",
                          t + 1, name.c_str(), stats.min, stats.max, stats.mean, stats.rms,
                          stats.frequency, phase.c_str(), resolution.c_str());
        }
        text += buffer;
    }
    if (json)
        text += "]}\n";
    std::fputs(text.c_str(), stdout);

    if (!plotPath.empty()) {
#ifdef CRATESIM_MEASURE_PLOT
        if (!writePlotPicture(plotPath, wav, names, from, to, error)) {
            std::fprintf(stderr, "cratesim-measure: %s\n", error.c_str());
            return 1;
        }
#else
        // A build without the plot code still accepts --plot and prints the figures, and only then
        // fails.
        std::fputs("cratesim-measure: built without Qwt: no --plot\n", stderr);
        return 1;
#endif
    }
    return 0;
}
