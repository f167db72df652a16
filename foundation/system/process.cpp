/*
 * Runs other programs in two ways: started and waited for through CChildProcess, or left to
 * themselves through SpawnDetached. Each starter turns its path into a disk path, collects the
 * arguments in a CArgumentVector and picks the child's streams in SpawnOptions. The waiting ones
 * then map the outcome of the wait to a kRun code, which takes the place of the exit code when the
 * program did not end by itself. The argument vector must stay alive and unchanged until the start
 * call, since the child's argv points into it.
 */
#include "foundation/system/process.h"

#include "foundation/text/binstr.h"
#include "foundation/system/command_line.h"
#include "foundation/files/disk_path.h"
#include "foundation/containers/sz_list.h"
#include "foundation/containers/xsz_list.h"
#include "platform/spawn.h"
#include "foundation/foundation_result.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)
constexpr int32_t kNotSupportedResult = static_cast<int32_t>(0x80070032u);
constexpr const char* kShell = "/bin/sh";
constexpr const char* kOpener = "xdg-open";

// Argument texts and the null-terminated vector that points at them.
class CArgumentVector {
public:
    void Add(const char* text) { texts.emplace_back(text); }
    void AddItems(const CSZListBase* list)
    {
        // A null list adds nothing and null items are skipped, because a null pointer inside the
        // vector would end the argument list early.
        for (int32_t i = 0; list && i < list->count; i++)
            if (list->items[i])
                Add(list->items[i]);
    }
    const char* const* Vector()
    {
        // Rebuilt on every call: adding a text can move the stored strings and leave earlier
        // pointers dangling. The result holds until the next Add or Vector.
        pointers.clear();
        for (const std::string& text : texts)
            pointers.push_back(text.c_str());
        pointers.push_back(nullptr);
        return pointers.data();
    }

private:
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
};

// Sorts the child's piped bytes into two texts: stream 1 goes to output, any other stream to
// errors. Bytes for a null target are dropped.
class CStrSink : public CChildOutputSink {
public:
    CStrSink(CStr* output, CStr* errors) : output(output), errors(errors) {}
    void Output(int stream, const char* bytes, size_t length) override
    {
        CStr* target = stream == 1 ? output : errors;
        if (target)
            target->Append(static_cast<int32_t>(length), bytes);
    }

private:
    CStr* output;
    CStr* errors;
};

ChildStream ConsoleStream(int keep)
{
    return keep ? ChildStream::Inherit : ChildStream::Null;
}

bool EndsWith(const char* text, const char* suffix)
{
    size_t length = std::strlen(text);
    size_t suffixLength = std::strlen(suffix);
    // The length test comes first so that the offset cannot wrap. "run.bat" against ".bat"
    // compares 4 bytes from offset 3; the case of letters counts.
    return length >= suffixLength && std::memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

// A file that is opened with another program rather than run: a URL, a
// folder, or a file nobody may execute.
bool IsDocument(const std::string& file, const std::string& folder)
{
    if (file.find("://") != std::string::npos)
        return true;
    // A relative file is looked up in the working folder: "a.txt" with folder "/srv" is tested as
    // "/srv/a.txt".
    std::string path = file;
    if (!folder.empty() && !file.empty() && file[0] != '/')
        path = folder + "/" + file;
    struct stat info;
    // A name that is not found counts as a program, so a bare command name can still be started.
    if (stat(path.c_str(), &info) != 0)
        return false;
    // One execute bit, be it the owner's, the group's or the others', is enough to make a regular
    // file a program.
    return S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && !(info.st_mode & 0111));
}

int32_t WaitResult(int waited)
{
    switch (waited) {
    case CChildProcess::kEnded:
        return kRunOk;
    case CChildProcess::kTimedOut:
        return kRunTimedOut;
    default:
        return kRunStartFailed;
    }
}

}  // namespace

int32_t RegisterDll(const char* path, int registerFlag, char** errorText)
{
    if (errorText)
        *errorText = strdup(kNotAvailableText);
    return kNotSupportedResult;
}

