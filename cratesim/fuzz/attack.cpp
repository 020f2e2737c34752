// A mixed attack on one running crate service (cratesim/fuzz/attack starts it): random frames,
// hundreds of clients, clients that vanish mid-wait, start/stop loops of 2 M-word ring
// patterns, while a well-behaved client streams eight channels at 62.5 kHz each. Prints what
// the well-behaved client saw and what each attacker managed; exits non-zero when the
// well-behaved client had an error.
//
// Usage: attack PORT SECONDS (the service's configuration: cratesim/fuzz/attack)
#include "vrd8api.h"
#include "vrtapi.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLocalhost = 0x7F000001;
uint16_t port = 0;
std::atomic<bool> ending{false};

int connectRaw()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(kLocalhost);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
std::vector<uint8_t> frame(uint16_t type, uint32_t sequence, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out;
    put32(out, 0x53545256u);
    put32(out, uint32_t(body.size()));
    put16(out, type);
    put16(out, 0);
    put32(out, sequence);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
std::vector<uint8_t> openModuleBody(int slot)
{
    std::vector<uint8_t> body;
    put16(body, 1);
    put16(body, uint16_t(slot));
    const char serial[16] = "VRT-0001";
    body.insert(body.end(), serial, serial + 16);
    return body;
}
void sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}
// Reads one reply (or gives up after timeoutMs); its result, or 1 when none came.
int readReply(int fd, int timeoutMs)
{
    std::vector<uint8_t> bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t wanted = 16;
    while (bytes.size() < wanted && Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        uint8_t buffer[4096];
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, wanted - bytes.size()), 0);
        if (n <= 0)
            return 1;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() == 16)
            wanted = 16 + (bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24);
    }
    if (bytes.size() < 20)
        return 1;
    return int32_t(bytes[16] | bytes[17] << 8 | bytes[18] << 16 | uint32_t(bytes[19]) << 24);
}

struct Figures
{
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
};

// Eight channels at divider 60: 62.5 kHz each, 500 000 words/s, kept about 1 s ahead.
void wellBehaved(double seconds, long& errors, long& sentWords, std::string& firstError)
{
    TVRD8 d;
    VRD8_Init(&d);
    auto fail = [&](const char* what, int rc) {
        if (errors++ == 0)
            firstError = std::string(what) + " " + std::to_string(rc);
    };
    int rc = VRD8_Open(&d, kLocalhost, port, "VRT-0001", 2);
    if (rc != VRD8_OK)
        return fail("open", rc);
    d.channelCount = 8;
    for (int c = 0; c < 8; ++c)
        d.channelTable[c] = VRD8_CreateLChannel(c + 1, false);
    d.frequencyDivider = 60;
    d.ringMode = 0;
    if ((rc = VRD8_Config(&d)) != VRD8_OK)
        return fail("config", rc);
    const int chunk = 50000; // 0.1 s
    std::vector<double> volts(chunk);
    std::vector<uint32_t> words(chunk);
    long frame = 0;
    auto next = [&]() {
        for (int i = 0; i < chunk; i += 8, ++frame)
            for (int c = 0; c < 8; ++c)
                volts[i + c] = 5.0 * std::sin(2 * M_PI * frame * (c + 1) / 625.0);
        VRD8_ProcessData(&d, volts.data(), words.data(), chunk, 1);
    };
    for (int i = 0; i < 10; ++i) { // 1 s ahead before the start
        next();
        const int n = VRD8_Send(&d, words.data(), chunk, 2000);
        if (n != chunk)
            return fail("send before start", n);
        sentWords += n;
    }
    if ((rc = VRD8_DACStart(&d)) != VRD8_OK)
        return fail("start", rc);
    // The attackers end 3 s before this client stops, so that the recorder has room again for
    // its recording when it stops.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    const auto calm = end - std::chrono::seconds(3);
    while (Clock::now() < end) {
        if (Clock::now() >= calm)
            ending = true;
        next();
        // Waits for room: the buffer holds about 4 s, the service takes 0.1 s of it per 0.1 s.
        const int n = VRD8_Send(&d, words.data(), chunk, 3000);
        if (n != chunk)
            return fail("send", n);
        sentWords += n;
    }
    if ((rc = VRD8_DACStopRequest(&d)) != VRD8_OK)
        fail("stop", rc);
    if ((rc = VRD8_Close(&d)) != VRD8_OK)
        fail("close", rc);
}

