// A folder of its own for each benchmark run, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class BenchFolder {
public:
    BenchFolder() : BenchFolder(std::filesystem::temp_directory_path()) {}
    // Below base instead (a memory file system leaves the processor's work
    // to be measured where every write is made durable).
    explicit BenchFolder(const std::filesystem::path& base)
    {
        std::string pattern = (base / "quarn-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern + "/";
    }
    ~BenchFolder() { std::filesystem::remove_all(path); }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    std::string path;
};
