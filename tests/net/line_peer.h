// A program run for a test with its standard input and output on pipes,
// talked to line by line, each read bounded in time.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class LinePeer {
public:
    LinePeer() = default;
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;
    // Closes the pipes, stops the program when still running and reaps it.
    ~LinePeer();

    // Starts argv[0] (looked up on PATH); standard error is discarded.
    bool Start(const std::vector<std::string>& argv);
    // The next output line without its line end; false at the end of the
    // output or after timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs = 5000);
    bool WriteLine(const std::string& line);
    // Closes the program's input and waits for its exit code (-1 on time-out).
    int Finish(int timeoutMs = 5000);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};
