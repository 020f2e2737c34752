/*
 * Simulates one output module: who holds it, its configuration, the words it received and an
 * output that plays them against the clock. No thread drives the output; advance() works out from
 * the time since its last call how many stream words have gone out and when the buffer ran dry,
 * while a ring's position follows directly from the running time. A client opens, configures,
 * sends data and starts, and a ring needs its pattern before the start. The entry points take the
 * mutex, and the helpers they share expect it to be held. Each stop closes the generation's
 * record, hands it to the recorder if there is one and prepares the next.
 */
#include "dacmodule.h"

#include "eventlog.h"
#include "recorder.h"
#include "vrd8api.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Wall-clock time serves only as a stamp in the record. Durations are measured with the steady
// clock, which does not jump when the system time is set.
int64_t wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

namespace cratesim::service {
namespace {

// Code that stands for full scale: 10 V on a direct output, 1 V on a 1:10 output (see
// recordWords).
constexpr double kMaxCode = 32767.0;

double seconds(std::chrono::steady_clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

std::string describeConfig(const protocol::ModuleConfig& settings, double frequency)
{
    char text[128];
    std::snprintf(text, sizeof text, "divider %u, %u channels, %s, %.3f Hz, flags %u %u %u,",
                  settings.frequencyDivider, settings.channelCount,
                  settings.ringMode ? "ring" : "stream", frequency, settings.flags[0],
                  settings.flags[1], settings.flags[2]);
    std::string out = text;
    out += " outputs";
    for (unsigned i = 0; i < settings.channelCount; ++i) {
        // The low four bits are the output and bit 4 selects the 1:10 path: 0x13 is written as
        // "3/10", 0x03 as "3".
        const uint32_t entry = settings.channelTable[i];
        out += " " + std::to_string(entry & 0x0Fu) + ((entry & 0x10u) ? "/10" : "");
    }
    return out;
}

} // namespace

// The parameters are moved from by the first two initialisers, so label and faults read the
// members through this->. That requires both members to be declared ahead of label and faults in
// the class.
DacModule::DacModule(std::string crate, SlotSetup setup, const ServiceSetup& service,
                     Recorder* recorder)
    : crate(std::move(crate)), setup(std::move(setup)),
      label(this->crate + " slot " + std::to_string(this->setup.slot)), recorder(recorder),
      streamSeconds(service.recordStreamSeconds), faults(this->setup.faults)
{
}

void DacModule::logModule(const std::string& text) const
{
    logEvent(label + ": " + text);
}

// Gives the error code an operation has to fail with, or 0 to go on. A positive count is used up
// call by call (with times = 2 two calls fail and the third passes), 0 means used up, and a
// negative count never runs out.
int DacModule::takeFault(FaultOperation operation)
{
    auto found = faults.failures.find(operation);
    if (found == faults.failures.end() || found->second.times == 0)
        return 0;
    if (found->second.times > 0)
        --found->second.times;
    logModule(std::string("fault: ") + faultOperationName(operation) + " fails with " +
              std::to_string(found->second.code));
    return found->second.code;
}

// An owner of 0 means free. A simulated failure returns before the owner is set, so the module
// stays free for the next attempt.
int DacModule::open(int client)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != 0) {
        logModule("open by client " + std::to_string(client) + " refused: held by client " +
                  std::to_string(owner));
        return VRD8_E_BUSY;
    }
    if (const int rc = takeFault(FaultOperation::Open))
        return rc;
    owner = client;
    receivedSinceOpen = 0;
    // A new owner never sees the configuration or words of the one before.
    clearConfiguration();
    logModule("opened by client " + std::to_string(client));
    return VRD8_OK;
}

// The inner block ends before release() is called, because release() locks the same mutex and a
// std::mutex must not be locked twice by one thread.
int DacModule::close(int client)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner != client)
            return VRD8_E_NOT_OPENED;
        const int rc = takeFault(FaultOperation::Close);
        // This failure leaves the module held, and still running if it was, so the client can try
        // to close it again. Any other code is reported too, but the module is closed
        // nevertheless.
        if (rc == VRD8_E_HARDWARE)
            return rc;
        if (rc != 0) {
            if (running)
                endGeneration(Clock::now(), "close");
            clearConfiguration();
            owner = 0;
            logModule("closed by client " + std::to_string(client) + " after a failure");
            return rc;
        }
    }
    release(client);
    return VRD8_OK;
}

