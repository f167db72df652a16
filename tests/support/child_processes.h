// Finding a program's child processes by name and telling whether a process
// still runs, from /proc: for tests that kill a program's helpers or check
// that they ended with it.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The running processes named name (as /proc/<pid>/stat gives the command,
// at most 15 characters) whose parent is parent; zombies left out.
inline std::vector<int> ChildrenNamed(int parent, const std::string& name)
{
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    const std::string command = "(" + name + ")";
    while (dirent* entry = readdir(proc)) {
        const int pid = atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const size_t close = line.rfind(')');
        if (close == std::string::npos || line.find(command) == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != "Z")
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Whether the process runs (a zombie no longer does).
inline bool ProcessAlive(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 1, 3, " Z ") != 0;
}
