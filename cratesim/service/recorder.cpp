#include "recorder.h"

#include "eventlog.h"
#include "signal/tonefrequency.h"
#include "signal/trackstats.h"
#include "signal/wavfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace cratesim::service {
namespace {

std::vector<std::vector<float>> patternTracks(const Generation& generation);

// Keeps a long ring recording of a large pattern within reason (64 MB of samples).
constexpr size_t kMaxRingSamples = size_t(16) << 20;
// Limits only the listed lines; the summary's underrun count and gap total still cover the whole
// generation.
constexpr size_t kListedUnderruns = 100;

// 42 becomes gen-000042. The scans in prune() and prepare() read it back with %d, which takes
// leading zeros as decimal.
std::string numbered(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "gen-%06d", number);
    return name;
}

// On failure a partly written file may stay behind; write() removes it in its fail handler.
bool writeText(const std::string& path, const std::string& text, std::string& error)
{
    // New only, never through a link, like the WAV file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A signal arrived before anything was written, so the same bytes are tried again. A short
        // write continues from done instead.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so the summary isn't published before
    // this succeeds.
    if (::close(fd) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Moves a finished .part file to its name without replacing a file already there.
bool publish(const std::string& part, const std::string& path, std::string& error)
{
    // link() fails if the name exists, where rename() would overwrite it.
    if (::link(part.c_str(), path.c_str()) != 0) {
        error = "cannot name " + path + ": " + std::strerror(errno);
        return false;
    }
    ::unlink(part.c_str());
    return true;
}

// Ring mode: how often the pattern is repeated in the WAV file.
size_t ringRepeats(const Generation& generation, size_t frames, size_t tracks, double ringSeconds)
{
    if (frames == 0 || tracks == 0)
        return 1;
    // Whole repeats only: 10 s at 50000 Hz with 1000 frames gives 500. A pattern longer than
    // ringSeconds is still written once.
    const double wanted = std::floor(ringSeconds * generation.dacFrequency / double(frames));
    // The 1e12 limit keeps the conversion from double within the range of size_t.
    size_t repeats = wanted > 1.0 ? static_cast<size_t>(std::min(wanted, 1e12)) : 1;
    // With 262144 frames on 8 tracks the sample cap allows 16777216 / 2097152 = 8 repeats. The
    // inner maximum of 1 keeps a pattern above the cap from being dropped to zero repeats.
    return std::min(repeats, std::max<size_t>(1, kMaxRingSamples / (frames * tracks)));
}

// The memory a generation takes until it is written: its own samples and the WAV samples.
size_t recordingCost(const Generation& generation, double ringSeconds)
{
    const size_t tracks = std::max<size_t>(1, generation.channelTable.size());
    const size_t words = generation.pattern ? generation.pattern->size() : 0;
    size_t cost = sizeof(Generation) + words * sizeof(uint32_t);
    size_t frames = 0;
    for (const auto& track : generation.tracks) {
        cost += track.capacity() * sizeof(float);
        frames = std::max(frames, track.size());
    }
    if (generation.ring) {
        frames = (words + tracks - 1) / tracks;
        cost += words * sizeof(float); // the pattern's tracks
        frames *= ringRepeats(generation, frames, tracks, ringSeconds);
    }
    return cost + frames * tracks * sizeof(float);
}

// ms since 1970 as ISO 8601 UTC with ms: "2027-01-02T18:55:55.985Z".
std::string wallTime(int64_t ms)
{
    const time_t secondsPart = time_t(ms / 1000);
    struct tm parts = {};
    gmtime_r(&secondsPart, &parts);
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", int(ms % 1000));
    return text;
}

// Ring mode: what decides a load's analysis, hashed (FNV-1a over 32-bit units, 64 bits): its
// words, the channel table and the rate. Two different loads share a hash with odds of 1 in 2^64.
uint64_t loadHash(const Generation& generation)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    auto add = [&hash](uint64_t value) {
        hash ^= value;
        hash *= 0x100000001b3ull;
    };
    uint64_t rate = 0;
    static_assert(sizeof rate == sizeof generation.dacFrequency, "the rate's bits");
    std::memcpy(&rate, &generation.dacFrequency, sizeof rate);
    add(rate);
    add(generation.channelTable.size());
    for (uint32_t entry : generation.channelTable)
        add(entry);
    if (generation.pattern) {
        add(generation.pattern->size());
        for (uint32_t word : *generation.pattern)
            add(word);
    }
    return hash;
}

// The pattern must contain exactly one conversion, and that for a double.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

// Touches neither disk nor threads; prepare() does both and can report an error. A keep of 0 or
// less disables pruning.
Recorder::Recorder(std::string folder, double ringSeconds, int keep)
    : folder(std::move(folder)), ringSeconds(ringSeconds), keep(keep)
{
}

// Runs on the worker without the lock. Age is judged by the number in the name, not by file times.
void Recorder::prune()
{
    if (keep <= 0)
        return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<int> numbers;
    while (const dirent* entry = ::readdir(dir)) {
        int number = 0;
        char tail[8] = {};
        // Counts each recording once, by its summary. An unfinished gen-000007.txt.part yields the
        // tail "txt.par" and is passed over.
        if (std::sscanf(entry->d_name, "gen-%d.%7s", &number, tail) == 2 &&
            std::string(tail) == "txt")
            numbers.push_back(number);
    }
    ::closedir(dir);
    std::sort(numbers.begin(), numbers.end());
    // With 5 summaries and keep 3, indexes 0 and 1 go. Adding keep to i, rather than subtracting
    // it from the size, avoids an unsigned wrap when there are fewer than keep.
    for (size_t i = 0; i + size_t(keep) < numbers.size(); ++i) {
        // The summary last: a WAV file without its summary is never left looking whole.
        ::unlink((folder + "/" + numbered(numbers[i]) + ".wav").c_str());
        ::unlink((folder + "/" + numbered(numbers[i]) + ".txt").c_str());
    }
    if (numbers.size() > size_t(keep))
        logEvent("recordings: " + std::to_string(numbers.size() - size_t(keep)) +
                 " older ones deleted, the newest " + std::to_string(keep) + " kept");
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
    // A folder that exists but takes no files would fail every recording: say so now.
    const std::string probe = folder + "/.cratesim-probe-" + std::to_string(::getpid());
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error =
            "cannot create files in the recording folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    std::lock_guard<std::mutex> lock(mutex);
    next = highest + 1;
    worker = std::thread([this] { work(); });
    tracker = std::thread([this] { track(); });
    return true;
}

// The worker uses the members, so it has to end before they are destroyed. A second finish() is
// harmless, because the thread is no longer joinable.
Recorder::~Recorder()
{
    finish();
}

// Call with the mutex held. The count is carried into the summary of a later recording.
void Recorder::dropped(const std::string& why)
{
    ++droppedCount;
    logEvent("recording dropped: " + why);
}

void Recorder::record(Generation generation)
{
    const size_t cost = recordingCost(generation, ringSeconds);
    std::lock_guard<std::mutex> lock(mutex);
    if (finishing || !worker.joinable())
        return;
    const std::string what = generation.crate + " slot " + std::to_string(generation.slot);
    // One generation larger than the whole bound is still written when nothing else waits.
    if (queuedBytes > 0 && queuedBytes + cost > kMaxQueuedBytes) {
        dropped(what + ": " + std::to_string(cost >> 20) + " MB would exceed the " +
                std::to_string(kMaxQueuedBytes >> 20) + " MB of recordings waiting (" +
                std::to_string(queuedBytes >> 20) + " MB)");
        return;
    }
    try {
        queue.push_back(
            Job{next, cost, false, 0, std::move(generation), std::chrono::steady_clock::now()});
    } catch (const std::bad_alloc&) {
        dropped(what + ": out of memory");
        return;
    }
    ++next;
    queuedBytes += cost;
    wake.notify_all();
}

void Recorder::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        finishing = true;
        wake.notify_all();
    }
    if (tracker.joinable())
        tracker.join();
    if (worker.joinable())
        worker.join();
}