// Gives the module up without simulated faults or a result. The owner is compared under the lock,
// so a call by a client that no longer holds the module changes nothing.
void DacModule::release(int client)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != client)
        return;
    if (running)
        endGeneration(Clock::now(), "close");
    clearConfiguration();
    owner = 0;
    logModule("released by client " + std::to_string(client));
}

// Forgets the configuration and all words but records nothing: a running generation has to go
// through endGeneration() first, or its record is lost.
void DacModule::clearConfiguration()
{
    configured = false;
    settings = protocol::ModuleConfig();
    dacFrequency = wordRate = 0.0;
    clearPattern();
    buffered = 0;
    running = false;
    dry = false;
    current = Generation();
    // Gives the memory back while the module is idle; keepForMonitors() allocates it again with
    // the first stream words.
    history.clear();
    history.shrink_to_fit();
    receivedTotal = 0;
    newMonitorGeneration();
}

// A changed number tells each monitor's cursor to start over. 0 is kept for "before the first", so
// after 4294967295 the count goes on with 1.
void DacModule::newMonitorGeneration()
{
    if (++monitorGeneration == 0)
        monitorGeneration = 1;
    endedWords = 0;
    gapMarks.clear();
}

// Called after a configuration and after each stop rather than at the start, because words sent
// before the start already count into this record and its tracks.
void DacModule::freshGeneration()
{
    current = Generation();
    current.crate = crate;
    current.slot = setup.slot;
    current.moduleSerial = setup.serial;
    current.ring = settings.ringMode != 0;
    current.divider = settings.frequencyDivider;
    current.dacFrequency = dacFrequency;
    for (int i = 0; i < 3; ++i)
        current.flags[i] = settings.flags[i];
    current.channelTable.assign(settings.channelTable,
                                settings.channelTable + settings.channelCount);
    current.tracks.assign(settings.channelCount, std::vector<float>());
}

// The owner keeps the module but has to configure it again before sending data or starting.
int DacModule::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const int rc = takeFault(FaultOperation::Reset))
        return rc;
    if (running)
        endGeneration(Clock::now(), "reset");
    clearConfiguration();
    logModule("reset");
    return VRD8_OK;
}

int DacModule::config(const protocol::ModuleConfig& wanted)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const int rc = takeFault(FaultOperation::Config))
        return rc;
    if (running)
        return VRD8_E_RUNNING;
    const unsigned count = wanted.channelCount;
    // The count is checked before the table is looked at, so the loop below never reads past the
    // table's eight entries.
    bool valid = wanted.frequencyDivider <= VRD8_MAX_DIVIDER &&
                 (count == 1 || count == 2 || count == 4 || count == 8) &&
                 count <= static_cast<unsigned>(setup.outputs);
    unsigned used = 0;
    for (unsigned i = 0; valid && i < count; ++i) {
        const uint32_t entry = wanted.channelTable[i];
        const uint32_t output = entry & 0x0Fu;
        const unsigned bit = 1u << output;
        // Each entry may use only its low five bits and must name an existing output not named
        // before. The path bit does not make a difference here: 0x01 and 0x11 both mean output 1,
        // so a table with both is rejected.
        valid = (entry & ~0x1Fu) == 0 && output >= 1 &&
                output <= static_cast<uint32_t>(setup.outputs) && !(used & bit);
        used |= bit;
    }
    if (!valid) {
        logModule("config rejected: " + describeConfig(wanted, 0.0));
        return VRD8_E_CONFIG;
    }
    settings = wanted;
    // Entries beyond the count were not checked; zeroing them keeps them out of what monitors
    // receive.
    for (unsigned i = count; i < protocol::kMaxChannels; ++i)
        settings.channelTable[i] = 0;
    configured = true;
    // Frequency of one output; the channels share the word rate. With divider 0 and 4 channels it
    // is 2000000 / (64 * 4) = 7812.5 Hz, and the module consumes 31250 words a second. The formula
    // needs a divider below 64.
    dacFrequency = 2000000.0 / ((64.0 - settings.frequencyDivider) * count);
    wordRate = dacFrequency * count;
    // Words sent under the previous configuration are discarded, so data has to follow the
    // configuration.
    clearPattern();
    buffered = 0;
    receivedTotal = 0;
    dry = false;
    newMonitorGeneration();
    freshGeneration();
    logModule("config " + describeConfig(settings, dacFrequency));
    return VRD8_OK;
}

