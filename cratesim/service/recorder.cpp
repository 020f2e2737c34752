#include "recorder.h"

#include "eventlog.h"
#include "signal/trackstats.h"
#include "signal/wavfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace cratesim::service {
namespace {

// Keeps a long ring recording of a large pattern within reason (64 MB of samples).
constexpr size_t kMaxRingSamples = size_t(16) << 20;
constexpr size_t kListedUnderruns = 100;

std::string numbered(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "gen-%06d", number);
    return name;
}

bool writeText(const std::string& path, const std::string& text, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

Recorder::Recorder(std::string folder, double ringSeconds)
    : folder(std::move(folder)), ringSeconds(ringSeconds)
{
}

bool Recorder::prepare(std::string& error)
{
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot create the recording folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        error = "cannot read the recording folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    int highest = 0;
    while (const dirent* entry = ::readdir(dir)) {
        int number = 0;
        char tail[8] = {};
        if (std::sscanf(entry->d_name, "gen-%d.%7s", &number, tail) == 2 && number > highest)
            highest = number;
    }
    ::closedir(dir);
    std::lock_guard<std::mutex> lock(mutex);
    next = highest + 1;
    worker = std::thread([this] { work(); });
    return true;
}

Recorder::~Recorder()
{
    finish();
}

void Recorder::record(Generation generation)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (finishing || !worker.joinable())
        return;
    queue.emplace_back(next++, std::move(generation));
    wake.notify_all();
}

void Recorder::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        finishing = true;
        wake.notify_all();
    }
    if (worker.joinable())
        worker.join();
}

void Recorder::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return finishing || !queue.empty(); });
        if (queue.empty())
            return; // finishing, and everything written
        std::pair<int, Generation> job = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        write(job.first, job.second);
        lock.lock();
    }
}

namespace {

// Ring mode: the pattern's words, back to volts, one vector per logical channel.
std::vector<std::vector<float>> patternTracks(const Generation& generation)
{
    const size_t channels = generation.channelTable.size();
    std::vector<std::vector<float>> tracks(channels);
    std::vector<double> scale(channels);
    for (size_t i = 0; i < channels; ++i)
        scale[i] = ((generation.channelTable[i] & 0x10u) ? 1.0 : 10.0) / 32767.0;
    for (uint32_t word : generation.pattern) {
        const size_t position = (word >> 16) & 7u;
        if (position < channels)
            tracks[position].push_back(
                static_cast<float>(static_cast<int16_t>(word & 0xFFFFu) * scale[position]));
    }
    return tracks;
}

} // namespace

void Recorder::write(int number, const Generation& generation)
{
    const std::vector<std::vector<float>> patterned =
        generation.ring ? patternTracks(generation) : std::vector<std::vector<float>>();
    const std::vector<std::vector<float>>& source = generation.ring ? patterned : generation.tracks;
    const size_t tracks = source.size();
    if (tracks == 0)
        return;
    size_t frames = 0;
    for (const auto& track : source)
        frames = std::max(frames, track.size());
    size_t repeats = 1;
    if (generation.ring && frames > 0) {
        const double wanted = std::floor(ringSeconds * generation.dacFrequency / double(frames));
        repeats = std::max<size_t>(1, static_cast<size_t>(wanted));
        repeats = std::min(repeats, std::max<size_t>(1, kMaxRingSamples / (frames * tracks)));
    }
    signal::WavData wav;
    wav.tracks = static_cast<uint16_t>(tracks);
    wav.sampleRate = static_cast<uint32_t>(std::lround(generation.dacFrequency));
    wav.samples.resize(frames * repeats * tracks);
    for (size_t t = 0; t < tracks; ++t) {
        const std::vector<float>& samples = source[t];
        float held = 0.0f;
        for (size_t f = 0; f < frames; ++f) {
            // A track shorter than the others holds its last value, as the DAC output would.
            if (f < samples.size())
                held = samples[f];
            for (size_t r = 0; r < repeats; ++r)
                wav.samples[((r * frames) + f) * tracks + t] = held;
        }
    }

    const std::string base = folder + "/" + numbered(number);
    std::string error;
    if (!signal::writeWav(base + ".wav.part", wav, error) ||
        std::rename((base + ".wav.part").c_str(), (base + ".wav").c_str()) != 0) {
        logEvent("recording " + numbered(number) + " failed: " + error);
        return;
    }

    std::string text;
    auto line = [&text](const std::string& key, const std::string& value) {
        text += key + " = " + value + "\n";
    };
    line("generation", std::to_string(number));
    line("crate", generation.crate);
    line("slot", std::to_string(generation.slot));
    line("module", generation.moduleSerial);
    line("mode", generation.ring ? "ring" : "stream");
    line("divider", std::to_string(generation.divider));
    line("dac-frequency", format("%.6f", generation.dacFrequency));
    line("channels", std::to_string(tracks));
    line("config-flags", std::to_string(generation.flags[0]) + " " +
                             std::to_string(generation.flags[1]) + " " +
                             std::to_string(generation.flags[2]));
    line("words-received", std::to_string(generation.wordsReceived));
    if (generation.ring) {
        line("pattern-words", std::to_string(generation.patternWords));
    } else {
        line("words-output", std::to_string(generation.wordsOutput));
        line("words-left", std::to_string(generation.wordsLeft));
    }
    line("underruns", std::to_string(generation.underruns));
    for (size_t i = 0; i < generation.underrunList.size() && i < kListedUnderruns; ++i) {
        const Underrun& dry = generation.underrunList[i];
        line(
            "underrun " + std::to_string(i + 1),
            "at " + format("%.6f", dry.at) + " s for " +
                (dry.duration < 0 ? std::string("the rest") : format("%.6f", dry.duration) + " s"));
    }
    line("run-seconds", format("%.6f", generation.seconds));
    line("frames", std::to_string(frames * repeats));
    line("wav", numbered(number) + ".wav");
    for (size_t t = 0; t < tracks; ++t) {
        const uint32_t entry = generation.channelTable[t];
        const signal::TrackStats stats = signal::trackStats(wav.samples.data(), wav.frames(),
                                                            tracks, t, generation.dacFrequency);
        char values[256];
        std::snprintf(values, sizeof values,
                      "output %u %s min %.6f max %.6f mean %.6f rms %.6f frequency %.6f",
                      entry & 0x0Fu, (entry & 0x10u) ? "divider" : "direct", stats.min, stats.max,
                      stats.mean, stats.rms, stats.frequency);
        line("track " + std::to_string(t + 1), values);
    }
    if (!writeText(base + ".txt.part", text, error) ||
        std::rename((base + ".txt.part").c_str(), (base + ".txt").c_str()) != 0) {
        logEvent("recording " + numbered(number) + " failed: " + error);
        return;
    }
    logEvent("recorded " + numbered(number) + " (" + (generation.ring ? "ring" : "stream") + ", " +
             std::to_string(tracks) + " tracks, " + std::to_string(frames * repeats) + " frames)");
}

} // namespace cratesim::service