// Start/stop of a full ring buffer, as fast as the service answers.
void ringLooper(int slot, int channels, Figures& figures)
{
    TVRD8 d;
    VRD8_Init(&d);
    while (!ending) {
        if (VRD8_IsOpened(&d) != 0) {
            if (VRD8_Open(&d, kLocalhost, port, "VRT-0001", slot) != VRD8_OK) {
                ++figures.failed;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            d.channelCount = uint8_t(channels);
            for (int c = 0; c < channels; ++c)
                d.channelTable[c] = VRD8_CreateLChannel(c + 1, false);
            d.frequencyDivider = 0;
            d.ringMode = 1;
            std::vector<uint32_t> words(2097152);
            for (size_t i = 0; i < words.size(); ++i)
                words[i] = uint32_t(i % channels) << 16 | uint32_t(i % 3000);
            if (VRD8_Config(&d) != VRD8_OK ||
                VRD8_Send(&d, words.data(), int(words.size()), 10000) != int(words.size())) {
                ++figures.failed;
                VRD8_Close(&d);
                continue;
            }
        }
        if (VRD8_DACStart(&d) == VRD8_OK && VRD8_DACStopRequest(&d) == VRD8_OK)
            ++figures.done;
        else
            ++figures.failed;
    }
    VRD8_Close(&d);
}

// Connections that send random or damaged frames, or random bytes.
void randomFrames(unsigned seed, Figures& figures)
{
    std::mt19937 random(seed);
    const uint16_t types[] = {1, 2, 3, 4, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x99};
    while (!ending) {
        const int fd = connectRaw();
        if (fd < 0) {
            ++figures.failed;
            continue;
        }
        std::vector<uint8_t> bytes;
        if (random() % 2)
            bytes = frame(0x10, 1, openModuleBody(8 + int(random() % 3)));
        for (int n = 0; n < 4; ++n) {
            std::vector<uint8_t> body(random() % 300);
            for (auto& byte : body)
                byte = uint8_t(random());
            std::vector<uint8_t> one = frame(types[random() % 13], random(), body);
            if (random() % 4 == 0) // damage the header
                one[random() % 16] = uint8_t(random());
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        if (random() % 5 == 0)
            bytes.resize(bytes.size() / 2);
        sendAll(fd, bytes);
        readReply(fd, 20);
        ::close(fd);
        ++figures.done;
    }
}

// Many clients at once, holding their connections a while, beyond the service's limit.
void crowd(Figures& figures)
{
    while (!ending) {
        std::vector<TVRT> records(300);
        for (TVRT& record : records) {
            VRT_Init(&record);
            if (VRT_OpenSvcControl(&record, kLocalhost, port) == VRT_OK)
                ++figures.done;
            else
                ++figures.failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (TVRT& record : records)
            VRT_Close(&record);
    }
}

// Opens a module, starts it and asks for a stop-wait of 49 days, then vanishes (a reset, as a
// killed process's socket would be dropped); the module must be free again at once.
void vanisher(int slot, Figures& figures, Figures& reopened, std::atomic<long>& held)
{
    while (!ending) {
        const int fd = connectRaw();
        if (fd < 0) {
            ++figures.failed;
            continue;
        }
        std::vector<uint8_t> config = {60, 1, 0, 0, 0, 1, 0, 0};
        put32(config, 1);
        config.resize(8 + 32);
        std::vector<uint8_t> data;
        put32(data, 100);
        put32(data, 1);
        put32(data, 1);
        put32(data, 1);
        put32(data, 1000);
        std::vector<uint8_t> wait;
        put32(wait, 0xFFFFFFFFu);
        const std::vector<std::vector<uint8_t>> steps = {frame(0x10, 1, openModuleBody(slot)),
                                                         frame(0x13, 2, config),
                                                         frame(0x17, 3, data), frame(0x14, 4, {})};
        bool ok = true;
        for (const auto& step : steps) {
            sendAll(fd, step);
            ok = ok && readReply(fd, 3000) == 0;
        }
        sendAll(fd, frame(0x16, 5, wait));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        ok ? ++figures.done : ++figures.failed;
        // The module is free again within a second.
        TVRD8 d;
        VRD8_Init(&d);
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        bool free = false;
        int rc = VRD8_OK;
        while (!free && Clock::now() < deadline) {
            rc = VRD8_Open(&d, kLocalhost, port, "VRT-0001", slot);
            free = rc == VRD8_OK;
            if (!free)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (free) {
            VRD8_Close(&d);
            ++reopened.done;
        } else if (rc == VRD8_E_BUSY) {
            ++held; // the vanished client's session still holds it
        } else {
            ++reopened.failed; // not served (the client limit, filled by the crowd)
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    port = uint16_t(std::atoi(argv[1]));
    const double seconds = std::atof(argv[2]);
    Figures rings, frames, crowds, vanished, reopened;
    std::atomic<long> held{0};
    std::vector<std::thread> attackers;
    for (int slot : {3, 4, 5})
        attackers.emplace_back(ringLooper, slot, 8, std::ref(rings));
    for (unsigned i = 0; i < 4; ++i)
        attackers.emplace_back(randomFrames, 1234 + i, std::ref(frames));
    attackers.emplace_back(crowd, std::ref(crowds));
    for (int slot : {6, 7})
        attackers.emplace_back(vanisher, slot, std::ref(vanished), std::ref(reopened),
                               std::ref(held));

    long errors = 0, sent = 0;
    std::string firstError;
    wellBehaved(seconds, errors, sent, firstError);
    ending = true; // also when it ended early
    for (std::thread& attacker : attackers)
        attacker.join();
    std::printf("well-behaved client: %ld words sent, %ld errors%s%s\n", sent, errors,
                errors ? ", first: " : "", firstError.c_str());
    std::printf("ring start/stop loops: %ld done, %ld failed\n", rings.done.load(),
                rings.failed.load());
    std::printf("random-frame connections: %ld\n", frames.done.load());
    std::printf("crowd control connections: %ld opened, %ld refused\n", crowds.done.load(),
                crowds.failed.load());
    std::printf("vanishing clients: %ld (%ld set-ups not served); module free again within 1 s: "
                "%ld, still held (busy): %ld, check not served: %ld\n",
                vanished.done.load(), vanished.failed.load(), reopened.done.load(), held.load(),
                reopened.failed.load());
    return errors == 0 ? 0 : 1;
}