int DacModule::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const int rc = takeFault(FaultOperation::Start))
        return rc;
    if (!configured)
        return VRD8_E_NOT_CONFIGURED;
    if (running)
        return VRD8_E_RUNNING;
    // A ring needs at least one word for each channel, whereas a stream may start empty and is
    // then dry from its first moment.
    if (settings.ringMode && pattern->size() < settings.channelCount) {
        logModule("start refused: no pattern loaded");
        return VRD8_E_NOT_CONFIGURED;
    }
    // Shared, not copied. ownPattern() copies before any later change, so new data never alters
    // what is being played.
    if (settings.ringMode)
        playing = pattern;
    const Clock::time_point now = Clock::now();
    running = true;
    startedAt = lastAdvance = now;
    current.startedMs = wallMs();
    carry = 0.0;
    dry = false;
    // Position of this generation's first output word in the count of received words: with 5000
    // received and 2000 still buffered, output begins at word 3000. look() uses it to find words
    // in the history.
    generationBase = receivedTotal - buffered;
    // Has to come before gapBegins() below, since it clears the gap marks.
    newMonitorGeneration();
    if (settings.ringMode) {
        logModule("start ring, pattern of " + std::to_string(playing->size()) + " words");
    } else {
        logModule("start stream, " + std::to_string(buffered) + " words buffered");
        if (buffered == 0) {
            dry = true;
            ++current.underruns;
            // A duration of -1 marks a gap that is still open; gapEnds() fills it in.
            current.underrunList.push_back(Underrun{0.0, -1.0});
            gapBegins(0.0);
            logModule("underrun at 0.000000 s (buffer empty at start)");
        }
    }
    return VRD8_OK;
}

// Brings the stream's output up to now; a caller must do this before it relies on buffered, dry or
// wordsOutput.
void DacModule::advance(Clock::time_point now)
{
    const Clock::time_point previous = lastAdvance;
    // Moved on even while the output is dry, so that the dry time is not counted as output once
    // words arrive again.
    lastAdvance = now;
    if (!running || settings.ringMode || dry)
        return;
    // Only whole words leave the buffer, and the fraction is carried over so that frequent calls
    // lose nothing: 1 ms at 31250 words a second is 31.25 words, of which 31 go out and 0.25 stays
    // in carry.
    const double due = seconds(now - previous) * wordRate + carry;
    const double whole = std::floor(due);
    // A buffer that is exactly used up is not an underrun yet; it becomes one when the next whole
    // word falls due.
    if (whole <= double(buffered)) {
        const uint64_t taken = static_cast<uint64_t>(whole);
        buffered -= taken;
        current.wordsOutput += taken;
        carry = due - whole;
        return;
    }
    // The buffer ran out between the two moments: find when.
    const double dryAfter = std::max(0.0, (double(buffered) - carry) / wordRate);
    // The moment is computed rather than taken from the call, so it does not depend on how often
    // this runs. With 10 words left and a carry of 0.25 at 31250 words a second, the output runs
    // dry 9.75 / 31250 s = 312 µs after the previous call.
    const double at = seconds(previous - startedAt) + dryAfter;
    current.wordsOutput += buffered;
    buffered = 0;
    carry = 0.0;
    dry = true;
    ++current.underruns;
    // The list is bounded; the counter and the total gap time go on.
    if (current.underrunList.size() < 1000)
        current.underrunList.push_back(Underrun{at, -1.0});
    // Comes after wordsOutput has been raised, because the mark is placed at that count.
    gapBegins(at);
    char text[64];
    std::snprintf(text, sizeof text, "underrun at %.6f s", at);
    logModule(text);
}

// Needs a running generation. The output is first advanced to the moment of the stop, so an
// underrun that nobody has noticed yet still enters the record.
void DacModule::endGeneration(Clock::time_point now, const char* why)
{
    advance(now);
    const double ran = seconds(now - startedAt);
    // A gap still open ends with the generation.
    if (dry)
        gapEnds(ran);
    current.seconds = ran;
    current.stoppedMs = wallMs();
    // What monitors may still read of it, until the next start or configuration.
    endedWords = settings.ringMode ? static_cast<uint64_t>(ran * wordRate) : current.wordsOutput;
    if (settings.ringMode) {
        current.patternWords = playing ? playing->size() : 0;
        // Only a recording needs the words (monitors read playing); it shares them, so that the
        // stop's reply never waits for a copy.
        if (recorder)
            current.pattern = playing;
    } else {
        // These words stay in the buffer, and a new start without reset or configuration plays
        // them.
        current.wordsLeft = buffered;
    }
    running = false;
    dry = false;
    char text[160];
    std::snprintf(text, sizeof text, "stop (%s) after %.3f s, %llu words received, %llu underruns",
                  why, ran, static_cast<unsigned long long>(current.wordsReceived),
                  static_cast<unsigned long long>(current.underruns));
    logModule(text);
    // The record is moved away, so the log line has to be written before this and a fresh record
    // set up after it.
    if (recorder)
        recorder->record(std::move(current));
    freshGeneration();
}

