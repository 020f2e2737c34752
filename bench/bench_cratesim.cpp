// The stand-in crate system's speed: sustained streaming through VRD8_Send and the service
// against the DAC's 500 000 words/s, the raw capacity of a send, the CPU time both sides spend
// per second of streamed output, and the round trip of a control request.
#include "vrd8api.h"
#include "vrtapi.h"

#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t kLocalhost = 0x7F000001;
constexpr double kDacWords = 500000.0; // words/s at divider 60

// cratesim on a free port, started and stopped around the benchmarks; its pid tells its CPU.
class Service
{
public:
    // recordFolder: the service records every generation there (--record) when not empty.
    bool start(const std::string& recordFolder = std::string())
    {
#ifdef CRATESIM_EXECUTABLE
        int out[2];
        if (::pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = CRATESIM_EXECUTABLE;
        char portOption[] = "--port", zero[] = "0";
        char recordOption[] = "--record";
        std::vector<char> folder(recordFolder.begin(), recordFolder.end());
        folder.push_back('\0');
        char* argv[] = {program,       portOption,
                        zero,          recordFolder.empty() ? nullptr : recordOption,
                        folder.data(), nullptr};
        const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            return false;
        }
        char line[64] = {};
        size_t used = 0;
        while (used + 1 < sizeof line) {
            const ssize_t n = ::read(out[0], line + used, 1);
            if (n <= 0 || line[used] == '\n')
                break;
            ++used;
        }
        ::close(out[0]);
        unsigned port = 0;
        if (std::sscanf(line, "port %u", &port) != 1)
            return false;
        portText = std::to_string(port);
        use();
        return true;
#else
        return false;
#endif
    }
    ~Service()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Makes the libraries' next open reach this service.
    void use() const
    {
        ::setenv("VRT_SERVICE_PORT", portText.c_str(), 1);
    }
    // User and system CPU seconds of the service so far.
    double cpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            return 0.0;
        unsigned long user = 0, system = 0;
        // Fields after the command: state, then 10 numbers, then utime and stime.
        std::sscanf(text.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                    &user, &system);
        return double(user + system) / double(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid = -1;
    std::string portText;
};

Service& service()
{
    static Service instance;
    return instance;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec * 1e-9;
}

double wallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec * 1e-9;
}

bool openModule(TVRD8& d, bool ring, int channels = 1)
{
    VRD8_Init(&d);
    if (VRD8_Open(&d, kLocalhost, 11111, "VRT-0001", 2) != VRD8_OK)
        return false;
    for (int i = 0; i < channels; ++i)
        d.channelTable[i] = VRD8_CreateLChannel(i + 1, false);
    d.channelCount = uint8_t(channels);
    d.frequencyDivider = 60;
    d.configFlag1 = 1;
    d.ringMode = ring ? 1 : 0;
    return VRD8_Config(&d) == VRD8_OK;
}

std::vector<uint32_t> sineWords(TVRD8& d, int count)
{
    std::vector<double> volts(count);
    for (int i = 0; i < count; ++i)
        volts[i] = 5.0 * __builtin_sin(6.283185307179586 * i / 500.0);
    std::vector<uint32_t> words(count);
    VRD8_ProcessData(&d, volts.data(), words.data(), count, 1);
    return words;
}

// Loopback TCP on its own, the limit for a send: bytes from one socket to another read into a
// buffer of its size, the listener's end on a thread of its own. Seconds for the transfer.
double loopbackSeconds(const uint8_t* bytes, size_t size, std::vector<uint8_t>& sink)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLocalhost);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0.0;
    const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(sender, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return 0.0;
    const int receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    sink.resize(size);
    std::thread reading([&] {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::recv(receiver, sink.data() + done, size - done, 0);
            if (n <= 0)
                break;
            done += size_t(n);
        }
    });
    const double started = wallSeconds();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(sender, bytes + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    reading.join();
    const double seconds = wallSeconds() - started;
    ::close(sender);
    ::close(receiver);
    return seconds;
}

