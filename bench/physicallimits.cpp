/*
 * Times the machine's basic operations on the steady clock: memory writes and copies, loopback
 * TCP, thread wake-ups, inotify events and sines. The small exchanges share one pattern: a second
 * thread sleeps in poll(), the measuring thread idles, notes the time and triggers it, and
 * medianOf() repeats this. A failed mapping, socket or exchange comes back as NAN. Helper threads
 * are joined before a result is returned, so the descriptors and locals they use outlive them. The
 * memory and bulk TCP figures share the two buffers of resident(), which has no lock, so those
 * calls must not overlap.
 */
#include "physicallimits.h"

#include <arpa/inet.h>
#include <immintrin.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <vector>

extern "C" __m256d _ZGVdN4v_sin(__m256d x); // glibc's libmvec, AVX2 variant

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A resident buffer of bytes, written once so that its pages are mapped.
std::vector<char>& resident(int which, std::size_t bytes)
{
    static std::vector<char> buffers[2];
    std::vector<char>& buffer = buffers[which];
    // A buffer only grows, and growing may move it, so callers fetch the pointer anew for each
    // measurement. They do so before starting the clock, which keeps the page faults of the first
    // write out of the figure.
    if (buffer.size() < bytes) {
        buffer.assign(bytes, 0);
    }
    return buffer;
}

// The begin index lets vectorSines() hand over the elements left after its last full group of
// four.
__attribute__((noinline)) void scalarSines(double* out, std::size_t begin, std::size_t end,
                                           double step)
{
    for (std::size_t i = begin; i < end; ++i)
        out[i] = std::sin(double(i) * step);
}

// Only this function is compiled for AVX2, so the caller must have checked the processor first.
__attribute__((target("avx2"))) void vectorSines(double* out, std::size_t count, double step)
{
    // The arguments run from the highest lane to the lowest, so lane 0 adds nothing. At i = 4 the
    // four lanes hold 4, 5, 6 and 7 times step.
    const __m256d lanes = _mm256_set_pd(3 * step, 2 * step, step, 0.0);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(double(i) * step), lanes);
        _mm256_storeu_pd(out + i, _ZGVdN4v_sin(x));
    }
    // With count 10 the loop does elements 0 to 7 and this call does 8 and 9.
    scalarSines(out, i, count, step);
}

