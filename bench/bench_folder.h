// A folder of its own for each benchmark run, removed afterwards, and the
// folder of a corpus that is kept for later runs when asked.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// Where the corpus of a size lives: below the folder the environment
// variable keep names, kept for later runs of the same size (a large corpus
// takes long to fill), or in a temporary folder removed afterwards.
class CorpusFolder {
public:
    // A temporary folder below base.
    explicit CorpusFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : scratch(std::in_place, base)
    {
        path = scratch->path;
    }
    CorpusFolder(const char* keep, int64_t messages)
    {
        const char* kept = getenv(keep);
        if (kept && *kept) {
            path = std::string(kept) + "/" + std::to_string(messages) + "/";
            std::error_code ignored;
            std::filesystem::create_directories(path, ignored);
        } else {
            scratch.emplace();
            path = scratch->path;
        }
    }
    CorpusFolder(const CorpusFolder&) = delete;
    CorpusFolder& operator=(const CorpusFolder&) = delete;
    bool Kept() const { return !scratch; }

    std::string path;

private:
    std::optional<BenchFolder> scratch;
};
