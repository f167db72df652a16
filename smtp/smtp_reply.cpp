#include "smtp/smtp_reply.h"

#include "foundation/text/ascii_case.h"
#include "net/ftp_reply.h"

#include <cstring>

bool TakeSMTPReply(CStr& received, int* code, CStr& text)
{
    if (received.length <= 0 || !received.data)
        return false;
    const char* end = static_cast<const char*>(std::memchr(received.data, '\n', static_cast<size_t>(received.length)));
    if (end && !(received.length >= 3 && AsciiIsDigit(received.data[0]) && AsciiIsDigit(received.data[1]) &&
                 AsciiIsDigit(received.data[2]))) {
        const int32_t length = static_cast<int32_t>(end - received.data) + 1;
        text.Set(length, received.data);
        received.Splice(length, 0, 0, nullptr);
        *code = 0;
        return true;
    }
    return CFTPReply::Take(received, code, text) != 0;
}