// Streaming as the program does it: the buffer kept full by blocking sends of 0.1 s each, the
// DAC consuming in real time. Each iteration streams one block.
void BM_StreamSustained(benchmark::State& state)
{
    TVRD8 d;
    if (!openModule(d, false)) {
        state.SkipWithError("no service");
        return;
    }
    const std::vector<uint32_t> block = sineWords(d, 50000);
    const std::vector<uint32_t> fill = sineWords(d, VRD8_BUFFER_WORDS - 1000);
    VRD8_Send(&d, fill.data(), int(fill.size()), 1000);
    VRD8_DACStart(&d);
    int64_t words = 0;
    const double clientStart = processCpuSeconds(), serviceStart = service().cpuSeconds();
    const double wallStart = wallSeconds();
    for (auto _ : state) {
        const int sent = VRD8_Send(&d, block.data(), int(block.size()), 1000);
        if (sent < 0) {
            state.SkipWithError("send failed");
            break;
        }
        words += sent;
    }
    const double wall = wallSeconds() - wallStart;
    const double streamed = double(words) / kDacWords; // seconds of output
    state.counters["words_per_s"] = double(words) / wall;
    state.counters["ratio_to_500k"] = double(words) / wall / kDacWords;
    state.counters["client_cpu_per_s"] = (processCpuSeconds() - clientStart) / streamed;
    state.counters["service_cpu_per_s"] = (service().cpuSeconds() - serviceStart) / streamed;
    VRD8_DACStopRequest(&d);
    VRD8_DACStopResponseWait(&d, 0);
    VRD8_Close(&d);
}
BENCHMARK(BM_StreamSustained)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one VRD8_Send can move when nothing waits: ring mode, the largest call the program makes.
void BM_SendCapacity(benchmark::State& state)
{
    TVRD8 d;
    if (!openModule(d, true)) {
        state.SkipWithError("no service");
        return;
    }
    const std::vector<uint32_t> words = sineWords(d, 2096895);
    int64_t total = 0;
    double sending = 0.0, loopback = 0.0;
    std::vector<uint8_t> sink;
    for (auto _ : state) {
        state.PauseTiming();
        VRD8_Config(&d); // empties the buffer
        loopback +=
            loopbackSeconds(reinterpret_cast<const uint8_t*>(words.data()), 4 * words.size(), sink);
        state.ResumeTiming();
        const double started = wallSeconds();
        total += VRD8_Send(&d, words.data(), int(words.size()), 1000);
        sending += wallSeconds() - started;
    }
    state.counters["words_per_s"] = double(total) / sending;
    state.counters["ratio_to_500k"] = double(total) / sending / kDacWords;
    // The same bytes over plain loopback TCP, measured between the sends: 1 is the limit.
    state.counters["ratio_to_tcp"] = loopback / sending;
    VRD8_Close(&d);
}
BENCHMARK(BM_SendCapacity)->Unit(benchmark::kMillisecond)->UseRealTime();

