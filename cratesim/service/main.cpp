// cratesim: the simulated crate service. Usage in docs/cratesim.md.
#include "eventlog.h"
#include "server.h"
#include "setup.h"
#include "transport/transports.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

void usage(std::FILE* out)
{
    std::fputs("usage: cratesim [--port N] [--config FILE] [--record DIR [--record-keep N]]\n"
               "The simulated VRT crate service for the stand-in client libraries.\n"
               "  --port N       listen on 127.0.0.1:N (default 11111; 0 picks a free port)\n"
               "  --config FILE  crates, modules and faults (default: built-in crates)\n"
               "  --record DIR   write a WAV file and a summary per generation into DIR\n"
               "  --record-keep N  keep only the newest N recordings there (0, the default: all)\n"
               "  -h, --help     show this help and exit\n"
               "  --version      show the version and exit\n"
               "The first line on standard output is \"port N\"; events go to standard error.\n",
               out);
}

} // namespace

int main(int argc, char** argv)
{
    long port = 11111;
    long recordKeep = -1;
    std::string configPath, recordFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            return 0;
        } else if (argument == "--version") {
            std::puts("cratesim " CRATESIM_VERSION);
            return 0;
        } else if (argument == "--port" && hasValue) {
            const char* text = argv[++i];
            char* end = nullptr;
            port = std::strtol(text, &end, 10);
            if (*text < '0' || *text > '9' || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "cratesim: bad port '%s'\n", argv[i]);
                return 2;
            }
        } else if (argument == "--config" && hasValue) {
            configPath = argv[++i];
        } else if (argument == "--record" && hasValue) {
            recordFolder = argv[++i];
        } else if (argument == "--record-keep" && hasValue) {
            const char* text = argv[++i];
            char* end = nullptr;
            recordKeep = std::strtol(text, &end, 10);
            if (*text < '0' || *text > '9' || *end != '\0' || recordKeep < 0 ||
                recordKeep > 1000000) {
                std::fprintf(stderr, "cratesim: bad recording count '%s'\n", text);
                return 2;
            }
        } else {
            std::fprintf(stderr, "cratesim: unknown or incomplete argument '%s'\n",
                         argument.c_str());
            usage(stderr);
            return 2;
        }
    }

    cratesim::service::ServiceSetup setup = cratesim::service::defaultSetup();
    if (!configPath.empty()) {
        std::string error;
        if (!cratesim::service::readSetup(configPath, setup, error)) {
            std::fprintf(stderr, "cratesim: configuration error: %s\n", error.c_str());
            return 2;
        }
    }
    if (recordKeep >= 0)
        setup.recordKeep = static_cast<int>(recordKeep); // the command line over the file

    // Every thread started from here on inherits the blocked set; one thread takes the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes a recording's write fail (logged, that recording dropped) instead
    // of ending the service for every client.
    std::signal(SIGXFSZ, SIG_IGN);
    // Large buffers (patterns, recordings) go back to the system when freed, so that the
    // service's size follows the recorder's bound rather than its highest use.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // One thread per client: small stacks and few malloc arenas, so that under an address-space
    // limit (`ulimit -v`) the service still reaches its client limit.
    mallopt(M_ARENA_MAX, 4);
    pthread_attr_t threads;
    if (pthread_attr_init(&threads) == 0) {
        pthread_attr_setstacksize(&threads, 512 * 1024);
        pthread_setattr_default_np(&threads);
        pthread_attr_destroy(&threads);
    }

    cratesim::service::Server server(setup);
    std::string error;
    cratesim::transport::Listener listener;
    if (!cratesim::transport::listenTcp(static_cast<uint16_t>(port), listener, error) ||
        !server.listen(std::move(listener), recordFolder, error)) {
        std::fprintf(stderr, "cratesim: %s\n", error.c_str());
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    std::atomic<bool> signalled{false};
    std::thread signalThread([&server, &signalled, signals] {
        int received = 0;
        sigwait(&signals, &received);
        signalled = true;
        cratesim::service::logEvent(std::string("signal ") + strsignal(received));
        server.stop();
    });
    server.run();
    if (!signalled) // run() ended on its own (a failed poll): release the signal thread
        pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    return 0;
}