void DacModule::clearPattern()
{
    // Dropped first, so that a use count above 1 below can only come from a holder outside this
    // module's own playback.
    playing.reset();
    if (pattern.use_count() > 1) {
        // A recording still reads these words. The words held before them take their place
        // when nothing reads those any more: written before, so the next pattern meets no fresh
        // pages (6 MB of first touch cost a restart several milliseconds).
        std::shared_ptr<PatternWords> held = std::move(pattern);
        if (spare && spare.use_count() == 1)
            pattern = std::move(spare);
        else
            pattern = std::make_shared<PatternWords>();
        spare = std::move(held);
    }
    // By now nobody else refers to this vector, so emptying it disturbs no reader.
    pattern->clear(); // its room stays for the next pattern
    callStart = 0;
    roomOffered = false;
}

// Turns words into volts for the recording. Bits 16 to 18 hold the position in the channel table,
// the low 16 bits a signed code: 0x00014000 is code 16384 at position 1, about 5 V on a direct
// output and 0.5 V behind 1:10. The words must have passed validDataWords(), which guarantees that
// the position has a track.
void DacModule::recordWords(const uint32_t* words, size_t count)
{
    double scale[protocol::kMaxChannels];
    for (unsigned i = 0; i < settings.channelCount; ++i)
        scale[i] = ((settings.channelTable[i] & 0x10u) ? 1.0 : 10.0) / kMaxCode;
    // Samples kept for each track; later ones are left out of the recording but are still played.
    const size_t cap = static_cast<size_t>(streamSeconds * dacFrequency);
    for (size_t i = 0; i < count; ++i) {
        const unsigned position = (words[i] >> 16) & 7u;
        std::vector<float>& track = current.tracks[position];
        if (track.size() < cap)
            track.push_back(
                static_cast<float>(static_cast<int16_t>(words[i] & 0xFFFFu) * scale[position]));
    }
}

// Keeps the latest stream words in a circle, each at its number in the count of received words.
// The mask replaces a modulo and needs kHistoryWords to be a power of two.
void DacModule::keepForMonitors(const uint32_t* words, size_t count)
{
    if (history.empty())
        history.assign(kHistoryWords, 0);
    for (size_t i = 0; i < count; ++i)
        history[(receivedTotal + i) & (kHistoryWords - 1)] = words[i];
    receivedTotal += count;
}

// `at` is in seconds since the start. The mark's index is the number of words put out so far, that
// is, the word the output is waiting for. The oldest mark gives way when there are more than one
// monitor block may carry.
void DacModule::gapBegins(double at)
{
    dryAt = at;
    gapMarks.push_back(GapMark{current.wordsOutput, at, -1.0});
    if (gapMarks.size() > protocol::kMaxMonitorGaps)
        gapMarks.pop_front();
}

// Closes entries only if they are open: when the underrun list is full, its last entry belongs to
// an earlier gap and must stay as it is. The total is taken from dryAt and so does not depend on
// either list.
void DacModule::gapEnds(double now)
{
    if (!current.underrunList.empty() && current.underrunList.back().duration < 0)
        current.underrunList.back().duration = now - current.underrunList.back().at;
    if (!gapMarks.empty() && gapMarks.back().duration < 0)
        gapMarks.back().duration = now - gapMarks.back().at;
    current.gapSeconds += now - dryAt;
}

