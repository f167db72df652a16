// Processor sets in tests: what the kernel says a process or each of its
// threads may run on, in its own list form, and setting (and putting back)
// the set of every thread of this process.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

// The set in the kernel's list form, as Cpus_allowed_list gives it: "0-2,5".
inline std::string ProcessorList(const cpu_set_t& set)
{
    std::string list;
    for (int first = 0; first < CPU_SETSIZE; first++) {
        if (!CPU_ISSET(first, &set))
            continue;
        int last = first;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            last++;
        if (!list.empty())
            list += ',';
        list += std::to_string(first);
        if (last > first)
            list += '-' + std::to_string(last);
        first = last;
    }
    return list;
}

// The Cpus_allowed_list of a status file under /proc ("" when unreadable).
inline std::string AllowedListIn(const std::string& statusPath)
{
    std::ifstream status(statusPath);
    const std::string key = "Cpus_allowed_list:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) {
            const size_t start = line.find_first_not_of(" \t", key.size());
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    return "";
}

// The processors process pid may run on (its first thread's set).
inline std::string AllowedProcessorList(pid_t pid)
{
    return AllowedListIn("/proc/" + std::to_string(pid) + "/status");
}

// The processors each thread of process pid may run on, one list a thread.
inline std::vector<std::string> ThreadProcessorLists(pid_t pid)
{
    std::vector<std::string> lists;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* folder = opendir(tasks.c_str());
    while (dirent* entry = folder ? readdir(folder) : nullptr)
        if (entry->d_name[0] != '.')
            lists.push_back(AllowedListIn(tasks + entry->d_name + "/status"));
    if (folder)
        closedir(folder);
    return lists;
}

// Gives every thread of this process the set.
inline void SetEveryThread(const cpu_set_t& set)
{
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr)
        if (entry->d_name[0] != '.')
            sched_setaffinity(std::atoi(entry->d_name), sizeof set, &set);
    if (tasks)
        closedir(tasks);
}

// The set of the calling thread when made; every thread of this process gets
// it back when destroyed.
class CProcessorsKept {
public:
    CProcessorsKept() { known = sched_getaffinity(0, sizeof set, &set) == 0; }
    ~CProcessorsKept()
    {
        if (known)
            SetEveryThread(set);
    }
    CProcessorsKept(const CProcessorsKept&) = delete;
    CProcessorsKept& operator=(const CProcessorsKept&) = delete;

    bool known = false;
    cpu_set_t set;
};

// The processor at place in the order of set (0: its lowest); -1 past its end.
inline int ProcessorAt(const cpu_set_t& set, int place)
{
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set) && place-- == 0)
            return cpu;
    return -1;
}

// The processors of from at the given places in its order; places past its
// end are left out.
inline cpu_set_t ProcessorsAt(const cpu_set_t& from, std::initializer_list<int> places)
{
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int place : places)
        if (int cpu = ProcessorAt(from, place); cpu >= 0)
            CPU_SET(cpu, &chosen);
    return chosen;
}
