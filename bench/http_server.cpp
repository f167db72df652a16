// Requests per second of the HTTP server with a trivial handler, keep-alive
// and 100 connections under wrk, beside nginx (one worker) answering the
// same bytes on loopback. Needs wrk and nginx (see bench/http_vs_nginx.sh).
#include "net/http_response_header.h"
#include "net/http_server.h"
#include "net/send_buffer.h"
#include "net/socket_set.h"
#include "platform/thread.h"
#include "tests/support/net/loopback_port.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The array holds a terminating NUL as well, so the body's length is sizeof kBody - 1, which is
// 12. The nginx configuration below repeats this text and must change with it.
const char kBody[] = "hello world\n";
constexpr int kConnections = 100;
constexpr const char* kDuration = "5s";

class TrivialServer : public CHTTPServer {
public:
    TrivialServer() : CHTTPServer("bench", kConnections + 28, 0) {}

    int HandleRequest(CWebSession*, CHTTPRequest*, CSendBuffer* out, int*) override
    {
        // The length given for the header and the length appended below must agree, or a
        // keep-alive client would misjudge where the next response starts.
        WriteHTTPHeader(out->text, 200, "", sizeof kBody - 1, 0, "text/plain", 1, 0, nullptr, 1,
                        0);
        out->text.Append(sizeof kBody - 1, kBody);
        return 200;
    }
};

// Runs wrk against port; its requests per second, or -1.
double RunWrk(int port)
{
    std::string command = "wrk -t2 -c" + std::to_string(kConnections) + " -d" + kDuration +
                          " http://127.0.0.1:" + std::to_string(port) + "/ 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    // Stays -1 unless a result line is read. popen succeeds whenever the shell starts, so a
    // machine without wrk is noticed only this way.
    double rate = -1;
    char line[512];
    // Every line is tried, and sscanf leaves rate alone where the text does not match. Reading to
    // the end also lets wrk finish its output before pclose waits for it.
    while (fgets(line, sizeof line, pipe))
        sscanf(line, "Requests/sec: %lf", &rate);
    pclose(pipe);
    return rate;
}

void Report(benchmark::State& state, double rate)
{
    if (rate < 0)
        state.SkipWithError("wrk did not run");
    state.counters["requests_per_second"] = rate;
}

void BM_QuarnTrivialHandler(benchmark::State& state)
{
    for (auto _ : state) {
        // Declared before the thread whose body refers to it, so it is destroyed after that thread
        // object.
        TrivialServer server;
        int port = FreeLoopbackPort();
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        if (server.StartListening(nullptr, nullptr, nullptr, nullptr) != kListenOk) {
            state.SkipWithError("cannot listen");
            return;
        }
        CThread loop("bench server");
        // The server is polled on its own thread because RunWrk blocks this one for the whole run.
        // A stop request is seen only between passes, once the current Wait and Poll have
        // returned.
        loop.StartBody([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                CSocketSet set;
                server.PrepareSelect(&set);
                set.Wait(5);
                server.Poll(&set);
            }
        });
        double rate = RunWrk(port);
        loop.Stop();
        Report(state, rate);
    }
}

void BM_NginxOneWorker(benchmark::State& state)
{
    for (auto _ : state) {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/bench_nginx_XXXXXX";
        if (!mkdtemp(pattern)) {
            state.SkipWithError("no folder");
            return;
        }
        std::string folder = pattern;
        int port = FreeLoopbackPort();
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // nginx reads it. "daemon off" keeps nginx in the process forked below, the one that pid
        // names. The high keepalive_requests keeps connections open across many requests, as the
        // benchmark intends.
        std::ofstream(folder + "/nginx.conf")
            << "worker_processes 1;\ndaemon off;\nuser root;\npid " << folder
            << "/nginx.pid;\nerror_log " << folder << "/error.log;\n"
            << "events { worker_connections 1024; }\n"
            << "http { access_log off; keepalive_requests 1000000; default_type text/plain;\n"
            << "  server { listen 127.0.0.1:" << port << ";\n"
            << "    location / { return 200 \"hello world\\n\"; } } }\n";
        pid_t pid = fork();
        if (pid == 0) {
            // execlp returns only on failure; _exit then ends the child without running the exit
            // handlers or flushing the stdio buffers copied from the benchmark.
            execlp("nginx", "nginx", "-p", folder.c_str(), "-c", (folder + "/nginx.conf").c_str(),
                   nullptr);
            _exit(127);
        }
        // Gives nginx 300 ms to start listening before wrk connects.
        usleep(300000);
        double rate = RunWrk(port);
        // SIGQUIT asks nginx for a graceful shutdown. The folder is removed only after waitpid,
        // because the running server keeps its pid file and log there.
        kill(pid, SIGQUIT);
        waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(folder);
        Report(state, rate);
    }
}

}  // namespace

// One iteration already holds a full wrk run of kDuration, so the library is kept from choosing a
// repeat count itself.
BENCHMARK(BM_QuarnTrivialHandler)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NginxOneWorker)->Iterations(1)->Unit(benchmark::kSecond);