namespace {

// The recorder's work (the frequency fit of every track, some 50 ms of a processor for a new
// load of eight channels; a load analysed before costs the writing alone) runs at a low priority,
// so that it does not delay a reply or a stream; not only when the processors are idle, which on a
// busy machine could hold a recording back for as long as the load lasts.
void runAtLowPriority()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

} // namespace

void Recorder::track()
{
    runAtLowPriority();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        auto untracked = [this] {
            return std::find_if(queue.begin(), queue.end(),
                                [](const Job& job) { return !job.tracked; });
        };
        wake.wait(lock, [&] { return finishing || untracked() != queue.end(); });
        auto found = untracked();
        if (found == queue.end())
            return; // finishing, and every job tracked
        // The newest generation waits out the restart that ended it (see kRestartMs).
        if (!finishing && std::next(found) == queue.end()) {
            const auto until = found->queuedAt + std::chrono::milliseconds(kRestartMs);
            if (std::chrono::steady_clock::now() < until) {
                wake.wait_until(lock, until, [this] { return finishing; });
                continue;
            }
        }
        // The writer takes only tracked jobs, so this one stays where it is meanwhile (a
        // deque's elements keep their place as others are added or taken from the front).
        Generation& generation = found->generation;
        lock.unlock();
        uint64_t load = 0;
        if (generation.ring) {
            load = loadHash(generation);
            try {
                generation.tracks = patternTracks(generation);
            } catch (const std::bad_alloc&) {
                generation.tracks.clear(); // recorded as empty: nothing to write
            }
            generation.pattern.reset(); // the module may take the words' room back now
        }
        lock.lock();
        found = std::find_if(queue.begin(), queue.end(),
                             [&](const Job& job) { return &job.generation == &generation; });
        if (found != queue.end()) {
            found->tracked = true;
            found->load = load;
        }
        wake.notify_all();
    }
}

