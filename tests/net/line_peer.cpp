/*
 * Runs a child program over two pipes. Start spawns it and keeps the parent's ends, ReadLine cuts
 * lines out of a buffer that it refills from the program's output, and Finish closes the input,
 * then polls for the exit. The process id goes back to -1 once Finish has reaped the program or
 * the start has failed, so that neither Finish nor the destructor waits for it or kills it again.
 */
#include "line_peer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

LinePeer::~LinePeer()
{
    if (input_ >= 0)
        close(input_);
    if (output_ >= 0)
        close(output_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool LinePeer::Start(const std::vector<std::string>& argv)
{
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the child from inheriting the write end of its own input, which would
    // hide the end of file that Finish gives it.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int started = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // Left open here, this write end would keep ReadLine from ever seeing the end of the output.
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fromChild[0];
    if (started != 0)
        pid_ = -1;
    return started == 0;
}

bool LinePeer::ReadLine(std::string& line, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A line already buffered is returned even past the deadline; only the wait for more is
        // bounded.
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            pending_.erase(0, end + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready = {output_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        ssize_t got = read(output_, buffer, sizeof buffer);
        // At the end of the output, text without a final newline stays in pending_ and is not
        // returned.
        if (got <= 0)
            return false;
        pending_.append(buffer, got);
    }
}

bool LinePeer::WriteLine(const std::string& line)
{
    std::string text = line + "\n";
    return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int LinePeer::Finish(int timeoutMs)
{
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A program ended by a signal gives -1, the same as a time-out.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}
