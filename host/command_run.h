// The run of the process's command line: the arguments it was started with,
// the exit code the entry returns, whether the option that ran only printed
// (the version, a usage text), so that it leaves no log behind, and the
// command "-runafter" asks to start as the process ends.
#pragma once

#include <memory>
#include <string>

class CSZList;

class CCommandRun {
public:
    CCommandRun();
    ~CCommandRun();
    CCommandRun(const CCommandRun&) = delete;
    CCommandRun& operator=(const CCommandRun&) = delete;

    // Keeps the arguments (null drops them); GetArguments is null before.
    void SetArguments(std::unique_ptr<CSZList> list);
    CSZList* GetArguments() const { return arguments.get(); }
    // The process's exit code: 0, or 1 when a handled command-line option
    // or the start (working folder, descriptor, configuration, lock,
    // administration port) failed, 2 for an option no layer knows. The
    // entry returns it.
    int GetExitCode() const { return exitCode; }
    void SetExitCode(int code) { exitCode = code; }
    // Writes "Usage: " and text to standard error for an option that lacks
    // its arguments, and makes the option quiet; kServiceFailed.
    int PrintUsage(const char* text);
    // Whether the option that ran only printed; set by the option.
    bool IsQuiet() const { return quiet; }
    void SetQuiet() { quiet = true; }
    // The command line to start as the process ends (null or empty: none).
    void SetRunAfterCommand(const char* command);
    const std::string& GetRunAfterCommand() const { return runAfterCommand; }
    // Starts the run-after command, split into its words, detached, half a
    // second from now; nothing without one.
    void StartRunAfterCommand();

private:
    std::unique_ptr<CSZList> arguments;
    int exitCode = 0;
    bool quiet = false;
    std::string runAfterCommand;
};
