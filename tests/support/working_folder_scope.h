// Runs a test inside a folder as the process's working folder, and goes back
// to the one before when the scope ends (code that names its files relative
// to the working folder, as the server does).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

class WorkingFolderScope {
public:
    explicit WorkingFolderScope(const std::string& folder)
    {
        char previous[PATH_MAX] = {};
        EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
        saved = previous;
        EXPECT_EQ(chdir(folder.c_str()), 0) << folder;
    }
    ~WorkingFolderScope() { EXPECT_EQ(chdir(saved.c_str()), 0) << saved; }
    WorkingFolderScope(const WorkingFolderScope&) = delete;
    WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;

private:
    std::string saved;
};
