// A real server program (nginx, python3 with a script, pyftpdlib) that tests
// start on a free loopback port with a folder of its own, and the fixture
// that shares one such server among the tests of a suite. A missing program
// skips the tests; one that does not start fails them with its reason.
#pragma once

#include "tests/support/temp_folder.h"
#include "foundation/text/string_replace.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/net/server_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

inline constexpr int kRealServerStartMs = 10000;

// Replaces every "{name}" of text by its value.
inline std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [name, value] : values)
        text = ReplaceAll(std::move(text), "{" + name + "}", value);
    return text;
}

// nginx in the foreground, one process, serving {folder}www on loopback with
// server-side includes; {locations} holds the tests' own lines of the
// server block.
inline constexpr const char kNginxConfigFrame[] = R"(daemon off;
master_process off;
pid {folder}nginx.pid;
error_log {folder}error.log warn;
events { worker_connections 64; }
http {
    access_log {folder}access.log;
    client_body_temp_path {folder}temp/body;
    proxy_temp_path {folder}temp/proxy;
    fastcgi_temp_path {folder}temp/fastcgi;
    uwsgi_temp_path {folder}temp/uwsgi;
    scgi_temp_path {folder}temp/scgi;
    types { text/html html; text/plain txt; }
    server {
        listen 127.0.0.1:{port};
        server_name localhost;
        root {folder}www;
        ssi on;
{locations}
    }
}
)";

class RealServer {
public:
    explicit RealServer(const char* program) : program(program), port(FreeLoopbackPort()) {}
    virtual ~RealServer() = default;
    std::string URL(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Whether the server can run here at all (its program, and whatever
    // else it needs).
    virtual bool Available() const { return ProgramAvailable(program); }

    const char* program;
    TempFolder folder;
    ServerProcess process;
    int port;
    bool ready = false;
    std::string error;

protected:
    // Writes the nginx configuration with locations and starts nginx on it.
    void LaunchNginx(const std::string& locations)
    {
        std::filesystem::create_directories(folder.Path("temp"));
        std::string config = folder.Write(
            "nginx.conf", Fill(kNginxConfigFrame,
                               {{"locations", locations}, {"folder", folder.Path()}, {"port", std::to_string(port)}}));
        Launch({"-p", folder.Path(), "-c", config, "-e", folder.Path("error.log")}, "error.log");
    }
    // Starts the program, when it can run, with its arguments; a failure's
    // reason gets the server's own log when it wrote one.
    void Launch(std::vector<std::string> arguments, const char* logName = nullptr)
    {
        if (!Available())
            return;
        arguments.insert(arguments.begin(), program);
        ready = process.Start(arguments, port, kRealServerStartMs, error);
        if (!ready && logName)
            error += ": " + folder.Read(logName);
    }
};

// One server of type Server (with its kPackage) for all tests of a suite.
template <class Server, class Base = ::testing::Test>
class SharedServerTest : public Base {
protected:
    static void SetUpTestSuite() { server = new Server; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        Base::SetUp();
        if (!server->Available())
            GTEST_SKIP() << server->program << " cannot run here (Debian package " << Server::kPackage << ")";
        ASSERT_TRUE(server->ready) << server->error;
    }

    static inline Server* server = nullptr;
};
