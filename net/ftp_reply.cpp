/*
 * Cuts whole replies out of a growing byte buffer and reads the data port from a passive-mode
 * reply. An incomplete reply stays in the buffer and is scanned again from its start on the next
 * call.
 */
#include "net/ftp_reply.h"

#include <cctype>
#include <cstring>

namespace {

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Drops the first count bytes of received.
void DropFront(CStr& received, int32_t count)
{
    std::memmove(received.data, received.data + count, static_cast<size_t>(received.length - count));
    received.length -= count;
    received.data[received.length] = 0;
}

}  // namespace

int CFTPReply::Take(CStr& received, int* code, CStr& text)
{
    int32_t start = 0;
    while (start < received.length) {
        const char* line = received.data + start;
        const char* end = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(received.length - start)));
        if (!end)
            return 0;
        int32_t lineLength = static_cast<int32_t>(end - line) + 1;
        bool first = start == 0;
        // Four bytes are required so that line[3], the mark between code and text, can be read.
        bool codeLine = lineLength >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
        bool last = codeLine && line[3] != '-' && (first || std::memcmp(line, received.data, 3) == 0);
        start += lineLength;
        if (first && !codeLine) {
            DropFront(received, start);
            start = 0;
            continue;
        }
        // With "230-Hi\r\n230 Done\r\n" the first line opens the reply and the second ends it:
        // code 230, 18 bytes taken. The text is copied before DropFront moves the bytes.
        if (last) {
            *code = (received.data[0] - '0') * 100 + (received.data[1] - '0') * 10 + (received.data[2] - '0');
            text.Set(start, received.data);
            DropFront(received, start);
            return 1;
        }
    }
    return 0;
}

int CFTPReply::PassivePort(const char* text)
{
    // The address the reply names is not used: the data connection goes to
    // the control connection's own server.
    size_t length = std::strlen(text);
    const char* open = std::strchr(text, '(');
    // Without a bracket the search starts after the code and its blank, so 227 itself is not
    // counted; a shorter text starts at its terminator.
    const char* at = open ? open + 1 : text + (length < 4 ? length : 4);
    int numbers[6] = {};
    int count = 0;
    while (*at && count < 6) {
        while (*at && !IsDigit(*at))
            ++at;
        if (!*at)
            break;
        int value = 0;
        for (; IsDigit(*at); ++at) {
            // Growth stops above 255, which prevents overflow and still leaves the number too
            // large to pass: "99999" stays at 999.
            if (value <= 255)
                value = value * 10 + (*at - '0');
        }
        numbers[count++] = value;
    }
    if (count < 6 || numbers[4] > 255 || numbers[5] > 255)
        return 0;
    // The high byte comes first: 19,137 gives 19 * 256 + 137 = 5001.
    return numbers[4] * 256 + numbers[5];
}