// One control request and its reply.
void BM_ControlRoundTrip(benchmark::State& state)
{
    TVRD8 d;
    if (!openModule(d, true)) {
        state.SkipWithError("no service");
        return;
    }
    // The stop wait on a stopped module: the stop request's own answer is read by the next call.
    for (auto _ : state)
        benchmark::DoNotOptimize(VRD8_DACStopResponseWait(&d, 0));
    VRD8_Close(&d);
}
BENCHMARK(BM_ControlRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CrateListRoundTrip(benchmark::State& state)
{
    TVRT control;
    VRT_Init(&control);
    if (VRT_OpenSvcControl(&control, kLocalhost, 11111) != VRT_OK) {
        state.SkipWithError("no service");
        return;
    }
    char list[VRT_MAX_CRATES][VRT_SERIAL_SIZE];
    for (auto _ : state)
        benchmark::DoNotOptimize(VRT_GetCrates(&control, list));
    VRT_Close(&control);
}
BENCHMARK(BM_CrateListRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A ring-mode restart as the program makes it (stop, reset, configuration, the 1.5 M words of an
// eight-channel pattern in one send, start), on a service that records every generation and on
// one that does not, in turn: a recording must cost the restart nothing. The stop's reply
// (stop_us, stop_record_us) and the whole restart (restart_ms, restart_record_ms) are medians;
// x_stop and x_restart are recording over not recording (the goal: 1).
void BM_RestartRecorded(benchmark::State& state)
{
    char folder[] = "/tmp/bench_cratesim_record_XXXXXX";
    Service recording;
    if (::mkdtemp(folder) == nullptr || !recording.start(folder)) {
        state.SkipWithError("no recording service");
        return;
    }
    TVRD8 modules[2];
    recording.use();
    const bool recorded = openModule(modules[1], true, 8);
    service().use();
    if (!recorded || !openModule(modules[0], true, 8)) {
        state.SkipWithError("no service");
        return;
    }
    const std::vector<uint32_t> words = sineWords(modules[0], 187500 * 8);
    for (TVRD8& d : modules)
        if (VRD8_Send(&d, words.data(), int(words.size()), 1000) != int(words.size()) ||
            VRD8_DACStart(&d) != VRD8_OK) {
            state.SkipWithError("the first start failed");
            return;
        }
    std::vector<double> stops[2], restarts[2];
    for (auto _ : state) {
        for (int m = 0; m < 2; ++m) {
            TVRD8& d = modules[m];
            ::usleep(20000); // the output runs a while, as between a user's restarts
            const double started = wallSeconds();
            VRD8_DACStopRequest(&d);
            VRD8_DACStopResponseWait(&d, 0);
            const double stopped = wallSeconds();
            VRD8_Reset(&d);
            VRD8_Config(&d);
            VRD8_Send(&d, words.data(), int(words.size()), 1000);
            VRD8_DACStart(&d);
            stops[m].push_back(stopped - started);
            restarts[m].push_back(wallSeconds() - started);
        }
    }
    auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const double stop = median(stops[0]), stopRecord = median(stops[1]);
    const double restart = median(restarts[0]), restartRecord = median(restarts[1]);
    state.counters["stop_us"] = stop * 1e6;
    state.counters["stop_record_us"] = stopRecord * 1e6;
    state.counters["restart_ms"] = restart * 1e3;
    state.counters["restart_record_ms"] = restartRecord * 1e3;
    state.counters["x_stop"] = stopRecord / stop;
    state.counters["x_restart"] = restartRecord / restart;
    for (TVRD8& d : modules) {
        VRD8_DACStopRequest(&d);
        VRD8_DACStopResponseWait(&d, 0);
        VRD8_Close(&d);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RestartRecorded)->Iterations(31)->Unit(benchmark::kMillisecond)->UseRealTime();

// The eight AC channels of the program's restart benchmark (bench_program), one exact period of
// all of them at 62 500 Hz: 62 500 frames, 500 000 words. millivolts1: channel 1's amplitude,
// which the restarts vary.
std::vector<uint32_t> eightChannelWords(TVRD8& d, int millivolts1)
{
    const double millivolts[8] = {double(millivolts1), 2000, 3000, 1500, 500, 6000, 2500, 700};
    const double hertz[8] = {1234, 777, 4321, 999, 31, 15625, 3, 10007};
    constexpr int frames = 62500;
    std::vector<double> volts(size_t(frames) * 8);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 8; ++c)
            volts[size_t(f) * 8 + c] = millivolts[c] * 1.4142135623730951e-3 *
                                       __builtin_sin(6.283185307179586 * hertz[c] * f / frames);
    std::vector<uint32_t> words(volts.size());
    VRD8_ProcessData(&d, volts.data(), words.data(), int(words.size()), 1);
    return words;
}

size_t summariesIn(const std::string& folder)
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().extension() == ".txt";
    return count;
}

// What the service's recorder costs per generation of the eight-channel restart (a ring of
// 500 000 words, as the program sends it): the recording service's CPU from the first restart
// until every summary is written, less the same restarts' CPU on a service that does not record,
// over the generations. Arg 0: every load new (channel 1's amplitude one mV more each time);
// arg 1: two loads in turn (1000 and 1001 mV, as bench_program's restarts type them).
void BM_RecorderGeneration(benchmark::State& state)
{
    const bool alternate = state.range(0) == 1;
    char folder[] = "/tmp/bench_cratesim_recorder_XXXXXX";
    Service recording;
    if (::mkdtemp(folder) == nullptr || !recording.start(folder)) {
        state.SkipWithError("no recording service");
        return;
    }
    Service plain;
    if (!plain.start()) {
        state.SkipWithError("no service");
        return;
    }
    const Service* services[2] = {&plain, &recording};
    TVRD8 modules[2];
    for (int s = 0; s < 2; ++s) {
        services[s]->use();
        if (!openModule(modules[s], true, 8)) {
            state.SkipWithError("cannot open the module");
            return;
        }
    }
    double cpu[2] = {};
    size_t generations = 0;
    for (auto _ : state) {
        for (int s = 0; s < 2; ++s) {
            TVRD8& d = modules[s];
            const double before = services[s]->cpuSeconds();
            for (int n = 0; n < 16; ++n) {
                const int millivolts = alternate ? 1000 + n % 2 : 1000 + n;
                const std::vector<uint32_t> words = eightChannelWords(d, millivolts);
                VRD8_DACStopRequest(&d);
                VRD8_DACStopResponseWait(&d, 1000);
                VRD8_Reset(&d);
                VRD8_Config(&d);
                VRD8_Send(&d, words.data(), int(words.size()), 1000);
                VRD8_DACStart(&d);
            }
            VRD8_DACStopRequest(&d);
            VRD8_DACStopResponseWait(&d, 1000);
            if (s == 1) {
                generations += 16;
                const double deadline = wallSeconds() + 120.0;
                while (summariesIn(folder) < generations && wallSeconds() < deadline)
                    ::usleep(2000);
                if (summariesIn(folder) < generations) {
                    state.SkipWithError("the recordings were not written");
                    return;
                }
            }
            cpu[s] += services[s]->cpuSeconds() - before;
        }
    }
    for (TVRD8& d : modules)
        VRD8_Close(&d);
    state.counters["recorder_cpu_ms"] = (cpu[1] - cpu[0]) / double(generations) * 1e3;
    state.counters["service_cpu_ms"] = cpu[0] / double(generations) * 1e3;
    service().use();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RecorderGeneration)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!service().start()) {
        std::fprintf(stderr, "bench_cratesim: cannot start the crate service\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
