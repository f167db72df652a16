// PROPFIND with Depth 1 (all properties) on a folder of 1,000 files, under
// wrk with keep-alive and 10 connections: the web folders' WebDAV handler
// beside apache2's mod_dav serving the same folder (prefork, as Debian
// ships it, up to 10 children). Needs wrk and apache2-bin.
#include "net/http_server.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/serving_thread.h"
#include "web/dav/dav_handler.h"
#include "web/dav/web_folder.h"
#include "web/dav/web_folder_get.h"
#include "web/dav/web_folder_store.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each of the two benchmarks puts a server in front of the same generated folder, lets wrk drive
// it and reports one counter, requests_per_second. Folder() writes the files and the Lua script at
// its first call, RunWrk reads the rate out of wrk's text output, and Report turns a negative rate
// into a benchmark error. One server runs inside this process on a ServingThread, the other in a
// forked child with a configuration written for that run. Either server has to be accepting
// connections on the chosen port before RunWrk is called.
constexpr int kFiles = 1000;
constexpr int kConnections = 10;
constexpr const char* kDuration = "5s";

// A folder of kFiles small files, readable by apache2's children, and the
// wrk script that sends the PROPFIND; removed at the end of the program.
struct PropfindFolder {
    std::string root;

    PropfindFolder()
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array; root then
        // takes the finished name from it.
        char pattern[] = "/tmp/bench_dav_XXXXXX";
        root = mkdtemp(pattern) ? pattern : "";
        std::filesystem::create_directories(root + "/www/folder");
        // File i holds 100 + i bytes, so the sizes run from 100 to 1,099 bytes and no two files
        // are equally long.
        for (int i = 0; i < kFiles; ++i)
            std::ofstream(root + "/www/folder/file-" + std::to_string(i) + ".txt") << std::string(100 + i, 'x');
        std::filesystem::create_directories(root + "/locks");
        // mkdtemp creates its directory with mode 0700, but apache2's children run as nobody and
        // need search permission on each level down to the files. An explicit chmod is not
        // narrowed by the umask.
        chmod(root.c_str(), 0755);
        chmod((root + "/www").c_str(), 0755);
        chmod((root + "/www/folder").c_str(), 0755);
        // DavLockDB points into this directory, and the children that use it run as nobody, so it
        // has to be writable for them.
        chmod((root + "/locks").c_str(), 0777);
        std::ofstream(root + "/propfind.lua")
            << "wrk.method = \"PROPFIND\"\n"
            << "wrk.headers[\"Depth\"] = \"1\"\n"
            << "wrk.headers[\"Content-Type\"] = \"application/xml\"\n"
            << "wrk.body = '<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>'\n";
    }
    ~PropfindFolder() { std::filesystem::remove_all(root); }
};

PropfindFolder& Folder()
{
    // Made on the first call and destroyed at normal program exit, so both benchmarks serve the
    // same files.
    static PropfindFolder folder;
    return folder;
}

// Runs wrk against the folder on port; its requests per second, or -1.
double RunWrk(int port)
{
    std::string command = "wrk -t2 -c" + std::to_string(kConnections) + " -d" + kDuration + " -s " + Folder().root +
                          "/propfind.lua http://127.0.0.1:" + std::to_string(port) + "/folder/ 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    // Stays -1 unless wrk prints its summary, so a shell message that wrk was not found ends as a
    // failure too.
    double rate = -1;
    long non2xx = 0;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        // Both patterns are tried on each line, and sscanf leaves its target alone when the
        // literal text does not match. "Requests/sec:   1234.56" sets rate to 1234.56, as the
        // blank in the pattern matches a run of spaces.
        sscanf(line, "Requests/sec: %lf", &rate);
        sscanf(line, "  Non-2xx or 3xx responses: %ld", &non2xx);
    }
    pclose(pipe);
    // One answer counted as an error discards the whole rate, since a server that refuses quickly
    // would otherwise look fast.
    return non2xx > 0 ? -1 : rate;
}

