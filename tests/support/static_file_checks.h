// Checks, asked by curl, that a web server serves the static files of one
// folder soundly: a missing file answers 404 until it exists, a copy as new
// as the file answers 304, a changed or replaced file is read again, and no
// hostile path (dots, encoded dots and separators, a backslash, a NUL, a
// planted link, a served file moved out behind a link) ever brings out a
// file from beside the folder. Shared by the page
// tree's own test and the test of the running server.
#pragma once

#include "tests/support/curl_get.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

// The HTTP date text of seconds since 1970.
inline std::string HTTPDateText(time_t seconds)
{
    char text[64];
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// Writes content to path and sets its modification time to modified.
inline void PlantStaticFile(const std::string& path, const std::string& content, time_t modified)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// baseURL (ending with '/') serves the files of folder (on disk, ending
// with '/'); the checks plant their own files in folder and beside it.
inline void CheckStaticFilesOverCurl(const std::string& baseURL, const std::string& folder)
{
    const time_t then = 1700000000;
    const std::string secret = "secret beside the folder";
    PlantStaticFile(folder + "../secret.txt", secret, then);
    PlantStaticFile(folder + "sub/inside.txt", "inside", then);
    PlantStaticFile(folder + "empty.txt", "", then);

    // Missing until it is made; then its content.
    std::filesystem::remove(folder + "fresh.css");
    EXPECT_EQ(CurlGet(baseURL + "fresh.css").status, 404);
    EXPECT_EQ(CurlGet(baseURL + "fresh.css").status, 404);
    PlantStaticFile(folder + "fresh.css", "body{}", then);
    CurlAnswer made = CurlGet(baseURL + "fresh.css");
    EXPECT_EQ(made.status, 200);
    EXPECT_EQ(made.body, "body{}");

    // A copy exactly as new as the file, or newer, is kept; an older one
    // gets the file.
    const struct {
        time_t since;
        int status;
    } sinceCases[] = {{then, 304}, {then + 3600, 304}, {then - 1, 200}};
    for (const auto& c : sinceCases)
        EXPECT_EQ(CurlGet(baseURL + "fresh.css", {"-H", "If-Modified-Since: " + HTTPDateText(c.since)}).status, c.status)
            << HTTPDateText(c.since);

    // Changed on disk: read again, even at the same length.
    PlantStaticFile(folder + "fresh.css", "body{X}", then + 10);
    EXPECT_EQ(CurlGet(baseURL + "fresh.css").body, "body{X}");
    PlantStaticFile(folder + "fresh.css", "body{Y}", then + 20);
    EXPECT_EQ(CurlGet(baseURL + "fresh.css").body, "body{Y}");
    // Another file put in its place, even with the same time and length.
    PlantStaticFile(folder + "fresh.new", "body{Z}", then + 20);
    std::filesystem::rename(folder + "fresh.new", folder + "fresh.css");
    EXPECT_EQ(CurlGet(baseURL + "fresh.css").body, "body{Z}");
    // Gone again: 404, not the copy in memory.
    std::filesystem::remove(folder + "fresh.css");
    EXPECT_EQ(CurlGet(baseURL + "fresh.css").status, 404);

    // Links planted in the folder that lead out of it.
    std::error_code error;
    std::filesystem::remove(folder + "link.txt", error);
    std::filesystem::remove(folder + "up", error);
    std::filesystem::create_symlink("../secret.txt", folder + "link.txt");
    std::filesystem::create_directory_symlink("..", folder + "up");

    const struct {
        const char* path;
        int status;
    } hostile[] = {
        {"sub/inside.txt", 200},
        {"empty.txt", 200},  // an empty file is a file
        {"sub/../sub/inside.txt", 200},
        {"sub%2finside.txt", 200},
        {"../secret.txt", 405},
        {"%2e%2e/secret.txt", 405},
        {"%2E%2E%2Fsecret.txt", 405},
        {"sub/%2e%2e/%2e%2e/secret.txt", 405},
        {"..%5csecret.txt", 405},
        {"sub\\..\\..\\secret.txt", 405},
        {"secret.txt%00.css", 405},
        {"link.txt", 405},
        {"up/secret.txt", 405},
        {"%2fetc%2fpasswd", 404},
    };
    for (const auto& c : hostile) {
        const CurlAnswer answer = CurlGet(baseURL + c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body.find("secret beside"), std::string::npos) << c.path;
    }
    std::filesystem::remove(folder + "link.txt", error);
    std::filesystem::remove(folder + "up", error);

    // Served once, then moved out of the folder with a link to it left in
    // its place (the same file, time and length): refused like any link,
    // never answered from memory.
    const struct {
        const char* moved;   // the step that moves out
        const char* served;  // the file asked for
    } movedOut[] = {{"moved.css", "moved.css"}, {"movedsub", "movedsub/inside.css"}};
    for (const auto& c : movedOut) {
        PlantStaticFile(folder + c.served, "moved", then);
        EXPECT_EQ(CurlGet(baseURL + c.served).body, "moved") << c.served;
        std::filesystem::rename(folder + c.moved, folder + "../" + c.moved);
        std::filesystem::create_symlink(std::string("../") + c.moved, folder + c.moved);
        const CurlAnswer answer = CurlGet(baseURL + c.served);
        EXPECT_EQ(answer.status, 405) << c.served;
        EXPECT_NE(answer.body, "moved") << c.served;
        std::filesystem::remove(folder + c.moved, error);
        std::filesystem::remove_all(folder + "../" + c.moved, error);
    }
}