// Fills the block with what this monitor has not yet received and moves its cursor on. Each
// monitor has its own cursor, so they can read at different paces.
void DacModule::look(MonitorCursor& cursor, protocol::MonitorBlock& block)
{
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    if (running)
        advance(now);
    const double elapsed = running ? seconds(now - startedAt) : 0.0;
    block = protocol::MonitorBlock();
    block.generation = monitorGeneration;
    block.config.frequencyDivider = settings.frequencyDivider;
    block.config.channelCount = settings.channelCount;
    std::copy(std::begin(settings.channelTable), std::end(settings.channelTable),
              block.config.channelTable);
    block.flags = (running ? protocol::kMonitorRunning : 0u) |
                  (settings.ringMode ? protocol::kMonitorRing : 0u) |
                  (running && dry ? protocol::kMonitorDry : 0u);
    block.underruns = static_cast<uint32_t>(std::min<uint64_t>(current.underruns, UINT32_MAX));
    // The gap in progress counts up to now, as gapSeconds grows only when a gap ends.
    const double held = current.gapSeconds + (running && dry ? elapsed - dryAt : 0.0);
    block.gapMicros = static_cast<uint64_t>(held * 1e6);

    const bool ring = settings.ringMode != 0;
    // Words put out so far: from the running time for a ring, from the advanced count for a
    // stream, and the final number once stopped, which lets monitors fetch the rest.
    const uint64_t available =
        running ? (ring ? static_cast<uint64_t>(elapsed * wordRate) : current.wordsOutput)
                : endedWords;
    if (cursor.generation != monitorGeneration) {
        // A monitor that joins a generation already under way starts near its present.
        const uint64_t recent = static_cast<uint64_t>(0.2 * wordRate);
        // At 31250 words a second a newcomer gets the last 6250: with 100000 words put out it
        // starts at 93750. A monitor that has already followed the module starts at 0, so it sees
        // a new generation from its first word.
        cursor.next = cursor.joined || available <= recent ? 0 : available - recent;
        if (cursor.next > 0)
            block.flags |= protocol::kMonitorSkipped;
        cursor.generation = monitorGeneration;
        cursor.joined = true;
    }
    if (!ring) {
        // The history also holds words received but not yet played, so a full buffer shortens how
        // far back a monitor can reach. The comparison is made in the count of received words,
        // hence generationBase.
        const uint64_t oldest = receivedTotal > kHistoryWords ? receivedTotal - kHistoryWords : 0;
        if (generationBase + cursor.next < oldest) {
            cursor.next = oldest - generationBase; // this monitor fell behind: it loses words
            block.flags |= protocol::kMonitorSkipped;
        }
    }
    // Keeps the unsigned difference below from wrapping, and sends no words for a ring without a
    // pattern, whose size would otherwise be the divisor of the modulo.
    if (cursor.next > available || (ring && (!playing || playing->empty())))
        cursor.next = available;
    // What exceeds one block follows with the next call, as the cursor stops at end.
    const uint64_t end = std::min<uint64_t>(available, cursor.next + protocol::kMaxMonitorWords);
    block.first = cursor.next;
    block.words.resize(end - cursor.next);
    // A ring repeats its pattern: with 1000 words, output word 2500 is pattern word 500.
    for (uint64_t i = cursor.next; i < end; ++i)
        block.words[i - cursor.next] = ring ? (*playing)[i % playing->size()]
                                            : history[(generationBase + i) & (kHistoryWords - 1)];
    // A gap exactly at the end belongs to the next block once it has closed. While open it is
    // reported right away, and again in later blocks with its length so far. The limit of 4e9 µs
    // keeps the length within 32 bits.
    for (const GapMark& gap : gapMarks)
        if (gap.index >= cursor.next && (gap.index < end || (gap.index == end && gap.duration < 0)))
            block.gaps.push_back(protocol::MonitorGap{
                gap.index, static_cast<uint32_t>(std::min(
                               4e9, 1e6 * (gap.duration < 0 ? elapsed - gap.at : gap.duration)))});
    cursor.next = end;
}

// Succeeds also when nothing is running, and wakes a stopWait() that waits on another connection.
int DacModule::stopRequest()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
        endGeneration(Clock::now(), "stop request");
    changed.notify_all();
    return VRD8_OK;
}

int DacModule::stopWait(uint32_t timeoutMs, const PeerGone& peerGone)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (const int rc = takeFault(FaultOperation::StopWait))
        return rc;
    // Nothing in the simulation stops the output but a stop request, which acknowledges at
    // once; so a stop asked for before succeeds whatever the time-out.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Sleeps in pieces of at most kPeerCheck, to notice a client that has gone away. With a
    // time-out of 0 it only reports the present state.
    while (running && !stopping) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        changed.wait_until(lock, std::min(deadline, now + kPeerCheck),
                           [this] { return !running || stopping; });
        if (running && peerGone())
            return VRD8_E_CLOSED;
    }
    return running ? VRD8_E_TIMEOUT : VRD8_OK;
}

