// Starting the real ostrel program of a folder laid out by LayOutOstrelFolder
// until its index port answers Ready, again on fresh ports when another
// program took one of those picked; without any test framework, so that
// tests and benchmarks share it.
#pragma once

#include "net/archiveproto/archive_status.h"
#include "platform/spawn.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/net/ostrel_folder.h"

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

// How long a start may take before the index port answers Ready.
constexpr int kOstrelReadyMs = 60000;
// Starts of the program, each on fresh ports, before a launch fails.
constexpr int kOstrelLaunches = 3;
// Short: a port another program took may never answer.
constexpr int kOstrelStatusSeconds = 5;

// The size of each of the program's logs under folder at one moment: what
// a later start writes lies past it.
using OstrelLogMarks = std::map<std::string, uintmax_t>;

inline OstrelLogMarks MarkOstrelLogs(const std::string& folder)
{
    OstrelLogMarks marks;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "logs", error))
        marks[entry.path().filename().string()] = entry.file_size(error);
    return marks;
}

// Calls read with each log's name and what it holds past its mark (all of
// a log that shrank or came after the marks).
template <class Read>
void ReadOstrelLogs(const std::string& folder, const OstrelLogMarks& marks, Read&& read)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "logs", error)) {
        const std::string name = entry.path().filename().string();
        auto mark = marks.find(name);
        std::ifstream log(entry.path(), std::ios::binary);
        if (mark != marks.end() && mark->second <= entry.file_size(error))
            log.seekg(static_cast<std::streamoff>(mark->second));
        read(name, std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()));
    }
}

// What the program's logs hold past marks, each after its name.
inline std::string OstrelLogs(const std::string& folder, const OstrelLogMarks& marks = {})
{
    std::string text;
    ReadOstrelLogs(folder, marks, [&](const std::string& name, const std::string& lines) {
        text += "== " + name + "\n" + lines;
    });
    return text;
}

// Whether a log of the program's servers holds an error past marks: one of
// them could not listen.
inline bool OstrelServerLoggedError(const std::string& folder, const OstrelLogMarks& marks)
{
    bool logged = false;
    const std::string server = "Server.log";
    ReadOstrelLogs(folder, marks, [&](const std::string& name, const std::string& lines) {
        if (name.size() >= server.size() && name.compare(name.size() - server.size(), server.size(), server) == 0 &&
            lines.find(" Error: ") != std::string::npos)
            logged = true;
    });
    return logged;
}

// Whether the index port answers the status request with Ready, within
// kOstrelStatusSeconds. The wait for the answer also ends, false, as soon
// as giveUp (looked at every 20 ms) says so: a port another program holds
// may take the request and never answer.
template <class GiveUp>
bool OstrelAnswersReady(int indexPort, GiveUp&& giveUp)
{
    int handle = ConnectLoopbackRaw(indexPort);
    if (handle < 0)
        return false;
    const std::string request = "GET /?action=status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    timeval slice{0, 20000};
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kOstrelStatusSeconds);
    std::string reply;
    bool whole = send(handle, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    for (char buffer[4096]; whole;) {
        const ssize_t n = recv(handle, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            break;
        whole = (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !giveUp() &&
                std::chrono::steady_clock::now() < until;
    }
    close(handle);
    const size_t bodyAt = reply.find("\r\n\r\n");
    ArchiveStoreStatus status;
    const bool answered = reply.compare(0, 9, "HTTP/1.1 ") == 0 || reply.compare(0, 9, "HTTP/1.0 ") == 0;
    return whole && answered && reply.compare(9, 4, "200 ") == 0 && bodyAt != std::string::npos &&
           ParseArchiveStoreStatus(std::string_view(reply).substr(bodyAt + 4), status) && status.ready;
}

inline bool OstrelAnswersReady(int indexPort)
{
    return OstrelAnswersReady(indexPort, [] { return false; });
}

// How a wait for a started program ended.
enum class OstrelWait { kReady, kCannotListen, kEnded, kTimedOut };

// Waits until the index port answers Ready while no log of the program's
// servers holds an error past marks (kCannotListen at once when one does),
// limitMs at most; kEnded when child, if not null, ends by itself first.
inline OstrelWait AwaitOstrel(const std::string& folder, int indexPort, const OstrelLogMarks& marks,
                              CChildProcess* child, int limitMs = kOstrelReadyMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool ready = false;
    while (!OstrelServerLoggedError(folder, marks)) {
        // Ready is checked for errors once more: a server that failed
        // before the answer has logged it by then.
        if (ready)
            return OstrelWait::kReady;
        if (child && child->Ended())
            return OstrelWait::kEnded;
        if (std::chrono::steady_clock::now() >= until)
            return OstrelWait::kTimedOut;
        ready = OstrelAnswersReady(indexPort, [&] {
            return OstrelServerLoggedError(folder, marks) || (child && child->Ended());
        });
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return OstrelWait::kCannotListen;
}

// Writes the folder's configuration for fresh ports (the port lines with
// those of its own) and keeps what it needs of them.
using OstrelConfigure = std::function<void(const OstrelPorts&)>;

// Starts the program of folder, configured for ports, into child and returns
// true once its index port answers Ready. The ports were free when picked,
// but another program may take one before ours listens there (the server
// then retries for good while the port answers as the other program): when
// a server logs an error, the program is killed and started again on fresh
// ports, which are set in ports and handed to configure first,
// kOstrelLaunches starts in all, each given readyMs to be ready. false when
// it never was ready (a program that ends by itself is not started again);
// failure then says why, with what the logs gained since the first start.
// environment ("NAME=value" texts) is added to this process's own.
inline bool LaunchOstrel(const std::string& folder, OstrelPorts& ports, const OstrelConfigure& configure,
                         std::unique_ptr<CChildProcess>& child, std::string& failure, int readyMs = kOstrelReadyMs,
                         const std::vector<std::string>& environment = {})
{
    const OstrelLogMarks before = MarkOstrelLogs(folder);
    auto fail = [&](const std::string& why) {
        failure = why + "; its logs:\n" + OstrelLogs(folder, before);
        return false;
    };
    for (int launch = 1;; ++launch) {
        child = std::make_unique<CChildProcess>();
        const OstrelLogMarks marks = launch == 1 ? before : MarkOstrelLogs(folder);
        if (int code = StartOstrel(folder, *child, nullptr, environment); code != 0)
            return fail("ostrel did not start (error " + std::to_string(code) + ")");
        switch (AwaitOstrel(folder, ports.index, marks, child.get(), readyMs)) {
        case OstrelWait::kReady:
            return true;
        case OstrelWait::kEnded:
            return fail("ostrel ended with code " + std::to_string(child->ExitCode()) + " before it was ready");
        case OstrelWait::kTimedOut:
            return fail("ostrel is not ready after " + std::to_string(readyMs / 1000) + " s");
        case OstrelWait::kCannotListen:
            break;
        }
        if (launch == kOstrelLaunches)
            return fail("ostrel could not listen in " + std::to_string(launch) + " starts");
        child.reset();
        if (!PickOstrelPorts(ports))
            return fail("no free loopback ports are left");
        configure(ports);
    }
}