void Report(benchmark::State& state, double rate)
{
    if (rate < 0)
        state.SkipWithError("wrk did not run, or answers were not 207");
    state.counters["requests_per_second"] = rate;
}

// The handler's server: nothing but the WebDAV handler.
class DavServer : public CHTTPServer {
public:
    DavServer() : CHTTPServer("bench", kConnections + 8, 0) {}
    int HandleRequest(CWebSession*, CHTTPRequest*, CSendBuffer*, int*) override { return 501; }
};

void BM_QuarnPropfindDepth1(benchmark::State& state)
{
    for (auto _ : state) {
        CWebFolderStore store;
        store.authRequired = false;
        CWebFolder* folder = store.CreateFolder("folder", Folder().root + "/www/folder", "/folder", false);
        folder->login = false;
        CWebFolderGet reader(store);
        DavServer server;
        server.authenticates = 0;
        server.AddHandler(new CDavHandler(&server, store, reader));
        const int port = FreeLoopbackPort();
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        if (server.StartListening(nullptr, nullptr, nullptr, nullptr) != kListenOk) {
            state.SkipWithError("cannot listen");
            return;
        }
        double rate = -1;
        {
            // The inner block ends the serving thread before the server, the reader and the store
            // go out of scope; rate is declared outside it to survive.
            ServingThread serving(server);
            rate = RunWrk(port);
        }
        Report(state, rate);
    }
}

void BM_ApacheModDavPropfindDepth1(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string& root = Folder().root;
        const int port = FreeLoopbackPort();
        const std::string modules = "/usr/lib/apache2/modules/";
        // The temporary stream closes at the end of this statement, so the configuration is
        // complete before the fork. The process limits all equal kConnections, which gives each
        // wrk connection a child of its own, and MaxKeepAliveRequests 0 lifts the limit on
        // requests per connection.
        std::ofstream(root + "/httpd.conf")
            << "ServerRoot " << root << "\nServerName 127.0.0.1\nListen 127.0.0.1:" << port << "\nPidFile " << root
            << "/httpd.pid\nErrorLog " << root << "/error.log\nLogLevel warn\nDefaultRuntimeDir " << root
            << "\nMutex file:" << root << " default\nUser nobody\nGroup nogroup\n"
            << "LoadModule mpm_prefork_module " << modules << "mod_mpm_prefork.so\n"
            << "StartServers " << kConnections << "\nMinSpareServers " << kConnections << "\nMaxSpareServers "
            << kConnections << "\nServerLimit " << kConnections << "\nMaxRequestWorkers " << kConnections << "\n"
            << "MaxKeepAliveRequests 0\nKeepAliveTimeout 30\n"
            << "LoadModule authz_core_module " << modules << "mod_authz_core.so\n"
            << "LoadModule dav_module " << modules << "mod_dav.so\n"
            << "LoadModule dav_fs_module " << modules << "mod_dav_fs.so\n"
            << "DavLockDB " << root << "/locks/lockdb\nDocumentRoot " << root << "/www\n"
            << "<Directory " << root << "/www>\n  Dav On\n  Require all granted\n</Directory>\n";
        const pid_t pid = fork();
        if (pid == 0) {
            // apache2 ends its own process group when it stops: a group of its own.
            setpgid(0, 0);
            execl("/usr/sbin/apache2", "apache2", "-f", (root + "/httpd.conf").c_str(), "-DFOREGROUND", nullptr);
            // Reached only when execl fails. _exit skips static destructors, so the child does not
            // remove the folder that the parent still uses.
            _exit(127);
        }
        usleep(500000);
        const double rate = RunWrk(port);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        Report(state, rate);
    }
}

}  // namespace

// One iteration is a whole wrk run, so the printed time is mostly the fixed duration plus set-up;
// the figure to compare is the counter.
BENCHMARK(BM_QuarnPropfindDepth1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ApacheModDavPropfindDepth1)->Iterations(1)->Unit(benchmark::kSecond);
