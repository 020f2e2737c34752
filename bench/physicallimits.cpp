/*
 * Each timing reads a steady clock around one piece of work, with buffers, sockets or output
 * arrays made ready before the clock starts; only the fresh-page timing counts its mapping and
 * unmapping too. The reused-write, copy and TCP timings share two static buffers that outlive the
 * calls, so those calls must not overlap in time. A failed mapping, socket set-up or transfer
 * comes back as NAN, which has to be kept out of median because its sort needs ordered values.
 */
#include "physicallimits.h"

#include <arpa/inet.h>
#include <immintrin.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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
    // Grows but never shrinks, so a later smaller request gets the larger buffer back. Growing may
    // move the storage, so a pointer taken earlier for the same index must not be kept across
    // calls. The two indexes are separate vectors, which lets one call hold both.
    if (buffer.size() < bytes) {
        buffer.assign(bytes, 0);
    }
    return buffer;
}

__attribute__((noinline)) void scalarSines(double* out, std::size_t begin, std::size_t end,
                                           double step)
{
    for (std::size_t i = begin; i < end; ++i)
        out[i] = std::sin(double(i) * step);
}

__attribute__((target("avx2"))) void vectorSines(double* out, std::size_t count, double step)
{
    // _mm256_set_pd takes the highest lane first, so lane 0 gets offset 0 and results land in
    // index order: at i = 4 the lanes are 4, 5, 6 and 7 times step.
    const __m256d lanes = _mm256_set_pd(3 * step, 2 * step, step, 0.0);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(double(i) * step), lanes);
        _mm256_storeu_pd(out + i, _ZGVdN4v_sin(x));
    }
    // The zero to three values left over when count is not a multiple of 4 are done one by one.
    scalarSines(out, i, count, step);
}

bool sendAll(int fd, const char* data, std::size_t bytes)
{
    while (bytes > 0) {
        // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, data, bytes, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        bytes -= std::size_t(n);
    }
    return true;
}

} // namespace

double PhysicalLimits::writeFreshSeconds(std::size_t bytes)
{
    const Clock::time_point start = Clock::now();
    void* pages =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return NAN;
    // Anonymous pages get their memory at the first write, so this memset takes the page faults
    // being measured.
    std::memset(pages, 1, bytes);
    ::munmap(pages, bytes);
    return since(start);
}

double PhysicalLimits::writeReusedSeconds(std::size_t bytes)
{
    char* buffer = resident(0, bytes).data();
    const Clock::time_point start = Clock::now();
    std::memset(buffer, 2, bytes);
    // Tells the compiler that the buffer's memory is read here, so it can't drop the memset as a
    // dead store.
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
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so bind picks a free port and getsockname writes it back into
    // address for the connect below.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return NAN;
    }
    const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
    // Connecting before accept on one thread works because the listening socket's backlog
    // completes the connection.
    if (::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(sender);
        ::close(listener);
        return NAN;
    }
    const int receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const int on = 1;
    ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const char* data = resident(0, bytes).data();
    char* sink = resident(1, bytes).data();
    bool received = false;
    // Reading needs its own thread: once the socket buffers fill, send blocks until someone drains
    // them.
    std::thread reader([&] {
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = ::recv(receiver, sink + got, bytes - got, 0);
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        // The answer byte goes out even after a short read, so that the sender's recv can return;
        // received tells the two cases apart and is read only after the join.
        received = got == bytes;
        const char done = 1;
        sendAll(receiver, &done, 1);
    });
    const Clock::time_point start = Clock::now();
    char answer = 0;
    const bool ok = sendAll(sender, data, bytes) && ::recv(sender, &answer, 1, MSG_WAITALL) == 1;
    const double seconds = since(start);
    reader.join();
    ::close(sender);
    ::close(receiver);
    return ok && received ? seconds : NAN;
}

double PhysicalLimits::sineRate(int threads)
{
    constexpr std::size_t count = 1 << 20; // 8 MB per thread
    const bool vector = __builtin_cpu_supports("avx2");
    // Filling the vectors with zeros here makes their pages resident before the clock starts.
    std::vector<std::vector<double>> out(std::size_t(std::max(1, threads)),
                                         std::vector<double>(count));
    const auto run = [&](std::size_t t) {
        const double step = 6.283185307179586 / (1000.5 + double(t));
        if (vector)
            vectorSines(out[t].data(), count, step);
        else
            scalarSines(out[t].data(), 0, count, step);
    };
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    // The calling thread does share 0 itself, so threads = 4 starts three workers. Their start and
    // join fall inside the timed span.
    for (std::size_t t = 1; t < out.size(); ++t)
        workers.emplace_back(run, t);
    run(0);
    for (std::thread& worker : workers)
        worker.join();
    return double(count * out.size()) / since(start);
}

int PhysicalLimits::usableCores()
{
    cpu_set_t set;
    // The call can fail where the kernel's mask is larger than cpu_set_t; hardware_concurrency may
    // then report 0, which the max raises to 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return int(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

double PhysicalLimits::median(double* values, int count)
{
    // Sorts the caller's array in place. With four values the result is the mean of those at
    // indexes 1 and 2, with five the one at index 2.
    std::sort(values, values + count);
    return count % 2 ? values[count / 2] : 0.5 * (values[count / 2 - 1] + values[count / 2]);
}