void Recorder::work()
{
    runAtLowPriority();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] {
            return (finishing && queue.empty()) || (!queue.empty() && queue.front().tracked);
        });
        if (queue.empty())
            return; // finishing, and everything written
        Job job = std::move(queue.front());
        queue.pop_front();
        const int droppedBefore = droppedCount;
        lock.unlock();
        bool written = false;
        try {
            written = write(job.number, job.generation, job.load, droppedBefore);
        } catch (const std::bad_alloc&) {
            logEvent("recording " + numbered(job.number) + " failed: out of memory");
        }
        job.generation = Generation(); // its memory goes before the bound counts it free
        if (written)
            prune();
        lock.lock();
        queuedBytes -= job.cost;
        if (written)
            droppedCount -= droppedBefore; // those are counted in this summary
        else
            ++droppedCount;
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
    if (!generation.pattern)
        return tracks;
    for (auto& track : tracks)
        track.reserve(generation.pattern->size() / std::max<size_t>(1, channels));
    for (uint32_t word : *generation.pattern) {
        const size_t position = (word >> 16) & 7u;
        if (position < channels)
            tracks[position].push_back(
                static_cast<float>(static_cast<int16_t>(word & 0xFFFFu) * scale[position]));
    }
    return tracks;
}

} // namespace

std::vector<signal::TrackStats> Recorder::analysis(const Generation& generation, uint64_t load,
                                                   const signal::WavData& wav)
{
    constexpr size_t kKeptAnalyses = 8;
    const size_t tracks = wav.tracks;
    for (auto known = analyses.begin(); generation.ring && known != analyses.end(); ++known)
        if (known->load == load && known->frames == wav.frames() &&
            known->tracks.size() == tracks) {
            std::rotate(analyses.begin(), known, std::next(known)); // the newest first
            return analyses.front().tracks;
        }
    Analysis made{load, wav.frames(), {}};
    for (size_t t = 0; t < tracks; ++t) {
        signal::TrackStats stats = signal::trackStats(wav.samples.data(), wav.frames(), tracks, t,
                                                      generation.dacFrequency);
        stats.frequency = signal::toneFrequency(wav.samples.data(), wav.frames(), tracks, t,
                                                generation.dacFrequency);
        made.tracks.push_back(stats);
    }
    if (!generation.ring)
        return made.tracks; // a stream's samples never come again
    analyses.push_front(made);
    if (analyses.size() > kKeptAnalyses)
        analyses.pop_back();
    return made.tracks;
}