int64_t nanoseconds(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The measuring thread's pause before an exchange: the machine left idle, as before a user's key.
void idle(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Asleep in poll() until fd is readable; false at the timeout (every wait ends).
bool readable(int fd, int timeoutMs = 10000)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// One send() may take only part of the data, so the loop goes on from where it stopped.
// MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the process.
bool sendAll(int fd, const char* data, std::size_t bytes)
{
    while (bytes > 0) {
        const ssize_t n = ::send(fd, data, bytes, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        bytes -= std::size_t(n);
    }
    return true;
}

bool recvAll(int fd, char* data, std::size_t bytes)
{
    while (bytes > 0) {
        // A result of 0 means the peer has closed its side. That counts as a failure even when
        // part of the bytes came.
        const ssize_t n = ::recv(fd, data, bytes, 0);
        if (n <= 0)
            return false;
        data += n;
        bytes -= std::size_t(n);
    }
    return true;
}

// Two ends of one loopback TCP connection, TCP_NODELAY on both, as the module library's.
struct LoopbackPair
{
    int near = -1;
    int far = -1;

    LoopbackPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so bind() picks a free one and getsockname()
        // reads it back for connect().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            near = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The kernel completes the connection from the listen queue, so connect() returns
            // before accept4() is called and one thread can make both ends.
            if (near >= 0 &&
                ::connect(near, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                far = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        // The listener is needed only for the set-up; the accepted connection lives on without it.
        closeIfOpen(listener);
        const int on = 1;
        for (int end : {near, far})
            if (end >= 0)
                ::setsockopt(end, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~LoopbackPair()
    {
        closeIfOpen(near);
        closeIfOpen(far);
    }
    // A copy would close the same two descriptors a second time.
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
    bool ok() const { return near >= 0 && far >= 0; }
};

// One thread's wake-up call to another: an eventfd the woken thread sleeps on in poll().
struct Waker
{
    const int fd = ::eventfd(0, EFD_CLOEXEC);

    Waker() = default;
    ~Waker() { closeIfOpen(fd); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    void post()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
    // Asleep until posted (the posts so far taken); false at the timeout or on a failure.
    bool wait(int timeoutMs = 10000)
    {
        // An eventfd holds a counter: reading returns the sum and sets it back to zero, so two
        // posts before a wait are taken by a single read as 2.
        uint64_t posts = 0;
        return fd >= 0 && readable(fd, timeoutMs) && ::read(fd, &posts, sizeof posts) > 0;
    }
};

} // namespace

double PhysicalLimits::writeFreshSeconds(std::size_t bytes)
{
    const Clock::time_point start = Clock::now();
    void* pages =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return NAN;
    std::memset(pages, 1, bytes);
    ::munmap(pages, bytes);
    // The clock is read after munmap(), so giving the pages back is part of the time.
    return since(start);
}

double PhysicalLimits::writeReusedSeconds(std::size_t bytes)
{
    char* buffer = resident(0, bytes).data();
    const Clock::time_point start = Clock::now();
    std::memset(buffer, 2, bytes);
    // Tells the compiler that the buffer's memory may be read here, so it cannot drop the memset()
    // as having no effect.
    asm volatile("" : : "r"(buffer) : "memory");
    return since(start);
}

double PhysicalLimits::copyReusedSeconds(std::size_t bytes)
{
    char* from = resident(0, bytes).data();
    char* to = resident(1, bytes).data();
    const Clock::time_point start = Clock::now();
    std::memcpy(to, from, bytes);
    asm volatile("" : : "r"(to) : "memory");
    return since(start);
}

double PhysicalLimits::loopbackTcpSeconds(std::size_t bytes)
{
    LoopbackPair pair;
    if (!pair.ok())
        return NAN;
    const char* data = resident(0, bytes).data();
    char* sink = resident(1, bytes).data();
    bool received = false;
    // The reader sends its byte even after a failed receive, so the answer alone proves nothing;
    // received decides. It is a plain bool because it is read only after the join.
    std::thread reader([&] {
        received = recvAll(pair.far, sink, bytes);
        const char done = 1;
        sendAll(pair.far, &done, 1);
    });
    const Clock::time_point start = Clock::now();
    char answer = 0;
    const bool ok = sendAll(pair.near, data, bytes) && recvAll(pair.near, &answer, 1);
    const double seconds = since(start);
    reader.join();
    return ok && received ? seconds : NAN;
}

double PhysicalLimits::loopbackRoundTripSeconds(int idleMs)
{
    constexpr std::size_t requestBytes = 32;
    constexpr std::size_t replyBytes = 16;
    LoopbackPair pair;
    if (!pair.ok())
        return NAN;
    // The answering side, as the service's session: asleep until a request comes, then a reply.
    std::thread answerer([&] {
        char request[requestBytes];
        // The reply is sent from the request's own buffer, 16 of its 32 bytes. The loop ends when
        // the connection closes or when no request comes within the 10 s timeout of readable(), so
        // idleMs has to stay below that.
        while (readable(pair.far) && recvAll(pair.far, request, requestBytes) &&
               sendAll(pair.far, request, replyBytes)) {
        }
    });
    const double seconds = medianOf(exchanges, [&]() -> double {
        idle(idleMs);
        char request[requestBytes] = {};
        char reply[replyBytes];
        const Clock::time_point start = Clock::now();
        const bool ok = sendAll(pair.near, request, requestBytes) && readable(pair.near) &&
                        recvAll(pair.near, reply, replyBytes);
        return ok ? since(start) : NAN;
    });
    ::shutdown(pair.near, SHUT_WR); // the answerer reads the end and returns
    answerer.join();
    return seconds;
}

double PhysicalLimits::threadWakeSeconds(int idleMs)
{
    Waker wake;
    Waker answer;
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> wokeAt{0};
    std::thread sleeper([&] {
        // stopping is looked at after each wake-up, so ending the thread takes both the flag and
        // one more post.
        while (wake.wait() && !stopping.load()) {
            // The time is stored before the answer is posted, so the measuring thread finds this
            // exchange's value once its wait returns.
            wokeAt.store(nanoseconds(Clock::now()));
            answer.post();
        }
    });
    const double seconds = medianOf(exchanges, [&]() -> double {
        idle(idleMs);
        const Clock::time_point start = Clock::now();
        wake.post();
        if (!answer.wait())
            return NAN;
        // Both times come from the steady clock, which the threads share, so they can be
        // subtracted. The way back through answer is not counted.
        return (wokeAt.load() - nanoseconds(start)) * 1e-9;
    });
    stopping.store(true);
    wake.post();
    sleeper.join();
    return seconds;
}

double PhysicalLimits::logLineSeenSeconds(const std::string& path, int idleMs)
{
    static const char line[] = "slot 2: start ring\n";
    // The terminating null is left out: 19 bytes are written and compared, not 20.
    constexpr std::size_t lineBytes = sizeof line - 1;
    const int file =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    // The file is opened and emptied before the watch is added, so the truncation itself raises no
    // event.
    const int watch = inotify_init1(IN_CLOEXEC);
    if (file < 0 || watch < 0 || inotify_add_watch(watch, path.c_str(), IN_MODIFY) < 0) {
        closeIfOpen(file);
        closeIfOpen(watch);
        return NAN;
    }
    Waker answer;
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> seenAt{0};
    std::thread watcher([&] {
        const int reading = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        off_t offset = 0;
        char events[4096];
        char text[lineBytes];
        while (reading >= 0 && readable(watch) && ::read(watch, events, sizeof events) > 0 &&
               !stopping.load()) {
            // Taken as soon as the event is read, so checking the text below adds nothing to the
            // figure.
            const int64_t at = nanoseconds(Clock::now());
            if (::pread(reading, text, lineBytes, offset) != ssize_t(lineBytes) ||
                std::memcmp(text, line, lineBytes) != 0)
                break;
            // The file grows by one line per exchange, so the second line is looked for at byte
            // 19, the third at 38.
            offset += off_t(lineBytes);
            seenAt.store(at);
            answer.post();
        }
        closeIfOpen(reading);
    });
    const double seconds = medianOf(exchanges, [&]() -> double {
        idle(idleMs);
        const Clock::time_point start = Clock::now();
        if (::write(file, line, lineBytes) != ssize_t(lineBytes) || !answer.wait())
            return NAN;
        return (seenAt.load() - nanoseconds(start)) * 1e-9;
    });
    // Set before the last write, so that the watcher finds it when that event wakes it.
    stopping.store(true);
    // The watcher wakes for this line and ends (at its poll's timeout if the write failed).
    [[maybe_unused]] const ssize_t written = ::write(file, line, lineBytes);
    watcher.join();
    ::close(file);
    ::close(watch);
    return seconds;
}

double PhysicalLimits::sineRate(int threads)
{
    constexpr std::size_t count = 1 << 20; // 8 MB per thread
    const bool vector = __builtin_cpu_supports("avx2");
    // The arrays are filled with zeros here, before the clock starts, so their pages are already
    // mapped when the sines are written.
    std::vector<std::vector<double>> out(std::size_t(std::max(1, threads)),
                                         std::vector<double>(count));
    const auto run = [&](std::size_t t) {
        // Each thread gets a slightly different step, about 1000 samples to a period.
        const double step = 6.283185307179586 / (1000.5 + double(t));
        if (vector)
            vectorSines(out[t].data(), count, step);
        else
            scalarSines(out[t].data(), 0, count, step);
    };
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < out.size(); ++t)
        workers.emplace_back(run, t);
    // The calling thread does share 0, so only threads - 1 are started. Starting and joining them
    // is within the measured time.
    run(0);
    for (std::thread& worker : workers)
        worker.join();
    // With 4 threads this is 4 times 1048576 sines over the time of the slowest.
    return double(count * out.size()) / since(start);
}

int PhysicalLimits::usableCores()
{
    cpu_set_t set;
    // The fallback may report 0 when the number is unknown, hence the lower bound of 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return int(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

double PhysicalLimits::median(double* values, int count)
{
    // Sorts the caller's array in place. For 4, 1, 3, 2 the result is the mean of 2 and 3, 2.5;
    // for 31 values it is the element at index 15.
    std::sort(values, values + count);
    return count % 2 ? values[count / 2] : 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

double PhysicalLimits::medianOf(int count, const std::function<double()>& measure)
{
    // A count below 1 is taken as 1, so median() never gets an empty array.
    std::vector<double> values(std::size_t(std::max(1, count)));
    for (double& value : values) {
        value = measure();
        // Stops at the first failure, so a broken exchange does not cost its timeout once for
        // every repetition.
        if (!std::isfinite(value))
            return NAN;
    }
    return median(values.data(), int(values.size()));
}
