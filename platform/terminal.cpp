#include "platform/terminal.h"

#include <cerrno>
#include <unistd.h>

bool CTerminal::IsInteractive() const
{
    return isatty(inputFd) == 1 && isatty(outputFd) == 1;
}

bool CTerminal::Write(const char* text, size_t length) const
{
    while (length > 0) {
        ssize_t written = write(outputFd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// One byte at a time: whatever follows the line stays unread for the next
// question or for whoever reads the descriptor after us.
bool CTerminal::ReadLine(std::string& line, size_t maxLength) const
{
    line.clear();
    bool readAny = false;
    for (;;) {
        char byte;
        ssize_t got = read(inputFd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        readAny = true;
        if (byte == '\n')
            break;
        if (line.size() < maxLength)
            line.push_back(byte);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return readAny;
}
