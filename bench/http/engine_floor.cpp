// The engine's floor: serve's HTTP engine (libmicrohttpd driven by its workers'
// loops, the connection guard, the engine's Date header) answering every request
// with serve's 401 and a fixed nonce, without asking the plug-in. Between the
// floor (bench/http/floor_server.cpp) and serve it splits a gap in two: what
// the engine costs, and what making the challenge costs.
//
// engine_floor --threads N [--port P]
// (P 0 or none: one of the system's choosing). Prints "listening on
// 127.0.0.1:PORT" once it serves; runs until it is terminated.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/http/http_engine.h"
#include "tools/server/listen_address.h"

int main(int argc, char** argv)
{
    unsigned threads = 1;
    int port = 0;
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (i + 1 == argc) {
            std::fprintf(stderr, "engine_floor: %s needs a value\n", arg.c_str());
            return 2;
        }
        if (arg == "--threads")
            threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (arg == "--port")
            port = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: engine_floor --threads N [--port P]\n");
            return 2;
        }
    }
    // The thread that waits for the end is the only one that takes the signal.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    try {
        zx8tool::ListenSocket socket(zx8tool::ListenAddress{"127.0.0.1", port}, 4096);
        zx8tool::EngineSettings settings;
        settings.threads = threads;
        zx8tool::HttpEngine engine(settings, [](const zx8tool::HttpRequest&) {
            zx8tool::HttpResponse answer;
            answer.status = 401;
            answer.headers.reserve(2);
            answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
            answer.headers.emplace_back("WWW-Authenticate", "ZX8 realm=\"Media\", nonce=\"1031037291-1942322041\"");
            answer.body = "401 authentication required\n";
            return answer;
        });
        const std::string authority = socket.Authority();
        engine.Start(socket);
        std::printf("listening on %s\n", authority.c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&ending, &signal);
        engine.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
