// Runs the real quarn program for a test: in a folder, with a time limit,
// its standard output and error kept apart.
#pragma once

#include "platform/spawn.h"
#include "tests/support/build_paths.h"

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

// Runs argv (null-terminated) in folder; environment ("NAME=value" texts)
// added to this process's own.
inline ProgramRun RunProgram(const std::vector<const char*>& argv, const std::string& folder,
                             const std::vector<std::string>& environment, int timeoutMs)
{
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable; ++variable)
        variables.push_back(*variable);
    std::vector<const char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(variable.c_str());
    envp.push_back(nullptr);

    SpawnOptions options;
    options.folder = folder.c_str();
    options.environment = envp.data();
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

// quarn with arguments, in folder.
inline ProgramRun RunQuarn(const std::vector<std::string>& arguments, const std::string& folder,
                           const std::vector<std::string>& environment = {}, int timeoutMs = 30000)
{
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
// runs, its output and error dropped; 0, or why it did not start (an errno).
inline int StartQuarnIn(CChildProcess& child, const std::string& folder)
{
    const std::string program = (std::filesystem::path(folder) / "quarn").string();
    const char* argv[] = {program.c_str(), nullptr};
    SpawnOptions options;
    options.folder = folder.c_str();
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    return child.Start(argv[0], argv, options);
}
