// A fresh folder per test (mkdtemp), removed with everything in it at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempFolder {
public:
    TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
    // Under base instead of the temporary folder (a memory file system keeps
    // tests that sync many files fast).
    explicit TempFolder(const std::filesystem::path& base)
    {
        std::string pattern = (base / "quarn-test-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern + "/";
        EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
    }
    // The memory file system where there is one, else the temporary folder.
    static std::filesystem::path MemoryBase()
    {
        std::error_code error;
        return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                               : std::filesystem::temp_directory_path();
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, ending with '/'.
    const std::string& Path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + name; }

    // Writes a file below the folder, creating its folders.
    std::string Write(const std::string& name, const std::string& content) const
    {
        std::filesystem::path file(Path(name));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
    std::string Read(const std::string& name) const { return ReadPath(Path(name)); }
    static std::string ReadPath(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::string content;
        char buffer[65536];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
            content.append(buffer, static_cast<size_t>(in.gcount()));
        return content;
    }
    bool Exists(const std::string& name) const
    {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(Path(name), error));
    }

private:
    std::string path_;
};
