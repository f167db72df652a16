// Runs the real quarn program for a test: in a folder, with a time limit,
// its standard output and error kept apart.
#pragma once

#include "foundation/text/binstr.h"
#include "net/cert_store.h"
#include "net/self_signed_cert.h"
#include "platform/spawn.h"
#include "tests/support/build_paths.h"
#include "tests/support/net/loopback_port.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// The program's own log and what "-version" prints.
inline constexpr const char* kQuarnLog = "logs/Tarnwick Quarn.log";
inline constexpr const char* kQuarnVersionLine = "Tarnwick Tarnwick Quarn 4.8.0.008\n";

struct ProgramRun {
    int exitCode = -1;  // -1 when it could not start, ran out of time or died of a signal
    std::string output;
    std::string error;
};

namespace quarn_program_detail {

class CSplitOutput : public CChildOutputSink {
public:
    explicit CSplitOutput(ProgramRun& run) : run(run) {}
    void Output(int stream, const char* bytes, size_t length) override
    {
        (stream == 1 ? run.output : run.error).append(bytes, length);
    }

private:
    ProgramRun& run;
};

}  // namespace quarn_program_detail

// Gives the Web UI of the quarn of folder a free loopback port unless its
// quarn.cfg names one ([WebUI] Port), so that no test's quarn takes or waits
// for port 80. A folder without quarn.cfg, or whose quarn.cfg holds no
// section, is left alone: the service makes or sets aside that file itself.
inline void GiveWebUIAFreePort(const std::string& folder)
{
    const std::filesystem::path path = std::filesystem::path(folder) / "quarn.cfg";
    if (!std::filesystem::exists(path))
        return;
    const std::string text = TempFolder::ReadPath(path.string());
    const auto lower = [](std::string line) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
        return line;
    };
    size_t webUI = std::string::npos;  // where the line after "[WebUI]" begins
    bool inWebUI = false;
    bool sawSection = false;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = lower(text.substr(at, end - at));
        if (line.starts_with("[")) {
            inWebUI = line == "[webui]";
            sawSection = true;
        }
        if (line == "[webui]" && webUI == std::string::npos)
            webUI = std::min(end + 1, text.size());
        else if (inWebUI && line.starts_with("port="))
            return;
        at = end + 1;
    }
    if (!sawSection)
        return;
    const std::string port = "Port=" + std::to_string(FreeLoopbackPort()) + "\n";
    std::string written = text;
    if (webUI != std::string::npos)
        written.insert(webUI, (webUI == text.size() && !text.ends_with("\n") ? "\n" : "") + port);
    else
        written += (text.empty() || text.ends_with("\n") ? "" : "\n") + std::string("[WebUI]\n") + port;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << written;
}

// The certificate files a fresh quarn makes for its servers when it finds
// none (a new 2048-bit key at each start): made once for the test program,
// by the same code and for the same host name, in a folder of its own; ""
// when they could not be made.
inline const std::string& MadeQuarnCertificates()
{
    static const TempFolder folder;
    static const std::string made = [] {
        const std::string previous = GetCertificateFolder();
        SetCertificateFolder(folder.Path().c_str());
        CStr name;
        const int result = FindOrCreateSelfSignedCertificate(name);
        SetCertificateFolder(previous.c_str());
        return result == 0 ? folder.Path() : std::string();
    }();
    return made;
}

// Gives the quarn of folder the certificate it would make at its first
// start (MadeQuarnCertificates), unless the folder has a certificate store
// already: a start then spends no processor time on a new key.
inline void GiveQuarnItsCertificate(const std::string& folder)
{
    const std::filesystem::path certificates = std::filesystem::path(folder) / kDefaultCertificateFolder;
    std::error_code error;
    if (std::filesystem::exists(certificates, error) || MadeQuarnCertificates().empty())
        return;
    std::filesystem::create_directories(certificates, error);
    std::filesystem::copy(MadeQuarnCertificates(), certificates, std::filesystem::copy_options::recursive, error);
}

// A child's environment: the "NAME=value" texts given, then this process's
// own, as SpawnOptions::environment takes them.
class CChildEnvironment {
public:
    explicit CChildEnvironment(const std::vector<std::string>& added) : variables(added)
    {
        for (char** variable = environ; *variable; ++variable)
            variables.push_back(*variable);
        for (const std::string& variable : variables)
            pointers.push_back(variable.c_str());
        pointers.push_back(nullptr);
    }
    CChildEnvironment(const CChildEnvironment&) = delete;
    CChildEnvironment& operator=(const CChildEnvironment&) = delete;

    const char* const* Get() const { return pointers.data(); }

private:
    std::vector<std::string> variables;
    std::vector<const char*> pointers;  // into variables, null-terminated
};

// Runs argv (null-terminated) in folder; environment ("NAME=value" texts)
// added to this process's own.
inline ProgramRun RunProgram(const std::vector<const char*>& argv, const std::string& folder,
                             const std::vector<std::string>& environment, int timeoutMs)
{
    const CChildEnvironment variables(environment);
    SpawnOptions options;
    options.folder = folder.c_str();
    options.environment = variables.Get();
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Pipe;
    ProgramRun run;
    CChildProcess child;
    if (child.Start(argv[0], argv.data(), options) != 0)
        return run;
    quarn_program_detail::CSplitOutput sink(run);
    if (child.Wait(timeoutMs, &sink) == CChildProcess::kEnded && child.TermSignal() == 0)
        run.exitCode = child.ExitCode();
    return run;
}

// quarn with arguments, in folder; without arguments (the service in the
// foreground) its Web UI on a free port unless quarn.cfg names one
// (GiveWebUIAFreePort), and its certificate (GiveQuarnItsCertificate).
inline ProgramRun RunQuarn(const std::vector<std::string>& arguments, const std::string& folder,
                           const std::vector<std::string>& environment = {}, int timeoutMs = 30000)
{
    if (arguments.empty()) {
        GiveWebUIAFreePort(folder);
        GiveQuarnItsCertificate(folder);
    }
    std::vector<const char*> argv{QuarnProgram()};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return RunProgram(argv, folder, environment, timeoutMs);
}

// The same with one line on its standard input (a pipe, not a terminal).
inline ProgramRun RunQuarnWithInput(const std::string& line, const std::vector<std::string>& arguments,
                                    const std::string& folder, const std::vector<std::string>& environment = {})
{
    std::vector<const char*> argv{"/bin/sh", "-c", "line=$1; shift; printf '%s\\n' \"$line\" | \"$0\" \"$@\"",
                                  QuarnProgram(), line.c_str()};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return RunProgram(argv, folder, environment, 30000);
}

// Starts the quarn of folder (its link "quarn") in that folder, as a service
// runs, its output and error dropped, with its Web UI on a free port unless
// quarn.cfg names one (GiveWebUIAFreePort), with its certificate
// (GiveQuarnItsCertificate) and environment ("NAME=value" texts) added to
// this process's own; 0, or why it did not start (an errno).
inline int StartQuarnIn(CChildProcess& child, const std::string& folder,
                        const std::vector<std::string>& environment = {})
{
    GiveWebUIAFreePort(folder);
    GiveQuarnItsCertificate(folder);
    const std::string program = (std::filesystem::path(folder) / "quarn").string();
    const char* argv[] = {program.c_str(), nullptr};
    const CChildEnvironment variables(environment);
    SpawnOptions options;
    options.folder = folder.c_str();
    options.environment = variables.Get();
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    return child.Start(argv[0], argv, options);
}