bool Recorder::write(int number, const Generation& generation, uint64_t load, int droppedBefore)
{
    // Streaming: the samples as received; ring mode: the pattern's, made by track().
    const std::vector<std::vector<float>>& source = generation.tracks;
    const size_t tracks = source.size();
    if (tracks == 0)
        return true; // nothing to record
    size_t frames = 0;
    for (const auto& track : source)
        frames = std::max(frames, track.size());
    const size_t repeats =
        generation.ring ? ringRepeats(generation, frames, tracks, ringSeconds) : size_t(1);
    signal::WavData wav;
    wav.tracks = static_cast<uint16_t>(tracks);
    wav.sampleRate = static_cast<uint32_t>(std::lround(generation.dacFrequency));
    wav.exactRate = generation.dacFrequency;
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
    const std::string wavPart = base + ".wav.part", textPart = base + ".txt.part";
    bool published = false;
    auto fail = [&](const std::string& error) {
        // Nothing half-written stays: neither part file nor a WAV file without its summary.
        ::unlink(wavPart.c_str());
        ::unlink(textPart.c_str());
        if (published)
            ::unlink((base + ".wav").c_str());
        logEvent("recording " + numbered(number) + " failed: " + error);
        return false;
    };
    std::string error;
    // A stale .part file (or a link put there) is removed first; the files are then created
    // new, so a link that reappears makes the recording fail rather than write through it.
    ::unlink(wavPart.c_str());
    ::unlink(textPart.c_str());
    if (!signal::writeWav(wavPart, wav, error) || !publish(wavPart, base + ".wav", error))
        return fail(error);
    published = true;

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
    if (!generation.ring)
        line("gap-seconds", format("%.6f", generation.gapSeconds)); // all underruns, not the listed
    if (droppedBefore > 0)
        line("recordings-dropped", std::to_string(droppedBefore));
    for (size_t i = 0; i < generation.underrunList.size() && i < kListedUnderruns; ++i) {
        const Underrun& dry = generation.underrunList[i];
        line(
            "underrun " + std::to_string(i + 1),
            "at " + format("%.6f", dry.at) + " s for " +
                (dry.duration < 0 ? std::string("the rest") : format("%.6f", dry.duration) + " s"));
    }
    line("run-seconds", format("%.6f", generation.seconds));
    line("started", wallTime(generation.startedMs));
    line("stopped", wallTime(generation.stoppedMs));
    line("frames", std::to_string(frames * repeats));
    line("wav", numbered(number) + ".wav");
    const std::vector<signal::TrackStats> figures = analysis(generation, load, wav);
    for (size_t t = 0; t < tracks; ++t) {
        const uint32_t entry = generation.channelTable[t];
        const signal::TrackStats& stats = figures[t];
        char values[256];
        std::snprintf(values, sizeof values,
                      "output %u %s min %.6f max %.6f mean %.6f rms %.6f frequency %.6f",
                      entry & 0x0Fu, (entry & 0x10u) ? "divider" : "direct", stats.min, stats.max,
                      stats.mean, stats.rms, stats.frequency);
        line("track " + std::to_string(t + 1), values);
    }
    if (!writeText(textPart, text, error) || !publish(textPart, base + ".txt", error))
        return fail(error);
    logEvent("recorded " + numbered(number) + " (" + (generation.ring ? "ring" : "stream") + ", " +
             std::to_string(tracks) + " tracks, " + std::to_string(frames * repeats) + " frames)");
    return true;
}

} // namespace cratesim::service
