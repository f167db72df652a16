/*
 * Holds the command line's state until the process ends; the run-after command is stored as text
 * and split only when started.
 */
#include "host/command_run.h"

#include "foundation/containers/sz_list.h"
#include "foundation/system/command_line.h"
#include "platform/sleep_ms.h"
#include "platform/spawn.h"
#include "host/host_result.h"

#include <cstdio>
#include <vector>

CCommandRun::CCommandRun() = default;

CCommandRun::~CCommandRun() = default;

void CCommandRun::SetArguments(std::unique_ptr<CSZList> list)
{
    arguments = std::move(list);
}

int CCommandRun::PrintUsage(const char* text)
{
    fprintf(stderr, "Usage: %s\n", text);
    quiet = true;
    return kServiceFailed;
}

void CCommandRun::SetRunAfterCommand(const char* command)
{
    runAfterCommand = command ? command : "";
}

void CCommandRun::StartRunAfterCommand()
{
    if (runAfterCommand.empty())
        return;
    CSZList words;
    // No words means there is no program to start.
    if (SplitCommandLine(runAfterCommand.c_str(), &words) == 0)
        return;
    // These pointers borrow from words, which must outlive the spawn; the added null ends the
    // list.
    std::vector<const char*> argv(words.items, words.items + words.count);
    argv.push_back(nullptr);
    SleepMs(500);
    SpawnOptions options;
    pid_t child = 0;
    SpawnDetached(argv[0], argv.data(), options, &child);
}
