/*
 * Writes event lines to standard error, stamped with the seconds since the first event and with
 * control characters escaped.
 */
#include "eventlog.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace cratesim::service {

void logEvent(const std::string& line)
{
    using namespace std::chrono;
    // Set by the first call, so that event is stamped about 0.000.
    static const steady_clock::time_point started = steady_clock::now();
    const double seconds = duration<double>(steady_clock::now() - started).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "cratesim %10.3f ", seconds);
    // Control characters from clients (a serial with a newline) must not forge log lines.
    std::string text = stamp;
    text.reserve(text.size() + line.size() + 1);
    for (const char c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // A newline becomes \x0a. The backslash is escaped too, so that a client's literal "\x0a"
        // reads differently. The unsigned byte keeps UTF-8 bytes above 0x7f out of the first test.
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    text += '\n';
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

} // namespace cratesim::service