int ShellOpen(const char* file, const char* arguments, const char* folder, int show)
{
    if (!file)
        return 1;
    std::string target = DiskPath(file);
    std::string workFolder = DiskPath(folder);
    CArgumentVector argv;
    const char* program;
    if (IsDocument(target, workFolder)) {
        program = kOpener;
        argv.Add(kOpener);
        argv.Add(target.c_str());
    } else {
        // program points into target's own buffer, so target must not change before the spawn
        // below.
        program = target.c_str();
        argv.Add(program);
        if (arguments)
            argv.Add(arguments);
    }
    SpawnOptions options;
    options.folder = folder ? workFolder.c_str() : nullptr;
    options.output = ConsoleStream(show);
    options.error = ConsoleStream(show);
    pid_t pid;
    SpawnDetached(program, argv.Vector(), options, &pid);
    return 1;
}

int32_t RunBatchFile(const char* command, const CXSZList* arguments, int32_t* exitCode, int newConsole,
                     int32_t timeLimitMs)
{
    if (!command || !*command)
        return 0;
    std::string program = DiskPath(command);
    CArgumentVector argv;
    if (EndsWith(command, ".bat")) {
        // The script is a file the shell reads; its arguments stay arguments.
        argv.Add(kShell);
        // Ends the shell's options, so a script whose name begins with '-' is still taken as the
        // file to run.
        argv.Add("--");
        argv.Add(program.c_str());
        // argv already holds its own copy of the script path, so program can be reused for the
        // shell.
        program = kShell;
    } else {
        argv.Add(program.c_str());
    }
    // Gathers the pieces of all items in one list, in order: items "-a 1" and "-b" become three
    // arguments.
    CSZList split(4);
    for (int32_t i = 0; arguments && i < arguments->count; i++)
        SplitCommandLine(arguments->items[i], &split);
    argv.AddItems(&split);

    SpawnOptions options;
    options.output = ConsoleStream(newConsole);
    options.error = ConsoleStream(newConsole);
    CChildProcess child;
    if (child.Start(program.c_str(), argv.Vector(), options) != 0)
        return 0;
    const int32_t pid = child.Pid();
    int32_t code = WaitResult(child.Wait(timeLimitMs, nullptr));
    // The process id is returned even after a time-out, so exitCode is the only sign of it: a
    // program that ends with 3 stores 3, one that was killed stores -23.
    if (exitCode)
        *exitCode = code == kRunOk ? child.ExitCode() : code;
    return pid;
}

int32_t RunProcess(const char* command, const CSZList* arguments, int32_t* exitCode, int newConsole,
                   CStr* output, CStr* errors, int32_t timeLimitMs)
{
    if (!command || !*command)
        return kRunNoCommand;
    std::string program = DiskPath(command);
    CArgumentVector argv;
    argv.Add(program.c_str());
    argv.AddItems(arguments);

    SpawnOptions options;
    // output alone decides on pipes, for both streams; errors without output receives nothing.
    if (output) {
        options.output = ChildStream::Pipe;
        options.error = ChildStream::Pipe;
    } else {
        options.output = ConsoleStream(newConsole);
        options.error = ConsoleStream(newConsole);
    }
    CChildProcess child;
    int rc = child.Start(program.c_str(), argv.Vector(), options);
    if (rc != 0) {
        // Without output every failed start gives the same code; with output a missing program is
        // told apart from other failures. exitCode stays untouched on both paths.
        if (!output)
            return kRunNotStarted;
        return rc == ENOENT ? kRunNotFound : kRunStartFailed;
    }
    CStrSink sink(output, errors);
    int32_t code = WaitResult(child.Wait(timeLimitMs, &sink));
    if (exitCode)
        *exitCode = code == kRunOk ? child.ExitCode() : code;
    return code;
}

intptr_t StartProgram(const char* path, const CXSZList* arguments, intptr_t* handle,
                      const char* const* environment)
{
    if (handle)
        *handle = 0;
    if (!path || !*path)
        return kFoundationFailed;
    std::string program = DiskPath(path);
    CArgumentVector argv;
    argv.Add(program.c_str());
    argv.AddItems(arguments);
    SpawnOptions options;
    options.environment = environment;
    pid_t pid = -1;
    if (SpawnDetached(program.c_str(), argv.Vector(), options, &pid) != 0)
        return kFoundationFailed;
    return pid;
}

int32_t RunProgramAndWait(const char* path, const CXSZList* arguments, int32_t* exitCode,
                          int32_t timeLimitMs)
{
    // The result is RunBatchFile's process id, or 0 when nothing was started, not the exit code.
    return RunBatchFile(path, arguments, exitCode, 0, timeLimitMs);
}