// Must be called before anything is written to the pattern: it gives the module a copy of its own
// if a generation or a recording shares the words.
void DacModule::ownPattern(uint64_t words)
{
    if (pattern.use_count() > 1) // a generation plays it
        pattern = std::make_shared<PatternWords>(*pattern);
    if (pattern->capacity() < pattern->size() + words) {
        // Room for the whole call at its first frame: a pattern sent in one call never moves.
        pattern->reserve(
            std::max<uint64_t>(pattern->size() + std::min(words, kBufferWords),
                               std::min<uint64_t>(kBufferWords, 2 * pattern->capacity())));
    }
}

// Takes a ring call back as a whole, including earlier frames already accepted. The count is
// limited because a stop between two frames starts a new record with wordsReceived at 0.
void DacModule::refuseCall()
{
    pattern->resize(std::min<uint64_t>(pattern->size(), callStart));
    current.wordsReceived -= std::min(current.wordsReceived, acceptedThisCall);
    acceptedThisCall = 0;
}

uint32_t* DacModule::ringRoom(const protocol::Request& request)
{
    std::lock_guard<std::mutex> lock(mutex);
    roomOffered = false;
    const bool firstOfCall = (request.dataFlags & protocol::kDataFirstOfCall) != 0;
    if (!configured || !settings.ringMode || request.words.empty() || (!firstOfCall && callCut))
        return nullptr;
    // The first frame asks for room for the whole call, later ones for themselves: a call of
    // 200000 words is tested in full although its first frame brings at most 65536.
    const uint64_t asked = firstOfCall ? request.callRemaining : request.words.size();
    if (pattern->size() + asked > kBufferWords)
        return nullptr; // refused as full
    ownPattern(asked);
    frameStart = pattern->size();
    // The pattern already counts these words before they have been checked; data() shortens it
    // again to what was accepted.
    pattern->resize(frameStart + request.words.size());
    roomOffered = true;
    return pattern->data() + frameStart;
}

// Wraps takeData() with the handling of the ring pattern: words read in place are cut back to the
// accepted number, others are appended afterwards.
int DacModule::data(const protocol::Request& request, uint32_t& accepted, bool& drop,
                    const PeerGone& peerGone)
{
    std::unique_lock<std::mutex> lock(mutex);
    // An offer is good for one frame only.
    const bool inPlace = std::exchange(roomOffered, false);
    if (!inPlace)
        frameStart = pattern->size();
    const int rc =
        takeData(lock, request, inPlace ? pattern->data() + frameStart : request.words.data(),
                 accepted, drop, peerGone);
    if (inPlace) // the room of words not taken goes back (a refused call took back more)
        pattern->resize(std::min<uint64_t>(pattern->size(), frameStart + accepted));
    else if (settings.ringMode && accepted > 0) {
        const bool firstOfCall = (request.dataFlags & protocol::kDataFirstOfCall) != 0;
        ownPattern(firstOfCall ? request.callRemaining : accepted);
        pattern->insert(pattern->end(), request.words.data(), request.words.data() + accepted);
    }
    return rc;
}

// Decides how many of a frame's words are taken. A result of VRD8_OK with fewer words than sent is
// normal for a stream whose time ran out. drop tells the caller to end the connection.
int DacModule::takeData(std::unique_lock<std::mutex>& lock, const protocol::Request& request,
                        const uint32_t* words, uint32_t& accepted, bool& drop,
                        const PeerGone& peerGone)
{
    accepted = 0;
    drop = false;
    if (!configured)
        return VRD8_E_NOT_CONFIGURED;
    const bool firstOfCall = (request.dataFlags & protocol::kDataFirstOfCall) != 0;
    const Clock::time_point arrived = Clock::now();
    // A frame sent ahead waits no longer than its call's time-out, which began with the call.
    const Clock::time_point asked = arrived + std::chrono::milliseconds(request.timeoutMs);
    const Clock::time_point deadline = firstOfCall ? asked : std::min(asked, callEnd);
    if (firstOfCall) {
        callEnd = asked;
        callCut = false;
    } else if (callCut) {
        return VRD8_OK; // the client sent it before it learnt that the call stopped short
    }
    // Every early return below leaves this set, so frames of the same call already on their way
    // are answered with 0 words instead of being taken after a hole.
    callCut = true; // until this frame is taken whole
    uint64_t limit = request.words.size();
    if (firstOfCall) {
        acceptedThisCall = 0;
        callStart = frameStart;
    }
    // In place, while the words just read are still in the cache.
    if (!protocol::validDataWords(words, request.words.size(), settings.channelCount)) {
        logModule("data rejected: invalid word");
        // A ring loses the whole call, while stream words from earlier frames are already in the
        // buffer and stay.
        if (settings.ringMode)
            refuseCall();
        return VRD8_E_ARGUMENT;
    }
    if (settings.ringMode) {
        const uint64_t asked = firstOfCall ? request.callRemaining : request.words.size();
        if (frameStart + asked > kBufferWords) {
            logModule("data rejected: ring buffer full (" + std::to_string(frameStart) + " + " +
                      std::to_string(asked) + " words)");
            return VRD8_E_RING_FULL;
        }
    }
    if (faults.hasShortSend && faults.shortSend > 0) {
        // Counted over the call, not the frame: with a limit of 100000 the first frame of 65536
        // words passes whole and the second is cut to 34464.
        const uint64_t left =
            acceptedThisCall < faults.shortSend ? faults.shortSend - acceptedThisCall : 0;
        if (limit > left) {
            limit = left;
            logModule("fault: send accepts only " + std::to_string(faults.shortSend) + " words");
        }
    }
    if (faults.hasDropAfter && faults.dropAfterWords > 0) {
        const uint64_t left = faults.dropAfterWords > receivedSinceOpen
                                  ? faults.dropAfterWords - receivedSinceOpen
                                  : 0;
        // Equality counts too, so the connection also drops when a frame ends exactly at the
        // limit: after 900 of 1000 words, a frame of 100 is taken whole and then dropped.
        if (limit >= left) {
            limit = left;
            drop = true;
        }
    }
    auto take = [&](uint64_t count) {
        if (!settings.ringMode) { // ring words are placed by data()
            buffered += count;
            if (recorder)
                recordWords(words + accepted, count);
            keepForMonitors(words + accepted, count);
        }
        current.wordsReceived += count;
        receivedSinceOpen += count;
        acceptedThisCall += count;
        // Raised last, because the calls above use the old value as the position of the new words.
        accepted += static_cast<uint32_t>(count);
    };
    // The room was checked above, so a ring never waits.
    if (settings.ringMode) {
        take(limit);
    } else {
        for (;;) {
            const Clock::time_point now = Clock::now();
            // Advancing first frees the room of the words played meanwhile and fixes whether the
            // output is dry at this moment.
            advance(now);
            const uint64_t room = kBufferWords - buffered;
            const uint64_t count = std::min<uint64_t>(room, limit - accepted);
            if (count > 0) {
                take(count);
                if (dry) {
                    // The output resumes now. advance() has just set lastAdvance to the same
                    // moment, so the new words are timed from here.
                    dry = false;
                    carry = 0.0;
                    gapEnds(seconds(now - startedAt));
                }
            }
            // Tested after taking, so a time-out of 0 still accepts whatever fits at once.
            if (accepted == limit || stopping || now >= deadline)
                break;
            if (peerGone()) {
                drop = true;
                return VRD8_E_CLOSED;
            }
            Clock::time_point until = std::min(deadline, now + kPeerCheck);
            if (running) {
                // The buffer is full here, so the rest fits once as many words have been played:
                // 3125 words at 31250 a second take 0.1 s. When not running nothing frees room,
                // and the loop looks again after kPeerCheck.
                const double need = double(limit - accepted) - carry;
                const auto wait = std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(std::max(need, 1.0) / wordRate));
                until = std::min(deadline, now + wait);
            }
            // The mutex is free during the wait, so a start, a stop or a monitor can go ahead
            // meanwhile.
            changed.wait_until(lock, until, [this] { return stopping; });
        }
    }
    if (drop)
        logModule("fault: connection dropped after " + std::to_string(receivedSinceOpen) +
                  " words");
    // Later frames of the call are accepted only if this one was taken whole, which keeps the
    // words in order without a hole.
    callCut = accepted < request.words.size();
    return VRD8_OK;
}

// Notices an underrun even while no client or monitor calls.
void DacModule::tick()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
        advance(Clock::now());
}

// Ends the waits in takeData() and stopWait().
void DacModule::shutdown()
{
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    changed.notify_all();
}

} // namespace cratesim::service
